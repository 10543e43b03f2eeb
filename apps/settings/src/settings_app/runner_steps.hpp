#pragma once
// The runner's per-kind steps: the changes it carries out itself and the checks of the kinds it
// hands to a pane. Each check answers nothing (pass) or the refusal text.
#include <expected>
#include <string>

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
#include "settings_app/runner.hpp"

namespace settings_app::runner_steps {

// Carried out here: a failed check or system call is a failed outcome, never a refusal, and the
// settings document is written only for a valid change.
RunnerOutcome apply(const RunnerSystem& system, const records::InputOperation& operation);
RunnerOutcome apply(const RunnerSystem& system, const records::KeyboardSourceOperation& operation);
RunnerOutcome apply(const RunnerSystem& system, const records::TimeDateOperation& operation);

using Check = std::expected<void, std::string>;

Check check(const RunnerSystem& system, const records::UpdateOperation& operation);
Check check(const RunnerSystem& system, const records::PowerOperation& operation);
Check check(const RunnerSystem& system, const records::NetworkOperation& operation);
Check check(const RunnerSystem& system, const records::BluetoothOperation& operation);
Check check(const RunnerSystem& system, const records::StorageOperation& operation);
Check check(const RunnerSystem& system, const records::AudioOperation& operation);
Check check(const RunnerSystem& system, const records::DisplayOperation& operation);
Check check(const RunnerSystem& system, const records::PrinterOperation& operation);
Check check(const RunnerSystem& system, const records::UserOperation& operation);
Check check(const RunnerSystem& system, const records::AgentModelOperation& operation);
Check check(const RunnerSystem& system, const records::DeviceMeshOperation& operation);

}  // namespace settings_app::runner_steps
