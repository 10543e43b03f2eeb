/*
 * Carries an invocation from an address to its effect. Invoking looks the resource up, finds the
 * action's spec, checks the arguments, encodes them and routes the result: a type known to the
 * registry is decoded and resolved against the document, anything else goes to the operation sink.
 * Authorization runs again each time more is known about the request. The dispatch functions enter
 * at the typed half with a request that is already encoded, so they touch neither the catalogue
 * nor the sink.
 */
#include "zorv_actions/executor.hpp"

namespace zorv_actions::executor {

Executor::Executor(uid_t own_uid) : m_own_uid(own_uid) {}

void Executor::publish(resource::Resource resource) {
  // Copied out first, because the resource is moved into the map in the same call that needs its
  // key. Only this id becomes a key; children are not indexed.
  auto id = resource.id;
  m_published.insert_or_assign(std::move(id), std::move(resource));
}

void Executor::withdraw(std::string_view id) {
  if (auto it = m_published.find(id); it != m_published.end()) m_published.erase(it);
}

std::optional<resource::Resource> Executor::find(std::string_view id) const {
  // Hands out a copy, so a later withdraw or publish does not disturb a caller still using the
  // result.
  if (auto it = m_published.find(id); it != m_published.end()) return it->second;
  if (m_resolver) return m_resolver(id);
  return std::nullopt;
}

std::expected<void, ActionError> Executor::authorize(const context::ActionContext& ctx,
                                                     const resource::ActionSpec* spec,
                                                     std::string_view request_type) const {
  // Either source is enough: the type of the encoded request, or the type the spec declares before
  // anything is encoded.
  const bool control = request_type == kControlInvokeType ||
                       (spec && spec->operation_type && *spec->operation_type == kControlInvokeType);
  if (control && !ctx.caller.is_in_process()) {
    return std::unexpected(ActionError::refused("control actions are accepted only from the application itself"));
  }
  // An in-process caller passes without a uid comparison, so it needs no uid.
  if (ctx.caller.is_in_process()) return {};
  // A caller whose uid is absent counts as another user and is refused.
  const bool same_user = ctx.caller.uid && *ctx.caller.uid == m_own_uid;
  if (!same_user) {
    // The flags only choose the wording here; the refusal happens either way.
    const bool marked = spec && (spec->is_destructive || spec->is_privileged);
    return std::unexpected(ActionError::refused(marked ? "a protected action is accepted only from the same user"
                                                       : "actions are accepted only from the same user"));
  }
  return {};
}

std::expected<Outcome, ActionError> Executor::invoke(const context::ActionContext& ctx,
                                                     const door::ActionAddress& address, const ActionArgs& args,
                                                     collab_doc::Document* document) {
  // Refuse a caller of another user before anything of the catalogue is built for it.
  if (auto ok = authorize(ctx, nullptr, {}); !ok) return std::unexpected(ok.error());
  auto resource = find(address.resource_id);
  if (!resource) return std::unexpected(ActionError::unknown_resource(address.resource_id));
  // Points into the local `resource`, which therefore has to stay alive and unchanged until the
  // end of the invocation.
  const resource::ActionSpec* spec = resource->find_action(address.action_id);
  if (!spec) return std::unexpected(ActionError::missing_action(address.resource_id, address.action_id));
  if (auto ok = authorize(ctx, spec, {}); !ok) return std::unexpected(ok.error());

  // Undeclared names go first, so a misspelt argument is reported as such: {"valu": 1} for a
  // required "value" names "valu" instead of calling "value" missing.
  if (auto ok = params::check_declared(address.action_id, spec->params, args.json()); !ok) {
    return std::unexpected(ActionError::invalid_argument(std::move(ok.error())));
  }
  if (auto ok = params::check_arguments(spec->params, args.json()); !ok) {
    return std::unexpected(ActionError::invalid_argument(std::move(ok.error())));
  }
  EncodedAction request = spec->encode(args);
  // The encoder chooses the final type, which may differ from the one the spec declares, so the
  // control rule is applied once more to what will really run.
  if (auto ok = authorize(ctx, spec, request.operation_type); !ok) return std::unexpected(ok.error());

  if (m_registry.contains(request.operation_type)) {
    if (!document) return std::unexpected(ActionError::failed("typed action needs a document"));
    auto r = resolve_typed(ctx, *document, request);
    if (!r) return std::unexpected(r.error());
    r->request = std::move(request);
    return std::move(*r);
  }
  if (!m_sink) return std::unexpected(ActionError::unknown_type(request.operation_type));
  // The operation holds its own copy of the request, which leaves the original free to be moved
  // into the outcome below.
  Operation op{address, request, spec->effect_class, ctx};
  if (auto r = m_sink(op); !r) return std::unexpected(r.error());
  return Outcome{std::move(request), false};
}

std::expected<void, ActionError> Executor::dispatch_typed(const context::ActionContext& ctx,
                                                          collab_doc::Document& document,
                                                          const EncodedAction& request) {
  auto resolved = resolve_typed(ctx, document, request);
  if (!resolved) return std::unexpected(resolved.error());
  return {};
}

std::expected<Outcome, ActionError> Executor::resolve_typed(const context::ActionContext& ctx,
                                                               collab_doc::Document& document,
                                                               const EncodedAction& request) {
  // Repeated here because dispatch_typed arrives without passing through invoke. With no spec at
  // hand, the request type alone decides whether this is a control action.
  if (auto ok = authorize(ctx, nullptr, request.operation_type); !ok) return std::unexpected(ok.error());
  auto action = m_registry.decode(request.operation_type, request.payload);
  if (!action) return std::unexpected(action.error());
  if (auto resolved = (*action)->resolve(document); !resolved) return std::unexpected(resolved.error());
  // The text and the pending work are asked for only after resolve succeeded. The action is
  // destroyed on return, so the pending function must not rely on it staying alive.
  return Outcome{request, true, (*action)->outcome_text(), (*action)->take_pending()};
}

std::expected<void, ActionError> dispatch_by(Executor& executor, const context::Caller& caller,
                                             collab_doc::Document& document, const EncodedAction& request) {
  return executor.dispatch_typed(context::ActionContext{.caller = caller}, document, request);
}

std::expected<void, ActionError> dispatch_by_with_context(Executor& executor, const context::ActionContext& ctx,
                                                          collab_doc::Document& document,
                                                          const EncodedAction& request) {
  return executor.dispatch_typed(ctx, document, request);
}

}  // namespace zorv_actions::executor
