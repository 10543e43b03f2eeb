// The Power pane's view: its cards, the rows that depend on the hardware, and the controls bound
// to the catalogue's Power actions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "panes/power/power_pane.hpp"
#include "panes/power/tests/power_fakes.hpp"
#include "pane_support/work_place.hpp"
#include "settings_app/testing/binding_table.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/theme/theme.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/widget/chart.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace power_view_test {

namespace t = zorv_ui::testing;
using namespace panes::power;
using power_test::World;

// Loads a pane over a World and lays it out once, so a test can query the tree as soon as this is
// built. The tests here change the World first and build this afterwards, because loading is what
// reads it.
struct Shown {
  // Not owned: the harness holds the pane, so this pointer is good only as long as the harness is.
  PowerPane* pane = nullptr;
  std::unique_ptr<t::Harness> harness;

  explicit Shown(const std::shared_ptr<World>& world) {
    // Has to be in scope while the pane is loaded, since the pane takes its work place from it; it
    // ends with the constructor.
    const settings_app::WorkPlace::Building building(power_test::place_on_the_spot());
    auto owned = PowerPane::load(std::make_shared<power_test::RecordingDispatcher>(), power_test::sources_for(world));
    // Taken before the move below, which leaves `owned` empty.
    pane = owned.get();
    harness = std::make_unique<t::Harness>(std::move(owned), zorv_ui::Size{900, 1900});
    refresh();
  }
  // Sync comes before layout, so that what is laid out already reflects the document. A test that
  // edits the document calls this again before it looks at a widget.
  void refresh() {
    harness->sync();
    harness->layout();
  }
  zorv_ui::widget::Widget& root() { return harness->root(); }
  bool shows(std::string_view text) { return t::contains_text(root(), text); }
  // Asks for the control and not for its label: a row can still explain itself in text while it
  // offers nothing to operate.
  bool has(std::string_view control_id) { return t::find_by_control_id(root(), control_id) != nullptr; }
  // With POWER_RENDER_DIR set, the pane is drawn there for a person to look at.
  void render(std::string_view name) {
    const char* dir = std::getenv("POWER_RENDER_DIR");
    // An unset variable skips drawing altogether. When it is set, the result of the write is
    // dropped, so a directory that cannot be written does not fail a test.
    if (!dir) return;
    auto surface = harness->render(zorv_ui::theme::Theme::dark());
    (void)zorv_ui::draw::write_png(surface.get(), std::string(dir) + "/" + std::string(name) + ".png");
  }
};

class PowerPaneView : public power_test::TempHome {};

// Uses the World as it comes: a battery at 76% with 212 cycles and 91% health, a cap the hardware
// supports and a power-profile service that answers. The other tests each depart from this state.
TEST_F(PowerPaneView, ShowsTheBatteryProfileTimeoutsAndBehaviourBound) {
  auto world = std::make_shared<World>();
  Shown shown(world);
  shown.render("power-battery");
  for (auto text : {"Battery", "Charge", "76%", "Status", "Charge cycles", "212", "Battery health", "91%",
                    "Charge cap", "Power profile", "Profile", "Automatic power saving", "Suspend when idle",
                    "Suspend after", "Blank screen when idle", "Lock after", "Power Saver suspend", "Balanced suspend",
                    "Performance suspend", "Power behaviour", "When the lid is closed", "When the power key is pressed",
                    "When the battery is critically low", "You'll be warned at 15% and this action runs at 5%.",
                    "Idle timeouts are applied by the compositor's power layer.",
                    "The kernel exposes a hardware stop threshold. A lower cap can reduce long-term battery wear."}) {
    // The text is streamed into the failure, because the loop would otherwise not tell which one
    // is missing.
    EXPECT_TRUE(shown.shows(text)) << text;
  }
  EXPECT_TRUE(shown.shows(
      "Charge history \u00b7 last 30 days \u00b7 sampled at most every 15 minutes. Device names and serial numbers are "
      "never stored."));
  EXPECT_FALSE(shown.shows("Power devices"));
  // Each entry gives control id, resource and action. The action is not always the tail of the id:
  // `power.suspend` goes with `suspend-after`, while `power.lid` goes with `lid`. The three
  // suspend times per profile have no id of their own and are checked by position in the last
  // test.
  settings_app::testing::expect_bound(shown.root(), {{"power.charge_limit", "settings.section:power", "set-charge-cap"},
                                       {"power.profile", "settings.section:power", "profile"},
                                       {"power.auto_suspend", "settings.section:power", "auto_suspend"},
                                       {"power.suspend", "settings.section:power", "suspend-after"},
                                       {"power.blank", "settings.section:power", "blank-after"},
                                       {"power.lock", "settings.section:power", "lock-after"},
                                       {"power.lid", "settings.section:power", "lid"},
                                       {"power.power_key", "settings.section:power", "power_key"},
                                       {"power.critical", "settings.section:power", "critical"}});
  EXPECT_EQ(t::find_by_control_id(shown.root(), "power.blank")->accessibility()->value, "10 minutes");
}

