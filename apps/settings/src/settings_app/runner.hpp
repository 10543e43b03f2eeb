#pragma once
// The device-local runner: admits one device-local request at a time, reads its payload, brings
// its pane into view and checks it against the live device state. Input preferences, keyboard
// sources and time & date it carries out itself; every other kind it hands to its pane as an
// intent and marks running in the status cell under the operation key.
//
// Contract with the root widget, which owns all state and delegates:
//
//   RunnerHost host{.running = m_running,            // the running mark, read only here
//                   .running_key = m_running_key,    // set here on acceptance
//                   .status = m_status, .intent = m_intent, .mesh_intent = m_mesh_intent,
//                   .select_pane = [this](Pane p) { select_pane(p); },
//                   .reload = [this] { reload_shown_pane(); }};
//   RouteAnswer answer = start_device_local_operation(host, mode, kind, payload);
//
//   Failed{message}: refused; nothing ran and neither intent cell was written (the pane may have
//                    been selected). Report the failure.
//   NotHandled:      not a device-local kind (the root never passes one).
//   Started:         set the running mark and keep the request id. The status cell already shows
//                    running (intent kinds and changes left to a worker) or the final result
//                    (other kinds applied here).
//
// When the runtime asks for the outcome of that request, `take_device_local_outcome` gives the
// report once the status shows a result under the running key (and clears key and status); the
// root then clears its running mark. Every request that answered Started ends this way exactly
// once: the runner answers Started only after the status cell accepted its write.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "panes/mouse_keyboard/layout_catalogue.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/pane.hpp"
#include "zorv_ui/widget/types.hpp"

namespace settings_app {

using zorv_ui::widget::RouteAnswer;

inline constexpr std::string_view kNotEffectOperation = "device-local settings commands must be effect operations";
inline constexpr std::string_view kAnotherRunning = "another device-local Settings operation is still running";
inline constexpr std::string_view kCellRefused = "the Settings window is closing";
// An encoder sends no payload only for a value it could not write.
inline constexpr std::string_view kEmptyPayload = "the request holds no operation";
inline constexpr std::string_view kDeviceLocalFailedCode = "device_local_operation_failed";

// Where the runner reads the lists that are not behind an OS service; tests point them elsewhere.
struct RunnerSystem {
  std::function<std::vector<panes::mouse_keyboard::KeyboardLayoutOption>()> keyboard_layouts =
      &panes::mouse_keyboard::read_xkb_layouts;
  // Where the login accounts are read (tests); none judges on the account list the Users section
  // last read from the users service, signed-in account included, so the runner, the Users pane
  // and its section agree on the account that cannot be removed.
  std::optional<std::filesystem::path> passwd_file;
  // The signed-in user's name with `passwd_file`; none when unknown.
  std::function<std::optional<std::string>()> signed_in_user = &signed_in_user_from_service;

  // The account of this process's user id. Never $USER: anyone who starts the program sets that,
  // and a stale or missing value must not let the signed-in account be removed.
  static std::optional<std::string> signed_in_user_from_uid();
  // The users service's signed-in account (the process's user id on the machine's backend).
  static std::optional<std::string> signed_in_user_from_service();
};

// The outcome of a request the runner carries out itself.
struct RunnerOutcome {
  bool succeeded = false;
  std::string message;
};

// A change the runner carries out itself that waits on a service (time & date): it runs on a
// worker and its outcome is published under the request's key once it returns.
using RunnerJob = std::function<RunnerOutcome()>;
inline constexpr std::string_view kApplyNotStarted = "the change could not be started";

struct RunnerHost {
  const bool& running;
  std::optional<std::string>& running_key;
  StatusCell status;
  IntentCell intent;
  DeviceMeshIntentCell mesh_intent;
  std::function<void(Pane)> select_pane;
  // Reads the shown pane anew from the state a change left (the shell and the selection stay).
  std::function<void()> reload;
  RunnerSystem system{};
  // Starts a job for the request under the key; false when it could not start. Without it such
  // a change is carried out on the spot.
  std::function<bool(const std::string& key, RunnerJob job)> apply_on_worker{};
};

// A device-local kind: the pane the runner brings into view for it, and whether the runner
// carries it out itself or hands it to that pane as an intent.
struct DeviceLocalKind {
  std::string_view type_id;
  Pane pane;
  bool applied_here = false;
};
// The kinds in the order the runner tests the type id.
[[nodiscard]] std::span<const DeviceLocalKind> device_local_kinds();

// One device-local request (mode byte, operation type id, payload bytes).
RouteAnswer start_device_local_operation(RunnerHost& host, std::uint8_t mode, std::string_view type_id,
                                         std::string_view payload);

// Publishes running and then the result under `key`, tracks the key, reads the shown pane anew and
// answers Started; Failed when the status cell refuses the write.
RouteAnswer finish_operation(RunnerHost& host, std::string key, RunnerOutcome outcome);

// The report on the running request: none while the status shows no result under the running
// key; otherwise the key is cleared, the status set back to none and the result returned
// (failures with the code "device_local_operation_failed").
std::optional<zorv_ui::widget::OperationOutcome> take_device_local_outcome(const StatusCell& status,
                                                                           std::optional<std::string>& running_key);

}  // namespace settings_app
