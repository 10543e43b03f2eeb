#pragma once
// A private message bus for tests: a dbus-daemon of its own on a socket in a temporary folder,
// open to every connection of the test's user, and stand-in services put on it through sd-bus,
// each answered on a thread of its own, as the machine's daemons answer on the system bus. A test
// points a program at it (DBUS_SYSTEM_BUS_ADDRESS, or the address in a call) and may stop the
// daemon with SIGSTOP to see what waits on a bus that accepts connections and never answers.
//
//   auto bus = os_actions::testing::PrivateBus::start();
//   ASSERT_TRUE(bus) << bus.error();
//   auto service = os_actions::testing::BusService::start((*bus)->address(), [&](sd_bus* b) { ... });
#include <signal.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/bounded_command.hpp"

namespace os_actions::testing {

class PrivateBus {
 public:
  // How long the daemon may run before its time limit ends it: longer than any test.
  static constexpr std::chrono::minutes kDaemonLimit{30};

  static std::expected<std::unique_ptr<PrivateBus>, std::string> start() {
    std::unique_ptr<PrivateBus> bus(new PrivateBus());
    if (auto started = bus->boot(); !started) return std::unexpected(started.error());
    return bus;
  }

  ~PrivateBus() {
    // A stopped daemon is let go on before it is ended, so nothing that still talks to it is
    // left waiting on a socket nobody reads.
    thaw();
    m_daemon.reset();
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // "unix:path=…", for DBUS_SYSTEM_BUS_ADDRESS or sd_bus_set_address.
  [[nodiscard]] const std::string& address() const { return m_address; }
  [[nodiscard]] pid_t daemon_pid() const { return m_daemon ? m_daemon->pid() : -1; }

  // The daemon stops answering, its socket still accepting: every caller waits.
  void freeze() {
    if (m_daemon && !m_frozen) m_frozen = ::kill(m_daemon->pid(), SIGSTOP) == 0;
  }
  void thaw() {
    if (m_daemon && m_frozen) (void)::kill(m_daemon->pid(), SIGCONT);
    m_frozen = false;
  }

 private:
  PrivateBus() = default;

  std::expected<void, std::string> boot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorv-bus-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return std::unexpected(std::string("no temporary folder for the bus"));
    m_dir = tmpl;
    const auto config = m_dir / "bus.conf";
    const auto socket = m_dir / "bus";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << socket.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                             "</policy></busconfig>";
    auto daemon = bounded_command::Spawned::start("/usr/bin/dbus-daemon",
                                                  {"--nofork", "--config-file=" + config.string()}, std::nullopt,
                                                  bounded_command::kDefaultOutputCap, kDaemonLimit);
    if (!daemon) return std::unexpected(fmt::format("dbus-daemon did not start: {}", daemon.error().text()));
    m_daemon.emplace(std::move(*daemon));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < deadline) {
      if (m_daemon->try_wait()) return std::unexpected(std::string("dbus-daemon ended before it listened"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!std::filesystem::exists(socket)) return std::unexpected(std::string("dbus-daemon never listened"));
    m_address = "unix:path=" + socket.string();
    return {};
  }

  std::filesystem::path m_dir;
  std::string m_address;
  std::optional<bounded_command::Spawned> m_daemon;
  bool m_frozen = false;
};

// One connection to a bus that serves the objects `setup` put on it, on a thread of its own,
// until it is dropped. Handlers run on that thread.
class BusService {
 public:
  // `setup` adds objects and requests names on the connection before it serves; a negative
  // return (an sd-bus error number) fails the start.
  static std::expected<std::unique_ptr<BusService>, std::string> start(const std::string& address,
                                                                       const std::function<int(sd_bus*)>& setup) {
    std::unique_ptr<BusService> service(new BusService());
    int r = sd_bus_new(&service->m_bus);
    if (r >= 0) r = sd_bus_set_address(service->m_bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(service->m_bus, 1);
    if (r >= 0) r = sd_bus_start(service->m_bus);
    if (r >= 0) r = setup(service->m_bus);
    if (r < 0) return std::unexpected(fmt::format("the stand-in service did not start: error {}", -r));
    service->m_thread = std::thread([s = service.get()] {
      while (!s->m_stop) {
        const int got = sd_bus_process(s->m_bus, nullptr);
        if (got < 0) break;
        if (got == 0) (void)sd_bus_wait(s->m_bus, 50'000);
      }
    });
    return service;
  }

  ~BusService() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    // Not flushed: the bus may be stopped, and what is left unsent no longer matters.
    sd_bus_close_unref(m_bus);
  }
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

 private:
  BusService() = default;

  sd_bus* m_bus = nullptr;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace os_actions::testing
