/*
 * Maps action type ids to payload decoders and turns a payload into a typed action or an error.
 */
#include "zorv_actions/registry.hpp"

namespace zorv_actions {

void ActionRegistry::insert(std::string type_id, PayloadDecoder decoder) {
  m_decoders.insert_or_assign(std::move(type_id), std::move(decoder));
}

bool ActionRegistry::contains(std::string_view type_id) const { return m_decoders.find(type_id) != m_decoders.end(); }

std::expected<std::unique_ptr<TypedAction>, ActionError> ActionRegistry::decode(std::string_view type_id,
                                                                               std::string_view payload) const {
  auto it = m_decoders.find(type_id);
  // An empty decoder is answered like an unknown type, since calling it would throw.
  if (it == m_decoders.end() || !it->second) return std::unexpected(ActionError::unknown_type(std::string(type_id)));
  auto action = it->second(payload);
  // Success thus guarantees a non-null action, which the executor dereferences unchecked.
  if (action && !*action) return std::unexpected(ActionError::decode(std::string(type_id), "decoder gave no action"));
  return action;
}

}  // namespace zorv_actions
