// The Updates pane's view: the cards for each state of the system and of the firmware, and the
// controls bound to the catalogue's Updates actions.
#include <gtest/gtest.h>

#include <cstdlib>

#include "panes/updates/updates_section.hpp"
#include "panes/updates/tests/updates_fakes.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/theme/theme.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/progress_bar.hpp"

namespace updates_view_test {

namespace t = zorv_ui::testing;
namespace fw = os_actions::firmware;
using namespace updates_test;

// A pane in a test harness together with the job queue it loads on. `jobs` is declared before
// `harness`, so the harness and the pane in it are destroyed first, while the queue still exists.
struct Shown {
  UpdatesPane* pane = nullptr;
  Jobs jobs;
  std::unique_ptr<t::Harness> harness;

  // With `settle` the queued loading jobs run before the first refresh. Passing false leaves them
  // queued, so a test can look at the loading state and run them later.
  explicit Shown(const std::shared_ptr<World>& world, bool settle = true) {
    auto owned = load_on(jobs, services_for(world));
    // Taken before ownership moves into the harness; the pointer is good for as long as the
    // harness lives.
    pane = owned.get();
    harness = std::make_unique<t::Harness>(std::move(owned), zorv_ui::Size{900, 2600});
    if (settle) jobs.run_all();
    refresh();
  }
  // Tests call this after a document write or a finished job and before they read the tree again.
  void refresh() {
    harness->sync();
    harness->layout();
  }
  zorv_ui::widget::Widget& root() { return harness->root(); }
  bool shows(std::string_view text) { return t::contains_text(root(), text); }
  // Null both when no widget has the id and when the widget with it is not a Button, so tests use
  // it to check for absence as well.
  zorv_ui::widget::Button* button(std::string_view id) {
    return dynamic_cast<zorv_ui::widget::Button*>(t::find_by_control_id(root(), id));
  }
  // Sets a control's key at the document root, which is how these tests start an action without a
  // click.
  void put(std::string_view key, bool value) {
    (void)pane->document().put(control_doc::ROOT, std::string(key), collab_doc::ScalarValue(value));
  }
  // With UPDATES_RENDER_DIR set, the pane is drawn there for a person to look at.
  void render(std::string_view name) {
    const char* dir = std::getenv("UPDATES_RENDER_DIR");
    if (!dir) return;
    auto surface = harness->render(zorv_ui::theme::Theme::dark());
    (void)zorv_ui::draw::write_png(surface.get(), std::string(dir) + "/" + std::string(name) + ".png");
  }
};

std::vector<fw::FirmwareHistoryEntry> history_of(int n) {
  std::vector<fw::FirmwareHistoryEntry> out;
  for (int i = 0; i < n; ++i) {
    out.push_back({.device_id = "d", .device_name = "Device " + std::to_string(i), .status = "Installed",
                   .previous_version = "1." + std::to_string(i), .installed_version = "2." + std::to_string(i),
                   .error = std::nullopt});
  }
  return out;
}

TEST(UpdatesView, TheBaselineCardsWithNothingStagedAndFirmwareUpToDate) {
  auto world = std::make_shared<World>();
  // Without a previous image and without journal lines, the pane has to show its explaining texts
  // in those places.
  world->rollback.reset();
  world->service.journal_lines.clear();
  Shown shown(world);
  for (auto text : {"Update overview", "No staged update", "Device firmware", "Up to date", "Software updates",
                    "Your system is up to date.", "Device firmware is up to date", "Check firmware", "Details",
                    "Current version", "Zorv 42", "Last checked", "Never", "Release channel",
                    "Managed by the installed bootc image reference", "Automatic updates", "Download schedule",
                    "Download on metered connections", "Check for updates", "History & recovery health",
                    "No bootc update-service history is available in the system journal.",
                    "The image does not publish a documentation URL", "Go back to the previous image",
                    "There is no previous image on this machine yet.", "How updates work"}) {
    EXPECT_TRUE(shown.shows(text)) << text;
  }
  EXPECT_FALSE(shown.shows("That did not work"));
  EXPECT_FALSE(shown.shows("Firmware history"));
  ASSERT_NE(shown.button("settings.updates.check"), nullptr);
  // The whole binding is compared: the section, the action id and the title the catalogue gives
  // it.
  EXPECT_EQ(shown.button("settings.updates.check")->bound_action(),
            (zorv_ui::widget::BoundAction{"settings.section:updates", "check", "Check for updates"}));
  EXPECT_NE(t::find_by_control_id(shown.root(), "updates.auto"), nullptr);
  EXPECT_NE(t::find_by_control_id(shown.root(), "updates.schedule"), nullptr);
}

TEST(UpdatesView, LoadingShowsCheckingUntilTheReadingArrives) {
  auto world = std::make_shared<World>();
  Shown shown(world, false);
  EXPECT_TRUE(shown.shows("Checking\u2026"));
  // The switch is absent, not just disabled, until there is a reading to show in it.
  EXPECT_EQ(t::find_by_control_id(shown.root(), "updates.auto"), nullptr);
  shown.jobs.run_all();
  shown.refresh();
  EXPECT_FALSE(shown.shows("Checking\u2026"));
  EXPECT_NE(t::find_by_control_id(shown.root(), "updates.auto"), nullptr);
}

TEST(UpdatesView, AStagedUpdateOffersTheRestartAndHistoryShowsEight) {
  auto world = std::make_shared<World>();
  world->release.staged = "42.20261214.0";
  world->history = history_of(12);
  // The error goes on the first entry so that it falls within the eight shown.
  world->history->front().error = "signature check failed";
  Shown shown(world);
  shown.render("updates-staged");
  EXPECT_TRUE(shown.shows("Update staged \u00b7 restart required"));
  EXPECT_TRUE(shown.shows("Update ready: 42.20261214.0"));
  ASSERT_NE(shown.button("settings.updates.restart"), nullptr);
  EXPECT_EQ(shown.button("settings.updates.restart")->label(), "Restart & update");
  EXPECT_TRUE(shown.shows("Firmware history"));
  EXPECT_TRUE(shown.shows("1.7 \u2192 2.7 \u00b7 Installed"));
  EXPECT_FALSE(shown.shows("Device 8"));
  EXPECT_TRUE(shown.shows("fwupd error: signature check failed"));
}

TEST(UpdatesView, AFailedFirmwareQueryIsNotReadNamesWhyAndOffersTheInventorysRefresh) {
  auto world = std::make_shared<World>();
  world->firmware = std::unexpected(std::string("fwupd is not running"));
  Shown shown(world);
  EXPECT_TRUE(shown.shows("The firmware inventory could not be read: fwupd is not running"));
  EXPECT_TRUE(shown.shows("Not read"));
  // A query that failed must not look like one that found no updates.
  EXPECT_FALSE(shown.shows("Up to date"));
  EXPECT_FALSE(shown.shows("Device firmware is up to date"));
  // The part's own Refresh reads the inventory; the metadata refresh is not offered in its place.
  ASSERT_NE(shown.button(panes::updates::kFirmwareServiceRefreshId), nullptr);
  EXPECT_EQ(shown.button(panes::updates::kFirmwareServiceRefreshId)->label(), "Refresh");
  EXPECT_EQ(shown.button("settings.updates.firmware.refresh"), nullptr);
}

TEST(UpdatesView, TheInstallIdleRunningAndFinished) {
  auto world = std::make_shared<World>();
  auto update = firmware_update("System Firmware");
  update.note = "Improves battery life in suspend.";
  update.preconditions = {"connect AC power", "charge the battery to at least 30%"};
  world->firmware = std::vector<fw::FirmwareUpdate>{update};
  Shown shown(world);
  EXPECT_TRUE(shown.shows("0.1.25 \u2192 0.1.27"));
  EXPECT_TRUE(shown.shows("Before installing: connect AC power, charge the battery to at least 30%"));
  EXPECT_TRUE(shown.shows("Improves battery life in suspend."));
  ASSERT_NE(shown.button("settings.updates.firmware.install"), nullptr);

  // Writing true stands for pressing Install; the refresh that follows lets the pane queue its
  // job.
  shown.put(control::kFirmwareInstall, true);
  shown.refresh();
  // The install runs on a thread of its own, because the test feeds it messages through
  // `install_tx` and looks at the pane between them.
  std::jthread installer = shown.jobs.start_next();
  ASSERT_TRUE(world->install_tx->send(fw::InstallProgress{"Writing System Firmware", 45}));
  // Waiting for the first message to be taken comes before the refresh; otherwise the pane could
  // be read before the progress reached it.
  ASSERT_TRUE(world->installation_took(1));
  shown.refresh();
  shown.refresh();
  shown.render("updates-installing");
  EXPECT_EQ(shown.button("settings.updates.firmware.install"), nullptr);
  ASSERT_NE(t::find_first<zorv_ui::widget::ProgressBar>(shown.root()), nullptr);
  // Progress is sent as a percentage and drawn as a fraction, so 45 becomes 0.45.
  EXPECT_DOUBLE_EQ(t::find_first<zorv_ui::widget::ProgressBar>(shown.root())->value(), 0.45);
  EXPECT_TRUE(shown.shows("Writing System Firmware"));

  // The false in the finish message is why no restart button is expected below.
  ASSERT_TRUE(world->install_tx->send(fw::InstallFinished{false}));
  // Joined before the refresh, so the job has ended and its result is in place when the tree is
  // read.
  installer.join();
  shown.refresh();
  shown.refresh();
  EXPECT_TRUE(shown.shows("Installed successfully"));
  EXPECT_EQ(shown.button("settings.updates.firmware.restart"), nullptr);
  // A success is news, not a failure.
  EXPECT_TRUE(shown.shows("Firmware installation finished successfully."));
  EXPECT_FALSE(shown.shows("That did not work"));
}

TEST(UpdatesView, TheReviewPanelAndTheStatusTitle) {
  auto world = std::make_shared<World>();
  // Set up front so that the confirmed rollback fails at the end; the review before it does not
  // depend on this.
  world->rollback_change = std::unexpected(std::string("No rollback available"));
  Shown shown(world);
  EXPECT_TRUE(shown.shows("Previous image: quay.io/zorv/os:42.1"));
  ASSERT_NE(shown.button("settings.updates.rollback"), nullptr);
  // The first button only opens the review. The destructive `rollback` action is not what it is
  // bound to.
  EXPECT_EQ(shown.button("settings.updates.rollback")->bound_action()->action, "review-rollback");
  shown.put(control::kRollback, true);
  shown.refresh();
  shown.refresh();
  shown.render("updates-review");
  EXPECT_TRUE(shown.shows("Roll back to quay.io/zorv/os:42.1?"));
  ASSERT_NE(shown.button("settings.updates.rollback.confirm"), nullptr);
  EXPECT_EQ(shown.button("settings.updates.rollback.confirm")->label(), "Roll back and restart later");
  shown.put(control::kRollbackConfirm, true);
  shown.refresh();
  // Read before the jobs run, since the rollback is still queued at this point and the text for it
  // in progress is replaced once it ends.
  EXPECT_TRUE(shown.shows("Rolling back to the previous image\u2026"));
  shown.jobs.run_all();
  shown.refresh();
  shown.refresh();
  EXPECT_TRUE(shown.shows("That did not work"));
  EXPECT_TRUE(shown.shows("Rolling back failed: No rollback available"));
}

TEST(UpdatesView, TheUnavailableRows) {
  auto world = std::make_shared<World>();
  // An unknown timer, no schedule and no metered policy are readings without a value, not
  // failures. Each row then shows a text and leaves its control out.
  world->timer = TimerState::unknown;
  world->schedule.reset();
  world->metered.reset();
  Shown shown(world);
  EXPECT_TRUE(shown.shows("unavailable on this machine"));
  EXPECT_TRUE(shown.shows("policy service is unavailable"));
  EXPECT_EQ(t::find_by_control_id(shown.root(), "updates.auto"), nullptr);
  EXPECT_EQ(t::find_by_control_id(shown.root(), "updates.schedule"), nullptr);
  EXPECT_EQ(t::find_by_control_id(shown.root(), "updates.metered"), nullptr);
}

TEST(UpdatesView, AMissingBindingStopsWithItsText) {
  // Caught by hand because the message is checked and not only the type. The FAIL is reached only
  // when nothing was thrown.
  try {
    (void)required_binding(actions::bind_updates_unit_action("reinstall"), "Updates action reinstall must be published");
    FAIL() << "an unpublished action was bound";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Updates action reinstall must be published");
  }
}

}  // namespace updates_view_test
