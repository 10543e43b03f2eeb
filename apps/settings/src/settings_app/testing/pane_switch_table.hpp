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
// A device pane's row may press with more than one input (a form typed key by key, then its
// button; a question, then its confirmation), draw its outcome elsewhere than in its control's
// value (a status beside a button, a row of a list), make its service answer an error where its
// limit is too long to wait out, and take no second press while its change runs.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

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
  // A press made of several inputs, in place of `input`: false when one of them found no control
  // or was not taken.
  std::function<bool(RootWindow&)> act;
};

// What the window draws at some point of a row's run, for a row whose control's value alone does
// not tell; checked at each of the loop's passes until it holds.
using Shows = std::function<bool(RootWindow&)>;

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
  // In place of the control's value and the line above, where one is given: what the pane draws
  // before the press (its service read), while the first or the second value waits (the instance
  // built meanwhile included), and once the change ended with the first value, the second, or
  // failed.
  Shows ready;
  Shows waiting_first;
  Shows waiting_second;
  Shows ended_first;
  Shows ended_second;
  Shows ended_failed;
  // In place of `hold` for the failed run: the service answers an error, for a pane whose limit
  // is too long for a test to wait out.
  Hold failing_hold;
  // Where given, a gate shut in front of the row's service from before the press until the pane
  // shown again has drawn what waits: the change waits there however long the switch takes on a
  // loaded machine, and its limit runs only once the gate opens; the hold then decides how it
  // ends (let go with the gate, or held on past the limit).
  Hold gate;
  // False where the pane takes no second press while its change runs: the second press run then
  // checks that the pane offers none while the change waits, before and after the switch (the
  // control drawn disabled, or `offers_no_second_press` where given), and the change ends with the
  // first value.
  bool takes_second_press = true;
  Shows offers_no_second_press;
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
  if (p.act) return p.act(window);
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

// Whether the control is in the window and drawn disabled.
inline bool drawn_disabled(RootWindow& window, std::string_view control) {
  auto* widget = zorv_ui::testing::find_by_control_id(window.root(), control);
  return widget != nullptr && !widget->is_enabled();
}

