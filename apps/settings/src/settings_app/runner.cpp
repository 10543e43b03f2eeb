#include "settings_app/runner.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "actions/operation_keys.hpp"
#include "settings_app/runner_steps.hpp"

namespace settings_app {
namespace {

using zorv_ui::widget::Failed;
using zorv_ui::widget::NotHandled;
using zorv_ui::widget::Started;

// The second half of finishing: the result under the key, the key tracked, the shell rebuilt.
RouteAnswer publish_result(RunnerHost& host, std::string key, RunnerOutcome outcome) {
  auto status = outcome.succeeded ? OperationStatus::succeeded(key, std::move(outcome.message))
                                  : OperationStatus::failed(key, std::move(outcome.message));
  if (!local_state::set_status(host.status, std::move(status)).published) return Failed{std::string(kCellRefused)};
  host.running_key = std::move(key);
  host.rebuild();
  return Started{};
}

template <class Operation>
std::expected<Operation, RouteAnswer> decode(std::string_view payload) {
  if (payload.empty()) return std::unexpected(RouteAnswer{Failed{std::string(kEmptyPayload)}});
  auto operation = Operation::from_json_slice(payload);
  if (!operation) return std::unexpected(RouteAnswer{Failed{operation.error().to_string()}});
  return std::move(*operation);
}

// A kind the runner carries out itself. The key is made before anything changes, so a request
// that could still be refused has changed nothing.
template <class Operation>
RouteAnswer run_here(RunnerHost& host, Pane pane, std::string_view payload) {
  auto operation = decode<Operation>(payload);
  if (!operation) return operation.error();
  host.select_pane(pane);
  std::string key = actions::operation_key_of(Operation::kTypeId, *operation);
  // The status cell must take the outcome, or the root would wait for it forever.
  if (!local_state::set_status(host.status, OperationStatus::running(key)).published) {
    return Failed{std::string(kCellRefused)};
  }
  return publish_result(host, std::move(key), runner_steps::apply(host.system, *operation));
}

// Writes the running status and the intent; refuses (and takes the status back) when a cell
// will not take its value, so that no request waits for a pane that never sees it.
template <class Write>
RouteAnswer hand_to_pane(RunnerHost& host, std::string key, Write write_intent) {
  if (!local_state::set_status(host.status, OperationStatus::running(key)).published) {
    return Failed{std::string(kCellRefused)};
  }
  if (!write_intent()) {
    local_state::set_status(host.status, OperationStatus::none());
    return Failed{std::string(kCellRefused)};
  }
  host.running_key = std::move(key);
  return Started{};
}

template <class Operation>
RouteAnswer run_intent(RunnerHost& host, Pane pane, std::string_view payload) {
  auto operation = decode<Operation>(payload);
  if (!operation) return operation.error();
  host.select_pane(pane);
  if (auto ok = runner_steps::check(host.system, *operation); !ok) return Failed{std::move(ok.error())};
  std::string key = actions::operation_key_of(Operation::kTypeId, *operation);
  if constexpr (std::is_same_v<Operation, records::DeviceMeshOperation>) {
    return hand_to_pane(host, std::move(key), [&] {
      return local_state::set_slot_a(host.mesh_intent, std::move(*operation)).published;
    });
  } else {
    return hand_to_pane(host, std::move(key), [&] {
      return local_state::set_device_result(host.intent, DeviceLocalIntent{std::move(*operation)}).published;
    });
  }
}

}  // namespace

std::optional<std::string> RunnerSystem::signed_in_user_from_uid() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    if (buffer.size() >= (std::size_t{1} << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  if (!found || !found->pw_name || !*found->pw_name) return std::nullopt;
  return std::string(found->pw_name);
}

RouteAnswer start_device_local_operation(RunnerHost& host, std::uint8_t mode, std::string_view type_id,
                                         std::string_view payload) {
  if (mode != zorv_ui::widget::kModeEffect) return Failed{std::string(kNotEffectOperation)};
  if (host.running) return Failed{std::string(kAnotherRunning)};

  using namespace records;
  if (type_id == InputOperation::kTypeId) return run_here<InputOperation>(host, Pane::MouseKeyboard, payload);
  if (type_id == KeyboardSourceOperation::kTypeId) {
    return run_here<KeyboardSourceOperation>(host, Pane::MouseKeyboard, payload);
  }
  if (type_id == TimeDateOperation::kTypeId) return run_here<TimeDateOperation>(host, Pane::TimeDate, payload);
  if (type_id == UpdateOperation::kTypeId) return run_intent<UpdateOperation>(host, Pane::Updates, payload);
  if (type_id == PowerOperation::kTypeId) return run_intent<PowerOperation>(host, Pane::Power, payload);
  if (type_id == NetworkOperation::kTypeId) return run_intent<NetworkOperation>(host, Pane::Network, payload);
  if (type_id == BluetoothOperation::kTypeId) return run_intent<BluetoothOperation>(host, Pane::Bluetooth, payload);
  if (type_id == StorageOperation::kTypeId) return run_intent<StorageOperation>(host, Pane::Storage, payload);
  if (type_id == AudioOperation::kTypeId) return run_intent<AudioOperation>(host, Pane::Sound, payload);
  if (type_id == DisplayOperation::kTypeId) return run_intent<DisplayOperation>(host, Pane::Displays, payload);
  if (type_id == PrinterOperation::kTypeId) return run_intent<PrinterOperation>(host, Pane::Printers, payload);
  if (type_id == UserOperation::kTypeId) return run_intent<UserOperation>(host, Pane::Users, payload);
  if (type_id == AgentModelOperation::kTypeId) {
    return run_intent<AgentModelOperation>(host, Pane::AgentModels, payload);
  }
  if (type_id == DeviceMeshOperation::kTypeId) {
    return run_intent<DeviceMeshOperation>(host, Pane::DevicesSync, payload);
  }
  return NotHandled{};
}

RouteAnswer finish_operation(RunnerHost& host, std::string key, RunnerOutcome outcome) {
  if (!local_state::set_status(host.status, OperationStatus::running(key)).published) {
    return Failed{std::string(kCellRefused)};
  }
  return publish_result(host, std::move(key), std::move(outcome));
}

std::optional<zorv_ui::widget::OperationOutcome> take_device_local_outcome(const StatusCell& status,
                                                                           std::optional<std::string>& running_key) {
  if (!running_key) return std::nullopt;
  auto current = local_state::get_status(status);
  if (!current.is_finished() || current.key != *running_key) return std::nullopt;
  running_key.reset();
  local_state::set_status(status, OperationStatus::none());
  using Outcome = zorv_ui::widget::OperationOutcome;
  if (current.state == OperationStatus::State::succeeded) {
    return Outcome{.kind = Outcome::Kind::succeeded, .code = {}, .message = std::move(current.message)};
  }
  return Outcome{.kind = Outcome::Kind::failed,
                 .code = std::string(kDeviceLocalFailedCode),
                 .message = std::move(current.message)};
}

}  // namespace settings_app
