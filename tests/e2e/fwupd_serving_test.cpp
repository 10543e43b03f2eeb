// The Updates section on the machine's own fwupd: the built program, with no simulated device,
// finds fwupd on a private system bus (its state and cache in the test's folders). Here it has
// nothing to flash, and an installation says so instead of pretending to run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/scoped_env.hpp"
#include "harness/peer_guard.hpp"
#include "os_actions/testing/private_bus.hpp"
#include "pane_support/backend_choice.hpp"
#include "pane_support/workers.hpp"
#include "panes/updates/updates_pane.hpp"
#include "serving.hpp"
#include "settings_app/launch.hpp"
#include "settings_app/testing/root_window.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace e2e {
namespace fwupd_serving_test {

class ServingFwupd : public ServingTest {
 protected:
  void SetUp() override {
    auto started = os_actions::testing::PrivateBus::start();
    ZORV_REQUIRE_PEER(started, started.error());
    bus = std::move(*started);
    auto daemon = bus->start_daemon(os_actions::testing::fwupd_on(*bus));
    ZORV_REQUIRE_PEER(daemon, daemon.error());
    log = home.dir() / "settings.log";
    serve(home.machine_services(bus->address()), log.string());
  }
  void TearDown() override {
    settings.reset();
    bus.reset();
  }

