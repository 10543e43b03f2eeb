#pragma once
// The window as the action endpoint serves it, for tests of a pane inside the real root widget: an
// executor that resolves the root's catalogue and hands every operation to the root, and the UI
// passes in between. A request goes the whole road another program's request goes: catalogue,
// executor, the root's device-local runner, the pane and its backend.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "settings_app/settings_app.hpp"
#include "zorv_actions/executor.hpp"
#include "zorv_ui/action_endpoint/widget_root.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace settings_app::testing {

class RootWindow {
 public:
  RootWindow() : RootWindow(SettingsApp::create()) {}
  explicit RootWindow(SettingsAppServices services) : RootWindow(SettingsApp::create(std::nullopt, std::move(services))) {}
  RootWindow(const RootWindow&) = delete;
  RootWindow& operator=(const RootWindow&) = delete;

  SettingsApp& app() { return *m_app; }
  zorv_ui::widget::Widget& root() { return m_harness->root(); }

  // How long `until` and `outcome` wait: a healthy backend answers well within the default; a
  // test against real peers may allow more.
  void set_patience(std::chrono::milliseconds patience) { m_patience = patience; }

  void pass() {
    m_harness->sync();
    m_harness->layout();
  }

  // Passes until `done` holds; the pane's workers run meanwhile.
  bool until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + m_patience;
    while (std::chrono::steady_clock::now() < end) {
      pass();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  bool shows(std::string_view text) { return zorv_ui::testing::contains_text(root(), text); }

  // Invokes an action of the catalogue as `caller`; the root's answer to the request.
  std::optional<zorv_ui::widget::RouteAnswer> invoke(const zorv_actions::context::Caller& caller, std::string resource,
                                                     std::string action,
                                                     nlohmann::json args = nlohmann::json::object()) {
    m_answer.reset();
    zorv_actions::context::ActionContext ctx{caller, {}, {}};
    auto invoked = m_executor.invoke(ctx, {std::move(resource), std::move(action)},
                                     zorv_actions::ActionArgs(std::move(args)), nullptr);
    if (!invoked && !m_answer) ADD_FAILURE() << invoked.error().to_string();
    return m_answer;
  }
  // As another program of the same user invokes it.
  std::optional<zorv_ui::widget::RouteAnswer> invoke_from_outside(std::string resource, std::string action,
                                                                  nlohmann::json args = nlohmann::json::object()) {
    return invoke(zorv_actions::context::Caller::external(::geteuid()), std::move(resource), std::move(action),
                  std::move(args));
  }
  // As the window's own controls invoke it.
  std::optional<zorv_ui::widget::RouteAnswer> invoke_in_process(std::string resource, std::string action,
                                                                nlohmann::json args = nlohmann::json::object()) {
    return invoke(zorv_actions::context::Caller::in_process(std::string(kAppId)), std::move(resource),
                  std::move(action), std::move(args));
  }

  // Hands an operation to the root under the next request id, as the endpoint does.
  zorv_ui::widget::RouteAnswer start(const zorv_actions::executor::Operation& op) {
    ++m_next[0];
    m_request = m_next;
    return m_app->start_resource_operation_with_document(zorv_ui::action_endpoint::operation_request(m_next, op));
  }

  // The outcome the runtime would collect for the last request, once the passes bring it.
  std::optional<zorv_ui::widget::OperationOutcome> outcome() {
    std::optional<zorv_ui::widget::OperationOutcome> out;
    until([&] { return (out = m_app->operation_failure(m_request, false)).has_value(); });
    return out;
  }

  // What the event loop does with what the controls hand over: a button's own handler runs, a
  // control bound to an action invokes it in process; the window drops anything else.
  void deliver() {
    while (auto inv = root().take_control_invocation()) {
      if (inv->action) {
        (void)invoke_in_process(inv->action->resource, inv->action->action);
      } else if (inv->handler) {
        (*inv->handler)();
      }
    }
  }
  // A person's input followed by the window's next pass.
  void then_pass() {
    deliver();
    pass();
  }

 private:
  explicit RootWindow(std::unique_ptr<SettingsApp> owned) : m_app(owned.get()) {
    m_harness = std::make_unique<zorv_ui::testing::Harness>(std::move(owned));
    m_executor.set_resolver([this](std::string_view id) { return m_app->resolve_catalogue_resource(nullptr, id); });
    m_executor.set_operation_sink([this](const zorv_actions::executor::Operation& op)
                                      -> std::expected<void, zorv_actions::ActionError> {
      m_answer = start(op);
      if (const auto* failed = std::get_if<zorv_ui::widget::Failed>(&*m_answer)) {
        return std::unexpected(zorv_actions::ActionError::failed(failed->message));
      }
      return {};
    });
    pass();
  }

  SettingsApp* m_app = nullptr;
  std::unique_ptr<zorv_ui::testing::Harness> m_harness;
  zorv_actions::executor::Executor m_executor;
  zorv_ui::widget::RequestId m_next{};
  zorv_ui::widget::RequestId m_request{};
  std::optional<zorv_ui::widget::RouteAnswer> m_answer;
  std::chrono::milliseconds m_patience = std::chrono::seconds(10);
};

}  // namespace settings_app::testing
