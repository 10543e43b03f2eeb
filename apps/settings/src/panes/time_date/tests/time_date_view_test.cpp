// What the Time & Date pane shows for a given state, and what its controls are bound to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "panes/time_date/time_date_pane.hpp"
#include "panes/time_date/timezone_map.hpp"
#include "pane_support/work_place.hpp"
#include "sim_device/tests/temp_dir.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/theme/theme.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace panes::time_date {
namespace time_date_view_test {

namespace w = zorv_ui::widget;
namespace t = zorv_ui::testing;

// The zone table runs west to east, so New York is index 0, Berlin 1 and Tokyo 2; tests below rely
// on these positions. `clock_24h` is left at its default, which the tests see as 24-hour.
TimeDateState sample_state() {
  TimeDateState s;
  s.current_zone = "Europe/Berlin";
  s.placeholder_zone = "Europe/Berlin";
  s.zones = {"America/New_York", "Asia/Tokyo", "Europe/Berlin"};
  s.zone_table = {ZoneEntry{"America/New_York", "America", "New York", 40'714'167, -74'006'389},
                  ZoneEntry{"Europe/Berlin", "Europe", "Berlin", 52'500'000, 13'366'667},
                  ZoneEntry{"Asia/Tokyo", "Asia", "Tokyo", 35'654'444, 139'744'722}};
  s.status = {.time_zone = "Europe/Berlin", .source = "pool.ntp.org", .automatic_time = true, .synchronized = true};
  s.automatic_time = true;
  return s;
}

// Ignores the zone and the real time, so the expected texts stay constant. Only the 24-hour flag
// changes the answer.
ClockSource fixed_clock() {
  return {.clock = [](std::string_view, bool h24) -> std::expected<std::string, std::string> {
            return h24 ? "14:05" : "2:05 PM";
          },
          .date = [](std::string_view) -> std::expected<std::string, std::string> { return "Monday, 14 December 2026"; }};
}

// A work place whose jobs wait in `held` until the test runs them, as a worker that has not
// answered yet.
std::shared_ptr<settings_app::WorkPlace> holding_place(std::vector<std::move_only_function<void()>>& held) {
  // The callback keeps a reference to `held`, so the vector must outlive the work place and
  // whatever still uses it.
  return std::make_shared<settings_app::WorkPlace>(
      local_state::new_status(), [&held](std::optional<std::string>, std::move_only_function<void()> job) {
        held.push_back(std::move(job));
        // Reports the job as accepted although it has not run, which keeps the pane waiting. The
        // test without a worker returns false instead.
        return true;
      });
}

// Both readings fail, so neither text can be drawn from the other.
ClockSource broken_clock() {
  return {.clock = [](std::string_view, bool) -> std::expected<std::string, std::string> {
            return std::unexpected("no clock");
          },
          .date = [](std::string_view) -> std::expected<std::string, std::string> { return std::unexpected("no clock"); }};
}

// Builds the pane in a harness and brings it through one sync and layout, so a test can query the
// tree at once. The harness owns the pane; `pane` is a plain pointer, valid only while the harness
// lives.
struct Shown {
  std::unique_ptr<t::Harness> harness;
  TimeDatePane* pane = nullptr;
  explicit Shown(TimeDateState state, ClockSource clock = fixed_clock()) {
    auto owned = std::make_unique<TimeDatePane>(std::move(state), std::move(clock));
    // Taken before the move below, after which `owned` is null.
    pane = owned.get();
    harness = std::make_unique<t::Harness>(std::move(owned), zorv_ui::Size{900, 1100});
    harness->sync();
    harness->layout();
  }
  w::Widget& root() { return harness->root(); }
  // Writes the pane to a PNG when TIME_DATE_PNG_DIR names a folder, to look at it.
  void maybe_render(const std::string& name) {
    const char* dir = std::getenv("TIME_DATE_PNG_DIR");
    if (dir == nullptr) return;
    auto surface = harness->render(zorv_ui::theme::Theme::dark());
    ASSERT_TRUE(zorv_ui::draw::write_png(surface.get(), std::string(dir) + "/" + name + ".png"));
  }
};

// The expected texts combine the state with `fixed_clock`: "14:05" appears because the sample uses
// the 24-hour format, and "Synchronized" because its report says so.
TEST(TimeDateView, ShowsTheFourCardsWithTheClockAndTheServiceReport) {
  Shown shown(sample_state());
  for (std::string_view text :
       {"Clock", "Set time automatically", "24-hour clock", "Time zone", "Current time", "14:05", "Current date",
        "Monday, 14 December 2026", "Display", "Clock format", "24-hour", "Time-zone map",
        "Showing 3 installed zones with coordinates published by tzdata. This chooses a zone; it does not detect "
        "your location. Aliases remain in the selector.",
        "Automatic time source", "Synchronization", "Synchronized", "Source", "pool.ntp.org"}) {
    EXPECT_TRUE(t::contains_text(shown.root(), text)) << text;
  }
  shown.maybe_render("time_date");
}

TEST(TimeDateView, ControlsStartFromTheStateAndAreBoundToTheSectionActions) {
  auto state = sample_state();
  // Set against `automatic_time`, which the sample leaves true. The toggle reading false below
  // therefore proves that it is drawn from this field and not from the reported value.
  state.toggle_automatic_time = false;
  state.toggle_clock_24h = true;
  Shown shown(std::move(state));
  auto bindings = shown.root().control_action_bindings();
  // Looks a binding up by control id and returns an empty optional when there is none, so a
  // missing control shows up as a failed comparison.
  auto action_of = [&](std::string_view id) -> std::optional<w::BoundAction> {
    for (const auto& b : bindings) {
      if (b.control_id == id) return b.action;
    }
    return std::nullopt;
  };
  const std::string section = "settings.section:time_date";
  EXPECT_EQ(action_of("time.auto"), (w::BoundAction{section, "automatic-time", "Set automatic time"}));
  EXPECT_EQ(action_of("time.h24"), (w::BoundAction{section, "24-hour", "Set 24-hour time"}));
  EXPECT_EQ(action_of("time.timezone"), (w::BoundAction{section, "timezone", "Set time zone"}));
  // The map and the selector share one action, so a zone picked in either is the same request.
  EXPECT_EQ(action_of("time.timezone-map"), (w::BoundAction{section, "timezone", "Set time zone"}));

  auto* automatic = dynamic_cast<w::Toggle*>(t::find_by_control_id(shown.root(), "time.auto"));
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(automatic->accessibility()->checked, std::optional<bool>(false));
  auto* map = dynamic_cast<TimeZoneMap*>(t::find_by_control_id(shown.root(), "time.timezone-map"));
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->selected(), "Europe/Berlin");
  // Index 1 is Berlin's row in the zone table, so the map's cursor starts on the selected zone.
  EXPECT_EQ(map->cursor(), std::optional<std::size_t>(1));
}