// Takes optional readings away one by one. A missing cycle count removes its row, whereas other
// missing readings leave a line that says why there is no value.
TEST_F(PowerPaneView, HardwareDecidesTheBatteryRows) {
  auto world = std::make_shared<World>();
  // A single sample, which is too few to draw a line from; the Sparkline check below rests on it.
  world->history = {{1, 50}};
  world->battery.cycle_count.reset();
  world->battery.health.reset();
  world->capability.reset();
  // The second line of a device is made of kind, percentage and state, so kind 0 at 80 and
  // "charging" reads "Battery · 80% · charging", and kind 1 gives "UPS". The model is shown for
  // the device that has one.
  world->devices = {{.name = "BAT0", .state = "charging", .percentage = 80, .kind = 0},
                    {.name = "ups-hid-0", .state = "online", .model = "Back-UPS", .percentage = 100, .kind = 1}};
  Shown shown(world);
  EXPECT_FALSE(shown.shows("Charge cycles"));
  EXPECT_TRUE(shown.shows("Not reported by this device"));
  EXPECT_TRUE(shown.shows("Not supported by this hardware"));
  // The unsupported cap is explained in text only; no dropdown may be left that could send a
  // request.
  EXPECT_FALSE(shown.has("power.charge_limit"));
  EXPECT_TRUE(t::find_first<zorv_ui::widget::Sparkline>(shown.root()) == nullptr) << "one sample draws no history";
  EXPECT_TRUE(shown.shows("Power devices"));
  EXPECT_TRUE(shown.shows("Battery \u00b7 80% \u00b7 charging"));
  EXPECT_TRUE(shown.shows("Back-UPS"));
  EXPECT_TRUE(shown.shows("UPS \u00b7 100% \u00b7 online"));
}

TEST_F(PowerPaneView, NoBatteryShowsThePowerSourceAndNoProfilesTheService) {
  auto world = std::make_shared<World>();
  // A default battery record stands for a machine without one, which turns the card into "Power
  // source" with "AC power".
  world->battery = {};
  // Only this reading fails. The list of profiles succeeds and is empty, so the reason "no daemon"
  // in the message expected below can come from here alone.
  world->active = std::unexpected(std::string("no daemon"));
  world->available = std::vector<os_actions::power::PowerProfile>{};
  Shown shown(world);
  shown.render("power-mains");
  EXPECT_TRUE(shown.shows("Power source"));
  EXPECT_TRUE(shown.shows("AC power"));
  EXPECT_FALSE(shown.shows("Charge history \u00b7 last 30 days \u00b7 sampled at most every 15 minutes. Device names "
                           "and serial numbers are never stored."));
  // The World still carries a charge cap capability here, so it is the absent battery that removes
  // the control.
  EXPECT_FALSE(shown.has("power.charge_limit"));
  EXPECT_TRUE(shown.shows("Power-profile service unavailable"));
  // Named once, with the part's Refresh; the list of capabilities is not asked of a service that
  // did not answer.
  EXPECT_TRUE(shown.shows("The power profiles could not be read: no daemon"));
  EXPECT_TRUE(shown.has("power.profiles.refresh"));
  EXPECT_FALSE(shown.has("power.profile"));
}

