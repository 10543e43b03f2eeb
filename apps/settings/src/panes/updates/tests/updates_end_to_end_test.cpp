// The Updates pane inside the real root widget, on the simulated update service and firmware:
// requests travel the catalogue, the executor, the root and the pane; a click on "Roll back…"
// opens the review; an update service that hangs leaves the window answering and the pane
// showing that it is still reading.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "panes/updates/updates_pane.hpp"
#include "records/local_settings.hpp"
#include "settings_store/paths.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "sim_device/device.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/progress_bar.hpp"
#include "pane_support/workers.hpp"

namespace updates_end_to_end_test {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
namespace t = zorv_ui::testing;
using settings_app::Pane;

constexpr const char* kSection = "settings.section:updates";

sim_device::Json device_section(std::string_view name);

// Tall enough that every row of the pane is on screen, so a press lands where a person's would.
class Window : public settings_app::testing::RootWindow {
 public:
  Window() : RootWindow(Options{.size = {1280, 2400}}) {}
};

class UpdatesEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    panes::updates::install_host(nullptr);
    // A listing read the program started may still be reading this folder's device.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
  }
  settings_app::testing::TempHome m_home{"updates-e2e"};
  fs::path m_dir = m_home.dir();
};

TEST_F(UpdatesEndToEnd, ACheckShowsTheStagedUpdateAndAClickOnRollBackOpensTheReview) {
  Window window;
  const auto answer = window.invoke_from_outside(kSection, "check");
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  EXPECT_EQ(window.app().selected_pane(), Pane::Updates);
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, "update check finished");
  EXPECT_TRUE(window.until([&] { return window.shows("Update ready: quay.io/zorv/os:stable"); }));
  EXPECT_NE(settings_app::load_local_settings().updates.last_checked, "Never");

  ASSERT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), "settings.updates.rollback") != nullptr; }));
  ASSERT_TRUE(window.press("settings.updates.rollback"));
  EXPECT_TRUE(window.until([&] { return window.shows("Roll back to quay.io/zorv/os:42.20261115.0?"); }));
  EXPECT_NE(t::find_by_control_id(window.root(), "settings.updates.rollback.confirm"), nullptr);
  EXPECT_FALSE(window.app().running()) << "the review runs nothing";
}

TEST_F(UpdatesEndToEnd, AFirmwareInstallationShowsItsProgressAndEndsInOneOutcome) {
  Window window;
  const auto answer = window.invoke_from_outside(kSection, "install-firmware");
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  EXPECT_TRUE(window.until([&] { return t::find_first<zorv_ui::widget::ProgressBar>(window.root()) != nullptr; }))
      << "no progress was shown";
  EXPECT_TRUE(window.shows("Installing"));
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, "firmware installation finished");
  // The lists read again hold no update now: the firmware is up to date and waits for a restart.
  EXPECT_TRUE(window.until([&] { return window.shows("Device firmware is up to date"); }));
  EXPECT_TRUE(window.shows("Restart required"));
  EXPECT_NE(t::find_by_control_id(window.root(), "settings.updates.firmware.restart"), nullptr);
}

// An installation asked from outside runs on while the person looks at another pane: the request
// ends once, with the installation's own outcome, the firmware is flashed once, and Updates shown
// again says how the installation ended, over the lists as they are now.
TEST_F(UpdatesEndToEnd, AnInstallationLeftForAnotherPaneEndsOnceAndUpdatesShownAgainSaysHowItEnded) {
  Window window;
  const auto before = device_section("firmware");
  ASSERT_TRUE(before["history"].is_array());
  const auto answer = window.invoke_from_outside(kSection, "install-firmware");
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  const auto pane = [&] { return t::find_first<panes::updates::UpdatesPane>(window.root()); };
  ASSERT_TRUE(window.until([&] { return pane() != nullptr && pane()->installing(); }));
  window.app().select_pane(Pane::Sound);
  ASSERT_TRUE(window.until([&] { return pane() == nullptr; }));
  EXPECT_TRUE(window.app().running()) << "the request ended with its pane";

  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, "firmware installation finished");
  EXPECT_TRUE(window.until([&] { return !window.app().running(); }));
  EXPECT_EQ(device_section("firmware")["history"].size(), before["history"].size() + 1) << "not flashed once";

  window.app().select_pane(Pane::Updates);
  EXPECT_TRUE(window.until([&] { return window.shows("Firmware installation finished. Restart to activate the update."); }));
  EXPECT_TRUE(window.until([&] { return window.shows("Device firmware is up to date"); }));
  EXPECT_FALSE(window.poll().has_value()) << "answered again";
}

