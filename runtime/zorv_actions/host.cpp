/*
 * Fronts the executor for the application itself: each call gets an in-process context built from
 * the application id, and failures are logged on their way back to the caller.
 */
#include "zorv_actions/host.hpp"

#include "base/log.hpp"

namespace zorv_actions::host {
namespace {

template <class T>
std::expected<T, ActionError> logged(std::expected<T, ActionError> result) {
  // The result passes through unchanged; the error is only read for the log.
  if (!result) {
    const auto text = result.error().to_string();
    base::log::warn("action dispatch failed", {.op = "action_dispatch", .error = text});
  }
  return result;
}

}  // namespace

ActionHost::ActionHost(std::shared_ptr<executor::Executor> executor, std::string app_id)
    : m_executor(std::move(executor)), m_app_id(std::move(app_id)) {}

context::ActionContext ActionHost::context() const {
  return context::ActionContext{.caller = context::Caller::in_process(m_app_id)};
}

std::expected<executor::Outcome, ActionError> ActionHost::invoke(const door::ActionAddress& address,
                                                                 const ActionArgs& args,
                                                                 collab_doc::Document* document) {
  return logged(m_executor->invoke(context(), address, args, document));
}

std::expected<void, ActionError> ActionHost::dispatch_with_context(collab_doc::Document& document,
                                                                   const TypedActionRequest& request) {
  // A request that names no target is taken as meant for this application.
  if (request.target_app_id && *request.target_app_id != m_app_id) {
    // The type is spelled out because it cannot be deduced from a bare std::unexpected.
    return logged<void>(std::unexpected(ActionError::refused("the request is addressed to another application")));
  }
  if (!request.payload) return logged<void>(std::unexpected(ActionError::serialize("the request has no payload")));
  const EncodedAction encoded{request.type_id, request.payload->dump()};
  // Actor and heads are read before the dispatch, so the context describes the document as it was
  // before the action changed it.
  const auto actor = document.actor_id();
  const auto heads = document.heads();
  const auto ctx = context().enriched_by(actor, heads);
  // Takes the typed path directly: no spec is looked up and no parameters are checked, so judging
  // the payload is left to the decoder and the action.
  return logged(executor::dispatch_by_with_context(*m_executor, ctx, document, encoded));
}

}  // namespace zorv_actions::host
