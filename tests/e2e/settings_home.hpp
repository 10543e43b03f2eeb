#pragma once
// A private home for one run of the Settings program: its own runtime folder (where the action
// socket goes), configuration, state and simulated device, all in a temporary folder that is
// removed afterwards.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process.hpp"
#include "sim_device/device.hpp"

namespace e2e {

inline constexpr auto kStartTimeout = std::chrono::seconds(30);

// Polls until `done` holds or `limit` passes: the program saves and reads on its own loop and
// workers, so what a request changed shows a little later.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// True once `shot` gives a drawn picture (not a plain fill) that is the same at two looks in a
// row: a window that has settled after a change.
inline bool settles(const std::function<std::vector<unsigned long>()>& shot, std::chrono::milliseconds timeout) {
  std::vector<unsigned long> last;
  return eventually(
      [&] {
        auto now = shot();
        const bool drawn = !now.empty() && std::ranges::any_of(now, [&](auto p) { return p != now[0]; });
        const bool same = drawn && now == last;
        last = std::move(now);
        return same;
      },
      timeout);
}

// A JSON file as the program left it; null when it is missing or does not parse.
inline nlohmann::json read_json(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return nlohmann::json();
  auto doc = nlohmann::json::parse(in, nullptr, false);
  return doc.is_discarded() ? nlohmann::json() : doc;
}

// The variable naming the folder of stand-in programs the program under test runs in place of the
// machine's; it takes the folder only on a simulated device.
inline constexpr const char* kStandInVariable = "ZORV_STANDIN_PROGRAMS";

// Writes stand-in programs into a folder (made when missing), each under the name of the program
// it stands in for: a shell script, or a link to a built program.
class StandInFolder {
 public:
  explicit StandInFolder(std::filesystem::path dir) : m_dir(std::move(dir)) { std::filesystem::create_directories(m_dir); }
  const StandInFolder& script(const std::string& name, std::string_view text) const {
    const auto file = m_dir / name;
    std::ofstream(file) << text;
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    return *this;
  }
  const StandInFolder& link(const std::string& name, const std::filesystem::path& target) const {
    std::error_code ec;
    std::filesystem::remove(m_dir / name, ec);
    std::filesystem::create_symlink(target, m_dir / name);
    return *this;
  }
  [[nodiscard]] const std::filesystem::path& dir() const { return m_dir; }

