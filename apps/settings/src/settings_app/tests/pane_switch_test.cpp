// The panes that change something, each left for another pane while its change waits on a
// service or a file another actor holds: once the change has ended, the pane shown again draws
// what it came to with no further input, a failure included, and a second press made before the
// switch is carried out. The window is the real root driven by pointer events through its loop;
// preference writes go through the files' writers, as in the program.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "actions/preference_writes.hpp"
#include "desktop_policy/defaults.hpp"
#include "pane_support/work_place.hpp"
#include "pane_support/workers.hpp"
#include "panes/audio/audio_pane.hpp"
#include "panes/display/display_pane.hpp"
#include "panes/mouse_keyboard/text_assistance.hpp"
#include "panes/power/power_pane.hpp"
#include "records/local_settings.hpp"
#include "records/locale.hpp"
#include "settings_app/testing/pane_switch_table.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "settings_store/hardware/desktop_controls.hpp"
#include "settings_store/paths.hpp"

namespace pane_switch_test {

using settings_app::Pane;
using settings_app::testing::Input;
using settings_app::testing::PaneSwitchRow;
using settings_app::testing::SwitchRun;
using namespace std::chrono_literals;

// As the program writes its preferences: on the files' writers.
struct WritesOnWorkers {
  // The mode is process-wide and not tied to this object, so whatever is switched on here has to
  // be switched off again by the destructor before another test runs.
  WritesOnWorkers() { actions::preference_writes::write_on_workers(true); }
  ~WritesOnWorkers() {
    // Waiting comes first: writes already handed to the workers end while the mode is still on
    // and, since the tests declare this object after their TempHome, while that home still exists.
    // EXPECT rather than ASSERT, because a destructor cannot use the returning form and the reset
    // below must run even when ten seconds were not enough.
    EXPECT_TRUE(settings_app::workers::finish_workers(10s));
    actions::preference_writes::write_on_workers(false);
  }
  // A copy would run the destructor twice and turn the mode off while the other object still
  // counts on it.
  WritesOnWorkers(const WritesOnWorkers&) = delete;
  WritesOnWorkers& operator=(const WritesOnWorkers&) = delete;
};

// Initialised before a test has made its TempHome, so it is given the function that names the path
// and not a path worked out at that moment. Calling the constant takes the lock, and the pointer
// it returns stands for holding it.
const settings_app::testing::Hold kSettingsLock = settings_app::testing::hold_lock_of(&settings_store::settings_path);

// Reads the file as raw text at each call, so a predicate asked again and again sees what a writer
// has put there since.
std::string extension_defaults() {
  const auto mimeapps = desktop_policy::defaults::PersonalDefaults::default_path();
  // No path gives empty text, which the .md row reads as "no opener chosen": its holds_before is
  // true and both md_opener checks are false.
  if (!mimeapps) return {};
  std::ifstream in(desktop_policy::defaults::PersonalDefaults::extensions_path(*mimeapps));
  std::ostringstream text;
  // A file that does not exist yet leaves the stream unopened. Nothing is then copied and the
  // result is empty, the same answer as for no path.
  text << in.rdbuf();
  return text.str();
}

// Called while the tests are registered, again for their names and again inside each test, so
// building the table must not read or change settings. Everything that depends on the home sits in
// lambdas that run later. Those lambdas capture by value because they outlive this function;
// capturing the helpers below by reference would leave them dangling.
std::vector<PaneSwitchRow> rows() {
  // Calls the loader each time it is asked instead of keeping a value from when the row was built,
  // which would predate both the home and the change.
  const auto settings = [] { return settings_app::load_local_settings(); };
  // Spell checking starts on, so this row runs the other way round from most: the first press
  // gives false and "off", the second gives true and "on". Suspend when idle does the same.
  const auto spelling = [] { return panes::mouse_keyboard::load_text_assistance().check_spelling; };
  const auto vim = [] { return settings_store::hardware::DesktopControlsConfig::load().vim_navigation; };
  const auto currency = [] { return settings_app::load_locale().currency; };
  // Looks for the exact text "md":"org.zorv.TextEditor" with no space after the colon, so it
  // depends on the file being written compactly. The closing quote makes the whole id match, not
  // just its beginning.
  const auto md_opener = [](std::string_view app) {
    return extension_defaults().find("\"md\":\"" + std::string(app) + "\"") != std::string::npos;
  };
  constexpr std::string_view kTextEditor = "Text Editor \u2014 org.zorv.TextEditor";
  // Both editors have the same title, so the id after the dash is what tells the two labels apart.
  // This one is also drawn before any choice, while the file has no md entry; holds_second
  // therefore checks the written entry, as the label alone would look the same. The saved lines in
  // the row spell both labels out by hand and must change with them.
  constexpr std::string_view kOtherEditor = "Text Editor \u2014 org.example.TextEditor";
  // The initialisers must follow the order in which PaneSwitchRow declares its fields. For a
  // two-state switch the second press lands back on the starting value, so holds_second and
  // holds_before ask the same question. The currency row goes through three values instead: USD at
  // the start, then CHF, then EUR.
  return {
      {.name = "Mouse & Keyboard spell checking",
       .pane = Pane::MouseKeyboard,
       .control = std::string(panes::mouse_keyboard::kCheckSpellingControl),
       .hold = kSettingsLock,
       .holds_first = [=] { return !spelling(); },
       .holds_second = [=] { return spelling(); },
       .holds_before = [=] { return spelling(); },
       .drawn_first = "off",
       .drawn_second = "on",
       .drawn_before = "on",
       .line_first = "Check spelling while typing saved as false.",
       .line_second = "Check spelling while typing saved as true.",
       .line_failed = "Check spelling while typing was not saved: settings.json is in use by another program."},
      {.name = "Keyboard Shortcuts Vim navigation",
       .pane = Pane::KeyboardShortcuts,
       .control = "shortcuts.vim_mode",
       .hold = settings_app::testing::hold_lock_of(&settings_store::hardware::desktop_controls_path),
       .holds_first = [=] { return vim(); },
       .holds_second = [=] { return !vim(); },
       .holds_before = [=] { return !vim(); },
       .drawn_first = "on",
       .drawn_second = "off",
       .drawn_before = "off",
       .line_first = "Vim navigation saved as true.",
       .line_second = "Vim navigation saved as false.",
       .line_failed = "Vim navigation was not saved: desktop-controls.json is in use by another program."},
      {.name = "Appearance reduce motion",
       .pane = Pane::Appearance,
       .control = "settings.appearance.reduce_motion",
       .hold = kSettingsLock,
       .holds_first = [=] { return settings().appearance.reduce_motion; },
       .holds_second = [=] { return !settings().appearance.reduce_motion; },
       .holds_before = [=] { return !settings().appearance.reduce_motion; },
       .drawn_first = "on",
       .drawn_second = "off",
       .drawn_before = "off",
       .line_first = "Reduce motion saved as true.",
       .line_second = "Reduce motion saved as false.",
       .line_failed = "Reduce motion was not saved: settings.json is in use by another program."},
      {.name = "Accessibility large cursor",
       .pane = Pane::Accessibility,
       .control = "a11y.large_cursor",
       .hold = kSettingsLock,
       .holds_first = [=] { return settings().accessibility.large_cursor; },
       .holds_second = [=] { return !settings().accessibility.large_cursor; },
       .holds_before = [=] { return !settings().accessibility.large_cursor; },
       .drawn_first = "on",
       .drawn_second = "off",
       .drawn_before = "off",
       .line_first = "Large cursor saved as true.",
       .line_second = "Large cursor saved as false.",
       .line_failed = "Large cursor was not saved: settings.json is in use by another program."},
      {.name = "Notifications do not disturb",
       .pane = Pane::Notifications,
       .control = "notifications.dnd",
       .hold = kSettingsLock,
       .holds_first = [=] { return settings().notifications.do_not_disturb; },
       .holds_second = [=] { return !settings().notifications.do_not_disturb; },
       .holds_before = [=] { return !settings().notifications.do_not_disturb; },
       .drawn_first = "on",
       .drawn_second = "off",
       .drawn_before = "off",
       .line_first = "Do Not Disturb saved as true.",
       .line_second = "Do Not Disturb saved as false.",
       .line_failed = "Do Not Disturb was not saved: settings.json is in use by another program."},
      {.name = "Apps & Files opener of .md files",
       .pane = Pane::DefaultApps,
       .control = "personal-default.extension:md",
       .first = {.input = Input::list_by_click, .value = std::string(kTextEditor)},
       .second = {.input = Input::list_by_click, .value = std::string(kOtherEditor)},
       .hold = settings_app::testing::hold_lock_of(&desktop_policy::defaults::PersonalDefaults::default_path),
       .holds_first = [=] { return md_opener("org.zorv.TextEditor"); },
       .holds_second = [=] { return md_opener("org.example.TextEditor"); },
       .holds_before = [=] { return extension_defaults().find("\"md\"") == std::string::npos; },
       .drawn_first = std::string(kTextEditor),
       .drawn_second = std::string(kOtherEditor),
       .drawn_before = std::string(kOtherEditor),
       .line_first = "Default application for .md files saved as \"Text Editor \u2014 org.zorv.TextEditor\".",
       .line_second = "Default application for .md files saved as \"Text Editor \u2014 org.example.TextEditor\".",
       .line_failed = "Default application for .md files was not saved: mimeapps.list is in use by another program."},
      {.name = "Sound mono output",
       .pane = Pane::Sound,
       .control = std::string(panes::audio::control::kMono),
       .hold = kSettingsLock,
       .holds_first = [=] { return settings().audio.mono_output; },
       .holds_second = [=] { return !settings().audio.mono_output; },
       .holds_before = [=] { return !settings().audio.mono_output; },
       .drawn_first = "on",
       .drawn_second = "off",
       .drawn_before = "off",
       .line_first = "Mono output is active for this desktop session.",
       .line_second = "Mono output is off; the physical output is restored.",
       .line_failed = "Audio preference could not be saved: settings.json is in use by another program"},
      {.name = "Region & Formats currency",
       .pane = Pane::RegionFormats,
       .control = "region.currency",
       .first = {.input = Input::list_by_click, .value = "CHF"},
       .second = {.input = Input::list_by_click, .value = "EUR"},
       .hold = kSettingsLock,
       .holds_first = [=] { return currency() == settings_app::Currency::CHF; },
       .holds_second = [=] { return currency() == settings_app::Currency::EUR; },
       .holds_before = [=] { return currency() == settings_app::Currency::USD; },
       .drawn_first = "CHF",
       .drawn_second = "EUR",
       .drawn_before = "USD",
       .line_first = "Currency saved as \"CHF\".",
       .line_second = "Currency saved as \"EUR\".",
       .line_failed = "Currency was not saved: settings.json is in use by another program."},
      {.name = "Power suspend when idle",
       .pane = Pane::Power,
       .control = std::string(panes::power::control::kAutoSuspend),
       .hold = kSettingsLock,
       .holds_first = [=] { return !settings().power.auto_suspend; },
       .holds_second = [=] { return settings().power.auto_suspend; },
       .holds_before = [=] { return settings().power.auto_suspend; },
       .drawn_first = "off",
       .drawn_second = "on",
       .drawn_before = "on",
       .line_first = "Automatic suspend preference saved.",
       .line_second = "Automatic suspend preference saved.",
       .line_failed = "\u201cSuspend when idle\u201d was not saved: settings.json is in use by another program."},
      {.name = "Displays night light",
       .pane = Pane::Displays,
       .control = std::string(panes::display::control::kNightLight),
       .hold = kSettingsLock,
       .holds_first = [=] { return settings().display.night_light; },
       .holds_second = [=] { return !settings().display.night_light; },
       .holds_before = [=] { return !settings().display.night_light; },
       .drawn_first = "on",
       .drawn_second = "off",
       .drawn_before = "off",
       .line_first = "Night Light enabled.",
       .line_second = "Night Light disabled.",
       .line_failed = "Display preference could not be saved: settings.json is in use by another program."},
  };
}

// The parameter carries a row's index rather than the row, so the table is built anew inside the
// test and the row's position is what identifies it.
class PaneSwitch : public ::testing::TestWithParam<std::tuple<std::size_t, SwitchRun>> {};

TEST_P(PaneSwitch, AChangeLeftForAnotherPaneIsDrawnWithItsLineOnceItEnds) {
  const auto& [row, run] = GetParam();
  // Declared before the workers' guard and so destroyed after it: the files stay in place until
  // the last write has ended.
  settings_app::testing::TempHome home{"pane-switch"};
  const WritesOnWorkers on_workers;
  // The temporary table lives until this whole call returns, so the row stays valid throughout the
  // run. An index outside the table throws instead of reading past its end.
  settings_app::testing::drive_switch(rows().at(row), run);
}

// Ten rows times three runs makes 30 tests. The range is taken from the table's size, so a row
// added there gets its three runs with no change here.
INSTANTIATE_TEST_SUITE_P(
    EveryPaneThatChangesSomething, PaneSwitch,
    ::testing::Combine(::testing::Range<std::size_t>(0, rows().size()),
                       ::testing::Values(SwitchRun::changed, SwitchRun::failed, SwitchRun::second_press)),
    [](const ::testing::TestParamInfo<PaneSwitch::ParamType>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names and wants each one
      // unique. The row names hold spaces, "&" and a dot, so they cannot be used as they stand,
      // and the run is needed to tell a row's three tests apart.
      return settings_app::testing::test_name(rows().at(std::get<0>(info.param)), std::get<1>(info.param));
    });

// Mouse & Keyboard's and Time & Date's switches are carried out by the runner itself. One pressed
// while settings.json's lock is held, and (where the pane takes one) a second press of the pane
// that waits its turn behind it, then another pane shown: once the lock goes both are carried
// out, the pane shown stays, and the pane opened again draws what was saved. With the lock held
// past its limit, the failure is said by the pane opened again, not by the pane shown meanwhile.
struct RunnerPressRow {
  std::string_view name;
  Pane pane;
  std::string first;
  // Pressed while the first change waits; empty where the pane offers no press meanwhile (Time &
  // Date draws its controls disabled while its change runs).
  std::string second;
  // Must cover every press of the row: with two presses it is true only when both values have
  // reached the file.
  std::function<bool()> saved;
  // Not simply the opposite of saved. If just one of two presses got through, both predicates are
  // false, so a half-made change fails whichever pass is running.
  std::function<bool()> untouched;
  std::vector<std::pair<std::string, std::string>> drawn;
  // Used in two directions: it must be absent while the other pane is shown and must appear once
  // the row's own pane is back.
  std::string failed;
};

// A plain TEST, so it uses nothing of the parameterised fixture that shares its name. Rows and
// passes are loops in one test, which means a failed ASSERT also ends the passes still to come.
TEST(PaneSwitch, ARunnerChangeAndAPressThatWaitedForItEndWithoutBringingTheirPaneBack) {
  const auto input = [] { return settings_app::load_local_settings().input; };
  // The control is the 24-hour switch, so a saved press means H12 in the file and "off" on the
  // pane; the home starts on the 24-hour clock.
  const auto h12 = [] { return settings_app::load_locale().time_format == settings_app::TimeFormat::H12; };
  const RunnerPressRow rows[] = {
      {.name = "Mouse & Keyboard tap to click, then tap and drag",
       .pane = Pane::MouseKeyboard,
       .first = "input.tap_click",
       .second = "input.tap_drag",
       .saved = [=] { return !input().tap_to_click && !input().tap_drag; },
       .untouched = [=] { return input().tap_to_click && input().tap_drag; },
       .drawn = {{"input.tap_click", "off"}, {"input.tap_drag", "off"}},
       .failed = "settings.json is in use by another program"},
      {.name = "Time & Date 24-hour clock",
       .pane = Pane::TimeDate,
       .first = "time.h24",
       .saved = h12,
       .untouched = [=] { return !h12(); },
       .drawn = {{"time.h24", "off"}},
       .failed = "Clock format was not saved: settings.json is in use by another program."},
  };
  for (const RunnerPressRow& row : rows) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(::testing::Message() << row.name << (fails ? ", the lock held past its limit" : ""));
      // A new home, guard and window for each pass, so a value saved in one cannot satisfy the
      // next. They go in reverse order: the window first, then the wait for the workers, then the
      // files.
      settings_app::testing::TempHome home{"runner-press"};
      const WritesOnWorkers on_workers;
      settings_app::testing::RootWindow window;
      window.app().select_pane(row.pane);
      // Finds the control by id at each call rather than keeping a pointer across passes of the
      // loop. One that is not there yet counts as not enabled.
      const auto enabled = [&](const std::string& control) {
        auto* found = zorv_ui::testing::find_by_control_id(window.root(), control);
        return found != nullptr && found->is_enabled();
      };
      // A press on a control still disabled would do nothing, so the pane has to be ready first.
      // An empty second id is skipped, as there is nothing to wait for.
      ASSERT_TRUE(window.until([&] { return enabled(row.first) && (row.second.empty() || enabled(row.second)); }));

      // Taken after the pane is ready and before the press, so the change is sure to meet it.
      // Being declared after the guard, it is also dropped before the guard waits, so an early
      // return does not leave the writers waiting on this lock.
      std::shared_ptr<void> held = kSettingsLock();
      ASSERT_NE(held, nullptr);
      ASSERT_TRUE(window.click(row.first));
      // Let go within the change's limit of two seconds, however long the switch takes.
      std::jthread letting_go;
      // 1500 ms leaves half a second of the two-second limit for the write itself. In the failing
      // pass no thread is started and the lock stays held to the end of the pass.
      if (!fails) letting_go = settings_app::testing::let_go_within(held, 1500ms);
      // Shows that the first change is still under way; had it ended already, the second press
      // would have nothing to wait behind.
      ASSERT_TRUE(window.app().running());
      if (!row.second.empty()) {
        ASSERT_TRUE(window.click(row.second));
        ASSERT_TRUE(window.app().work_place(row.pane).first_press_order().has_value()) << "the second press did not wait";
      }
      ASSERT_TRUE(settings_app::testing::show_from_sidebar(window, settings_app::testing::kElsewhere));
      // Assigning an empty jthread asks the old one to stop and joins it, so the helper has ended
      // before the waiting below begins. In the failing pass there is no thread and this does
      // nothing.
      letting_go = {};

      // Idle flags alone could be seen between the first change and the second, so the waiting
      // press must be gone too and, where saving can succeed, the values must be in the file. The
      // failing pass can only wait for everything to come to rest.
      EXPECT_TRUE(window.until([&] {
        return (fails || row.saved()) && !window.app().running() && !window.app().work_place(row.pane).changing() &&
               !window.app().work_place(row.pane).first_press_order();
      })) << "a change never ended";
      // A few more passes give a late switch back to the changed pane the chance to show itself
      // before the selection is checked.
      for (int i = 0; i < 5; ++i) window.pass();
      EXPECT_EQ(window.app().selected_pane(), settings_app::testing::kElsewhere) << "the pane came back";
      EXPECT_TRUE(fails ? row.untouched() : row.saved()) << "a change was lost";
      EXPECT_FALSE(window.shows(row.failed)) << "the pane shown meanwhile says another pane's failure";

      ASSERT_TRUE(settings_app::testing::show_from_sidebar(window, row.pane));
      // Nothing was saved in this pass, so the drawn values of the row do not apply and the loop
      // moves on once the failure has been seen.
      if (fails) {
        EXPECT_TRUE(window.until([&] { return window.shows(row.failed); })) << "the failure is said nowhere";
        continue;
      }
      for (const auto& [control, value] : row.drawn) {
        // Polled because the reopened pane may need some passes before it draws the saved value. A
        // control that is not drawn compares unequal and is reported as "nothing".
        EXPECT_TRUE(window.until([&] { return settings_app::testing::drawn(window, control) == value; }))
            << control << " draws " << settings_app::testing::drawn(window, control).value_or("nothing");
      }
    }
  }
}

}  // namespace pane_switch_test
