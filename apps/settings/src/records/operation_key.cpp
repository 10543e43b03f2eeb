/*
 * Turns a request that arrives as a type id and raw JSON into the key that names it in the status
 * cell. operation_key looks up the kind, canonical_payload sends the payload to the matching
 * operation type, and rewrite parses it and serializes it again. That round trip removes
 * differences in spelling, so equal requests get equal keys.
 */
#include "records/operation_key.hpp"

#include "records/account_operation.hpp"
#include "records/agent_model_operation.hpp"
#include "records/agent_provider_operation.hpp"
#include "records/audio_operation.hpp"
#include "records/bluetooth_operation.hpp"
#include "records/device_mesh_operation.hpp"
#include "records/display_operation.hpp"
#include "records/input_operation.hpp"
#include "records/keyboard_source_operation.hpp"
#include "records/network_operation.hpp"
#include "records/operation_codec.hpp"
#include "records/power_operation.hpp"
#include "records/printer_operation.hpp"
#include "records/storage_operation.hpp"
#include "records/time_date_operation.hpp"
#include "records/update_operation.hpp"
#include "records/user_operation.hpp"

namespace records {

namespace {

// Needs from_json_slice and serialize on the operation type. For a network request, "Refresh" as a
// plain string and {"Refresh":null} parse to the same value and so come out as the same text.
template <class Operation>
std::expected<std::string, base::json::Error> rewrite(std::string_view payload) {
  auto operation = Operation::from_json_slice(payload);
  if (!operation) return std::unexpected(std::move(operation.error()));
  return operation->serialize();
}

}  // namespace

std::expected<std::string, base::json::Error> canonical_payload(OperationKind kind, std::string_view payload) {
  switch (kind) {
    // The payload here is a bare JSON string instead of an operation record, so it is read
    // directly with the same size cap. Only its being a string is checked; whether such a pane
    // exists is not.
    case OperationKind::open_pane: {
      auto pane = read_payload<std::string>(payload);
      if (!pane) return std::unexpected(std::move(pane.error()));
      return base::json::to_text(*pane);
    }
    case OperationKind::account: return rewrite<AccountOperation>(payload);
    case OperationKind::update: return rewrite<UpdateOperation>(payload);
    case OperationKind::keyboard_source: return rewrite<KeyboardSourceOperation>(payload);
    case OperationKind::input: return rewrite<InputOperation>(payload);
    case OperationKind::time_date: return rewrite<TimeDateOperation>(payload);
    case OperationKind::power: return rewrite<PowerOperation>(payload);
    case OperationKind::network: return rewrite<NetworkOperation>(payload);
    case OperationKind::bluetooth: return rewrite<BluetoothOperation>(payload);
    case OperationKind::storage: return rewrite<StorageOperation>(payload);
    case OperationKind::audio: return rewrite<AudioOperation>(payload);
    case OperationKind::display: return rewrite<DisplayOperation>(payload);
    case OperationKind::printer: return rewrite<PrinterOperation>(payload);
    case OperationKind::user: return rewrite<UserOperation>(payload);
    case OperationKind::agent_model: return rewrite<AgentModelOperation>(payload);
    case OperationKind::device_mesh: return rewrite<DeviceMeshOperation>(payload);
    case OperationKind::agent_provider: return rewrite<AgentProviderOperation>(payload);
  }
  // Reached only by a value outside the enumerators, since each one has a case that returns.
  // Leaving out a default label lets compilers warn when a new kind has no case.
  return std::unexpected(base::json::Error{.kind = base::json::ErrorKind::unknown_variant,
                                           .message = "unknown operation type"});
}

std::expected<std::string, base::json::Error> operation_key(std::string_view type_id, std::string_view payload) {
  const auto kind = operation_kind(type_id);
  // An unknown type id is refused before the payload is looked at, so a malformed payload does not
  // change the error.
  if (!kind) {
    return std::unexpected(base::json::Error{.kind = base::json::ErrorKind::unknown_variant,
                                             .message = "unknown operation type"});
  }
  auto text = canonical_payload(*kind, payload);
  if (!text) return std::unexpected(std::move(text.error()));
  // Must build the same layout as the operation_key template, or typed and raw requests would stop
  // matching. operation_from_key also depends on it: "settings.network-operation" has 26
  // characters, so the colon is at index 26 and the JSON starts at 27.
  std::string key(type_id);
  key += ':';
  key += *text;
  return key;
}

}  // namespace records
