// The built program on a real NetworkManager: both run inside a private mount and network
// namespace with a private system bus, the program with no simulated device, and the built
// zorv-action asks it over its socket in the test's folder. Every request ends in its own text,
// and nmcli, asked afterwards, agrees.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/peer_guard.hpp"
#include "harness/private_namespace.hpp"
#include "os_actions/testing/network_manager.hpp"
#include "serving.hpp"

namespace e2e {
namespace {

using os_actions::testing::PrivateNetworkManager;

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ServingOnNetworkManager, RadiosHotspotRefreshAndDiagnosticsEndInTheirTexts) {
  ZORV_REQUIRE_ROOT("to start NetworkManager in a private namespace");
  SettingsHome home;
  const auto log = home.dir() / "settings.log";
  const auto run = harness::run_in_private_namespace(PrivateNetworkManager::namespace_options(), [&] {
    auto nm = PrivateNetworkManager::start_or_throw(home.dir() / "nm");
    Env env{{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}};
    for (auto& e : home.machine_services(nm->env().front().second)) env.push_back(e);
    for (auto& e : home.env()) {
      if (std::ranges::none_of(env, [&](const auto& given) { return given.first == e.first; })) env.push_back(e);
    }
    Process settings({ZORV_SETTINGS_BINARY}, env, log.string());
    ASSERT_TRUE(settings.started());
    ASSERT_TRUE(home.wait_for_socket(settings)) << "the program never opened its action socket";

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
      if (!step.radios.empty()) EXPECT_EQ(nm->nmcli_line({"-t", "-f", "WIFI,WWAN", "radio"}), step.radios);
    }
    settings.signal(SIGTERM);
    (void)settings.wait_exit(std::chrono::seconds(10));
  });
  ZORV_EXPECT_PASSED_IN_NAMESPACE(run);
  const std::string written = file_text(log);
  EXPECT_NE(written.find("NetworkManager"), std::string::npos) << "the log names the backend chosen:\n" << written;
}

}  // namespace
}  // namespace e2e
