// Network requests from another program: the Settings program serving headless on the simulated
// device with the Network pane as its first pane, driven with the zorv-action client.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "frames.hpp"
#include "list_watch.hpp"
#include "nmcli_stand_in.hpp"
#include "panes/network/network_pane.hpp"
#include "serving.hpp"

namespace e2e {
namespace network_serving_test {

// A list or search that waited on the frozen nmcli would take its 10 s limit. The bound sits well
// below that and leaves room for a sanitizer build's whole action list, which costs more than the
// search the watch subtracts as the client's start, on two busy processors (one answer took 3.3 s
// there, with two other tests beside it).
constexpr long kNoWaitMs = 5000;

class ServingNetwork : public ServingTest {
 protected:
  Finished invoke(const std::vector<std::string>& words) const {
    return ServingTest::invoke("settings.section:network", words);
  }
};

TEST_F(ServingNetwork, WifiOffRunsThenSucceedsAndTheSameRequestAgainEndsToo) {
  auto run = invoke({"wifi", "value=false"});
  ASSERT_EQ(run.status, 0) << run.out;
  auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], "running");
  EXPECT_EQ(lines[1], "succeeded: Wi-Fi disabled.");
  EXPECT_FALSE(home.device_state()["network"]["wifi"]["enabled"].get<bool>());