// A host whose every command waits until the test lets it go.
class HeldHost final : public panes::updates::UpdateHost {
 public:
  std::expected<bounded_command::Output, std::string> run(panes::updates::Program program,
                                                          const std::vector<std::string>& args,
                                                          std::chrono::seconds timeout) override {
    {
      std::unique_lock lock(m_mutex);
      m_released.wait(lock, [this] { return m_free; });
    }
    return m_inner.run(program, args, timeout);
  }
  panes::updates::PolicyText read_policy() override { return m_inner.read_policy(); }
  void release() {
    std::lock_guard lock(m_mutex);
    m_free = true;
    m_released.notify_all();
  }

 private:
  panes::updates::SimulatedUpdateHost m_inner;
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_free = false;
};

// The settings document does not parse when Updates opens: the last check is not drawn as known,
// and the line says why with its Refresh, while the operating system's part beside it is drawn.
// Once the document is mended, within 6 s and with no input, the pane draws what it holds.
TEST_F(UpdatesEndToEnd, PreferencesThatDoNotParseAtTheStartAreDrawnOnceTheyDo) {
  const auto path = settings_store::settings_path();
  ASSERT_TRUE(path.has_value());
  fs::create_directories(path->parent_path());
  std::ofstream(*path) << "{ \"updates\": ";
  Window window;
  window.app().select_pane(Pane::Updates);
  ASSERT_TRUE(window.until([&] {
    return window.shows("The update preferences could not be read: ") &&
           t::find_by_control_id(window.root(), "updates.auto") != nullptr;
  }));
  EXPECT_NE(t::find_by_control_id(window.root(), "settings.updates.preferences.refresh"), nullptr);
  EXPECT_FALSE(window.shows("Never")) << "a last check is drawn as known";

  settings_app::LocalSettings mended;
  mended.updates.last_checked = "1 December 2026, 09:30";
  {
    std::ofstream out(*path, std::ios::trunc);
    out << settings_app::LocalSettings::to_json("", mended);
  }
  const auto mended_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(window.until([&] { return window.shows("1 December 2026, 09:30"); }));
  EXPECT_LT(std::chrono::steady_clock::now() - mended_at, std::chrono::seconds(6));
  EXPECT_FALSE(window.shows("could not be read"));
  EXPECT_EQ(t::find_by_control_id(window.root(), "settings.updates.preferences.refresh"), nullptr);
}

TEST_F(UpdatesEndToEnd, AHangingServiceLeavesTheWindowAnsweringAndThePaneLoading) {
  auto host = std::make_shared<HeldHost>();
  // Let go of the service whatever happens, so no worker is left waiting at the end.
  struct Release {
    HeldHost& host;
    ~Release() { host.release(); }
  } release{*host};
  panes::updates::install_host(host);
  Window window;
  window.app().select_pane(Pane::Updates);
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) window.pass();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "a pass waited on the service";
  EXPECT_TRUE(window.shows("Checking\u2026"));
  EXPECT_EQ(t::find_by_control_id(window.root(), "updates.auto"), nullptr);
  host->release();
  EXPECT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), "updates.auto") != nullptr; }));
  EXPECT_TRUE(window.shows("Protected \u00b7 fallback available: quay.io/zorv/os:42.20261115.0"));
}

using sim_device::Json;

// A host whose reboot waits until the test lets it go; every other program runs at once.
class HeldReboot final : public panes::updates::UpdateHost {
 public:
  std::expected<bounded_command::Output, std::string> run(panes::updates::Program program,
                                                          const std::vector<std::string>& args,
                                                          std::chrono::seconds timeout) override {
    if (args == std::vector<std::string>{"reboot"}) {
      std::unique_lock lock(m_mutex);
      m_holding = true;
      m_released.wait(lock, [this] { return m_free; });
    }
    return m_inner.run(program, args, timeout);
  }
  panes::updates::PolicyText read_policy() override { return m_inner.read_policy(); }
  bool holding() {
    std::lock_guard lock(m_mutex);
    return m_holding;
  }
  void release() {
    std::lock_guard lock(m_mutex);
    m_free = true;
    m_released.notify_all();
  }

 private:
  panes::updates::SimulatedUpdateHost m_inner;
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_holding = false;
  bool m_free = false;
};