  std::string logged() const {
    std::ifstream in(log);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::unique_ptr<os_actions::testing::PrivateBus> bus;
  std::filesystem::path log;
};

TEST_F(ServingFwupd, TheProgramChoosesFwupdAndAnInstallationFindsNothingToInstall) {
  ASSERT_TRUE(eventually([&] { return logged().find("subject=firmware device=fwupd") != std::string::npos; },
                         std::chrono::seconds(30)))
      << logged();
  const auto run = invoke("settings.section:updates", {"install-firmware", "--confirm"});
  EXPECT_NE(run.status, 0) << run.out;
  ASSERT_FALSE(lines_of(run.out).empty()) << run.out;
  const auto last = lines_of(run.out).back();
  EXPECT_EQ(last.rfind("failed: ", 0), 0u) << run.out;
  EXPECT_TRUE(last.ends_with("there is no firmware update to install")) << run.out;
}

// With fwupd and no bootc (a stock desktop), Updates is two parts and only the firmware one is
// there: the section publishes the firmware actions alone, the operating system's requests are
// refused with the update service's reason, and nothing stands in for it.
TEST_F(ServingFwupd, WithoutBootcOnlyTheFirmwarePartIsPublishedAndTheRestIsRefusedWithItsReason) {
  ASSERT_TRUE(eventually(
      [&] {
        const std::string log = logged();
        return log.find("subject=firmware device=fwupd") != std::string::npos &&
               log.find("subject=updates device=unavailable") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << logged();
  const auto listed = home.action({"--json", "list", "settings.section:updates"});
  EXPECT_EQ(published_actions(listed.out, "settings.section:updates"),
            (std::vector<std::string>{"open", "refresh-firmware", "install-firmware"}))
      << listed.out;
  const std::string refusal =
      "failed: The update service is not available on this device: this system is not managed by bootc under systemd";
  for (const std::vector<std::string>& request :
       {std::vector<std::string>{"check"}, std::vector<std::string>{"metered", "value=true"}}) {
    const auto run = invoke("settings.section:updates", request);
    EXPECT_NE(run.status, 0) << run.out;
    ASSERT_FALSE(lines_of(run.out).empty()) << run.out;
    EXPECT_EQ(lines_of(run.out).back(), refusal) << request[0];
  }
}

// The same machine as a person sees it, on the real root widget of this process with the
// program's own choice of services: the operating system's part is one line with its Refresh,
// the firmware card is drawn from fwupd, and nothing of the operating system is drawn as known.
TEST(UpdatesOnFwupdWithoutBootc, TheSystemPartIsOneLineBesideTheFirmwareCard) {
  auto started = os_actions::testing::PrivateBus::start();
  ZORV_REQUIRE_PEER(started, started.error());
  auto bus = std::move(*started);
  auto daemon = bus->start_daemon(os_actions::testing::fwupd_on(*bus));
  ZORV_REQUIRE_PEER(daemon, daemon.error());
  SettingsHome home;
  std::vector<std::unique_ptr<base::testing::ScopedEnv>> scoped;
  for (const auto& [name, value] : home.machine_services(bus->address())) {
    scoped.push_back(std::make_unique<base::testing::ScopedEnv>(
        name, value.empty() ? std::nullopt : std::optional<std::string>(value)));
  }
  for (const auto& [name, value] : home.env()) {
    if (name == "ZORV_SIM_DEVICE" || name == "LSAN_OPTIONS") continue;
    scoped.push_back(std::make_unique<base::testing::ScopedEnv>(name, value));
  }
  settings_app::start_choosing_backends(settings_app::Pane::Updates);
  settings_app::backend_choice::start_held();
  {
    settings_app::testing::RootWindow window;
    window.set_patience(std::chrono::seconds(40));
    ASSERT_TRUE(window.click("Updates"));
    EXPECT_TRUE(window.until([&] {
      return window.shows("The update service is not available on this device: this system is not managed by "
                          "bootc under systemd") &&
             window.shows("Device firmware") && !window.shows("Checking");
    }));
    EXPECT_TRUE(zorv_ui::testing::find_by_control_id(window.root(), panes::updates::kSystemRefreshId));
    for (const char* invented : {"Your system is up to date.", "No staged update", "Release channel",
                                 "Download schedule", "There is no previous image on this machine yet."}) {
      EXPECT_FALSE(window.shows(invented)) << invented;
    }
  }
  (void)settings_app::workers::finish_workers(std::chrono::seconds(30));
}

// fwupd's client colours its warnings and draws progress meters for a terminal; the failure a
// person reads holds none of that.
TEST_F(ServingFwupd, ARefreshThatFailsSaysWhyInPlainText) {
  ASSERT_TRUE(eventually([&] { return logged().find("subject=firmware device=fwupd") != std::string::npos; },
                         std::chrono::seconds(30)))
      << logged();
  const auto run = invoke("settings.section:updates", {"refresh-firmware"});
  ASSERT_FALSE(lines_of(run.out).empty()) << run.out;
  const auto last = lines_of(run.out).back();
  ASSERT_EQ(last.rfind("failed: Firmware metadata could not be refreshed: ", 0), 0u) << run.out;
  EXPECT_EQ(last.find('\x1b'), std::string::npos) << last;
  EXPECT_EQ(last.find("[31m"), std::string::npos) << last;
  EXPECT_EQ(last.find("[0m"), std::string::npos) << last;
  EXPECT_EQ(last.find('\r'), std::string::npos) << last;
}

// fwupd stops while the program runs, and Updates is opened: its firmware card says the inventory
// could not be read, with the part's Refresh, and lists nothing as up to date. Once fwupd runs
// again the card draws the inventory with no input: the pane base asks the part again 5 s after
// each failed reading while the pane is shown.
class FwupdStoppedAndStartedAgain : public ServingTest {
 protected:
  void SetUp() override {
    auto started = os_actions::testing::PrivateBus::start();
    ZORV_REQUIRE_PEER(started, started.error());
    bus = std::move(*started);
    start_fwupd();
    Env env = home.machine_services(bus->address());
    env.emplace_back(zorv_ui::launch::kWindowReportVariable, report().string());
    serve(env, (home.dir() / "settings.log").string(), "settings.section:updates");
  }
  void TearDown() override {
    settings.reset();
    bus.reset();
  }
  void start_fwupd() {
    auto daemon = bus->start_daemon(os_actions::testing::fwupd_on(*bus));
    ZORV_REQUIRE_PEER(daemon, daemon.error());
    fwupd = *daemon;
  }
  [[nodiscard]] std::filesystem::path report() const { return home.dir() / "report.json"; }
  // The inventory read and up to date: the card offers to check for firmware.
  [[nodiscard]] bool inventory_drawn() const { return draws(report(), "settings.updates.firmware.refresh"); }
  [[nodiscard]] bool inventory_refresh() const { return draws(report(), panes::updates::kFirmwareServiceRefreshId); }

  std::unique_ptr<os_actions::testing::PrivateBus> bus;
  pid_t fwupd = -1;
};

TEST_F(FwupdStoppedAndStartedAgain, TheInventoryIsReadAgainWithNoInputOnceFwupdAnswers) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(eventually([&] { return inventory_drawn(); }, 60s)) << "the inventory was never drawn";
  bus->stop_daemon(fwupd);
  // Shown anew, the pane reads the inventory afresh and finds no fwupd.
  ASSERT_EQ(home.action({"open", "settings.section:power#open"}).status, 0);
  ASSERT_EQ(home.action({"open", "settings.section:updates#open"}).status, 0);
  ASSERT_TRUE(eventually([&] { return inventory_refresh(); }, 90s)) << "the card never said why it lists nothing";
  EXPECT_FALSE(inventory_drawn());

  start_fwupd();
  if (fwupd < 0) return;
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return inventory_drawn(); }, 60s)) << "the inventory was never read again";
  EXPECT_LT(std::chrono::steady_clock::now() - answered, 12s);
  EXPECT_FALSE(inventory_refresh());
}

}  // namespace fwupd_serving_test
}  // namespace e2e
