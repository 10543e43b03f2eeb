/*
 * Derives the status key of a device-local request from its type id and payload bytes. The lookup
 * walks a constant table to find the reader for that type id, which parses the payload into its
 * record and hands it to operation_key_of to be written again. Parse errors and unknown type ids
 * both come back as error text, with no partial key.
 */
#include "actions/operation_keys.hpp"

namespace actions {
namespace {

// Instantiated once per record type so that the table can hold plain function pointers of one
// signature. The reader's error is turned into text because its type may differ between records.
template <class Operation>
std::expected<std::string, std::string> key_from_payload(std::string_view type_id, std::string_view payload) {
  auto operation = Operation::from_json_slice(payload);
  if (!operation) return std::unexpected(operation.error().to_string());
  return operation_key_of(type_id, *operation);
}

using KeyFn = std::expected<std::string, std::string> (*)(std::string_view, std::string_view);

// Both members of an entry must name the same record; a mismatched pair would parse the payload as
// the wrong kind.
struct KeyKind {
  std::string_view type_id;
  KeyFn key;
};

// Tested in this order.
constexpr KeyKind kKinds[] = {
    {records::UpdateOperation::kTypeId, &key_from_payload<records::UpdateOperation>},
    {records::KeyboardSourceOperation::kTypeId, &key_from_payload<records::KeyboardSourceOperation>},
    {records::InputOperation::kTypeId, &key_from_payload<records::InputOperation>},
    {records::TimeDateOperation::kTypeId, &key_from_payload<records::TimeDateOperation>},
    {records::PowerOperation::kTypeId, &key_from_payload<records::PowerOperation>},
    {records::NetworkOperation::kTypeId, &key_from_payload<records::NetworkOperation>},
    {records::BluetoothOperation::kTypeId, &key_from_payload<records::BluetoothOperation>},
    {records::StorageOperation::kTypeId, &key_from_payload<records::StorageOperation>},
    {records::AudioOperation::kTypeId, &key_from_payload<records::AudioOperation>},
    {records::DisplayOperation::kTypeId, &key_from_payload<records::DisplayOperation>},
    {records::PrinterOperation::kTypeId, &key_from_payload<records::PrinterOperation>},
    {records::UserOperation::kTypeId, &key_from_payload<records::UserOperation>},
    {records::AgentModelOperation::kTypeId, &key_from_payload<records::AgentModelOperation>},
    {records::DeviceMeshOperation::kTypeId, &key_from_payload<records::DeviceMeshOperation>},
};

}  // namespace

// A new device-local kind needs an entry in kKinds, otherwise its requests end in the error below.
std::expected<std::string, std::string> device_local_operation_key(std::string_view type_id,
                                                                 std::string_view payload) {
  for (const auto& kind : kKinds) {
    if (kind.type_id == type_id) return kind.key(type_id, payload);
  }
  return std::unexpected(std::string(kUnknownDeviceLocalType));
}

}  // namespace actions