TEST(TimeDateView, ASilentServiceAndABrokenClockShowTheirFallbackTexts) {
  auto state = sample_state();
  // Clears the service's report only; the zones and their coordinates stay, so the fallback texts
  // come from the missing report.
  state.status = {};
  state.clock_24h = false;
  Shown shown(std::move(state), broken_clock());
  EXPECT_TRUE(t::contains_text(shown.root(), "Not reported by the time service"));
  EXPECT_TRUE(t::contains_text(shown.root(), "Not reported by the active NTP provider"));
  EXPECT_TRUE(t::contains_text(shown.root(), "12-hour"));
  const auto texts = t::texts(shown.root());
  // The exact count matters: one dash would mean that a failed reading left its row with some
  // other text, and a third would mean an unrelated row had lost its value.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "\u2014"), 2) << "time and date both unreadable";
}

// The report is looked at first. A missing `synchronized` gives the "not reported" text whatever
// automatic time says, and true gives "Synchronized" even with automatic time off. Only false goes
// on to automatic time, whose three states give three different texts.
TEST(TimeDateView, SynchronizationRowFollowsTheReportAndAutomaticTime) {
  using Status = os_actions::time::TimeSyncStatus;
  struct Case {
    std::optional<bool> synchronized;
    std::optional<bool> automatic;
    std::string_view text;
  };
  const Case cases[] = {
      {std::nullopt, true, "Not reported by the time service"},
      {true, false, "Synchronized"},
      {false, true, "Waiting for synchronization"},
      {false, false, "Automatic time is disabled"},
      // Automatic time unknown: neither waiting nor disabled can be said.
      {false, std::nullopt, "Not reported by the time service"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(synchronization_text(Status{.synchronized = c.synchronized}, c.automatic), c.text);
  }
}

TEST(TimeDateView, WithoutMapCoordinatesTheMapSaysSoAndTheSelectorStaysComplete) {
  auto state = sample_state();
  // Only the coordinates go; `zones` keeps its three names, so the selector has the same choices
  // as before.
  state.zone_table.clear();
  Shown shown(std::move(state));
  EXPECT_TRUE(t::contains_text(shown.root(),
                               "This tzdata installation does not publish map coordinates. The searchable selector "
                               "remains complete; Zorv does not guess your location."));
  auto* map = dynamic_cast<TimeZoneMap*>(t::find_by_control_id(shown.root(), "time.timezone-map"));
  ASSERT_NE(map, nullptr);
  // The map widget stays in the tree to carry its control id, but with no point to move to it
  // takes no focus.
  EXPECT_FALSE(map->is_focusable());
  shown.maybe_render("time_date_no_coordinates");
}

// One click has two results that are read separately: the pane's mark, which names the preference
// to commit, and the control invocation, which carries the chosen zone.
TEST(TimeDateView, AMapPickMarksThePaneForItsPreferenceTarget) {
  Shown shown(sample_state());
  EXPECT_FALSE(shown.pane->commit_target().has_value());
  auto* map = dynamic_cast<TimeZoneMap*>(t::find_by_control_id(shown.root(), "time.timezone-map"));
  ASSERT_NE(map, nullptr);
  // Index 2 is Tokyo in the sample's table. Asking the map for the point keeps the test
  // independent of the projection and the layout.
  const auto tokyo = map->zone_point(2);
  w::EventContext move, press;
  // The pointer is moved onto the point before the press, as a real click would arrive, and both
  // events go through the root so that routing to the map is covered too.
  shown.root().handle_event(w::PointerMove{tokyo.x, tokyo.y}, 1.0, move);
  shown.root().handle_event(w::PointerButton{0, true, tokyo.x, tokyo.y}, 1.0, press);
  EXPECT_EQ(map->selected(), "Asia/Tokyo");
  // Kept in a variable because reading the target also clears it; the second call below has to
  // come back empty.
  const auto target = shown.pane->commit_target();
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->resource, "settings.preference:time-date");
  EXPECT_FALSE(shown.pane->commit_target().has_value()) << "the mark is taken once";
  auto invocation = shown.root().take_control_invocation();
  ASSERT_TRUE(invocation.has_value());
  // The value is the full zone name as a string, the type the timezone binder takes, not the table
  // index or the shorter label.
  EXPECT_EQ(std::get<std::string>(invocation->value), "Asia/Tokyo");
}

