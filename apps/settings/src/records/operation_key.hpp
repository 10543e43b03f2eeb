#pragma once
// Operation keys: the name of one pending request in the status cell. A key is the operation type
// id, a colon and the payload as the compact writer writes it, so one operation has one key
// whichever accepted JSON form it arrived in (white space, array form, skipped keys, a unit
// variant as a string or as an object holding null).
#include "base/json/error.hpp"
#include "records/operation_kinds.hpp"

#include <expected>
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

}  // namespace records