TEST_F(PowerPaneView, CapOutsideTheSupportedListStillShowsAsPlaceholder) {
  auto world = std::make_shared<World>();
  // The choices on offer are 60%, 80% and 100%, so 90 matches none of them. The dropdown then
  // reports the current cap as its value instead of appearing empty or picking a neighbour.
  world->capability->current_cap = 90;
  world->capability->kind = os_actions::battery::ChargeCapKind::conservation_mode;
  Shown shown(world);
  EXPECT_EQ(t::find_by_control_id(shown.root(), "power.charge_limit")->accessibility()->value, "90%");
  EXPECT_TRUE(shown.shows(
      "This laptop exposes a discrete conservation mode, so only its real hardware choices are offered."));
}

TEST_F(PowerPaneView, ChangeAppliedOutsideTheApplicationShowsInTheView) {
  auto world = std::make_shared<World>();
  Shown shown(world);
  ASSERT_TRUE(shown.pane->has_content());
  // Without the application's cells and without a document from the toolkit, the pane works on
  // its own document and applies a valid change at once.
  ASSERT_TRUE(shown.pane->document().put(collab_doc::ROOT, "power.lock", collab_doc::ScalarValue(std::string("Never"))));
  // The record is already written by now; this pass is for the widget, which is read after it.
  shown.refresh();
  // "Never" is stored as zero minutes, so zero must not be read as a timeout that ends at once.
  EXPECT_EQ(world->stored.power.lock_minutes, 0U);
  EXPECT_EQ(t::find_by_control_id(shown.root(), "power.lock")->accessibility()->value, "Never");
}

// The explanation depends on two fields: a stop threshold has two wordings, chosen by
// `adjusts_start`, while the other kinds are tried with that flag off.
TEST_F(PowerPaneView, EachChargeCapKindExplainsItself) {
  using Kind = os_actions::battery::ChargeCapKind;
  struct Case {
    Kind kind;
    bool adjusts_start;
    std::string_view text;
  };
  const Case cases[] = {
      {Kind::stop_threshold, false,
       "The kernel exposes a hardware stop threshold. A lower cap can reduce long-term battery wear."},
      {Kind::stop_threshold, true,
       "The kernel exposes start and stop thresholds; Zorv adjusts the start only when required by a lower cap."},
      {Kind::conservation_mode, false,
       "This laptop exposes a discrete conservation mode, so only its real hardware choices are offered."},
      {Kind::start_end_thresholds, false,
       "The platform uses paired start/end thresholds; Zorv preserves a safe charging window."},
  };
  // A new World and pane for each case, so no text can be left from the one before. The value
  // stays "80%" throughout, which shows that the kind changes the explanation and not the cap.
  for (const auto& c : cases) {
    auto world = std::make_shared<World>();
    world->capability->kind = c.kind;
    world->capability->adjusts_start = c.adjusts_start;
    Shown shown(world);
    EXPECT_TRUE(shown.shows(c.text)) << c.text;
    EXPECT_EQ(t::find_by_control_id(shown.root(), "power.charge_limit")->accessibility()->value, "80%") << c.text;
  }
}

