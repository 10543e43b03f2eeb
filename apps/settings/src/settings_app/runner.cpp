#include "settings_app/runner.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <type_traits>
#include <vector>

#include "panes/bluetooth/bluetooth_section.hpp"
#include "actions/operation_keys.hpp"
#include "actions/preference_writes.hpp"
#include "panes/users/users_section.hpp"
#include "os_actions/users.hpp"
#include "panes/agent_models/model_service.hpp"
#include "panes/printers/printer_listing.hpp"
#include "pane_support/backend_choice.hpp"
#include "settings_app/runner_steps.hpp"

namespace settings_app {
namespace {

using zorv_ui::widget::Failed;
using zorv_ui::widget::NotHandled;
using zorv_ui::widget::Started;

// The second half of finishing: the result under the key, the key tracked, the shown pane read anew.
RouteAnswer publish_result(RunnerHost& host, std::string key, RunnerOutcome outcome) {
  auto status = outcome.succeeded ? OperationStatus::succeeded(key, std::move(outcome.message))
                                  : OperationStatus::failed(key, std::move(outcome.message));
  if (!local_state::set_status(host.status, std::move(status)).published) return Failed{std::string(kCellRefused)};
  host.running_key = std::move(key);
  host.reload();
  return Started{};
}

template <class Operation>
std::expected<Operation, RouteAnswer> decode(std::string_view payload) {
  if (payload.empty()) return std::unexpected(RouteAnswer{Failed{std::string(kEmptyPayload)}});
  auto operation = Operation::from_json_slice(payload);
  if (!operation) return std::unexpected(RouteAnswer{Failed{operation.error().to_string()}});
  return std::move(*operation);
}

// Kinds whose change waits on a service that may not answer for the length of its time limit.
template <class Operation>
constexpr bool kWaitsOnService = std::is_same_v<Operation, records::TimeDateOperation>;
// Kinds whose change saves the settings document, whose lock another program may hold: in the
// program, where preference writes run on workers, they do too.
template <class Operation>
constexpr bool kSavesSettings = std::is_same_v<Operation, records::InputOperation> ||
                                std::is_same_v<Operation, records::KeyboardSourceOperation>;

template <class Operation>
bool waits(bool writes_on_workers) {
  return kWaitsOnService<Operation> || (kSavesSettings<Operation> && writes_on_workers);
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
  if constexpr (kWaitsOnService<Operation> || kSavesSettings<Operation>) {
    if (host.apply_on_worker && waits<Operation>(actions::preference_writes::on_workers())) {
      // The job owns copies of what it uses; the request stays running until it answers.
      RunnerJob job = [system = host.system, operation = std::move(*operation)] {
        return runner_steps::apply(system, operation);
      };
      if (!host.apply_on_worker(key, std::move(job))) {
        return publish_result(host, std::move(key), RunnerOutcome{false, std::string(kApplyNotStarted)});
      }
      host.running_key = std::move(key);
      return Started{};
    }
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

// One kind's whole path through the runner, from its table line.
template <class Operation, Pane kPane, bool kHere>
RouteAnswer run_kind(RunnerHost& host, std::string_view payload) {
  if constexpr (kHere) {
    return run_here<Operation>(host, kPane, payload);
  } else {
    return run_intent<Operation>(host, kPane, payload);
  }
}

struct KindEntry {
  DeviceLocalKind info;
  RouteAnswer (*run)(RunnerHost&, std::string_view);
};

template <class Operation, Pane kPane, bool kHere>
constexpr KindEntry kind_entry() {
  return KindEntry{DeviceLocalKind{Operation::kTypeId, kPane, kHere}, &run_kind<Operation, kPane, kHere>};
}

// The device-local kinds in the order the type id is tested.
constexpr std::array kKinds = {
    kind_entry<records::InputOperation, Pane::MouseKeyboard, true>(),
    kind_entry<records::KeyboardSourceOperation, Pane::MouseKeyboard, true>(),
    kind_entry<records::TimeDateOperation, Pane::TimeDate, true>(),
    kind_entry<records::UpdateOperation, Pane::Updates, false>(),
    kind_entry<records::PowerOperation, Pane::Power, false>(),
    kind_entry<records::NetworkOperation, Pane::Network, false>(),
    kind_entry<records::BluetoothOperation, Pane::Bluetooth, false>(),
    kind_entry<records::StorageOperation, Pane::Storage, false>(),
    kind_entry<records::AudioOperation, Pane::Sound, false>(),
    kind_entry<records::DisplayOperation, Pane::Displays, false>(),
    kind_entry<records::PrinterOperation, Pane::Printers, false>(),
    kind_entry<records::UserOperation, Pane::Users, false>(),
    kind_entry<records::AgentModelOperation, Pane::AgentModels, false>(),
    kind_entry<records::DeviceMeshOperation, Pane::DevicesSync, false>(),
};

// The end of a request may have changed the list its section publishes from the last reading: a
// new reading starts, so the listings that follow show the change.
void refresh_listing_after(std::string_view key) {
  const auto of = [key](std::string_view type) {
    return key.size() > type.size() && key.starts_with(type) && key[type.size()] == ':';
  };
  if (of(records::BluetoothOperation::kTypeId)) {
    actions::prefetch_bluetooth_devices();
  } else if (of(records::UserOperation::kTypeId)) {
    actions::prefetch_login_accounts();
  } else if (of(records::PrinterOperation::kTypeId)) {
    printer_listing::process_cache().refresh();
  } else if (of(records::AgentModelOperation::kTypeId)) {
    panes::agent_models::refresh_snapshot_for_actions();
  }
}

// Why a request is refused before anything else looks at it: its checks and its change would
// reach a service whose backend is not chosen yet, or is absent. A pane made of parts judges the
// request by the part it belongs to; another by the pane as a whole.
std::optional<std::string> refusal_by_part(Pane pane, std::string_view payload) {
  if (backend_choice::parts_of(pane).empty()) {
    if (backend_choice::pane_waits(pane)) return std::string(backend_choice::kStillChoosing);
    return backend_choice::pane_unavailable(pane);
  }
  // A payload that names no variant is refused as it is decoded.
  const auto variant = backend_choice::request_variant(payload);
  if (!variant) return std::nullopt;
  const backend_choice::Part* part = backend_choice::part_of_request(pane, *variant);
  if (part == nullptr) return std::nullopt;
  if (backend_choice::part_waits(*part)) return std::string(backend_choice::kStillChoosing);
  return backend_choice::part_unavailable(*part);
}

}  // namespace

std::optional<std::string> RunnerSystem::signed_in_user_from_uid() { return os_actions::users::account_of_process_uid(); }

std::optional<std::string> RunnerSystem::signed_in_user_from_service() { return os_actions::users::signed_in_user(); }

RouteAnswer start_device_local_operation(RunnerHost& host, std::uint8_t mode, std::string_view type_id,
                                         std::string_view payload) {
  if (mode != zorv_ui::widget::kModeEffect) return Failed{std::string(kNotEffectOperation)};
  if (host.running) return Failed{std::string(kAnotherRunning)};

  for (const KindEntry& kind : kKinds) {
    if (kind.info.type_id != type_id) continue;
    if (auto refused = refusal_by_part(kind.info.pane, payload)) return Failed{std::move(*refused)};
    return kind.run(host, payload);
  }
  return NotHandled{};
}

std::span<const DeviceLocalKind> device_local_kinds() {
  static const std::array<DeviceLocalKind, kKinds.size()> kinds = [] {
    std::array<DeviceLocalKind, kKinds.size()> out{};
    for (std::size_t i = 0; i < kKinds.size(); ++i) out[i] = kKinds[i].info;
    return out;
  }();
  return kinds;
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
  refresh_listing_after(*running_key);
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
