#pragma once
// Operation keys: the name of one pending request in the status cell. A key is the operation type
// id, a colon and the payload as the compact writer writes it, so one operation has one key
// whichever accepted JSON form it arrived in (white space, array form, skipped keys, a unit
// variant as a string or as an object holding null).
#include "base/json/error.hpp"
#include "records/operation_kinds.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace records {

// The key of a typed operation (any payload type with `kTypeId` and `serialize`).
template <class Operation>
std::string operation_key(const Operation& operation) {
  std::string key(Operation::kTypeId);
  key += ':';
  key += operation.serialize();
  return key;
}

// The payload read for its kind and written again: its canonical text.
std::expected<std::string, base::json::Error> canonical_payload(OperationKind kind, std::string_view payload);

// The key of a request that arrived as a type id and payload bytes. Fails with the reader's
// error when the payload does not read, and with an error whose kind is `unknown_variant` and
// whose message is "unknown operation type" for a type id outside the operation kinds.
std::expected<std::string, base::json::Error> operation_key(std::string_view type_id, std::string_view payload);

// The operation named by a key of `Operation`'s type: the key's JSON part read as text. None for
// a key of another type or a JSON part that does not read.
template <class Operation>
  requires requires(std::string_view text) { Operation::from_json_str(text); }
std::optional<Operation> operation_from_key(std::string_view key) {
  const std::string_view type_id = Operation::kTypeId;
  if (key.size() <= type_id.size() || !key.starts_with(type_id) || key[type_id.size()] != ':') return std::nullopt;
  auto operation = Operation::from_json_str(key.substr(type_id.size() + 1));
  if (!operation) return std::nullopt;
  return std::move(*operation);
}

}  // namespace records