// The time service may take up to its time limit to answer: the pane reads it on a worker, says
// it is checking meanwhile and offers no control, and shows what was read once it arrives.
TEST(TimeDateView, WhileTheServiceIsAskedThePaneSaysItIsChecking) {
  LoadSources sources = without_service({});
  // A plain counter is enough, since the held jobs run on the test's own thread.
  int asked = 0;
  sources.status = [&asked]() -> std::expected<os_actions::time::TimeSyncStatus, std::string> {
    ++asked;
    return os_actions::time::TimeSyncStatus{.time_zone = "Asia/Tokyo", .source = {}, .automatic_time = false, .synchronized = false};
  };
  sources.zones = [] { return std::expected<std::vector<std::string>, std::string>(std::vector<std::string>{"Asia/Tokyo"}); };
  sources.locale = [] { return settings_app::Locale{}; };
  std::vector<std::move_only_function<void()>> held;
  // In scope while the pane is built, so the readings it starts land in `held`. It is declared
  // after `held` and is therefore destroyed before it.
  const settings_app::WorkPlace::Building building(holding_place(held));
  auto owned = TimeDatePane::loading(sources, fixed_clock());
  auto* pane = owned.get();
  t::Harness harness(std::move(owned), zorv_ui::Size{900, 1100});
  harness.use_action_document();  // the pane takes its readings at a pass with its document
  harness.sync();
  harness.layout();
  EXPECT_TRUE(pane->is_loading());
  EXPECT_EQ(asked, 0) << "nothing is asked on the thread that builds the pane";
  EXPECT_TRUE(t::contains_text(harness.root(), "Checking\u2026"));
  // The controls are absent and not merely disabled, so nothing can be changed on the basis of
  // values not yet read.
  EXPECT_EQ(t::find_by_control_id(harness.root(), "time.timezone"), nullptr);
  EXPECT_EQ(t::find_by_control_id(harness.root(), "time.auto"), nullptr);

  // The time service and the clock format, each read on its own.
  ASSERT_EQ(held.size(), 2U);
  // `exchange` empties `held` before the first job runs. A job that queues another one then adds
  // to the fresh vector and does not disturb this loop.
  for (auto& job : std::exchange(held, {})) job();
  EXPECT_EQ(asked, 1);
  // Finished jobs alone do not change the tree; the pane takes their results during this pass, and
  // only then are the texts and controls checked.
  harness.sync();
  harness.layout();
  EXPECT_FALSE(pane->is_loading());
  EXPECT_FALSE(t::contains_text(harness.root(), "Checking\u2026"));
  auto* selector = t::find_by_control_id(harness.root(), "time.timezone");
  ASSERT_NE(selector, nullptr);
  EXPECT_EQ(selector->accessibility()->value, "Asia/Tokyo");
  // Follows from the report above: not synchronized, with automatic time off.
  EXPECT_TRUE(t::contains_text(harness.root(), "Automatic time is disabled"));
}

