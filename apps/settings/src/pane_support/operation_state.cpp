/*
 * Makes, reads and writes the cells that carry a request to a pane and its outcome back. An intent
 * is set into its cell and taken out once by the pane, while the outcome goes into the status cell
 * only if that still shows the request running.
 */
#include "pane_support/operation_state.hpp"

namespace local_state {

using settings_app::DeviceMeshIntent;
using settings_app::OperationIntent;
using settings_app::OperationStatus;

settings_app::StatusCell new_status() { return settings_app::StatusCell::create(OperationStatus::none()); }

settings_app::IntentCell new_intent() { return settings_app::IntentCell::create(OperationIntent{}); }

settings_app::DeviceMeshIntentCell new_device_mesh_intent() {
  return settings_app::DeviceMeshIntentCell::create(DeviceMeshIntent{});
}

OperationStatus get_status(const settings_app::StatusCell& cell) { return cell.get(); }

Publication set_status(const settings_app::StatusCell& cell, OperationStatus status) {
  return cell.set(std::move(status));
}

Publication set_device_result(const settings_app::IntentCell& cell, settings_app::DeviceLocalIntent intent) {
  return cell.set(OperationIntent{std::move(intent)});
}

Publication set_slot_a(const settings_app::DeviceMeshIntentCell& cell, records::DeviceMeshOperation operation) {
  return cell.set(DeviceMeshIntent{std::move(operation)});
}

std::optional<records::DeviceMeshOperation> take_device_mesh_intent(const settings_app::DeviceMeshIntentCell& cell) {
  // A copy of its own, so it outlasts the reset below; a second take finds the cell empty and
  // returns none.
  auto value = cell.get();
  if (!value) return std::nullopt;
  cell.set(DeviceMeshIntent{});
  return value;
}

namespace {

bool publish_finished(const settings_app::StatusCell& cell, std::string key, bool succeeded, std::string message) {
  auto status = succeeded ? OperationStatus::succeeded(std::move(key), std::move(message))
                          : OperationStatus::failed(std::move(key), std::move(message));
  // False when the cell refused the write, so callers learn whether the result landed.
  return cell.set(std::move(status)).published;
}

}  // namespace

bool publish_outcome(const settings_app::StatusCell& cell, std::string_view key, bool succeeded,
                     std::string message) {
  // The first outcome ends the running state, so a second one under the same key is turned away,
  // as is a late one whose request has been replaced by another key.
  if (!cell.get().is_running(key)) return false;
  return publish_finished(cell, std::string(key), succeeded, std::move(message));
}

}  // namespace local_state
