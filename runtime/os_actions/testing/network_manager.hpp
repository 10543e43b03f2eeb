#pragma once
// A real NetworkManager for one test, started inside the private mount and network namespace of
// the shared testing library's runner: loopback up and a veth pair, a private system bus, and
// `NetworkManager --no-daemon` with the keyfile plugin keeping its profiles in the test's folder
// and no polkit. Run the body with `namespace_options()`, which puts empty folders over /run and
// /var/lib/NetworkManager; when NetworkManager cannot start the body throws PeerMissing, so the
// test's guard fails under CI:
//
//   const auto run = harness::run_in_private_namespace(PrivateNetworkManager::namespace_options(), [&] {
//     auto nm = PrivateNetworkManager::start_or_throw(dir);
//     ...
//   });
//   ZORV_EXPECT_PASSED_IN_NAMESPACE(run);
//
// Programs reach it through `env()` (DBUS_SYSTEM_BUS_ADDRESS). This kernel offers no simulated
// Wi-Fi radio, and without udev NetworkManager leaves the veth devices unmanaged, so joins, the
// hotspot and wired activation fail here for want of a device.
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/bounded_command.hpp"
#include "harness/daemon.hpp"
#include "harness/peer_guard.hpp"
#include "harness/private_namespace.hpp"
#include "os_actions/testing/private_bus.hpp"

namespace os_actions::testing {

class PrivateNetworkManager {
 public:
  static constexpr std::chrono::seconds kReadyWithin{20};

  [[nodiscard]] static harness::NamespaceOptions namespace_options() {
    harness::NamespaceOptions options;
    options.network = true;
    options.empty_folders = {"/run", "/var/lib/NetworkManager"};
    options.silent_dev_log = true;
    options.timeout = std::chrono::seconds(240);
    return options;
  }

  // Inside the namespace; `dir` is the test's folder, where the profiles and the log go.
  static std::expected<std::unique_ptr<PrivateNetworkManager>, std::string> start(const std::filesystem::path& dir) {
    std::unique_ptr<PrivateNetworkManager> nm(new PrivateNetworkManager());
    if (auto booted = nm->boot(dir); !booted) return std::unexpected(booted.error());
    return nm;
  }
  static std::unique_ptr<PrivateNetworkManager> start_or_throw(const std::filesystem::path& dir) {
    auto nm = start(dir);
    if (!nm) throw harness::PeerMissing{nm.error()};
    return std::move(*nm);
  }

  ~PrivateNetworkManager() {
    // NetworkManager goes (by its process id) before the bus it talks on.
    m_daemon.reset();
    m_bus.reset();
  }
  PrivateNetworkManager(const PrivateNetworkManager&) = delete;
  PrivateNetworkManager& operator=(const PrivateNetworkManager&) = delete;

  [[nodiscard]] std::vector<std::pair<std::string, std::string>> env() const {
    return {{"DBUS_SYSTEM_BUS_ADDRESS", m_bus->address()}};
  }
  [[nodiscard]] const std::filesystem::path& log() const { return m_log; }
  [[nodiscard]] const std::filesystem::path& profiles() const { return m_profiles; }

  // nmcli against this NetworkManager: what it printed, or its error text.
  [[nodiscard]] std::expected<std::string, std::string> nmcli(const std::vector<std::string>& args) const {
    bounded_command::Environment env{{"LC_ALL", "C"}, {"LANG", "C"}};
    for (auto& e : this->env()) env.push_back(e);
    auto out = bounded_command::run(m_nmcli, args, std::nullopt, bounded_command::kDefaultOutputCap,
                                    std::chrono::seconds(20), env);
    if (!out) return std::unexpected(out.error().text());
    if (!out->status.success()) return std::unexpected(out->stderr_bytes);
    return out->stdout_bytes;
  }
  // The same, trimmed of its line breaks at the end; the error text when it failed.
  [[nodiscard]] std::string nmcli_line(const std::vector<std::string>& args) const {
    auto out = nmcli(args);
    std::string text = out ? *out : "error: " + out.error();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

 private:
  PrivateNetworkManager() = default;

  std::expected<void, std::string> boot(const std::filesystem::path& dir) {
    auto daemon_path = harness::find_tool("NetworkManager");
    if (!daemon_path) return std::unexpected(daemon_path.error());
    auto nmcli_path = harness::find_tool("nmcli");
    if (!nmcli_path) return std::unexpected(nmcli_path.error());
    auto ip = harness::find_tool("ip");
    if (!ip) return std::unexpected(ip.error());
    m_nmcli = nmcli_path->string();
    // A wired device to see; without udev NetworkManager keeps it unmanaged.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"link", "set", "lo", "up"},
                                                 std::vector<std::string>{"link", "add", "veth0", "type", "veth",
                                                                          "peer", "name", "veth1"}}) {
      auto out = bounded_command::run(ip->string(), args, std::nullopt, bounded_command::kDefaultOutputCap,
                                      std::chrono::seconds(10));
      if (!out || !out->status.success()) {
        return std::unexpected(fmt::format("ip {} failed: {}", args[1], out ? out->stderr_bytes : out.error().text()));
      }
    }
    auto bus = PrivateBus::start();
    if (!bus) return std::unexpected(bus.error());
    m_bus = std::move(*bus);

    m_profiles = dir / "system-connections";
    std::filesystem::create_directories(m_profiles);
    const auto config = dir / "NetworkManager.conf";
    std::ofstream(config) << "[main]\nplugins=keyfile\nauth-polkit=false\n"
                          << "[keyfile]\npath=" << m_profiles.string() << "\n"
                          << "[logging]\nlevel=INFO\n";
    m_log = dir / "NetworkManager.log";
    auto daemon = harness::Daemon::start({daemon_path->string(), "--no-daemon", "--config", config.string()}, m_log,
                                         env());
    if (!daemon) return std::unexpected(daemon.error());
    m_daemon.emplace(std::move(*daemon));
    const auto deadline = std::chrono::steady_clock::now() + kReadyWithin;
    while (std::chrono::steady_clock::now() < deadline) {
      if (nmcli_line({"-t", "-f", "RUNNING", "general"}) == "running") return {};
      if (!m_daemon->running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::unexpected(fmt::format("NetworkManager did not come up (log in {})", m_log.string()));
  }

  std::unique_ptr<PrivateBus> m_bus;
  std::optional<harness::Daemon> m_daemon;
  std::string m_nmcli;
  std::filesystem::path m_profiles;
  std::filesystem::path m_log;
};

}  // namespace os_actions::testing
