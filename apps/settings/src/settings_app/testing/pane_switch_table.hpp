#pragma once
// One driver for the table of the panes that change something, each seen through a switch to
// another pane while its change waits: the row's service or file is held by another actor, a
// person presses the row's control in the window, shows another pane from the sidebar and comes
// back. Once the change has ended, with no further input, the frame draws what the change came to.
//
// A row names its pane, its control (found by its control id) and how a person presses it, how
// its service or file is held, what the files or the device hold afterwards (read fresh), what
// the control then draws, and the line the pane says. Three runs per row:
//   - `changed`: the hold ends within the change's limit: the first value is stored and drawn,
//     with its line;
//   - `failed`: the hold outlasts the limit: nothing is stored, the control draws the value it had
//     and the line says why;
//   - `second_press`: a second press, made while the first change still waits and before the
//     switch to another pane, is carried out after it: the second value is stored and drawn.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "harness/lock_holder.hpp"
#include "pane_support/pane.hpp"
#include "pane_support/work_place.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/root_window.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace settings_app::testing {

// Another actor holding a row's service or file until the returned holder goes; none when it
// could not take hold.
using Hold = std::function<std::shared_ptr<void>()>;

// Another program holding the lock of the shared file at `path` ("<file>.lock").
inline Hold hold_lock_of(std::function<std::optional<std::filesystem::path>()> path) {
  return [path = std::move(path)]() -> std::shared_ptr<void> {
    const auto file = path();
    if (!file) return nullptr;
    std::filesystem::create_directories(file->parent_path());
    auto holder = std::make_shared<harness::LockHolder>(std::filesystem::path(*file) += ".lock");
    if (!holder->holding()) return nullptr;
    return holder;
  };
}

// One press of the row's control: a click on a switch, or an entry of a list.
struct Press {
  Input input = Input::click;
  std::string value;  // the entry chosen
};

struct PaneSwitchRow {
  std::string_view name;
  Pane pane;
  std::string control;
  Press first;
  Press second;
  Hold hold;
  // What the files or the device hold once a change ended, read fresh: the first value, the
  // second, and the value from before.
  std::function<bool()> holds_first;
  std::function<bool()> holds_second;
  std::function<bool()> holds_before;
  // What the control draws then ("on", "off", the entry shown).
  std::string drawn_first;
  std::string drawn_second;
  std::string drawn_before;
  // What the pane says once the change ended: after the first press, after the second, and (a
  // part of it) after the failed one.
  std::string line_first;
  std::string line_second;
  std::string line_failed;
};

enum class SwitchRun : std::uint8_t { changed, failed, second_press };

inline const char* run_name(SwitchRun run) {
  switch (run) {
    case SwitchRun::changed: return "the change goes through";
    case SwitchRun::failed: return "the hold outlasts the limit";
    case SwitchRun::second_press: return "a second press waits its turn";
  }
  return "?";
}

// "<row's name>_<run>" in letters and digits, as a test's name.
inline std::string test_name(const PaneSwitchRow& row, SwitchRun run) {
  std::string name;
  for (const char c : std::string(row.name) + " " + run_name(run)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// The pane shown meanwhile: it reads nothing any row holds.
inline constexpr Pane kElsewhere = Pane::About;

inline bool press(RootWindow& window, const std::string& control, const Press& p) {
  switch (p.input) {
    case Input::click:
      return window.click(control);
    case Input::list_by_click:
      return window.choose(control, p.value);
    case Input::list_by_keys:
      return window.choose_with_keys(control, p.value);
    default:
      ADD_FAILURE() << input_name(p.input) << " is no press of this table";
      return false;
  }
}

// The value the control draws in the frame, as assistive technology reads it; none when the
// control is not in the window.
inline std::optional<std::string> drawn(RootWindow& window, std::string_view control) {
  auto* widget = zorv_ui::testing::find_by_control_id(window.root(), control);
  if (widget == nullptr) return std::nullopt;
  const auto node = widget->accessibility();
  return node ? node->value.value_or("") : std::string();
}

// Shows `pane` by a click on its row in the sidebar, and waits until its content is drawn.
inline bool show_from_sidebar(RootWindow& window, Pane pane) {
  if (!window.click(title(pane))) return false;
  return window.until([&] { return window.app().selected_pane() == pane && window.app().shell() != nullptr; });
}

// The row's run in a fresh window whose preference writes go through the files' writers, as in
// the program.
inline void drive_switch(const PaneSwitchRow& row, SwitchRun run) {
  SCOPED_TRACE(::testing::Message() << row.name << ": " << run_name(run));
  RootWindow window;
  window.app().select_pane(row.pane);
  ASSERT_TRUE(window.until([&] { return drawn(window, row.control) == row.drawn_before; }))
      << row.control << " draws " << drawn(window, row.control).value_or("nothing");

  std::shared_ptr<void> held = row.hold();
  ASSERT_NE(held, nullptr) << "the hold was not taken";
  ASSERT_TRUE(press(window, row.control, row.first));
  if (run == SwitchRun::second_press) {
    ASSERT_TRUE(window.until([&] { return drawn(window, row.control) == row.drawn_first; }));
    ASSERT_TRUE(press(window, row.control, row.second));
  }
  ASSERT_TRUE(show_from_sidebar(window, kElsewhere));
  ASSERT_TRUE(show_from_sidebar(window, row.pane));
  ASSERT_TRUE(window.until([&] { return drawn(window, row.control).has_value(); }));
  // The hold outlasts the change's limit only when the run asks it to; a limit of two seconds
  // may end before a busy machine has drawn both switches, and then the pane shown again draws
  // the failure at once, which is what is checked below.
  const bool waits = window.app().work_place(row.pane).changing();
  if (run != SwitchRun::failed) ASSERT_TRUE(waits) << "the change ended before the pane was shown again";
  // The instance built meanwhile draws the value last asked while its change waits.
  if (waits) {
    EXPECT_EQ(drawn(window, row.control), run == SwitchRun::second_press ? row.drawn_second : row.drawn_first);
  }
  // A hold that outlasts the change's limit stays to the end; another actor lets go now.
  if (run != SwitchRun::failed) held.reset();

  const std::function<bool()>& holds =
      run == SwitchRun::changed ? row.holds_first : run == SwitchRun::failed ? row.holds_before : row.holds_second;
  const std::string& value =
      run == SwitchRun::changed ? row.drawn_first : run == SwitchRun::failed ? row.drawn_before : row.drawn_second;
  const std::string& line =
      run == SwitchRun::changed ? row.line_first : run == SwitchRun::failed ? row.line_failed : row.line_second;
  // No input from here on: the loop's own passes only. The change has ended once nothing of the
  // pane runs or waits any more, a press held for its turn included: where a pane says the same
  // words for either value, the first save's line is drawn while the second press still waits.
  const auto ended = [&] {
    WorkPlace& place = window.app().work_place(row.pane);
    return !window.app().running() && !place.changing() && !place.first_press_order();
  };
  EXPECT_TRUE(window.until([&] { return ended() && window.shows(line) && drawn(window, row.control) == value; }))
      << "the frame draws " << drawn(window, row.control).value_or("nothing") << " without the line \"" << line
      << '"' << (ended() ? "" : " (the change never ended)");
  EXPECT_EQ(window.app().selected_pane(), row.pane) << "the pane shown changed";
  EXPECT_TRUE(holds()) << "the files or the device do not hold what was drawn";
}

}  // namespace settings_app::testing
