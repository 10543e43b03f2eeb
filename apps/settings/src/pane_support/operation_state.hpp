#pragma once
// The values that travel through the root widget's operation cells: the status of the one
// device-local request that may run at a time, the intent a pane performs for it, and the
// device-mesh intent of the Devices & Sync pane. Also the small helpers every party uses to make,
// read and write those cells, so that the runner, the panes and the root speak one protocol:
//
//   runner:  status := running(key); intent := the decoded operation (tagged with its pane)
//   pane:    take its own intent; perform it; status := succeeded/failed(key, message), only while
//            the status still shows running under that same key
//   root:    when asked for the outcome and the status shows a result under the running key,
//            report it and set the status back to none
//
// A cancel withdraws only an intent still in its cell; a taken one runs on to its own outcome.
// A pane closed or replaced while its work for the request runs hands that work to the root,
// which publishes its outcome once it ends (or its time limit passed). While a request runs, any
// other value in the status cell, or its pane closed before anything of it started, ends it
// failed, so the running mark never outlives its request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "records/agent_model_operation.hpp"
#include "records/audio_operation.hpp"
#include "records/bluetooth_operation.hpp"
#include "records/device_mesh_operation.hpp"
#include "records/display_operation.hpp"
#include "records/network_operation.hpp"
#include "records/power_operation.hpp"
#include "records/printer_operation.hpp"
#include "records/storage_operation.hpp"
#include "records/update_operation.hpp"
#include "records/user_operation.hpp"
#include "zorv_ui/local_state/local_state.hpp"

namespace settings_app {

struct OperationStatus {
  enum class State : std::uint8_t { none = 0, running = 1, succeeded = 2, failed = 3 };

  State state = State::none;
  std::string key;      // the operation key (type id, ":" and the operation's JSON); empty for none
  std::string message;  // succeeded and failed only

  [[nodiscard]] static OperationStatus none() { return {}; }
  [[nodiscard]] static OperationStatus running(std::string key) { return {State::running, std::move(key), {}}; }
  [[nodiscard]] static OperationStatus succeeded(std::string key, std::string message) {
    return {State::succeeded, std::move(key), std::move(message)};
  }
  [[nodiscard]] static OperationStatus failed(std::string key, std::string message) {
    return {State::failed, std::move(key), std::move(message)};
  }

  [[nodiscard]] bool is_none() const { return state == State::none; }
  // Running under exactly this key (byte for byte).
  [[nodiscard]] bool is_running(std::string_view operation_key) const {
    return state == State::running && key == operation_key;
  }
  // Succeeded or failed.
  [[nodiscard]] bool is_finished() const { return state == State::succeeded || state == State::failed; }

  friend bool operator==(const OperationStatus&, const OperationStatus&) = default;
};

// The performing pane of an intent; the numbers are the tag bytes of the operation-intent cell.
enum class IntentTag : std::uint8_t {
  updates = 0,
  power = 1,
  network = 2,
  bluetooth = 3,
  sound = 4,
  displays = 5,
  storage = 6,
  printers = 7,
  users = 8,
  agent_models = 9,
  none = 255,
};

// One decoded request for a pane. The alternative's index is its pane's tag.
using DeviceLocalIntent =
    std::variant<records::UpdateOperation, records::PowerOperation, records::NetworkOperation,
                 records::BluetoothOperation, records::AudioOperation, records::DisplayOperation,
                 records::StorageOperation, records::PrinterOperation, records::UserOperation,
                 records::AgentModelOperation>;

// The value of the operation-intent cell: none, or one intent.
struct OperationIntent {
  std::optional<DeviceLocalIntent> intent;

  [[nodiscard]] IntentTag tag() const {
    return intent ? static_cast<IntentTag>(intent->index()) : IntentTag::none;
  }
  // The operation when the intent is of this kind.
  template <class Operation>
  [[nodiscard]] const Operation* get() const {
    return intent ? std::get_if<Operation>(&*intent) : nullptr;
  }

  friend bool operator==(const OperationIntent&, const OperationIntent&) = default;
};

// The value of the device-mesh intent cell.
using DeviceMeshIntent = std::optional<records::DeviceMeshOperation>;

// An intent as the root hands it to the pane that carries it out.
using PaneIntent = std::variant<DeviceLocalIntent, records::DeviceMeshOperation>;

using StatusCell = zorv_ui::local_state::LocalStateHandle<OperationStatus>;
using IntentCell = zorv_ui::local_state::LocalStateHandle<OperationIntent>;
using DeviceMeshIntentCell = zorv_ui::local_state::LocalStateHandle<DeviceMeshIntent>;

}  // namespace settings_app

// Cell helpers. Writers get the publication back; a refused write leaves the cell as it was.
namespace local_state {

using zorv_ui::local_state::Publication;

[[nodiscard]] settings_app::StatusCell new_status();
[[nodiscard]] settings_app::IntentCell new_intent();
[[nodiscard]] settings_app::DeviceMeshIntentCell new_device_mesh_intent();

[[nodiscard]] settings_app::OperationStatus get_status(const settings_app::StatusCell& cell);
Publication set_status(const settings_app::StatusCell& cell, settings_app::OperationStatus status);

// Writes an intent into the operation-intent cell.
Publication set_device_result(const settings_app::IntentCell& cell, settings_app::DeviceLocalIntent intent);
// Writes a request into the device-mesh intent cell.
Publication set_slot_a(const settings_app::DeviceMeshIntentCell& cell, records::DeviceMeshOperation operation);

// The take idiom of a performing pane: when the cell holds an intent of this kind, the cell is
// set back to none and the operation returned; an intent of another pane is left in place.
template <class Operation>
std::optional<Operation> take_intent(const settings_app::IntentCell& cell) {
  auto value = cell.get();
  const Operation* operation = value.template get<Operation>();
  if (!operation) return std::nullopt;
  Operation taken = *operation;
  cell.set(settings_app::OperationIntent{});
  return taken;
}

// The same for the device-mesh intent cell.
std::optional<records::DeviceMeshOperation> take_device_mesh_intent(const settings_app::DeviceMeshIntentCell& cell);

// How a pane publishes the outcome of the request it performed; panes use this and never write a
// result into the status cell themselves, so a result always lands under the key of the request
// its work was started for and the root can end that request.
//
// Under exactly `key`: published only while the status cell shows running under that key;
// false (nothing written) otherwise.
bool publish_outcome(const settings_app::StatusCell& cell, std::string_view key, bool succeeded,
                     std::string message);

}  // namespace local_state