// The readings the pane started, run as their workers would, and the pass that takes them.
struct HeldReadings {
  // The work place holds a reference to this vector, so the object must stay where it is once the
  // place is made. Declared before `harness`, it also outlives the pane.
  std::vector<std::move_only_function<void()>> held;
  std::unique_ptr<t::Harness> harness;
  TimeDatePane* pane = nullptr;
  // A fatal assertion in a helper only leaves the helper, so callers wrap this in
  // `ASSERT_NO_FATAL_FAILURE` to stop the test as well.
  void run() {
    ASSERT_FALSE(held.empty());
    for (auto& job : std::exchange(held, {})) job();
    harness->sync();
    harness->layout();
  }
};

// A reading the time service did not answer: after a good one the pane keeps the zone, automatic
// time and clock it showed, with a line saying why; with no reading yet it draws no zone and no
// automatic time, with that line. A later good reading takes the line away.
TEST(TimeDateView, AFailedReadingKeepsTheLastValuesWithTheReason) {
  struct Case {
    std::string name;
    // Whether the first reading succeeds. If so, a second, failing one follows before the checks,
    // so both cases reach them with a failure as the latest result.
    bool first_answers;
    std::optional<std::string> zone;
    std::string automatic;
  };
  const Case cases[] = {
      {"after a reading", true, "Asia/Tokyo", "off"},
      // Never read, no zone is offered and automatic time is not drawn on or off.
      {"before any reading", false, std::nullopt, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_device::testing::TempDir files;
    // A decoy: the local file names a zone that the service does not report. If a failed reading
    // fell back on it, the selector would offer Lisbon, which neither case expects.
    std::ofstream(files.path() / "timezone") << "Europe/Lisbon\n";
    // Captured by reference in the status source, so changing it between readings switches the
    // service between answering and timing out without rebuilding the pane.
    bool answers = c.first_answers;
    LoadSources sources;
    sources.status = [&answers]() -> std::expected<os_actions::time::TimeSyncStatus, std::string> {
      if (!answers) return std::unexpected("timedatectl timed out after 5 seconds");
      return os_actions::time::TimeSyncStatus{.time_zone = "Asia/Tokyo", .source = {}, .automatic_time = false,
                                              .synchronized = false};
    };
    // Fails in both cases, so automatic time cannot be learned by this second route when the
    // status gives nothing.
    sources.ntp = [] { return std::expected<bool, std::string>(std::unexpected("timedatectl timed out")); };
    sources.zones = [] { return std::vector<std::string>{"Asia/Tokyo", "Europe/Lisbon"}; };
    sources.locale = [] { return settings_app::Locale{}; };
    sources.etc_timezone = files.path() / "timezone";
    sources.localtime = files.path() / "localtime";
    sources.tables = {.zone1970 = files.path() / "none", .zone = files.path() / "none"};
    HeldReadings readings;
    const settings_app::WorkPlace::Building building(holding_place(readings.held));
    auto owned = TimeDatePane::loading(sources, fixed_clock());
    readings.pane = owned.get();
    readings.harness = std::make_unique<t::Harness>(std::move(owned), zorv_ui::Size{900, 1100});
    readings.harness->use_action_document();
    t::Harness& harness = *readings.harness;
    // The first readings are queued by the time the pane is in its harness, since `run` refuses an
    // empty list and no pass has been made yet.
    ASSERT_NO_FATAL_FAILURE(readings.run());
    if (c.first_answers) {
      answers = false;
      // Starts a new reading in the existing pane, which is what lets it keep the values it
      // already showed.
      ASSERT_TRUE(readings.pane->reload_in_place());
      harness.sync();
      ASSERT_NO_FATAL_FAILURE(readings.run());
    }
    EXPECT_TRUE(t::contains_text(harness.root(), "Time settings could not be read: timedatectl timed out after 5 seconds"));
    EXPECT_NE(t::find_by_control_id(harness.root(), kReadAgainId), nullptr) << "no Refresh beside the failure";
    auto* selector = t::find_by_control_id(harness.root(), "time.timezone");
    if (c.zone) {
      ASSERT_NE(selector, nullptr);
      EXPECT_EQ(selector->accessibility()->value, *c.zone);
    } else {
      EXPECT_EQ(selector, nullptr) << "a zone is offered as if it were read";
    }
    auto* automatic = t::find_by_control_id(harness.root(), "time.auto");
    // The automatic-time control is present in both cases, unlike the selector; only its value
    // tells "off", which was read, from "unknown", which was not.
    ASSERT_NE(automatic, nullptr);
    EXPECT_EQ(automatic->accessibility()->value, c.automatic);

    // From either case, one good reading must clear the failure line and show the service's zone,
    // including where no selector was drawn before.
    answers = true;
    ASSERT_TRUE(readings.pane->reload_in_place());
    harness.sync();
    ASSERT_NO_FATAL_FAILURE(readings.run());
    EXPECT_FALSE(t::contains_text(harness.root(), "could not be read"));
    ASSERT_NE(t::find_by_control_id(harness.root(), "time.timezone"), nullptr);
    EXPECT_EQ(t::find_by_control_id(harness.root(), "time.timezone")->accessibility()->value, "Asia/Tokyo");
  }
}

// A first reading the time service did not answer in time invents nothing: no zone, no map and
// no automatic time are drawn, the clock format (the locale file's) still is, and the loop is
// told when to ask the service again.
TEST(TimeDateView, AFirstReadingThatTimesOutClaimsNothingOfTheServiceAndIsAskedAgain) {
  sim_device::testing::TempDir files;
  LoadSources sources;
  sources.status = []() -> std::expected<os_actions::time::TimeSyncStatus, std::string> {
    return std::unexpected("timedatectl timed out after 5 seconds");
  };
  sources.ntp = [] { return std::expected<bool, std::string>(std::unexpected("not asked")); };
  sources.zones = [] { return std::vector<std::string>{"Asia/Tokyo", "Europe/Andorra"}; };
  sources.locale = [] { return settings_app::Locale{}; };
  sources.etc_timezone = files.path() / "timezone";
  sources.localtime = files.path() / "localtime";
  // Both zones have valid coordinates here, so a missing map can only be due to the failed
  // reading. A pane that was read but lacks coordinates still draws its map widget.
  std::ofstream(files.path() / "zone1970.tab") << "AD\t+4230+00131\tEurope/Andorra\nJP\t+353916+1394441\tAsia/Tokyo\n";
  sources.tables = {.zone1970 = files.path() / "zone1970.tab", .zone = files.path() / "none"};
  HeldReadings readings;
  const settings_app::WorkPlace::Building building(holding_place(readings.held));
  auto owned = TimeDatePane::loading(sources, fixed_clock());
  auto* pane = owned.get();
  readings.harness = std::make_unique<t::Harness>(std::move(owned), zorv_ui::Size{900, 1100});
  readings.harness->use_action_document();  // the pane takes its readings at a pass with its document
  t::Harness& harness = *readings.harness;
  ASSERT_NO_FATAL_FAILURE(readings.run());

  // A failure ends the loading state just as an answer does, so the pane does not stay on its
  // checking text.
  EXPECT_FALSE(pane->is_loading());
  EXPECT_EQ(t::find_by_control_id(harness.root(), "time.timezone"), nullptr);
  EXPECT_EQ(t::find_by_control_id(harness.root(), kMapWidgetId), nullptr);
  auto* automatic = t::find_by_control_id(harness.root(), "time.auto");
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(automatic->accessibility()->value, "unknown");
  EXPECT_TRUE(t::contains_text(harness.root(), "Time settings could not be read"));
  EXPECT_TRUE(t::contains_text(harness.root(), "24-hour"));
  EXPECT_NE(t::find_by_control_id(harness.root(), kReadAgainId), nullptr);

  // The reading is asked again without input: the loop is woken for it within the rule's delay.
  const auto wake = pane->next_wake_deadline();
  // Asserted because the deadline is dereferenced on the next line.
  ASSERT_TRUE(wake.has_value()) << "nothing wakes the loop to read the service again";
  // An upper bound that holds without a fixed clock: the delay began at the failed reading, which
  // is earlier than the `now` taken here, so the deadline cannot lie later than this sum.
  EXPECT_LE(*wake, w::Deadline::from(std::chrono::steady_clock::now() + settings_app::RereadRule::kAfter));
  // `run` emptied the list, so any job in it now would be a repeat started during the pass that
  // took the failure.
  EXPECT_TRUE(readings.held.empty()) << "asked again before the rule's delay";
}

// Without a thread for its readings the pane still comes up and never waits on the service: it
// claims nothing it did not read, and says why.
TEST(TimeDateView, WithoutAWorkerThePaneWaitsOnNothingAndClaimsNothing) {
  LoadSources sources;
  bool asked = false;
  // Would answer successfully if called, so the failure text below can only come from the reading
  // never having been started.
  sources.status = [&asked]() -> std::expected<os_actions::time::TimeSyncStatus, std::string> {
    asked = true;
    return os_actions::time::TimeSyncStatus{};
  };
  sources.locale = [] { return settings_app::Locale{}; };
  sources.etc_timezone = "/nonexistent/timezone";
  sources.localtime = "/nonexistent/localtime";
  sources.tables = {.zone1970 = "/nonexistent/zone1970.tab", .zone = "/nonexistent/zone.tab"};
  // This work place turns down every job by returning false, and the job is dropped without being
  // run.
  const settings_app::WorkPlace::Building building(std::make_shared<settings_app::WorkPlace>(
      local_state::new_status(), [](std::optional<std::string>, std::move_only_function<void()>) { return false; }));
  auto owned = TimeDatePane::loading(sources, fixed_clock());
  auto* pane = owned.get();
  t::Harness harness(std::move(owned), zorv_ui::Size{900, 1100});
  harness.use_action_document();  // the pane takes its readings at a pass with its document
  harness.sync();
  harness.layout();
  // A refused job must not be run on the calling thread instead, where a slow service would block
  // the pane.
  EXPECT_FALSE(asked);
  // No result will ever arrive for a refused job, so the pane has to settle on the failure now or
  // it would show that it is checking for good.
  EXPECT_FALSE(pane->is_loading());
  EXPECT_TRUE(t::contains_text(harness.root(), "Time settings could not be read"));
  EXPECT_EQ(t::find_by_control_id(harness.root(), "time.timezone"), nullptr);
  EXPECT_EQ(t::find_by_control_id(harness.root(), "time.auto")->accessibility()->value, "unknown");
}

}  // namespace panes::time_date

}  // namespace time_date_view_test
