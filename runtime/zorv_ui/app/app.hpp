#pragma once
// The runtime's application object: the action registry the program registers its handlers in,
// two switches the program sets after registering, and where control invocations go.
#include <functional>

#include "zorv_actions/registry.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace zorv_ui::app {

class App {
 public:
  zorv_actions::ActionRegistry& action_registry_mut() { return m_registry; }
  [[nodiscard]] const zorv_actions::ActionRegistry& action_registry() const { return m_registry; }

  // Set by the program once its handlers are registered.
  bool actions_registered = false;
  bool publish_actions = false;

  // Receives every control invocation taken from the tree after input. Left empty, a control
  // button's handler is run through the tree's routing as a "zorv.ui.control.invoke" operation
  // and other invocations are dropped; the control-document layer installs its own.
  std::function<void(widget::Widget& root, widget::ControlInvocation invocation)> invocation_sink;

 private:
  zorv_actions::ActionRegistry m_registry;
};

}  // namespace zorv_ui::app
