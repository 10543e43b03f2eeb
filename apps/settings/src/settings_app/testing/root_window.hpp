#pragma once
// The window as the action endpoint serves it, for tests of a pane inside the real root widget: an
// executor that resolves the root's catalogue and hands every operation to the root, and the UI
// passes in between. A request goes the whole road another program's request goes: catalogue,
// executor, the root's device-local runner, the pane and its backend.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "actions/catalogue.hpp"
#include "settings_app/settings_app.hpp"
#include "zorv_actions/executor.hpp"
#include "zorv_ui/action_endpoint/widget_root.hpp"
#include "zorv_ui/launch/control_actions.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace settings_app::testing {

class RootWindow {
 public:
  // What a test sets up differently from the window the program opens.
  struct Options {
    SettingsAppServices services{};
    // A pane taller than the window leaves cards below the fold; a click there would miss.
    zorv_ui::Size size{1280, 800};
    // The preference panes publish and read their values in the application's action document:
    // the executor holds the application's "settings.action" handler, typed actions resolve on the
    // document, and every pass hands it to the tree.
    bool action_document = false;
  };

  RootWindow() : RootWindow(Options{}) {}
  explicit RootWindow(SettingsAppServices services) : RootWindow(Options{.services = std::move(services)}) {}
  explicit RootWindow(Options options) {
    auto owned = SettingsApp::create(std::nullopt, std::move(options.services));
    m_app = owned.get();
    m_harness = std::make_unique<zorv_ui::testing::Harness>(std::move(owned), options.size);
    if (options.action_document) {
      m_harness->use_action_document();
      actions::register_settings_action(m_executor.registry());
      m_document = &m_harness->document();
    }
    // Another program reaches the root's catalogue only; the window's own controls also reach the
    // resources they hold themselves, as the event loop looks them up.
    m_executor.set_resolver([this](std::string_view id) -> std::optional<zorv_actions::resource::Resource> {
      if (m_from_control) return zorv_ui::launch::find_resource(root(), id);
      return m_app->resolve_catalogue_resource(nullptr, id);
    });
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
  RootWindow(const RootWindow&) = delete;
  RootWindow& operator=(const RootWindow&) = delete;

  SettingsApp& app() { return *m_app; }
  zorv_ui::widget::Widget& root() { return m_harness->root(); }
  // The action document; only a window made with `action_document` hands it to the tree.
  collab_doc::Document& document() { return m_harness->document(); }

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

  zorv_ui::draw::Surface render(const zorv_ui::theme::Theme& theme) { return m_harness->render(theme); }

  // Runs an action of the catalogue as `caller` through the executor; its own result, a refusal
  // included. The root's answer, if the request reached it, is then `answer()`.
  std::expected<zorv_actions::executor::Outcome, zorv_actions::ActionError> execute(
      const zorv_actions::context::Caller& caller, std::string resource, std::string action,
      nlohmann::json args = nlohmann::json::object()) {
    m_answer.reset();
    zorv_actions::context::ActionContext ctx{caller, {}, {}};
    auto invoked = m_executor.invoke(ctx, {std::move(resource), std::move(action)},
                                     zorv_actions::ActionArgs(std::move(args)), m_document);
    m_refusal = invoked ? std::nullopt : std::optional<std::string>(invoked.error().message);
    return invoked;
  }
  // The root's answer to the last request, if it reached the root.
  const std::optional<zorv_ui::widget::RouteAnswer>& answer() const { return m_answer; }
  // Why the executor refused the last request, if it did.
  const std::optional<std::string>& refusal() const { return m_refusal; }

  // Invokes an action of the catalogue as `caller`; the root's answer to the request.
  std::optional<zorv_ui::widget::RouteAnswer> invoke(const zorv_actions::context::Caller& caller, std::string resource,
                                                     std::string action,
                                                     nlohmann::json args = nlohmann::json::object()) {
    return answered(execute(caller, std::move(resource), std::move(action), std::move(args)));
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
    return invoke(in_process(), std::move(resource), std::move(action), std::move(args));
  }

  // Hands an operation to the root under the next request id, as the endpoint does.
  zorv_ui::widget::RouteAnswer start(const zorv_actions::executor::Operation& op) {
    ++m_next[0];
    m_request = m_next;
    return m_app->start_resource_operation_with_document(zorv_ui::action_endpoint::operation_request(m_next, op));
  }

  // What the runtime collects for the last request now, without a pass; `cancel` as the runtime
  // asks when the caller withdraws it.
  std::optional<zorv_ui::widget::OperationOutcome> poll(bool cancel = false) {
    return m_app->operation_failure(m_request, cancel);
  }
  // The outcome the runtime would collect for the last request, once the passes bring it.
  std::optional<zorv_ui::widget::OperationOutcome> outcome() {
    std::optional<zorv_ui::widget::OperationOutcome> out;
    until([&] { return (out = poll()).has_value(); });
    return out;
  }

  // What the event loop does with what the controls hand over: a control bound to an action
  // invokes it in process, with the control's value as the argument the action reads; a button's
  // own handler runs; the window drops anything else. The root's answer to the last action.
  std::optional<zorv_ui::widget::RouteAnswer> deliver() {
    std::optional<zorv_ui::widget::RouteAnswer> last;
    while (auto inv = root().take_control_invocation()) {
      if (auto answer = deliver(*inv)) last = std::move(answer);
    }
    return last;
  }
  // One invocation a test took from a control, handed over the same way.
  std::optional<zorv_ui::widget::RouteAnswer> deliver(const zorv_ui::widget::ControlInvocation& inv) {
    if (inv.action) return answered(execute_control(inv));
    if (inv.handler) (*inv.handler)();
    return std::nullopt;
  }
  // A person's input followed by the window's next pass.
  void then_pass() {
    (void)deliver();
    pass();
  }

  // A person's click on a control: the pointer moves to the middle of the control as last laid
  // out, is pressed and released there, and what the controls hand over goes as the window hands
  // it, then the window's next pass. False when there is no such control or nothing took it.
  bool click(std::string_view control_id) {
    auto* target = zorv_ui::testing::find_by_control_id(root(), control_id);
    if (target == nullptr) return false;
    const zorv_ui::Rect r = target->get_rect();
    const double x = (r.x0 + r.x1) / 2;
    const double y = (r.y0 + r.y1) / 2;
    bool handled = false;
    for (const zorv_ui::widget::Event& event :
         {zorv_ui::widget::Event{zorv_ui::widget::PointerMove{x, y}},
          zorv_ui::widget::Event{zorv_ui::widget::PointerButton{0, true, x, y}},
          zorv_ui::widget::Event{zorv_ui::widget::PointerButton{0, false, x, y}}}) {
      zorv_ui::widget::EventContext ctx;
      root().handle_event(event, 1.0, ctx);
      handled = handled || ctx.handled;
    }
    // A control scrolled out of the window's area takes no pointer; it is activated as assistive
    // technology would, which hands over the same invocation.
    if (!handled && !zorv_ui::testing::press(*target)) return false;
    then_pass();
    return true;
  }
  // A person's drag on a control: the pointer moves to `from_fraction` of the control's width (at
  // its middle height, as last laid out), is pressed, makes `moves` even steps to `to_fraction`
  // and is released there. As in the window, where each pointer event comes on its own, what the
  // controls hand over goes after every event, the window passes, and the outcome of a request
  // that ended meanwhile is collected. False when there is no such control or nothing took the press.
  bool drag(std::string_view control_id, double from_fraction, double to_fraction, int moves) {
    auto* target = zorv_ui::testing::find_by_control_id(root(), control_id);
    if (target == nullptr) return false;
    const zorv_ui::Rect r = target->get_rect();
    const double y = (r.y0 + r.y1) / 2;
    const auto at = [&](double fraction) { return r.x0 + fraction * (r.x1 - r.x0); };
    const auto push = [&](const zorv_ui::widget::Event& event) {
      zorv_ui::widget::EventContext ctx;
      root().handle_event(event, 1.0, ctx);
      then_pass();
      (void)poll();
      return ctx.handled;
    };
    (void)push(zorv_ui::widget::PointerMove{at(from_fraction), y});
    if (!push(zorv_ui::widget::PointerButton{0, true, at(from_fraction), y})) return false;
    for (int i = 1; i <= moves; ++i) {
      const double fraction = from_fraction + (to_fraction - from_fraction) * i / std::max(moves, 1);
      (void)push(zorv_ui::widget::PointerMove{at(fraction), y});
    }
    (void)push(zorv_ui::widget::PointerButton{0, false, at(to_fraction), y});
    return true;
  }
  // Text a person types into a field, handed over as the window does, then the window's next pass.
  bool type(std::string_view control_id, std::string_view text) {
    auto* field = zorv_ui::testing::find_by_control_id(root(), control_id);
    if (field == nullptr || !zorv_ui::testing::type_into(*field, text)) return false;
    then_pass();
    return true;
  }
  // A person selects all the text of a field (Ctrl+A) and types `text` over it, then the
  // window's next pass.
  bool replace_text(std::string_view control_id, std::string_view text) {
    auto* field = zorv_ui::testing::find_by_control_id(root(), control_id);
    if (field == nullptr) return false;
    field->set_focus(true);
    zorv_ui::widget::EventContext select;
    field->handle_event(zorv_ui::widget::Key{.key = zorv_ui::widget::NamedKey::none, .text = "a", .ctrl = true}, 1.0,
                        select);
    if (!select.handled || !zorv_ui::testing::type_into(*field, text)) return false;
    then_pass();
    return true;
  }
  // A person's press on a control bound to an action: the action runs in process as the window's
  // own, then the window passes. False when there is no such control, it takes no press, it is
  // bound to no action, or the executor refused the request.
  bool press(std::string_view control_id) {
    auto* found = zorv_ui::testing::find_by_control_id(root(), control_id);
    if (found == nullptr || !zorv_ui::testing::press(*found)) return false;
    auto invocation = found->take_control_invocation();
    if (!invocation || !invocation->action) return false;
    const bool taken = execute_control(*invocation).has_value();
    pass();
    return taken;
  }

 private:
  static zorv_actions::context::Caller in_process() {
    return zorv_actions::context::Caller::in_process(std::string(kAppId));
  }

  // A refusal that never reached the root is a fault of the test's request, not an answer.
  std::optional<zorv_ui::widget::RouteAnswer> answered(
      const std::expected<zorv_actions::executor::Outcome, zorv_actions::ActionError>& invoked) {
    if (!invoked && !m_answer) ADD_FAILURE() << invoked.error().to_string();
    return m_answer;
  }

  std::expected<zorv_actions::executor::Outcome, zorv_actions::ActionError> execute_control(
      const zorv_ui::widget::ControlInvocation& inv) {
    m_from_control = true;
    nlohmann::json args = nlohmann::json::object();
    if (auto resource = zorv_ui::launch::find_resource(root(), inv.action->resource)) {
      if (const auto* spec = resource->find_action(inv.action->action)) {
        args = zorv_ui::launch::control_arguments(*spec, inv.value);
      }
    }
    auto invoked = execute(in_process(), inv.action->resource, inv.action->action, std::move(args));
    m_from_control = false;
    return invoked;
  }

  SettingsApp* m_app = nullptr;
  std::unique_ptr<zorv_ui::testing::Harness> m_harness;
  zorv_actions::executor::Executor m_executor;
  collab_doc::Document* m_document = nullptr;
  bool m_from_control = false;
  zorv_ui::widget::RequestId m_next{};
  zorv_ui::widget::RequestId m_request{};
  std::optional<zorv_ui::widget::RouteAnswer> m_answer;
  std::optional<std::string> m_refusal;
  std::chrono::milliseconds m_patience = std::chrono::seconds(10);
};

}  // namespace settings_app::testing
