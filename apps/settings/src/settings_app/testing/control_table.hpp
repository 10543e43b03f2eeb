#pragma once
// One driver for the tables of a pane's controls: each row names a control, the input a person
// gives it through the window's loop, what holds afterwards in the stored or device state (read
// fresh), and what the next presented frame draws for the control.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "settings_app/testing/root_window.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace settings_app::testing {

enum class Input : std::uint8_t {
  click,           // a click on the control
  list_by_click,   // the list opened by a click, the entry clicked
  list_by_keys,    // the list opened by a click, Home and Down to the entry, Enter
  type_then_click, // text typed into the control, then `button` clicked
  space_with_focus,  // Tab to the control, then Space
  enter_with_focus,  // Tab to the control, then Enter
  drag,              // pressed at `from` of the control's width, moved in steps to `to`, released
};

struct ControlRow {
  std::string_view control;
  Input input = Input::click;
  std::string value;   // the entry chosen or the text typed
  std::string button;  // clicked after typing
  std::function<bool()> stored;  // holds once the input took effect, read from the files or device
  std::string drawn;   // the control's value in the next frame ("on", "off", the entry shown)
  double from = 0;     // where a drag starts and ends, as fractions of the control's width
  double to = 0;
};

// The steps a drag's pointer makes between press and release.
inline constexpr int kDragMoves = 10;

inline const char* input_name(Input input) {
  switch (input) {
    case Input::click: return "click";
    case Input::list_by_click: return "list by click";
    case Input::list_by_keys: return "list by keys";
    case Input::type_then_click: return "typed, then clicked";
    case Input::space_with_focus: return "Space with the focus";
    case Input::enter_with_focus: return "Enter with the focus";
    case Input::drag: return "drag";
  }
  return "?";
}

// Gives the row's input to the window and checks what holds afterwards.
inline void drive(RootWindow& window, const ControlRow& row) {
  SCOPED_TRACE(::testing::Message() << row.control << " (" << input_name(row.input) << ")");
  // The pane's own readings land first: one that rebuilds the view between the click that opens a
  // list and the pick closes the list under the pointer.
  ASSERT_TRUE(window.until_at_rest()) << "the pane never came to rest";
  switch (row.input) {
    case Input::click:
      ASSERT_TRUE(window.click(row.control));
      break;
    case Input::list_by_click:
      ASSERT_TRUE(window.choose(row.control, row.value));
      break;
    case Input::list_by_keys:
      ASSERT_TRUE(window.choose_with_keys(row.control, row.value));
      break;
    case Input::type_then_click:
      ASSERT_TRUE(window.type(row.control, row.value));
      ASSERT_TRUE(window.click(row.button));
      break;
    case Input::space_with_focus:
      ASSERT_TRUE(window.activate_with_key(row.control, zorv_ui::widget::NamedKey::space));
      break;
    case Input::enter_with_focus:
      ASSERT_TRUE(window.activate_with_key(row.control, zorv_ui::widget::NamedKey::enter));
      break;
    case Input::drag:
      ASSERT_TRUE(window.drag(row.control, row.from, row.to, kDragMoves));
      break;
  }
  EXPECT_TRUE(window.until(row.stored)) << "the stored state never followed";
  // The worker writes the device before its outcome reaches the loop: the frame to check is the
  // one drawn once the request has ended.
  EXPECT_TRUE(window.until([&] { return !window.app().running(); })) << "the request never ended";
  // A pane that reads what it stored on a worker draws it once that reading is taken.
  EXPECT_TRUE(window.until_at_rest()) << "the pane never came to rest";
  window.pass();
  ASSERT_NE(window.frame(), nullptr);
  auto* control = zorv_ui::testing::find_by_control_id(window.root(), row.control);
  ASSERT_NE(control, nullptr) << "gone from the next frame";
  const auto node = control->accessibility();
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->value.value_or(""), row.drawn);
  // A list draws the entry it holds, never its placeholder in the muted colour; only a list
  // expected to show what none of its entries says (a list of things to add) shows its
  // placeholder.
  if (auto* list = dynamic_cast<zorv_ui::widget::Dropdown*>(control)) {
    const std::string* chosen = list->model().chosen_text();
    if (std::ranges::find(list->model().options(), row.drawn) != list->model().options().end()) {
      ASSERT_NE(chosen, nullptr) << "drawn as its placeholder";
      EXPECT_EQ(*chosen, row.drawn);
    } else {
      EXPECT_EQ(chosen, nullptr) << "shows " << *chosen;
      EXPECT_EQ(list->placeholder(), row.drawn);
    }
  }
}

