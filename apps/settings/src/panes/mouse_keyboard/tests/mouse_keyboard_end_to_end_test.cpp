// The Mouse & Keyboard pane inside the real root widget: another program invokes an input action
// of the catalogue, or a person uses its controls; the root's runner applies the change, saves
// the preferences and has the shown pane read them again, which then shows the saved value.
#include <chrono>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

#include "actions/operation_keys.hpp"
#include "lib/control_doc.hpp"
#include "panes/mouse_keyboard/layout_catalogue.hpp"
#include "panes/mouse_keyboard/mouse_keyboard_pane.hpp"
#include "panes/mouse_keyboard/text_assistance.hpp"
#include "records/input_operation.hpp"
#include "records/local_settings.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "settings_store/paths.hpp"
#include "zorv_actions/executor.hpp"
#include "zorv_ui/action_endpoint/widget_root.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/slider/slider.hpp"
#include "zorv_ui/widget/scrollable.hpp"
#include "zorv_ui/widget/toggle.hpp"
#include "pane_support/workers.hpp"

namespace mouse_keyboard_end_to_end_test {

namespace w = zorv_ui::widget;
using settings_app::OperationStatus;
using settings_app::Pane;

// Whether the switch is drawn with a value: the preferences it shows are read.
bool switch_drawn(w::Widget& root, std::string_view id) {
  auto* toggle = dynamic_cast<w::Toggle*>(zorv_ui::testing::find_by_control_id(root, id));
  return toggle != nullptr && !toggle->state_unknown();
}

// Passes until `done` holds (at most ten seconds); the pane's readings end on workers meanwhile.
bool sync_until(zorv_ui::testing::Harness& harness, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    harness.sync();
    harness.layout();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

class MouseKeyboardEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    // A listing read the program started may still be reading this folder's device.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
  }
  settings_app::testing::TempHome m_home{"mouse-keyboard-e2e"};
  std::filesystem::path m_dir = m_home.dir();
};