  // Already off: it ends at once, and the runner takes the next request.
  run = invoke({"wifi", "value=false"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: Wi-Fi disabled."), std::string::npos) << run.out;
  run = invoke({"disable-wired"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: Wired networking disabled."), std::string::npos) << run.out;
  EXPECT_FALSE(home.device_state()["network"]["wired"]["enabled"].get<bool>());
}

TEST_F(ServingNetwork, EnableHotspotRunsThenSucceedsAndTheDeviceHasItOn) {
  auto run = invoke({"enable-hotspot"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(lines_of(run.out), (std::vector<std::string>{"running", "succeeded: hotspot enabled."}));
  EXPECT_TRUE(home.device_state()["network"]["radio"]["hotspot"].get<bool>());
}

TEST_F(ServingNetwork, AirplaneModeTwiceEndsBothTimesAndTheNextRequestRuns) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto run = invoke({"enable-airplane-mode"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("succeeded: airplane enabled."), std::string::npos) << run.out;
    EXPECT_TRUE(home.device_state()["network"]["airplane_mode"].get<bool>());
  }
  auto run = invoke({"disable-airplane-mode"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: airplane disabled."), std::string::npos) << run.out;
  EXPECT_FALSE(home.device_state()["network"]["airplane_mode"].get<bool>());
}

TEST_F(ServingNetwork, DiagnosticsAndRefreshEndInTheirTextsAndAWrongTypeIsRefused) {
  auto run = invoke({"run-diagnostics"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: Network diagnostics completed."), std::string::npos) << run.out;
  run = invoke({"refresh"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: Network list refreshed."), std::string::npos) << run.out;
  // A value of the wrong type is refused, never read as off.
  run = invoke({"wifi", "value=0"});
  EXPECT_NE(run.status, 0) << run.out;
  EXPECT_TRUE(home.device_state()["network"]["wifi"]["enabled"].get<bool>());
}

// The program uses NetworkManager when nmcli (here the stand-in folder's) says it runs; a frozen
// nmcli holds up neither the window nor the action endpoint.
class ServingNetworkManager : public ServingTest {
 protected:
  void SetUp() override {
    write_stand_in();
    serve(home.standins(bin));
  }

  void write_stand_in() {
    bin = home.dir() / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "nmcli") << kNmcliStandIn;
    std::filesystem::permissions(bin / "nmcli", std::filesystem::perms::owner_all);
    std::ofstream(bin / "wifi") << "enabled\n";
  }

  Finished invoke(const std::vector<std::string>& words) const {
    return ServingTest::invoke("settings.section:network", words);
  }

  std::string calls() const {
    std::ifstream in(bin / "calls");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path bin;
};

TEST_F(ServingNetworkManager, WifiGoesThroughNmcliAndAFrozenNmcliBlocksNothing) {
  auto run = invoke({"wifi", "value=false"});
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_FALSE(lines_of(run.out).empty()) << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "succeeded: Wi-Fi disabled.") << run.out;
  EXPECT_NE(calls().find(" -t radio wifi off\n"), std::string::npos) << calls();

  { std::ofstream frozen(bin / "frozen"); }
  ListWatch watch(home);
  const auto started = std::chrono::steady_clock::now();
  run = invoke({"enable-airplane-mode"});
  const auto took = std::chrono::steady_clock::now() - started;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  watch.stop();
  ASSERT_FALSE(lines_of(run.out).empty()) << run.out;
  EXPECT_EQ(lines_of(run.out).back().rfind("failed: ", 0), 0u) << run.out << calls();
  EXPECT_LT(took, std::chrono::seconds(25));
  EXPECT_GT(watch.answers(), 0);
  EXPECT_LT(watch.slowest_ms(), kNoWaitMs) << "the action endpoint waited on nmcli";
}

// A wired switch while NetworkManager hangs: the runner hands it to the pane at once, the pane
// judges it on its worker and ends it with what its reading found, and the action list and
// search keep answering meanwhile.
TEST_F(ServingNetworkManager, FrozenNmcliLeavesTheWiredSwitchToThePanesWorker) {
  // The pane has loaded: the request waits on its own reading only.
  const auto loaded = invoke({"refresh"});
  ASSERT_EQ(lines_of(loaded.out).back(), "succeeded: Network list refreshed.") << loaded.out;
  { std::ofstream frozen(bin / "frozen"); }
  ListWatch watch(home);
  const auto started = std::chrono::steady_clock::now();
  const auto run = invoke({"disable-wired"});
  const auto took = std::chrono::steady_clock::now() - started;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  watch.stop();
  EXPECT_EQ(lines_of(run.out),
            (std::vector<std::string>{"running", "failed: Could not read wired networking: " + (bin / "nmcli").string() + " timed out after 10 seconds"}))
      << run.out << calls();
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_GT(watch.answers(), 0);
  EXPECT_GT(watch.search_answers(), 0);
  EXPECT_LT(watch.slowest_ms(), kNoWaitMs) << "the action list waited on nmcli";
  EXPECT_LT(watch.slowest_search_ms(), kNoWaitMs) << "a search waited on nmcli";
}

// The Network pane shown after NetworkManager froze stops reading at the first read that reaches
// its time limit: its loading, and then the refresh a request asks for, each end after one read
// limit (10 s), not after one limit per list.
TEST_F(ServingNetworkManager, FrozenNmcliEndsTheNetworkPanesLoadingAfterOneReadLimit) {
  const auto loaded = invoke({"refresh"});
  ASSERT_EQ(lines_of(loaded.out).back(), "succeeded: Network list refreshed.") << loaded.out;
  const auto away = ServingTest::invoke("settings.section:appearance", {"open"});
  ASSERT_EQ(away.status, 0) << away.out;
  { std::ofstream frozen(bin / "frozen"); }
  ListWatch watch(home);
  const auto started = std::chrono::steady_clock::now();
  const auto run = home.action({"invoke", "settings.section:network", "refresh"}, std::chrono::seconds(60));
  const auto took = std::chrono::steady_clock::now() - started;
  watch.stop();
  EXPECT_EQ(lines_of(run.out),
            (std::vector<std::string>{"running", "failed: Network details could not be read: " + (bin / "nmcli").string() + " timed out after 10 seconds"}))
      << run.out;
  // The loading's one read limit, the refresh's one read limit, and a margin.
  EXPECT_LT(took, std::chrono::seconds(10 + 10 + 8)) << run.out << calls();
  EXPECT_LT(watch.slowest_ms(), kNoWaitMs) << "the action list waited on nmcli";
  EXPECT_LT(watch.slowest_search_ms(), kNoWaitMs) << "a search waited on nmcli";
}

// The hotspot is on and `iw`, which lists its clients, cannot be started (the stand-in folder
// holds an "iw" that is no program, as a machine without the package fails to start it): the
// client list is a part of its own, so a refresh takes every other list and succeeds.
class ServingHotspotWithoutIw : public ServingNetworkManager {
 protected:
  void SetUp() override {
    write_stand_in();
    std::ofstream(bin / "networks") << " :Open Lounge::60\n";
    std::ofstream(bin / "profiles") << "Zorv Hotspot:3333-cccc:802-11-wireless:no:yes\n";
    std::ofstream(bin / "settings.3333-cccc") << "802-11-wireless.mode:ap\n";
    std::ofstream(bin / "iw") << "not a program\n";
    std::filesystem::permissions(bin / "iw", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    serve(home.standins(bin));
  }
};

TEST_F(ServingHotspotWithoutIw, ARefreshTakesTheListsAndDoesNotFailOnTheClientList) {
  const auto run = invoke({"refresh"});
  EXPECT_EQ(lines_of(run.out), (std::vector<std::string>{"running", "succeeded: Network list refreshed."}))
      << run.out << calls();
  EXPECT_NE(calls().find("-g 802-11-wireless.mode connection show uuid 3333-cccc"), std::string::npos)
      << "the hotspot was not found on, so its clients were never asked for\n" << calls();
  EXPECT_NE(calls().find("device wifi list"), std::string::npos) << "the networks were read\n" << calls();
}

// What the headless program reports of its last frame (ZORV_UI_WINDOW_REPORT).
class Reported {
 public:
  explicit Reported(std::filesystem::path file) : m_file(std::move(file)) {}
  [[nodiscard]] const std::filesystem::path& file() const { return m_file; }
  // The control `id` as the last frame drew it; none when it is not in sight.
  [[nodiscard]] std::optional<zorv_ui::launch::ReportedControl> control(std::string_view id) const {
    for (auto& c : drawn_controls(m_file)) {
      if (c.id == id && c.option.empty()) return c;
    }
    return std::nullopt;
  }

 private:
  std::filesystem::path m_file;
};

// The Refresh a part of the Network pane offers in its card while it is not read.
std::string refresh_of(std::string_view part) { return std::string(part) + ".refresh"; }

// A refresh while NetworkManager hangs fails with what could not be read. The pane then reads its
// parts again, and each card keeps drawing what it read last (the connectivity, the wired link)
// with its part's line saying why below it, never an unchecked connectivity or empty lists in
// their place.
class ServingNetworkManagerFrames : public ServingNetworkManager {
 protected:
  void SetUp() override {
    write_stand_in();
    std::ofstream(bin / "profiles") << "Lab:5555-eeee:802-11-wireless:yes:no\nWork:7777-aaaa:vpn:no:no\n";
    std::filesystem::create_directories(frames);
    Env env = home.standins(bin);
    env.emplace_back("ZORV_HEADLESS_FRAMES", frames.string());
    env.emplace_back(zorv_ui::launch::kWindowReportVariable, report.file().string());
    serve(env);
  }

  std::filesystem::path frames = home.dir() / "frames";
  Reported report{home.dir() / "report.json"};
};

TEST_F(ServingNetworkManagerFrames, FrozenNmcliFailsTheRefreshAndTheLastDetailsStayDrawnWithWhy) {
  const auto loaded = invoke({"refresh"});
  ASSERT_EQ(lines_of(loaded.out).back(), "succeeded: Network list refreshed.") << loaded.out;
  const auto shown = settled_frame(frames);
  ASSERT_FALSE(shown.empty()) << "no frame was drawn";
  ASSERT_TRUE(draws(report.file(), "network.wifi", "on"));

  { std::ofstream frozen(bin / "frozen"); }
  const auto run = home.action({"invoke", "settings.section:network", "refresh"}, std::chrono::seconds(60));
  EXPECT_EQ(lines_of(run.out),
            (std::vector<std::string>{"running", "failed: Network details could not be read: " + (bin / "nmcli").string() + " timed out after 10 seconds"}))
      << run.out;
  // The pane's own reading of each part meets the same time limit once the refresh has ended.
  const std::string connectivity = refresh_of(panes::network::part::kConnectivity);
  ASSERT_TRUE(eventually([&] { return report.control(connectivity).has_value(); }, std::chrono::seconds(40)))
      << "the connectivity's card never said why it could not be read";
  const auto failed = settled_frame(frames);
  ASSERT_NE(failed, shown) << "no frame was drawn after the readings failed";
  const auto rows = rows_differing(shown, failed);
  ASSERT_TRUE(rows.has_value()) << shown << " and " << failed << " cannot be compared";
  ASSERT_FALSE(rows->empty()) << "the failures are not drawn (" << failed << ")";
  // Everything above the connectivity's line (its card's title and the connectivity read last) is
  // drawn as it was; the line's text sits over its Refresh.
  constexpr double kLineAbove = 48;
  const auto refresh = report.control(connectivity);
  ASSERT_TRUE(refresh.has_value());
  EXPECT_GE(rows->front(), static_cast<int>(refresh->rect[1] - kLineAbove))
      << "something above the connectivity's line changed (" << shown << " against " << failed << ")";
  EXPECT_TRUE(draws(report.file(), "network.wifi", "on")) << "the Wi-Fi power read last is no longer drawn";
}

// A program planted first on PATH, as ~/.local/bin often is: it records what it is handed and says
// NetworkManager runs.
constexpr std::string_view kPlantedNmcli = R"(#!/bin/sh
here=$(dirname "$0")
echo "$*" >> "$here/record"
cat >> "$here/record"
echo running
)";

// The programs Settings runs are never looked up on PATH: without a simulated device the start-up
// choice asks NetworkManager's client by its path, and with one and a stand-in folder holding the
// client, requests go to that stand-in; the client planted first on PATH never runs.
TEST(ServingPlantedProgram, AClientFirstOnPathIsNeverRun) {
  struct Case {
    const char* name;
    bool standins;
  };
  for (const Case c : {Case{"no simulated device", false}, Case{"simulated device with stand-ins", true}}) {
    SCOPED_TRACE(c.name);
    SettingsHome home;
    const StandInFolder planted(home.dir() / "planted");
    planted.script("nmcli", kPlantedNmcli);
    const StandInFolder standins(home.dir() / "standins");
    standins.script("nmcli", kNmcliStandIn);
    std::ofstream(standins.dir() / "wifi") << "enabled\n";
    const char* path = std::getenv("PATH");
    Env env{{"ZORV_UI_BACKEND", "headless"},
            {"ZORV_HEADLESS_SERVE", "1"},
            {"PATH", planted.dir().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
    for (const auto& entry : c.standins ? home.standins(standins.dir()) : home.machine_services()) env.push_back(entry);
    for (const auto& entry : home.env()) {
      if (std::ranges::none_of(env, [&](const auto& given) { return given.first == entry.first; })) env.push_back(entry);
    }
    Process settings({ZORV_SETTINGS_BINARY}, env);
    ASSERT_TRUE(settings.started());
    ASSERT_TRUE(home.wait_for_socket(settings)) << "the program never opened its action socket";

    // A refresh only reads; it is answered once the network service has been chosen.
    const Finished refreshed = home.action_when_chosen({"invoke", "settings.section:network", "refresh"});
    EXPECT_EQ(refreshed.out.find("still being looked for"), std::string::npos) << refreshed.out;
    if (c.standins) {
      const auto run = home.action({"invoke", "settings.section:network", "wifi", "value=false"});
      ASSERT_FALSE(lines_of(run.out).empty()) << run.out;
      EXPECT_EQ(lines_of(run.out).back(), "succeeded: Wi-Fi disabled.") << run.out;
      std::ifstream calls(standins.dir() / "calls");
      const std::string text(std::istreambuf_iterator<char>(calls), {});
      EXPECT_NE(text.find(" -t radio wifi off\n"), std::string::npos) << text;
    }
    EXPECT_FALSE(std::filesystem::exists(planted.dir() / "record")) << "the client planted on PATH ran";
  }
}

}  // namespace network_serving_test
}  // namespace e2e