// While a restart is under way the pane says so on the overview's status line, kept for it: no
// control of the pane moves when the line appears.
TEST_F(UpdatesEndToEnd, AHeldRestartMovesNoControl) {
  Json device = sim_device::default_state();
  device["updates"]["update_delay_ms"] = 0;
  std::ofstream(m_dir / "device.json") << device.dump();
  auto host = std::make_shared<HeldReboot>();
  struct Release {
    HeldReboot& host;
    ~Release() { host.release(); }
  } release{*host};
  panes::updates::install_host(host);
  Window window;
  window.app().select_pane(Pane::Updates);
  ASSERT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), "settings.updates.check") != nullptr; }));
  ASSERT_TRUE(window.click("settings.updates.check"));
  ASSERT_TRUE(window.until([&] {
    return !window.app().running() && t::find_by_control_id(window.root(), "settings.updates.restart") != nullptr;
  }));
  const auto pane = [&] { return t::find_first<panes::updates::UpdatesPane>(window.root()); };
  ASSERT_TRUE(window.until([&] { return pane() != nullptr && !pane()->change_line(); }));
  const auto before = window.control_rects();

  ASSERT_TRUE(window.click("settings.updates.restart"));
  ASSERT_TRUE(window.until([&] { return host->holding() && pane() != nullptr && pane()->change_line(); }));
  EXPECT_TRUE(window.shows(*pane()->change_line()));
  EXPECT_EQ(Window::moved(before, window.control_rects()), std::vector<std::string>{});
  host->release();
  EXPECT_TRUE(window.until([&] { return !window.app().running(); }));
}

// A section of the simulated device, read fresh.
Json device_section(std::string_view name) {
  const auto device = sim_device::Device::from_env();
  if (!device) return Json::object();
  return device->section(name).value_or(Json::object());
}

// Every switch, list and button of the pane, as a person uses it in the window on the simulated
// device: what the device holds afterwards, and what the next frame draws.
TEST_F(UpdatesEndToEnd, EveryControlActsOnceAndIsDrawnWithWhatItChanged) {
  using settings_app::testing::ControlRow;
  using settings_app::testing::Input;
  namespace control = panes::updates::control;
  // No waiting on the simulated units; the firmware is up to date until the vendor publishes
  // the update the device holds aside.
  Json device = sim_device::default_state();
  device["updates"]["update_delay_ms"] = 0;
  device["firmware"]["install_step_ms"] = 0;
  const Json published = device["firmware"]["updates"];
  device["firmware"]["updates"] = Json::array();
  std::ofstream(m_dir / "device.json") << device.dump();
  const auto policy = [] { return device_section("updates").value("policy", std::string()); };
  const auto has = [](const std::string& text, std::string_view line) { return text.find(line) != std::string::npos; };

  const ControlRow rows[] = {
      {control::kAuto, Input::click, {}, {}, [] { return device_section("updates")["auto_update_timer"] == "disabled"; },
       "off"},
      {control::kMetered, Input::click, {}, {}, [&] { return has(policy(), "metered=allow"); }, "on"},
      {control::kSchedule, Input::list_by_click, "Weekly", {}, [&] { return has(policy(), "schedule=weekly"); },
       "Weekly"},
      {control::kSchedule, Input::list_by_keys, "System schedule", {}, [&] { return has(policy(), "schedule=system"); },
       "System schedule"},
      {control::kAuto, Input::click, {}, {}, [] { return device_section("updates")["auto_update_timer"] == "enabled"; },
       "on"},
  };
  // The window at the program's own size: a click on a control below the fold scrolls to it first.
  settings_app::testing::RootWindow window;
  window.app().select_pane(Pane::Updates);
  ASSERT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), control::kAuto) != nullptr; }));
  for (const auto& row : rows) {
    settings_app::testing::drive(window, row);
    // The runner is free again before the next row.
    ASSERT_TRUE(window.until([&] { return !window.app().running(); }));
  }

  // The buttons: what the device holds after each click, and what the frame shows once the
  // request has ended.
  const struct {
    std::string_view control;
    std::function<void()> before;  // another actor's change to the device, made before the click
    std::function<bool()> stored;
    std::string_view shown;
  } steps[] = {
      {"settings.updates.check", {}, [] { return device_section("updates")["pending_update"].is_null(); },
       "Update ready: quay.io/zorv/os:stable"},
      {"settings.updates.firmware.refresh",
       [&] {
         ASSERT_TRUE(sim_device::Device::from_env()->update("firmware", [&](Json& s) -> std::expected<void, std::string> {
           s["updates"] = published;
           return {};
         }));
       },
       [] { return device_section("firmware").value("metadata_refreshes", 0) == 1; }, "Install firmware upgrades"},
      {"settings.updates.firmware.install", {}, [] { return device_section("firmware")["updates"].empty(); },
       "Restart required"},
      {"settings.updates.firmware.restart", {}, [] { return device_section("updates").value("reboots", 0) == 1; },
       "Restart now"},
      // One restart per run of the program: the second asks for no second reboot.
      {"settings.updates.restart", {}, [] { return device_section("updates").value("reboots", 0) == 1; },
       "Restart & update"},
      {"settings.updates.rollback", {}, [] { return !device_section("updates")["bootc_status"]["status"]["rollbackQueued"].get<bool>(); },
       "Roll back to quay.io/zorv/os:42.20261115.0?"},
      {"settings.updates.rollback.confirm", {},
       [] { return device_section("updates")["bootc_status"]["status"]["rollbackQueued"].get<bool>(); },
       "The previous image is what this machine will boot next"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.control);
    if (step.before) step.before();
    ASSERT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), step.control) != nullptr; }));
    ASSERT_TRUE(window.click(step.control));
    EXPECT_TRUE(window.until(step.stored)) << "the device never followed";
    ASSERT_TRUE(window.until([&] { return !window.app().running(); }));
    EXPECT_TRUE(window.until([&] { return window.shows(step.shown); })) << "not shown: " << step.shown;
  }
  EXPECT_FALSE(window.shows("That did not work"));
}

