#pragma once
// Handlers of typed actions, by action type id. A handler decodes a payload into a typed action,
// which the executor then resolves against the document of the invocation.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "collab_doc/document.hpp"
#include "zorv_actions/action.hpp"

namespace zorv_actions {

// The outcome of an action that finishes on a worker, asked for on the UI thread with the
// document the action resolved against: none while the work runs, then the outcome text or the
// failure.
using PendingOutcome = std::function<std::optional<std::expected<std::string, ActionError>>(collab_doc::Document&)>;

class TypedAction {
 public:
  virtual ~TypedAction() = default;
  // The structure of the action, for logs.
  [[nodiscard]] virtual std::string debug_text() const = 0;
  // Checks the action and applies it to the document.
  virtual std::expected<void, ActionError> resolve(collab_doc::Document& document) = 0;
  // What the caller hears after the action resolved: what it applied, or that it was in effect
  // already. Empty says nothing more than "handled".
  [[nodiscard]] virtual std::string outcome_text() const { return {}; }
  // Whether the action needs the person's confirmation before it is resolved.
  [[nodiscard]] virtual bool requires_confirmation() const { return false; }
  // Work the action left running when `resolve` returned (a save that may wait for another
  // program's lock): its caller hears "running", then what this gives. Empty when `resolve` did
  // all of it.
  [[nodiscard]] virtual PendingOutcome take_pending() { return {}; }
};

using PayloadDecoder = std::function<std::expected<std::unique_ptr<TypedAction>, ActionError>(std::string_view payload)>;

class ActionRegistry {
 public:
  // Registers the decoder for a type; a decoder registered before under the same type is dropped.
  void insert(std::string type_id, PayloadDecoder decoder);
  [[nodiscard]] bool contains(std::string_view type_id) const;
  [[nodiscard]] std::size_t size() const { return m_decoders.size(); }
  // UnknownType when nothing is registered under the type; else what the decoder answers.
  [[nodiscard]] std::expected<std::unique_ptr<TypedAction>, ActionError> decode(std::string_view type_id,
                                                                                std::string_view payload) const;

 private:
  std::map<std::string, PayloadDecoder, std::less<>> m_decoders;
};

}  // namespace zorv_actions
