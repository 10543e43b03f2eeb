/*
 * Turns a control's press or changed value into an action invocation or an operation request for
 * the widget tree. For a bound action, the executor gets two hooks for the length of one call: a
 * resolver that finds resources in the tree and a sink that hands operations to the root. The
 * resource is looked up before the host is invoked, because the arguments depend on the action's
 * parameters. A started operation ends later, through the endpoint, after the hooks are gone.
 */
#include "zorv_ui/launch/control_actions.hpp"

#include <fmt/format.h>

#include <type_traits>

#include "base/log.hpp"
#include "zorv_actions/door.hpp"
#include "zorv_ui/action_endpoint/widget_root.hpp"
#include "zorv_ui/widget/base.hpp"
#include "zorv_ui/widget/button.hpp"

namespace zorv_ui::launch {

namespace {

using zorv_actions::ActionError;
using zorv_actions::params::ParamKind;
using zorv_actions::resource::ActionSpec;
using zorv_actions::resource::Resource;

// Compares the alternative held and converts nothing: the text "5" does not fit a Number
// parameter, and an empty value (std::monostate) fits no kind.
bool fits(ParamKind kind, const widget::ControlValue& value) {
  switch (kind) {
    case ParamKind::Boolean:
      return std::holds_alternative<bool>(value);
    case ParamKind::Number:
      return std::holds_alternative<double>(value);
    case ParamKind::Choice:
    case ParamKind::FreeText:
      return std::holds_alternative<std::string>(value);
  }
  return false;
}

nlohmann::json value_json(const widget::ControlValue& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
          // Chosen at compile time for the empty value; control_arguments returns before it would
          // pass one here.
          return nullptr;
        } else {
          return v;
        }
      },
      value);
}

// Starts at the children, so resources held by `w` itself are not looked at. A child's own
// resources come before those of its descendants, and the match is returned as a copy that does
// not point into the tree.
std::optional<Resource> find_held_resource(widget::Widget& w, std::string_view id) {
  for (widget::Widget& child : w.children_mut()) {
    for (const auto& held : child.resources()) {
      if (!held) continue;
      if (const Resource* found = zorv_actions::resource::find_resource(*held, id)) return *found;
    }
    if (auto found = find_held_resource(child, id)) return found;
  }
  return std::nullopt;
}

// Undoes the executor hooks when an invocation is over, whatever way it ends.
struct ExecutorHooks {
  zorv_actions::executor::Executor& exec;
  ~ExecutorHooks() {
    // The hooks refer to locals of invoke_bound, so they must not stay installed after it returns.
    exec.set_operation_sink({});
    exec.set_resolver({});
  }
};

void invoke_bound(app::App& app, widget::Widget& root, const widget::ControlInvocation& inv) {
  const zorv_actions::door::ActionAddress address{inv.action->resource, inv.action->action};
  zorv_actions::executor::Executor& exec = app.executor();
  ExecutorHooks hooks{exec};
  // The resource looked up for the arguments is the one the executor then runs.
  std::optional<Resource> looked_up;
  exec.set_resolver([&root, &looked_up](std::string_view id) -> std::optional<Resource> {
    // Holds one entry: another id replaces it, and a miss leaves it empty, so the next ask
    // searches the tree again.
    if (looked_up && looked_up->id == id) return looked_up;
    looked_up = find_resource(root, id);
    return looked_up;
  });
  exec.set_operation_sink([&](const zorv_actions::executor::Operation& op) -> std::expected<void, ActionError> {
    const auto id = app.endpoint().new_request_id();
    const auto answer = root.start_resource_operation_with_document(action_endpoint::operation_request(id, op));
    // Called before the answer is judged, so it sees failed and unhandled requests too.
    if (app.on_control_request) app.on_control_request(id, answer);
    if (const auto* failed = std::get_if<widget::Failed>(&answer)) {
      return std::unexpected(ActionError::failed(failed->message));
    }
    if (std::holds_alternative<widget::NotHandled>(answer)) {
      return std::unexpected(ActionError::failed("nothing in the application takes this request"));
    }
    // The outcome may come after this function has returned, so the address text and control id
    // are copied; `app` and `root` are held by reference and must still exist then.
    if (std::holds_alternative<widget::Started>(answer)) {
      // The pane shows the outcome itself; collecting it is what lets the root finish the request.
      app.endpoint().await_outcome(id, [&app, &root, id, encoded = address.encode(), control = inv.control_id](
                                           const zorv_actions::endpoint::FinalOutcome& o) {
        if (app.on_control_outcome) app.on_control_outcome(id, o);
        if (o.kind == zorv_actions::endpoint::FinalOutcome::Kind::succeeded) return;
        base::log::warn("control action did not succeed",
                        {.op = "control_action_outcome", .error = fmt::format("{}: {}", encoded, o.message)});
        root.control_not_done(control, o.message);
      });
    }
    // Success here means the request was taken, not that a started operation has finished.
    return {};
  });
  const auto resource = exec.find(address.resource_id);
  if (!resource) {
    base::log::warn("action dispatch failed",
                    {.op = "action_dispatch", .error = ActionError::unknown_resource(address.resource_id).to_string()});
    return;
  }
  const ActionSpec* spec = resource->find_action(address.action_id);
  if (!spec) {
    base::log::warn("action dispatch failed",
                    {.op = "action_dispatch",
                     .error = ActionError::missing_action(address.resource_id, address.action_id).to_string()});
    return;
  }
  // The host logs a failure; the person who worked the control reads it from the root.
  const auto invoked = app.action_host().invoke(address, zorv_actions::ActionArgs(control_arguments(*spec, inv.value)),
                                                &app.action_document());
  if (!invoked) root.control_not_done(inv.control_id, invoked.error().message);
}

}  // namespace

nlohmann::json control_arguments(const ActionSpec& spec, const widget::ControlValue& value) {
  nlohmann::json args = nlohmann::json::object();
  if (spec.params.empty() || std::holds_alternative<std::monostate>(value)) return args;
  // The first parameter is also the fallback when no kind fits, and a single parameter gets the
  // value unchecked. With a FreeText "name" and a Number "size", 5.0 gives {"size": 5.0}.
  const zorv_actions::params::ActionParam* target = &spec.params.front();
  if (spec.params.size() > 1) {
    for (const auto& p : spec.params) {
      if (fits(p.kind, value)) {
        target = &p;
        break;
      }
    }
  }
  args[target->name] = value_json(value);
  return args;
}

std::optional<Resource> find_resource(widget::Widget& root, std::string_view id) {
  if (auto resolved = root.resolve_resource(id)) return resolved->resource;
  return find_held_resource(root, id);
}

void deliver_control_invocation(app::App& app, widget::Widget& root, widget::ControlInvocation inv) {
  if (inv.action) {
    invoke_bound(app, root, inv);
    return;
  }
  if (inv.handler) {
    widget::OperationRequest request;
    request.body.mode = widget::kModeEffect;
    request.body.kind = std::string(widget::button::kControlInvokeKind);
    // The payload is JSON text, so the id save travels as "save" with its quotes.
    request.body.payload = widget::json_quote(inv.control_id);
    request.body.context.origin = "local";
    (void)root.route_operation(request);
  }
}

}  // namespace zorv_ui::launch