// A rollback clicked in the window goes on after Sound replaced the pane. Updates opened again
// while it runs reads the service afresh, names the running change and does not roll back a
// second time (which would swap the images back); opened after it ended, it shows the rollback's
// outcome as the pane that started it would, once.
TEST_F(UpdatesEndToEnd, UpdatesReopenedAroundAHandedRollbackNamesItThenShowsItsOutcomeOnce) {
  constexpr std::string_view kDone = "Done. The previous image is what this machine will boot next";
  const auto rollback_takes = [&](int ms) {
    ASSERT_TRUE(sim_device::Device::from_env()->update("updates", [&](Json& s) -> std::expected<void, std::string> {
      s["rollback_delay_ms"] = ms;
      return {};
    }));
  };
  const auto queued = [] { return device_section("updates")["bootc_status"]["status"]["rollbackQueued"].get<bool>(); };
  struct Case {
    std::string_view name;
    bool reopened_while_running;
  };
  for (const Case c : {Case{"reopened while it runs", true}, Case{"reopened after it ended", false}}) {
    SCOPED_TRACE(c.name);
    // Each case starts from a device seeded afresh, before the pane reads it.
    std::filesystem::remove(m_dir / "device.json");
    ASSERT_TRUE(sim_device::Device::from_env()->seed());
    Window window;
    window.set_patience(std::chrono::seconds(20));
    window.app().select_pane(Pane::Updates);
    ASSERT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), "settings.updates.rollback") != nullptr; }))
        << "no rollback offered; the pane draws: " << ::testing::PrintToString(t::texts(window.root()));
    ASSERT_TRUE(window.click("settings.updates.rollback"));
    ASSERT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), "settings.updates.rollback.confirm") != nullptr; }));
    // The rollback outlives the switches, and the pane opened again has read the service long
    // before it ends.
    ASSERT_NO_FATAL_FAILURE(rollback_takes(6000));
    ASSERT_TRUE(window.click("settings.updates.rollback.confirm"));
    ASSERT_TRUE(window.until([&] { return window.shows("Rolling back"); }));
    window.app().select_pane(Pane::Sound);
    window.pass();
    if (c.reopened_while_running) {
      window.app().select_pane(Pane::Updates);
      window.pass();
      ASSERT_TRUE(window.app().running()) << "the rollback ended before Updates was opened again";
      EXPECT_TRUE(window.shows("Rolling back")) << "the running rollback is not named";
      EXPECT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), "updates.auto") != nullptr; }))
          << "the reopened pane did not read the service";
      ASSERT_TRUE(window.app().running()) << "the rollback ended before the reopened pane had read the service";
    }
    ASSERT_TRUE(window.until([&] { return !window.app().running(); })) << "the rollback never ended";
    EXPECT_EQ(device_section("updates").value("rollback_starts", 0), 1) << "a second rollback swaps the images back";
    EXPECT_TRUE(queued());
    if (!c.reopened_while_running) {
      window.app().select_pane(Pane::Updates);
      window.pass();
    }
    EXPECT_TRUE(window.until([&] { return window.shows(kDone); })) << "the rollback's outcome is not shown";

    window.app().select_pane(Pane::Sound);
    window.pass();
    window.app().select_pane(Pane::Updates);
    window.pass();
    EXPECT_FALSE(window.shows(kDone)) << "the outcome was shown again";
  }
}

}  // namespace updates_end_to_end_test
