#pragma once
// The in-process executor: finds the invoked action, checks that the caller may run it, encodes
// the invocation and hands the request on, to a registered typed-action handler or to the
// application's operation sink.
//
// Callers from outside the process are accepted only when they run as the same user as this
// process; the synthesized control-invoke action is accepted only from the application's own
// action host, since pressing a button on someone else's behalf is never an outside service.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "collab_doc/document.hpp"
#include "zorv_actions/action.hpp"
#include "zorv_actions/context.hpp"
#include "zorv_actions/door.hpp"
#include "zorv_actions/registry.hpp"
#include "zorv_actions/resource.hpp"

namespace zorv_actions::executor {

inline constexpr std::string_view kControlInvokeType = "zorv.ui.control.invoke";

// Mode byte of an operation handed to the sink: the action spec's effect class (1 an effect
// operation, 2 an interface request, 0 a preference write without a typed handler).
struct Operation {
  door::ActionAddress address;
  EncodedAction request;
  std::uint8_t mode = resource::kEffectOperation;
  context::ActionContext context;
};

using OperationSink = std::function<std::expected<void, ActionError>(const Operation&)>;
using ResourceResolver = std::function<std::optional<resource::Resource>(std::string_view id)>;

struct Outcome {
  EncodedAction request;
  bool typed = false;  // resolved by a typed-action handler rather than handed to the sink
  std::string message;  // a typed action's own answer, when it gives one
  PendingOutcome pending;  // a typed action that still runs: its outcome comes from here
};

class Executor {
 public:
  explicit Executor(uid_t own_uid = ::geteuid());

  ActionRegistry& registry() { return m_registry; }
  [[nodiscard]] const ActionRegistry& registry() const { return m_registry; }

  void set_resolver(ResourceResolver resolver) { m_resolver = std::move(resolver); }
  void set_operation_sink(OperationSink sink) { m_sink = std::move(sink); }

  // Resources the process publishes itself (the synthesized control resources); one per id, the
  // last published wins. They are found before the resolver is asked.
  void publish(resource::Resource resource);
  void withdraw(std::string_view id);
  [[nodiscard]] std::optional<resource::Resource> find(std::string_view id) const;

  // Whether the caller may run a request of this type through this spec.
  [[nodiscard]] std::expected<void, ActionError> authorize(const context::ActionContext& ctx,
                                                           const resource::ActionSpec* spec,
                                                           std::string_view request_type) const;

  // Invokes the action at `address` with `args`. A typed request is resolved against `document`
  // (an error when none is given); every other request goes to the operation sink.
  std::expected<Outcome, ActionError> invoke(const context::ActionContext& ctx, const door::ActionAddress& address,
                                             const ActionArgs& args, collab_doc::Document* document);

  // Decodes a typed request with the registry and resolves it against the document.
  std::expected<void, ActionError> dispatch_typed(const context::ActionContext& ctx, collab_doc::Document& document,
                                                  const EncodedAction& request);
  // The same, giving the action's own answer (empty when it gives none).
  std::expected<Outcome, ActionError> resolve_typed(const context::ActionContext& ctx,
                                                        collab_doc::Document& document, const EncodedAction& request);

 private:
  uid_t m_own_uid;
  ActionRegistry m_registry;
  ResourceResolver m_resolver;
  OperationSink m_sink;
  std::map<std::string, resource::Resource, std::less<>> m_published;
};

// A typed request on behalf of `caller`, with a context that names no document state.
std::expected<void, ActionError> dispatch_by(Executor& executor, const context::Caller& caller,
                                             collab_doc::Document& document, const EncodedAction& request);
// The same with a full context (the document's actor and heads).
std::expected<void, ActionError> dispatch_by_with_context(Executor& executor, const context::ActionContext& ctx,
                                                          collab_doc::Document& document,
                                                          const EncodedAction& request);

}  // namespace zorv_actions::executor
