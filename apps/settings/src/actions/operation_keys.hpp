#pragma once
// Operation keys: the name of one pending device-local request in the status cell. The runner
// publishes "running" under the key and the performing pane publishes its outcome under the key
// it builds from the operation it performed, so both build it the same way: the type id, ":" and
// the operation written again by its compact writer, never the payload bytes that arrived.
#include <expected>
#include <string>
#include <string_view>

#include "records/agent_model_operation.hpp"
#include "records/audio_operation.hpp"
#include "records/bluetooth_operation.hpp"
#include "records/device_mesh_operation.hpp"
#include "records/display_operation.hpp"
#include "records/input_operation.hpp"
#include "records/keyboard_source_operation.hpp"
#include "records/network_operation.hpp"
#include "records/power_operation.hpp"
#include "records/printer_operation.hpp"
#include "records/storage_operation.hpp"
#include "records/time_date_operation.hpp"
#include "records/update_operation.hpp"
#include "records/user_operation.hpp"

namespace actions {

inline constexpr std::string_view kUnknownDeviceLocalType = "unknown device-local operation type";

// type id + ":" + the compact JSON of the operation. Cannot fail.
template <class Operation>
[[nodiscard]] std::string operation_key_of(std::string_view type_id, const Operation& operation) {
  std::string key(type_id);
  key += ':';
  key += operation.serialize();
  return key;
}

// One builder per device-local kind. The one-argument form uses the kind's own type id.
#define ACTIONS_DECLARE_KEY(name, Operation)                                                   \
  [[nodiscard]] inline std::string name(std::string_view type_id, const records::Operation& op) { \
    return operation_key_of(type_id, op);                                                      \
  }                                                                                            \
  [[nodiscard]] inline std::string name(const records::Operation& op) {                        \
    return operation_key_of(records::Operation::kTypeId, op);                                  \
  }

ACTIONS_DECLARE_KEY(update_operation_key, UpdateOperation)
ACTIONS_DECLARE_KEY(keyboard_source_operation_key, KeyboardSourceOperation)
ACTIONS_DECLARE_KEY(input_operation_key, InputOperation)
ACTIONS_DECLARE_KEY(time_date_operation_key, TimeDateOperation)
ACTIONS_DECLARE_KEY(power_operation_key, PowerOperation)
ACTIONS_DECLARE_KEY(network_operation_key, NetworkOperation)
ACTIONS_DECLARE_KEY(bluetooth_operation_key, BluetoothOperation)
ACTIONS_DECLARE_KEY(storage_operation_key, StorageOperation)
ACTIONS_DECLARE_KEY(audio_operation_key, AudioOperation)
ACTIONS_DECLARE_KEY(display_operation_key, DisplayOperation)
ACTIONS_DECLARE_KEY(printer_operation_key, PrinterOperation)
ACTIONS_DECLARE_KEY(user_operation_key, UserOperation)
ACTIONS_DECLARE_KEY(agent_model_operation_key, AgentModelOperation)
ACTIONS_DECLARE_KEY(device_mesh_operation_key, DeviceMeshOperation)

#undef ACTIONS_DECLARE_KEY

// The key of a request of one of the 14 device-local kinds, from its type id and payload bytes:
// the payload is read as that kind's operation and the key built from the value read, so every
// accepted JSON form of one operation gives one key. Fails with the reader's error text, or
// with kUnknownDeviceLocalType for any other type id.
[[nodiscard]] std::expected<std::string, std::string> device_local_operation_key(std::string_view type_id,
                                                                               std::string_view payload);

}  // namespace actions
