// Every control a pane shows reaches it by exactly one road: the catalogue action it is bound to,
// a control button's own handler, or a document key the pane takes. A walk over every pane, in
// the states that show most controls, uses each enabled control once and follows what the pane
// hands on to the window; a control whose input would be dropped, or would go two ways, is named.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "settings_app/settings_app.hpp"
#include "settings_app/testing/root_window.hpp"
#include "pane_support/workers.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/launch/control_actions.hpp"
#include "zorv_ui/shortcut_recorder/shortcut_recorder.hpp"
#include "zorv_ui/slider/slider.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/text_input/text_input.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace control_routes_test {

namespace fs = std::filesystem;
namespace t = zorv_ui::testing;
namespace w = zorv_ui::widget;
using settings_app::Pane;
using namespace std::chrono_literals;

using Window = settings_app::testing::RootWindow;

constexpr auto kSettle = 5s;

// Uses a control once as a person would: a press, another entry of a list, a step of a slider,
// a typed letter. False when the control took nothing (a list with a single entry).
bool use(w::Widget& control) {
  if (auto* list = dynamic_cast<w::Dropdown*>(&control)) {
    const std::string* chosen = list->model().chosen_text();
    for (const auto& option : list->model().options()) {
      if (chosen == nullptr || option != *chosen) {
        return list->perform_action(w::Action::set_value, {.text = option, .number = {}}, w::ActionOrigin::test);
      }
    }
    return false;
  }
  if (auto* slider = dynamic_cast<w::Slider*>(&control)) {
    // A slider at its end steps back instead.
    const double before = slider->value();
    if (!slider->perform_action(w::Action::increment, {}, w::ActionOrigin::test)) return false;
    if (slider->value() == before) (void)slider->perform_action(w::Action::decrement, {}, w::ActionOrigin::test);
    return slider->value() != before;
  }
  if (dynamic_cast<w::TextInput*>(&control) != nullptr) {
    control.set_focus(true);
    w::EventContext ctx;
    control.handle_event(w::TextEntry{"x"}, 1.0, ctx);
    control.set_focus(false);
    return ctx.handled;
  }
  return control.perform_action(w::Action::activate, {}, w::ActionOrigin::test);
}

bool interactive(w::Widget& widget) {
  return dynamic_cast<w::Button*>(&widget) != nullptr || dynamic_cast<w::Toggle*>(&widget) != nullptr ||
         dynamic_cast<w::Slider*>(&widget) != nullptr || dynamic_cast<w::Dropdown*>(&widget) != nullptr ||
         dynamic_cast<w::TextInput*>(&widget) != nullptr;
}

// The routes a control's input takes once its pane handed it on: none means the window drops it.
int routes_of(w::Widget& root, w::Widget& control, const w::ControlInvocation& passed) {
  int routes = 0;
  bool own_resource = false;
  if (passed.action) {
    for (const auto& held : control.resources()) {
      own_resource = own_resource || (held && held->id == passed.action->resource);
    }
  }
  // A control button's synthesized action runs its own handler: one road.
  if (passed.action && !(passed.handler && own_resource)) {
    const auto resource = zorv_ui::launch::find_resource(root, passed.action->resource);
    if (resource && resource->find_action(passed.action->action) != nullptr) ++routes;
  }
  if (passed.handler) ++routes;
  return routes;
}

// Walks the window with a pane shown: every enabled control is used twice, once to see what it
// hands over itself and once to see what the window's root (the shell and the pane's shared road)
// hands on to the loop. Names each control without exactly one road.
std::vector<std::string> walk_window(Window& window) {
  std::vector<std::string> found;
  w::Widget& root = window.root();
  while (root.take_control_invocation()) {
  }
  std::vector<w::Widget*> controls;
  t::walk(root, [&](w::Widget& widget) {
    if (interactive(widget) && widget.is_enabled()) controls.push_back(&widget);
  });
  for (w::Widget* control : controls) {
    const std::string id = control->control_id().value_or("(no id)");
    if (!use(*control)) continue;
    const auto own = control->take_control_invocation();
    if (!own) {
      // A field bound to a cell or a secret buffer holds its text there until a button reads it.
      if (dynamic_cast<w::TextInput*>(control) == nullptr) found.push_back(id + ": hands nothing over");
      continue;
    }
    if (!use(*control)) continue;
    const auto passed = root.take_control_invocation();
    while (root.take_control_invocation()) {
    }
    // Nothing handed on: the pane took it, in its document or as its own input.
    if (!passed) continue;
    const int routes = routes_of(root, *control, *passed);
    if (routes == 0) found.push_back(id + ": no route (no catalogue action, no handler, no document key the pane takes)");
    if (routes > 1) found.push_back(id + ": two routes");
  }
  return found;
}

struct State {
  std::string_view name;
  Pane pane;
  // Controls clicked, in order, to reach the state.
  std::vector<std::string> clicks;
  // Requests another program sends first.
  std::function<void(Window&)> prepare;
};

class ControlRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      ::setenv(name, m_dir.c_str(), 1);
    }
  }
  void TearDown() override {
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
  }
  // Lets the pane's readings land: its workers answer and the window passes over their results.
  static void settle(Window& window) {
    for (int round = 0; round < 3; ++round) {
      (void)settings_app::workers::finish_workers(kSettle);
      window.pass();
      window.pass();
    }
  }
  settings_app::testing::TempHome m_home{"control-routes"};
  fs::path m_dir = m_home.dir();
};

void stage_display_trial(Window& window) {
  (void)window.invoke_from_outside("settings.display-output:HDMI-A-1", "scale", {{"choice", "150%"}});
  (void)window.outcome();
  (void)window.invoke_from_outside("settings.section:displays", "apply", nlohmann::json::object());
  (void)window.outcome();
}

TEST_F(ControlRoutes, EveryControlOfEveryPaneHasExactlyOneRoute) {
  std::vector<State> states;
  for (const Pane pane : settings_app::sidebar_order()) {
    states.push_back({settings_app::id(pane), pane, {}, {}});
  }
  states.push_back({"bluetooth details", Pane::Bluetooth, {"settings.bluetooth.details.dev_38_18_4C_12_AB_CD"}, {}});
  states.push_back({"users form", Pane::Users, {"settings.users.add"}, {}});
  states.push_back({"accounts form", Pane::ExternalAccounts, {"settings.accounts.add.webdav"}, {}});
  states.push_back({"network rows", Pane::Network,
                    {"settings.network.connect.FRITZ!Box 7590 QX", "settings.network.advanced",
                     "settings.network.enterprise.editor"},
                    {}});
  states.push_back({"displays trial", Pane::Displays, {}, stage_display_trial});

  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    Window window(Window::Options{.size = {1280, 1600}});
    window.app().select_pane(state.pane);
    settle(window);
    if (state.prepare) {
      state.prepare(window);
      settle(window);
    }
    for (const auto& control : state.clicks) {
      ASSERT_TRUE(window.click(control)) << control;
      settle(window);
    }
    for (const auto& problem : walk_window(window)) ADD_FAILURE() << problem;
  }
}

}  // namespace control_routes_test
