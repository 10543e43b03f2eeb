// The built program on a real NetworkManager: both run inside a private mount and network
// namespace with a private system bus, the program with no simulated device; the built
// zorv-action asks it from outside over its socket in the test's folder. Every request ends in its
// own text, and nmcli, asked afterwards, agrees.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "base/bounded_command.hpp"
#include "harness/peer_guard.hpp"
#include "harness/private_namespace.hpp"
#include "os_actions/testing/network_manager.hpp"
#include "serving.hpp"

namespace e2e {
namespace network_manager_test {

using os_actions::testing::PrivateNetworkManager;

// nmcli from outside the namespaces, on the private system bus NetworkManager answers on.
std::string nmcli_outside(const std::string& bus, const std::vector<std::string>& args) {
  auto nmcli = harness::find_tool("nmcli");
  if (!nmcli) return nmcli.error();
  auto out = bounded_command::run(nmcli->string(), args, std::nullopt, bounded_command::kDefaultOutputCap,
                                  std::chrono::seconds(20),
                                  {{"DBUS_SYSTEM_BUS_ADDRESS", bus}, {"LC_ALL", "C"}, {"LANG", "C"}});
  if (!out) return out.error().text();
  std::string text = out->stdout_bytes + out->stderr_bytes;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// NetworkManager and the program run inside the namespaces; zorv-action and nmcli ask them from
// outside, over the program's socket and the bus socket in the test's folder.
TEST(ServingOnNetworkManager, RadiosHotspotRefreshAndDiagnosticsEndInTheirTexts) {
  ZORV_REQUIRE_ROOT("to start NetworkManager in a private namespace");
  SettingsHome home;
  const auto log = home.dir() / "settings.log";
  const auto bus_file = home.dir() / "bus-address";
  const auto done_file = home.dir() / "done";
  std::atomic<bool> ended = false;
  harness::NamespaceRun run;
  std::thread inside([&] {
    run = harness::run_in_private_namespace(PrivateNetworkManager::namespace_options(), [&] {
      auto nm = PrivateNetworkManager::start_or_throw(home.dir() / "nm");
      Env env{{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}};
      for (auto& e : home.machine_services(nm->env().front().second)) env.push_back(e);
      for (auto& e : home.env()) {
        if (std::ranges::none_of(env, [&](const auto& given) { return given.first == e.first; })) env.push_back(e);
      }
      Process settings({ZORV_SETTINGS_BINARY}, env, log.string());
      ASSERT_TRUE(settings.started());
      ASSERT_TRUE(home.wait_for_socket(settings)) << "the program never opened its action socket";
      // Whole or not at all: the test outside reads the address as soon as the file exists.
      const auto part = std::filesystem::path(bus_file.string() + ".part");
      std::ofstream(part) << nm->env().front().second;
      std::filesystem::rename(part, bus_file);
      // Both serve until the test outside is done with them.
      (void)wait_for([&] { return std::filesystem::exists(done_file); }, std::chrono::seconds(150));
      settings.signal(SIGTERM);
      (void)settings.wait_exit(std::chrono::seconds(10));
    });
    ended = true;
  });
  const bool serving = wait_for([&] { return ended || std::filesystem::exists(bus_file); }, std::chrono::seconds(90));
  if (serving && !ended) {
    const std::string bus = file_text(bus_file);
    struct Step {
      std::vector<std::string> words;
      std::string outcome;
      std::string radios;  // `nmcli -t -f WIFI,WWAN radio` afterwards; empty: not asked
    };
    const Step steps[] = {
        {{"wifi", "value=false"}, "succeeded: Wi-Fi disabled.", "disabled:enabled"},
        {{"wifi", "value=true"}, "succeeded: Wi-Fi enabled.", "enabled:enabled"},
        {{"enable-airplane-mode"}, "succeeded: airplane enabled.", "disabled:disabled"},
        {{"disable-airplane-mode"}, "succeeded: airplane disabled.", "enabled:enabled"},
        {{"enable-hotspot"}, "failed: Could not change hotspot state: no hotspot has been set up", ""},
        {{"refresh"}, "succeeded: Network list refreshed.", ""},
        {{"run-diagnostics"}, "succeeded: Network diagnostics completed.", ""},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.words.front());
      std::vector<std::string> args{"invoke", "settings.section:network"};
      args.insert(args.end(), step.words.begin(), step.words.end());
      const Finished answer = home.action(args, std::chrono::seconds(60));
      EXPECT_EQ(lines_of(answer.out), (std::vector<std::string>{"running", step.outcome})) << answer.out;
      if (!step.radios.empty()) {
        EXPECT_EQ(nmcli_outside(bus, {"-t", "-f", "WIFI,WWAN", "radio"}), step.radios);
      }
    }
  }
  std::ofstream(done_file) << "done\n";
  inside.join();
  ZORV_EXPECT_PASSED_IN_NAMESPACE(run);
  ASSERT_TRUE(serving) << "NetworkManager and the program never came up inside the namespaces";
  const std::string written = file_text(log);
  EXPECT_NE(written.find("NetworkManager"), std::string::npos) << "the log names the backend chosen:\n" << written;
}

}  // namespace network_manager_test
}  // namespace e2e
