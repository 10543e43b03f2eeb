#pragma once
// The runtime's application object: the one action executor (whose registry the program
// registers its handlers in), the application's action host, the document typed actions resolve
// against, the local action endpoint, two switches the program sets after registering, and where
// control invocations go.
#include <functional>
#include <memory>
#include <string>

#include "collab_doc/document.hpp"
#include "zorv_actions/endpoint/endpoint.hpp"
#include "zorv_actions/executor.hpp"
#include "zorv_actions/host.hpp"
#include "zorv_actions/registry.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace zorv_ui::app {

class App {
 public:
  explicit App(std::string app_id = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  zorv_actions::ActionRegistry& action_registry_mut() { return m_executor->registry(); }
  [[nodiscard]] const zorv_actions::ActionRegistry& action_registry() const { return m_executor->registry(); }

  [[nodiscard]] const std::string& app_id() const { return m_host.app_id(); }
  [[nodiscard]] zorv_actions::executor::Executor& executor() { return *m_executor; }
  // Invokes as the application itself: what the application's controls use.
  [[nodiscard]] zorv_actions::host::ActionHost& action_host() { return m_host; }
  [[nodiscard]] collab_doc::Document& action_document() { return m_document; }
  // Serves other programs once it listens; also collects the outcome of every request the
  // application started, whoever asked for it.
  [[nodiscard]] zorv_actions::endpoint::ActionEndpoint& endpoint() { return m_endpoint; }

  // Set by the program once its handlers are registered.
  bool actions_registered = false;
  bool publish_actions = false;

  // Receives every control invocation taken from the tree after input. Left empty, the loop
  // invokes a control's bound action through the action host (a control button's action runs
  // its handler) and hands a handler without an action to the tree as a control-invoke request;
  // a control-document layer may install its own.
  std::function<void(widget::Widget& root, widget::ControlInvocation invocation)> invocation_sink;

  // Told of each request a control of the window started: the root's answer at once, the outcome
  // once collected. Left empty, only a failure is logged; a window whose owner follows what its
  // controls asked for (a test's) listens here.
  std::function<void(const widget::RequestId& id, const widget::RouteAnswer& answer)> on_control_request;
  std::function<void(const widget::RequestId& id, const zorv_actions::endpoint::FinalOutcome& outcome)>
      on_control_outcome;

 private:
  std::shared_ptr<zorv_actions::executor::Executor> m_executor;
  zorv_actions::host::ActionHost m_host;
  collab_doc::Document m_document;
  zorv_actions::endpoint::ActionEndpoint m_endpoint;
};

}  // namespace zorv_ui::app