// The power devices get a card of their own only when there are several, right after the battery.
TEST_F(PowerPaneView, SeveralPowerDevicesGetTheSecondCard) {
  using os_actions::battery::PowerDevice;
  const PowerDevice battery{.name = "BAT0", .state = "charging", .percentage = 80, .kind = 0};
  const PowerDevice ups{.name = "ups-hid-0", .state = "online", .model = "Back-UPS", .percentage = 100, .kind = 1};
  // The same steps run with one device and then with two, so the count is the only difference
  // between the outcomes.
  for (const auto& devices : {std::vector<PowerDevice>{battery}, std::vector<PowerDevice>{battery, ups}}) {
    auto world = std::make_shared<World>();
    world->devices = devices;
    Shown shown(world);
    const auto all = t::texts(shown.root());
    // Gives the position of a text in the tree, which stands for its order on the screen. The
    // whole text must match, so "Battery · 80% · charging" is not taken for the heading "Battery".
    const auto at = [&](std::string_view text) { return std::find(all.begin(), all.end(), text) - all.begin(); };
    if (devices.size() == 1) {
      EXPECT_FALSE(shown.shows("Power devices"));
      // Without the card there is no order left to compare.
      continue;
    }
    ASSERT_TRUE(shown.shows("Power devices"));
    EXPECT_LT(at("Battery"), at("Power devices"));
    EXPECT_LT(at("Power devices"), at("Power profile"));
  }
}

// While its services and the settings document are being read each card says so and offers no
// control yet: no profile, cap, timeout or action is drawn as if it were known.
TEST_F(PowerPaneView, EachCardOffersNoControlUntilItsPartIsRead) {
  auto world = std::make_shared<World>();
  // Gives the lock row a known value to show once the record is read: 15 becomes "15 minutes" in
  // the last check.
  world->stored.power.lock_minutes = 15;
  // Declared before the work place because its callback refers to this vector and must not outlive
  // it.
  std::vector<std::move_only_function<void()>> held;
  // Puts jobs aside instead of running them, which freezes the pane in the state before its
  // readings return. `Shown` cannot be used here, as it brings a work place of its own.
  const settings_app::WorkPlace::Building building(std::make_shared<settings_app::WorkPlace>(
      local_state::new_status(), [&held](std::optional<std::string>, std::move_only_function<void()> job) {
        held.push_back(std::move(job));
        // Reports the job as accepted, although it runs only when the test calls it.
        return true;
      }));
  auto owned = PowerPane::load(std::make_shared<power_test::RecordingDispatcher>(), power_test::sources_for(world));
  auto* pane = owned.get();
  t::Harness harness(std::move(owned), zorv_ui::Size{900, 1900});
  harness.sync();
  harness.layout();
  EXPECT_TRUE(t::contains_text(harness.root(), "Checking\u2026"));
  EXPECT_TRUE(t::contains_text(harness.root(), std::string(settings_app::kNotRead)));
  // Takes controls from several cards, fed by different readings. They must be absent from the
  // tree, not merely disabled.
  for (const std::string_view control : {control::kProfile, control::kChargeLimit, control::kAutoSuspend, control::kLock,
                                         control::kLid}) {
    EXPECT_EQ(t::find_by_control_id(harness.root(), control), nullptr) << control;
  }
  EXPECT_FALSE(t::contains_text(harness.root(), "76%")) << "a charge is drawn before the battery is read";
  // The profiles, the battery and the preference record, each read on its own.
  ASSERT_EQ(held.size(), 3U);
  // The vector is emptied before the jobs run. A job that starts another would add to `held`, and
  // growing the vector being looped over would invalidate the loop.
  for (auto& job : std::exchange(held, {})) job();
  // The results become visible only through another sync and layout.
  harness.sync();
  harness.layout();
  EXPECT_FALSE(pane->profiles_loading());
  EXPECT_FALSE(t::contains_text(harness.root(), "Checking\u2026"));
  EXPECT_FALSE(t::contains_text(harness.root(), std::string(settings_app::kNotRead)));
  const std::pair<std::string_view, std::string> drawn[] = {
      {control::kProfile, "Balanced"}, {control::kChargeLimit, "80%"}, {control::kLock, "15 minutes"}};
  for (const auto& [control, value] : drawn) {
    auto* found = t::find_by_control_id(harness.root(), control);
    ASSERT_NE(found, nullptr) << control;
    EXPECT_EQ(found->accessibility()->value, value) << control;
  }
}