// A destructive confirmation: the button that asks, the button the question offers to carry it
// out (the same control, for a button that changes its label), and what the device or the files
// hold before and after, read fresh.
struct Confirmation {
  std::string ask;
  std::string confirm;
  std::function<bool()> untouched;
  std::function<bool()> done;
  // The question's choice that removes nothing, where it offers one: its first Tab stop.
  std::string cancel = {};
};

// How far apart the two presses of a person's double-click come.
inline constexpr std::chrono::milliseconds kDoubleClickGap{120};

// A double-click on the button that asks only asks: the question is shown, with its
// confirmation guarded, and nothing is carried out; the refused second press left the focus off
// the confirmation, so an Enter a second later carries out nothing either, and the first Tab stop
// of the question is its Cancel. A click on the confirmation carries it out.
inline void expect_double_click_only_asks(RootWindow& window, const Confirmation& c) {
  SCOPED_TRACE(c.confirm);
  const auto find = [&](std::string_view id) { return zorv_ui::testing::find_by_control_id(window.root(), id); };
  ASSERT_TRUE(window.until([&] { return find(c.ask) != nullptr; })) << c.ask << " not offered";
  ASSERT_TRUE(c.untouched());
  // Both presses land where the button was drawn: no reading still under way (the one a row
  // before asked for, once its change ended) moves the rows between them.
  ASSERT_TRUE(window.until_at_rest()) << "the pane never came to rest";
  ASSERT_TRUE(window.double_click(c.ask, kDoubleClickGap).has_value());
  for (int i = 0; i < 3; ++i) window.pass();
  auto* confirm = dynamic_cast<zorv_ui::widget::Button*>(find(c.confirm));
  ASSERT_NE(confirm, nullptr) << "the question is not shown";
  EXPECT_TRUE(confirm->press_guarded()) << "the confirmation is not guarded";
  EXPECT_FALSE(window.app().running()) << "the second press started the change";
  EXPECT_TRUE(c.untouched()) << "the second press of the double-click carried it out";
  zorv_ui::widget::ui_clock::advance_for_testing(std::chrono::seconds(1));
  window.keys({zorv_ui::widget::Key{.key = zorv_ui::widget::NamedKey::enter}});
  for (int i = 0; i < 3; ++i) window.pass();
  EXPECT_FALSE(window.app().running()) << "an Enter after the double-click started the change";
  EXPECT_TRUE(c.untouched()) << "an Enter after the double-click carried it out";
  ASSERT_NE(find(c.confirm), nullptr) << "an Enter after the double-click withdrew the question";
  if (!c.cancel.empty()) {
    // The first Tab goes on from where the focus was: the question's Cancel, which stands where
    // the button that asked was, also when a reading rebuilt the pane meanwhile.
    window.keys({zorv_ui::widget::Key{.key = zorv_ui::widget::NamedKey::tab}});
    const auto* focused = window.loop().focused();
    EXPECT_EQ(focused != nullptr ? focused->control_id().value_or("") : "<nothing>", c.cancel)
        << "the question's first Tab stop";
  }
  ASSERT_TRUE(window.click(c.confirm));
  EXPECT_TRUE(window.until(c.done)) << "the confirmation did not carry it out";
  EXPECT_TRUE(window.until([&] { return !window.app().running(); }));
  // The question goes once what it carried out is drawn: a table's next row starts on a pane at
  // rest, not one whose rows move under the next double-click.
  EXPECT_TRUE(window.until([&] { return find(c.confirm) == nullptr; })) << "the question stayed once carried out";
}

}  // namespace settings_app::testing