TEST_F(MouseKeyboardEndToEnd, OutsideRequestTurnsTapToClickOffAndThePaneShowsIt) {
  auto owned = settings_app::SettingsApp::create();
  settings_app::SettingsApp* app = owned.get();
  zorv_ui::testing::Harness harness(std::move(owned));
  zorv_actions::executor::Executor executor;
  executor.set_resolver([app](std::string_view id) { return app->resolve_catalogue_resource(nullptr, id); });
  w::RequestId request{};
  std::optional<w::RouteAnswer> answer;
  executor.set_operation_sink([&](const zorv_actions::executor::Operation& op)
                                  -> std::expected<void, zorv_actions::ActionError> {
    ++request[0];
    answer = app->start_resource_operation_with_document(zorv_ui::action_endpoint::operation_request(request, op));
    return {};
  });
  harness.sync();
  harness.layout();
  ASSERT_TRUE(settings_app::load_local_settings().input.tap_to_click);

  zorv_actions::context::ActionContext ctx{zorv_actions::context::Caller::external(::geteuid()), {}, {}};
  auto invoked = executor.invoke(ctx, {"settings.section:mouse_keyboard", "tap-to-click"},
                                 zorv_actions::ActionArgs(nlohmann::json{{"value", false}}), nullptr);
  ASSERT_TRUE(invoked) << invoked.error().to_string();
  ASSERT_TRUE(answer && std::holds_alternative<w::Started>(*answer));
  EXPECT_EQ(app->selected_pane(), Pane::MouseKeyboard);
  const std::string key = actions::input_operation_key(
      records::InputOperation{records::InputOperation::SetTapToClick{false}});
  const auto status = local_state::get_status(app->status_cell());
  EXPECT_EQ(status.key, key);
  EXPECT_EQ(status.state, OperationStatus::succeeded(key, "").state);

  std::optional<w::OperationOutcome> out;
  for (int i = 0; i < 5 && !out; ++i) {
    out = app->operation_failure(request, false);
    harness.sync();
    harness.layout();
  }
  ASSERT_TRUE(out);
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_FALSE(settings_app::load_local_settings().input.tap_to_click);
  // The pane reads the saved preferences again on a worker.
  ASSERT_TRUE(sync_until(harness, [&] {
    auto* toggle = dynamic_cast<w::Toggle*>(zorv_ui::testing::find_by_control_id(harness.root(), "input.tap_click"));
    return switch_drawn(harness.root(), "input.tap_click") && !toggle->value();
  }));
  auto* toggle = dynamic_cast<w::Toggle*>(zorv_ui::testing::find_by_control_id(harness.root(), "input.tap_click"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_FALSE(toggle->value());
}

// Over a settings document that is there and cannot be read, the preferences are not read: one
// line says so with one Refresh, in the first card of the preferences, and every switch of every
// card claims nothing. Once the document is mended, a click on that Refresh draws what it holds.
TEST_F(MouseKeyboardEndToEnd, AnUnreadableSettingsDocumentIsSaidOnceWithOneRefresh) {
  const auto path = settings_store::settings_path();
  ASSERT_TRUE(path.has_value());
  std::filesystem::create_directories(*path / "in-the-way");
  settings_app::testing::RootWindow window;
  window.app().select_pane(Pane::MouseKeyboard);
  const std::string part(panes::mouse_keyboard::kPrefsPart);
  const std::string refresh = part + ".refresh";
  ASSERT_TRUE(window.until([&] { return zorv_ui::testing::find_by_control_id(window.root(), refresh) != nullptr; }));
  for (const std::string& id : {refresh, part + ".line"}) {
    int drawn = 0;
    zorv_ui::testing::walk(window.root(), [&](w::Widget& widget) { drawn += widget.control_id() == id ? 1 : 0; });
    EXPECT_EQ(drawn, 1) << id;
  }
  const auto* card = window.card_of(refresh);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->title(), "Keyboard");
  for (const std::string_view id : {"text.check_spelling", "input.tap_click", "input.left_handed"}) {
    auto* toggle = dynamic_cast<w::Toggle*>(zorv_ui::testing::find_by_control_id(window.root(), id));
    ASSERT_NE(toggle, nullptr) << id;
    EXPECT_TRUE(toggle->state_unknown()) << id;
  }

  std::filesystem::remove_all(*path);
  {
    std::ofstream out(*path);
    out << R"({"version": 1, "input": {"tap_to_click": false}})";
  }
  ASSERT_TRUE(window.click(refresh));
  ASSERT_TRUE(window.until([&] {
    auto* toggle = dynamic_cast<w::Toggle*>(zorv_ui::testing::find_by_control_id(window.root(), "input.tap_click"));
    return switch_drawn(window.root(), "input.tap_click") && !toggle->value();
  }));
  EXPECT_EQ(zorv_ui::testing::find_by_control_id(window.root(), refresh), nullptr);
}

// A person switches "Check spelling while typing" off and on again with clicks in the real root:
// the setting ends saved on, the switch on, and the application's document holding true.
TEST_F(MouseKeyboardEndToEnd, SpellCheckingSwitchedOffAndOnByClicksEndsSavedAndPublishedOn) {
  auto owned = settings_app::SettingsApp::create();
  settings_app::SettingsApp* app = owned.get();
  zorv_ui::testing::Harness harness(std::move(owned));
  harness.use_action_document();
  app->select_pane(Pane::MouseKeyboard);
  ASSERT_TRUE(sync_until(harness, [&] { return switch_drawn(harness.root(), "text.check_spelling"); }));
  for (const bool expected : {false, true}) {
    auto* toggle =
        dynamic_cast<w::Toggle*>(zorv_ui::testing::find_by_control_id(harness.root(), "text.check_spelling"));
    ASSERT_NE(toggle, nullptr);
    ASSERT_NE(toggle->value(), expected);
    zorv_ui::testing::click(harness.root(), *toggle);
    // What the event loop does after input: the pane keeps the switch's invocation.
    EXPECT_FALSE(harness.root().take_control_invocation());
    harness.sync();
    harness.sync();
    harness.layout();
    EXPECT_EQ(panes::mouse_keyboard::load_text_assistance().check_spelling, expected);
  }
  auto* toggle = dynamic_cast<w::Toggle*>(zorv_ui::testing::find_by_control_id(harness.root(), "text.check_spelling"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->value());
  EXPECT_EQ(control_doc::get_bool(harness.document(), control_doc::ROOT, "text.check_spelling"),
            control_doc::TriBool::True);
}

// Scrolled down, a click on a switch near the end: the runner saves it and the pane is read
// anew where it was, the content and the sidebar at their offsets.
TEST_F(MouseKeyboardEndToEnd, AClickOnAScrolledSwitchKeepsTheContentWhereItWas) {
  settings_app::testing::RootWindow window;
  window.app().select_pane(Pane::MouseKeyboard);
  ASSERT_TRUE(window.until([&] { return switch_drawn(window.root(), "input.left_handed"); }));
  window.pass();
  ASSERT_NE(window.app().shell(), nullptr);
  const auto content_offset = [&]() -> double {
    auto* scroll = zorv_ui::testing::find_first<w::Scrollable>(*window.app().shell()->content());
    return scroll == nullptr ? -1.0 : scroll->offset();
  };
  const auto nav_offset = [&]() -> double {
    auto* scroll = zorv_ui::testing::find_first<w::Scrollable>(*window.app().shell()->nav());
    return scroll == nullptr ? -1.0 : scroll->offset();
  };
  const zorv_ui::Rect area = window.app().shell()->content()->get_rect();
  for (int i = 0; i < 20; ++i) {
    w::EventContext ctx;
    window.root().handle_event(w::Wheel{0, 120, (area.x0 + area.x1) / 2, (area.y0 + area.y1) / 2}, 1.0, ctx);
  }
  window.pass();
  const double scrolled = content_offset();
  ASSERT_GT(scrolled, 0.0);
  const double sidebar = nav_offset();
  const bool before = settings_app::load_local_settings().input.left_handed;

  ASSERT_TRUE(window.click("input.left_handed"));
  ASSERT_TRUE(window.until([&] { return settings_app::load_local_settings().input.left_handed != before; }));
  window.pass();
  window.pass();
  EXPECT_DOUBLE_EQ(content_offset(), scrolled) << "the content jumped";
  EXPECT_DOUBLE_EQ(nav_offset(), sidebar);
  auto* toggle = dynamic_cast<w::Toggle*>(zorv_ui::testing::find_by_control_id(window.root(), "input.left_handed"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->value(), !before) << "the switch shows what was saved";
}

// "Key repeat speed" dragged while the runner saves each step and has the pane read it again:
// the drag stays under the hand to its release, settings.json ends with the value under the
// pointer there, and the thumb shows it while the saves run and after.
TEST_F(MouseKeyboardEndToEnd, ADraggedKeyRepeatSliderSavesWhereTheDragEnds) {
  struct Drag {
    double from;
    double to;
    int moves;
  };
  constexpr Drag kDrags[] = {{0.5, 1.0, 10}, {0.9, 0.3, 6}, {0.5, 0.0, 3}};
  settings_app::testing::RootWindow window;
  window.app().select_pane(Pane::MouseKeyboard);
  ASSERT_TRUE(window.until(
      [&] { return zorv_ui::testing::find_by_control_id(window.root(), "input.key_repeat") != nullptr; }));
  window.pass();
  const auto thumb = [&]() -> double {
    auto* slider = dynamic_cast<w::Slider*>(zorv_ui::testing::find_by_control_id(window.root(), "input.key_repeat"));
    return slider == nullptr ? -1.0 : slider->value();
  };
  for (const Drag& drag : kDrags) {
    SCOPED_TRACE(testing::Message() << drag.from << " to " << drag.to << " in " << drag.moves << " moves");
    ASSERT_TRUE(window.drag("input.key_repeat", drag.from, drag.to, drag.moves));
    const double released = thumb();
    // The knob's radius keeps the ends of the track inside the control: a pointer at either edge
    // is past the end of the track.
    if (drag.to == 1.0 || drag.to == 0.0) {
      EXPECT_DOUBLE_EQ(released, drag.to) << "the thumb stopped on the way";
    } else {
      EXPECT_NEAR(released, drag.to, 0.05) << "the thumb stopped on the way";
    }
    // The saves run on workers, the last asked last: the file ends with the value released, and
    // the thumb stays there meanwhile and after.
    EXPECT_TRUE(window.until([&] {
      EXPECT_DOUBLE_EQ(thumb(), released) << "the thumb moved while the saves ran";
      return settings_app::load_local_settings().input.key_repeat == released && !window.app().running();
    })) << settings_app::load_local_settings().input.key_repeat;
    window.pass();
    window.pass();
    EXPECT_DOUBLE_EQ(thumb(), released) << "the pane read again moved the thumb";
  }
}

// Every control of the pane, as a person uses it in the window: what settings.json holds
// afterwards, read fresh, and what the next frame draws. (The key-repeat slider has its own
// drag test above.)
TEST_F(MouseKeyboardEndToEnd, EveryControlActsOnceAndIsDrawnWithWhatItSaved) {
  using settings_app::testing::ControlRow;
  using settings_app::testing::Input;
  const auto prefs = [] { return settings_app::load_local_settings().input; };
  const auto assistance = [] { return panes::mouse_keyboard::load_text_assistance(); };
  const auto spelling = assistance().check_spelling;
  const auto correcting = assistance().auto_correct;
  // The catalogue the pane offers its sources from; the picker lists what is not configured yet.
  std::vector<panes::mouse_keyboard::KeyboardLayoutOption> available;
  for (const auto& option : panes::mouse_keyboard::read_xkb_layouts()) {
    if (option.source.to_string() != "us") available.push_back(option);
  }
  ASSERT_GE(available.size(), 2U);
  const std::string added = available[1].source.to_string();
  const std::string added_label = available[1].label;
  const std::vector<std::string> both{"us", added};
  const std::vector<std::string> swapped{added, "us"};
  const ControlRow rows[] = {
      {.control = "input.source.add_picker", .input = Input::list_by_keys, .value = added_label,
       .stored = [&] { return prefs().keyboard_layouts == both; }, .drawn = "Choose a source"},
      {.control = "input.layout", .input = Input::list_by_click, .value = added_label,
       .stored = [&] { return prefs().keyboard_layout == added; }, .drawn = added_label},
      {.control = "input.source.1.up", .stored = [&] { return prefs().keyboard_layouts == swapped; }},
      {.control = "input.source.0.down", .input = Input::enter_with_focus,
       .stored = [&] { return prefs().keyboard_layouts == both; }},
      {.control = "input.compose_key", .input = Input::list_by_click, .value = "Right Alt",
       .stored = [&] { return prefs().compose_key == std::optional<std::string>("ralt"); }, .drawn = "Right Alt"},
      {.control = "text.check_spelling", .input = Input::space_with_focus,
       .stored = [&] { return assistance().check_spelling != spelling; }, .drawn = spelling ? "off" : "on"},
      {.control = "text.auto_correct", .stored = [&] { return assistance().auto_correct != correcting; },
       .drawn = correcting ? "off" : "on"},
      {.control = "input.touchpad_pointer_speed", .input = Input::drag,
       .stored = [&] { return prefs().touchpad_pointer_speed == std::optional(1.0); }, .drawn = "100%", .from = 0.5,
       .to = 1.0},
      {.control = "input.mouse_pointer_speed", .input = Input::drag,
       .stored = [&] { return prefs().mouse_pointer_speed == std::optional(0.0); }, .drawn = "0%", .from = 0.5,
       .to = 0.0},
      {.control = "input.touchpad_natural_scroll",
       .stored = [&] { return prefs().touchpad_natural_scroll == std::optional(false); }, .drawn = "off"},
      {.control = "input.mouse_natural_scroll",
       .stored = [&] { return prefs().mouse_natural_scroll == std::optional(true); }, .drawn = "on"},
      {.control = "input.tap_click", .input = Input::enter_with_focus, .stored = [&] { return !prefs().tap_to_click; },
       .drawn = "off"},
      {.control = "input.tap_drag", .stored = [&] { return !prefs().tap_drag; }, .drawn = "off"},
      {.control = "input.disable_while_typing", .stored = [&] { return !prefs().disable_while_typing; },
       .drawn = "off"},
      {.control = "input.touchpad_gestures", .input = Input::space_with_focus,
       .stored = [&] { return !prefs().touchpad_gestures; }, .drawn = "off"},
      {.control = "input.left_handed", .input = Input::enter_with_focus, .stored = [&] { return prefs().left_handed; },
       .drawn = "on"},
      {.control = "input.middle_emulation", .stored = [&] { return !prefs().middle_emulation; }, .drawn = "off"},
      {.control = "input.accel_profile", .input = Input::list_by_keys, .value = "Flat",
       .stored = [&] { return prefs().accel_profile == "flat"; }, .drawn = "Flat"},
  };
  // One window for the whole table; each row waits for its request and the next frame, about ten
  // seconds in all under the sanitizers.
  settings_app::testing::RootWindow window;
  window.app().select_pane(Pane::MouseKeyboard);
  // The picker takes a press once the layouts it offers are read.
  ASSERT_TRUE(window.until([&] {
    const auto* picker = zorv_ui::testing::find_by_control_id(window.root(), "input.source.add_picker");
    return picker != nullptr && picker->is_enabled();
  }));
  for (const auto& row : rows) {
    settings_app::testing::drive(window, row);
    ASSERT_TRUE(window.until([&] { return !window.app().running(); }));
  }

  // Removing a source takes its row away with its buttons.
  ASSERT_TRUE(window.click("input.source.1.remove"));
  EXPECT_TRUE(window.until([&] { return prefs().keyboard_layouts == std::vector<std::string>{"us"}; }));
  // Taken in at the pass after the file's writer ended.
  EXPECT_TRUE(window.until(
      [&] { return zorv_ui::testing::find_by_control_id(window.root(), "input.source.1.remove") == nullptr; }));
}

}  // namespace mouse_keyboard_end_to_end_test