// Takes `held` over and lets it go after `within`, or at once when the returned thread is stopped
// or dropped earlier: another actor that keeps its hold shorter than a change's limit whatever the
// test's own thread is busy with meanwhile.
inline std::jthread let_go_within(std::shared_ptr<void>& held, std::chrono::milliseconds within) {
  return std::jthread([held = std::exchange(held, nullptr),
                       by = std::chrono::steady_clock::now() + within](const std::stop_token& stop) mutable {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    (void)woken.wait_until(lock, stop, by, [] { return false; });
    held.reset();
  });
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
  // The value the control draws, or the row's own check where it gives one.
  const auto draws = [&row](RootWindow& window, const Shows& check, const std::string& value) {
    return check ? check(window) : drawn(window, row.control) == value;
  };
  const bool second = run == SwitchRun::second_press && row.takes_second_press;
  const bool disabled_meanwhile = run == SwitchRun::second_press && !row.takes_second_press;
  RootWindow window;
  window.app().select_pane(row.pane);
  ASSERT_TRUE(window.until([&] { return draws(window, row.ready, row.drawn_before); }))
      << row.control << " draws " << drawn(window, row.control).value_or("nothing");

  std::shared_ptr<void> gate = row.gate ? row.gate() : nullptr;
  ASSERT_TRUE(gate != nullptr || !row.gate) << "the gate was not shut";
  std::shared_ptr<void> held = run == SwitchRun::failed && row.failing_hold ? row.failing_hold() : row.hold();
  ASSERT_NE(held, nullptr) << "the hold was not taken";
  ASSERT_TRUE(press(window, row.control, row.first));
  // A row with neither a gate nor a hold of its own for the failed run holds a lock whose limit
  // runs from the press: a hold meant to end within it lets go a second after the first press at
  // the latest, however long a busy machine takes to press again and draw the two switches. The
  // change may then have ended before the pane is shown again, and only what it came to is checked.
  std::jthread letting_go;
  if (!row.gate && !row.failing_hold && run != SwitchRun::failed) {
    letting_go = let_go_within(held, std::chrono::seconds(1));
  }
  if (second) {
    ASSERT_TRUE(window.until([&] { return draws(window, row.waiting_first, row.drawn_first); }));
    ASSERT_TRUE(press(window, row.control, row.second));
  }
  const auto offers_none = [&] {
    return row.offers_no_second_press ? row.offers_no_second_press(window) : drawn_disabled(window, row.control);
  };
  if (disabled_meanwhile) {
    ASSERT_TRUE(window.until(offers_none)) << row.control << " takes a second press while its change runs";
  }
  ASSERT_TRUE(show_from_sidebar(window, kElsewhere));
  // The instance built meanwhile draws the value last asked while its change waits, from the
  // first frame that draws its control on: one drawn from before its reading landed included.
  // A row with its own check of what waits may draw another control meanwhile.
  const Shows& waiting = second ? row.waiting_second : row.waiting_first;
  ASSERT_TRUE(window.click(title(row.pane)));
  std::optional<std::string> first_drawn = drawn(window, row.control);
  ASSERT_TRUE(window.until([&] {
    if (!first_drawn) first_drawn = drawn(window, row.control);
    return window.app().selected_pane() == row.pane && window.app().shell() != nullptr &&
           (waiting || first_drawn.has_value());
  }));
  const bool waits = window.app().work_place(row.pane).changing();
  // A gate, or a service answering late that stays held until now, keeps the change waiting.
  if (row.gate || (row.failing_hold && run != SwitchRun::failed)) {
    ASSERT_TRUE(waits) << "the change ended before the pane was shown again";
  }
  if (waits && waiting) {
    EXPECT_TRUE(window.until([&] { return waiting(window); })) << "the pane shown again does not draw what waits";
  }
  if (waits && !waiting) {
    EXPECT_EQ(first_drawn, second ? row.drawn_second : row.drawn_first);
  }
  if (waits && disabled_meanwhile) {
    EXPECT_TRUE(offers_none()) << "a second press is offered while the change runs";
  }
  // A hold that outlasts the change's limit stays to the end; another actor lets go now.
  if (run != SwitchRun::failed) held.reset();
  letting_go = {};
  gate.reset();

  const bool failed = run == SwitchRun::failed;
  const std::function<bool()>& holds = failed ? row.holds_before : second ? row.holds_second : row.holds_first;
  const std::string& value = failed ? row.drawn_before : second ? row.drawn_second : row.drawn_first;
  const std::string& line = failed ? row.line_failed : second ? row.line_second : row.line_first;
  const Shows& ended_shows = failed ? row.ended_failed : second ? row.ended_second : row.ended_first;
  // No input from here on: the loop's own passes only. The change has ended once nothing of the
  // pane runs or waits any more, a press held for its turn included: where a pane says the same
  // words for either value, the first save's line is drawn while the second press still waits.
  const auto ended = [&] {
    WorkPlace& place = window.app().work_place(row.pane);
    return !window.app().running() && !place.changing() && !place.first_press_order();
  };
  const auto drawn_at_end = [&] {
    return ended_shows ? ended_shows(window) : window.shows(line) && drawn(window, row.control) == value;
  };
  EXPECT_TRUE(window.until([&] { return ended() && drawn_at_end(); }))
      << "the frame draws " << drawn(window, row.control).value_or("nothing")
      << (ended_shows ? " without what the row checks" : " without the line \"" + line + '"')
      << (ended() ? "" : " (the change never ended)");
  EXPECT_EQ(window.app().selected_pane(), row.pane) << "the pane shown changed";
  EXPECT_TRUE(holds()) << "the files or the device do not hold what was drawn";
}

}  // namespace settings_app::testing