// Inside the application a switch flipped without a request goes back to the stored value.
TEST_F(PowerPaneView, FlippedSwitchWithoutARequestShowsTheStoredValueAgain) {
  auto world = std::make_shared<World>();
  const settings_app::WorkPlace::Building building(power_test::place_on_the_spot());
  auto owned = PowerPane::load(std::make_shared<power_test::RecordingDispatcher>(), power_test::sources_for(world));
  // With both cells attached the pane behaves as it does inside the application: an edit of its
  // document is no longer applied at once. Each call takes the pane and hands it back, so this is
  // done before the harness receives it.
  owned = PowerPane::with_operation_intent_cell(std::move(owned), local_state::new_intent());
  owned = PowerPane::with_operation_status_cell(std::move(owned), local_state::new_status());
  t::Harness harness(std::move(owned), zorv_ui::Size{900, 1900});
  harness.sync();
  harness.layout();
  auto* toggle = dynamic_cast<zorv_ui::widget::Toggle*>(t::find_by_control_id(harness.root(), "power.auto_suspend"));
  ASSERT_NE(toggle, nullptr);
  // The switch has to start on, or the flip below would not move it away from the stored value.
  ASSERT_TRUE(toggle->value());
  toggle->flip();
  EXPECT_FALSE(toggle->value());
  // What the application does with the flip: the value lands in the pane's document.
  auto& pane = dynamic_cast<PowerPane&>(harness.root());
  ASSERT_TRUE(pane.document().put(collab_doc::ROOT, "power.auto_suspend", collab_doc::ScalarValue(false)));
  // Two passes, so that a rebuild asked for during the first has one to happen in before the
  // switch is read.
  harness.sync();
  harness.sync();
  // The view may have been built again meanwhile: the switch is looked up afresh.
  toggle = dynamic_cast<zorv_ui::widget::Toggle*>(t::find_by_control_id(harness.root(), "power.auto_suspend"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->value());
  // The switch went back because nothing was applied, not because a save was undone. The same kind
  // of edit without the cells reaches the stored record in the lock test above.
  EXPECT_EQ(world->saves, 0);
}

// Every control: the widget id it answers to, the document key it edits, its options, the
// catalogue action it is bound to and the placeholder it shows, from a record whose values are
// all off their defaults (one untabled, so its fallback label shows).
TEST_F(PowerPaneView, EveryControlHasItsIdOptionsBindingAndPlaceholder) {
  auto world = std::make_shared<World>();
  world->active = PowerProfile::performance;
  // Balanced is left out, so the profile dropdown offers two entries. Its suspend row is still
  // expected further down, so those rows do not follow this list.
  world->available = std::vector<PowerProfile>{PowerProfile::power_saver, PowerProfile::performance};
  world->capability->current_cap = 90;
  auto& p = world->stored.power;
  // The switch is off, yet the suspend dropdown is still expected with its 30 minutes: turning it
  // off keeps the chosen time on view.
  p.auto_suspend = false;
  p.suspend_minutes = 30;
  // The value without an entry in the table: 7 is shown as "10 minutes".
  p.blank_minutes = 7;
  p.lock_minutes = 1;
  p.saver_suspend_minutes = 45;
  p.balanced_suspend_minutes = 60;
  // Zero is the stored form of "Never" for the suspend times as well.
  p.performance_suspend_minutes = 0;
  p.lid_close_action = PowerAction::lock;
  p.power_key_action = PowerAction::ignore;
  p.critical_action = PowerAction::suspend;
  Shown shown(world);

  using Options = std::vector<std::string>;
  // The lists differ at their ends: only this one has 45 minutes and 1 hour, and only the screen
  // list has 1 minute. A stored 60 is shown as "1 hour", not as minutes.
  const Options suspend = {"5 minutes", "10 minutes", "15 minutes", "30 minutes", "45 minutes", "1 hour", "Never"};
  const Options screen = {"1 minute", "5 minutes", "10 minutes", "15 minutes", "30 minutes", "Never"};
  const Options actions = {"Suspend", "Lock screen", "Do nothing"};
  struct Row {
    // Tells the rows apart where the widget id cannot, as three of them share one.
    std::string_view key;
    std::string_view widget_id;  // "dropdown": the toolkit's id for one given none
    Options options;
    std::string_view action;
    std::string_view placeholder;
  };
  const std::vector<Row> rows = {
      {"power.charge_limit", "power.charge_limit", {"60%", "80%", "100%"}, "set-charge-cap", "90%"},
      {"power.profile", "power.profile", {"Power Saver", "Performance"}, "profile", "Performance"},
      {"power.suspend", "power.suspend", suspend, "suspend-after", "30 minutes"},
      {"power.blank", "power.blank", screen, "blank-after", "10 minutes"},
      {"power.lock", "power.lock", screen, "lock-after", "1 minute"},
      {"power.profile_idle.saver", "dropdown", suspend, "saver-suspend", "45 minutes"},
      {"power.profile_idle.balanced", "dropdown", suspend, "balanced-suspend", "1 hour"},
      {"power.profile_idle.performance", "dropdown", suspend, "performance-suspend", "Never"},
      {"power.lid", "power.lid", actions, "lid", "Lock screen"},
      {"power.power_key", "power.power_key", actions, "power_key", "Do nothing"},
      {"power.critical", "power.critical", actions, "critical", "Suspend"},
  };
  // In the order the cards show them.
  const auto dropdowns = t::find_by_type(shown.root(), "Dropdown");
  // Rows and dropdowns are paired by position, so the counts must agree before anything is
  // indexed. A dropdown added to a card needs a row here, at the same place.
  ASSERT_EQ(dropdowns.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    // Adds the key to every failure inside this turn of the loop.
    SCOPED_TRACE(row.key);
    const auto* dd = dynamic_cast<const zorv_ui::widget::Dropdown*>(dropdowns[i]);
    ASSERT_NE(dd, nullptr);
    EXPECT_EQ(dd->document_key(), std::optional<std::string>(std::string(row.key)));
    EXPECT_EQ(dd->control_id(), std::optional<std::string>(std::string(row.widget_id)));
    EXPECT_EQ(dd->model().options(), row.options);
    EXPECT_EQ(dd->placeholder(), row.placeholder);
    const auto bindings = dd->control_action_bindings();
    // Exactly one binding, so that one choice cannot start two actions; the assertion also guards
    // the index below.
    ASSERT_EQ(bindings.size(), 1U);
    ASSERT_TRUE(bindings[0].action.has_value());
    EXPECT_EQ(bindings[0].action->resource, "settings.section:power");
    EXPECT_EQ(bindings[0].action->action, row.action);
  }

  // Checked apart from the table, since the search by type finds dropdowns only.
  auto* toggle = dynamic_cast<zorv_ui::widget::Toggle*>(t::find_by_control_id(shown.root(), "power.auto_suspend"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->document_key(), std::optional<std::string>("power.auto_suspend"));
  // Follows the stored `false`, where the flip test starts from a switch that is on.
  EXPECT_FALSE(toggle->value());
  const auto bindings = toggle->control_action_bindings();
  ASSERT_EQ(bindings.size(), 1U);
  ASSERT_TRUE(bindings[0].action.has_value());
  EXPECT_EQ(bindings[0].action->resource, "settings.section:power");
  EXPECT_EQ(bindings[0].action->action, "auto_suspend");
}

}  // namespace power_view_test