 private:
  std::filesystem::path m_dir;
};

class SettingsHome {
 public:
  SettingsHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorv-e2e-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) m_dir = tmpl;
    std::filesystem::create_directories(m_dir / "runtime");
    ::chmod((m_dir / "runtime").c_str(), 0700);
  }
  ~SettingsHome() {
    // A failed test's folder is kept when ZORV_E2E_KEEP_FAILED is set, to look at its frames and logs.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (std::getenv("ZORV_E2E_KEEP_FAILED") != nullptr && test != nullptr && test->result()->Failed()) {
      std::fprintf(stderr, "kept %s\n", m_dir.c_str());
      return;
    }
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  SettingsHome(const SettingsHome&) = delete;
  SettingsHome& operator=(const SettingsHome&) = delete;

  [[nodiscard]] const std::filesystem::path& dir() const { return m_dir; }
  [[nodiscard]] std::filesystem::path socket() const { return m_dir / "runtime" / "zorv" / "settings-actions.sock"; }
  [[nodiscard]] std::filesystem::path device() const { return m_dir / "device.json"; }

  // What both programs run with: nothing of the person running the tests is read or written.
  [[nodiscard]] Env env() const {
    return {{"HOME", m_dir.string()},
            {"XDG_RUNTIME_DIR", (m_dir / "runtime").string()},
            {"XDG_CONFIG_HOME", (m_dir / "config").string()},
            {"XDG_DATA_HOME", (m_dir / "data").string()},
            {"XDG_STATE_HOME", (m_dir / "state").string()},
            {"XDG_CACHE_HOME", (m_dir / "cache").string()},
            {"ZORV_SIM_DEVICE", device().string()},
            {"LSAN_OPTIONS", std::string("suppressions=") + ZORV_E2E_LSAN_SUPPRESSIONS}};
  }
  // What has the program run the stand-ins in `folder`: the folder, on this home's simulated
  // device (every service the folder does not stand in for stays simulated).
  [[nodiscard]] Env standins(const std::filesystem::path& folder) const {
    return {{"ZORV_SIM_DEVICE", device().string()}, {kStandInVariable, folder.string()}};
  }
  // What has the program look for the machine's own services, with no simulated device named:
  // allowed only where both buses are the test's own, so nothing of the host is reached. Without
  // a system bus of the test's, both name sockets in this home where nothing listens.
  [[nodiscard]] Env machine_services(std::optional<std::string> system_bus = std::nullopt) const {
    return {{"ZORV_SIM_DEVICE", ""},
            {"DBUS_SYSTEM_BUS_ADDRESS", system_bus ? *system_bus : "unix:path=" + (m_dir / "no-system-bus").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (m_dir / "no-session-bus").string()}};
  }
  [[nodiscard]] Env env_with(const Env& more) const {
    Env all = more;
    for (auto& entry : env()) all.push_back(entry);
    return all;
  }

  // Waits until the running program accepts requests on its socket.
  [[nodiscard]] bool wait_for_socket(Process& settings) const {
    const auto end = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < end) {
      if (std::filesystem::exists(socket())) return true;
      if (settings.wait_exit(std::chrono::milliseconds(0))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The simulated device's state as the program left it. The program writes the file when it
  // first reads the device, which a test can ask before the program has: a missing file is the
  // default device, as the program reads it.
  [[nodiscard]] nlohmann::json device_state() const {
    std::ifstream in(device());
    if (!in) return nlohmann::json::parse(sim_device::default_state().dump());
    return nlohmann::json::parse(in, nullptr, false);
  }

  // Replaces the simulated device's file as another program would: whole, by rename, so the
  // program, which reads it at each call, never reads half a file.
  void replace_device(const nlohmann::json& state) const {
    const auto written = m_dir / "device.json.new";
    std::ofstream(written) << state.dump();
    std::filesystem::rename(written, device());
  }

  // Changes one section of the simulated device as a program sharing it does: under the device's
  // lock, so a service's own read-change-write (a model manager moves its work on at each
  // snapshot) can neither lose this change nor be lost by it.
  void change_device(std::string_view section, const std::function<void(sim_device::Json&)>& change) const {
    const auto done =
        sim_device::Device(device()).update(section, [&](sim_device::Json& s) -> std::expected<void, std::string> {
          change(s);
          return {};
        });
    if (!done) throw std::runtime_error(done.error());
  }

  // Makes a service of the simulated device answer `ms` late from its next call on.
  void answer_late(const char* service, int ms) const {
    change_device(service, [ms](sim_device::Json& s) { s["answer_delay_ms"] = ms; });
  }

  // How long one `zorv-action` run takes when the program answers at once (a search reads no
  // service): what starting the client costs in this build on this machine. Timings taken from
  // outside subtract it, so they measure the program's own wait.
  [[nodiscard]] std::chrono::milliseconds client_overhead() const {
    const auto started = std::chrono::steady_clock::now();
    (void)action({"search", "zzzz"});
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  }

  // `limit`: how long the client may take before it is killed.
  [[nodiscard]] Finished action(const std::vector<std::string>& args,
                                std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::vector<std::string> argv{ZORV_ACTION_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, env(), limit);
  }

  // `action`, asked again while the answer says the system service is still being looked for, as
  // a program does when told to try again in a moment; the last answer once `patience` has run out.
  [[nodiscard]] Finished action_when_chosen(const std::vector<std::string>& args,
                                            std::chrono::milliseconds patience = std::chrono::seconds(20),
                                            std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const auto end = std::chrono::steady_clock::now() + patience;
    Finished done = action(args, limit);
    while (done.out.find("the system service is still being looked for") != std::string::npos &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      done = action(args, limit);
    }
    return done;
  }

 private:
  std::filesystem::path m_dir;
};

}  // namespace e2e
