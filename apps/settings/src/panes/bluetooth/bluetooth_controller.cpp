// The Bluetooth pane's controller: takes the pairing worker's result and the result of the
// backend call running on its worker, seeds the control document once, performs the Bluetooth
// request the runner left in the intent cell, and runs the handlers that act on pressed buttons
// and changed toggles. A handler only starts its backend call; what follows the call (texts,
// the published outcome) runs once the call's worker has answered.
#include <algorithm>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "base/text.hpp"
#include "lib/control_doc.hpp"
#include "panes/bluetooth/bluetooth_pane.hpp"
#include "pane_support/workers.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace panes::bluetooth {

using records::BluetoothOperation;

namespace {

using control_doc::put;
using control_doc::pressed;

constexpr std::string_view kUnnamedDevice = "Device";
constexpr std::string_view kDeviceGone = "Bluetooth device is no longer available";
constexpr std::string_view kPairingBusy = "another Bluetooth pairing is in progress";
constexpr std::string_view kChangeStillRunning = "the same change is still being carried out";
constexpr std::string_view kCallThread = "zorv-bluetooth";
// How long a request's pairing or call may still take once its pane was dropped: a pairing waits
// for the person at the device, then connects.
constexpr std::chrono::minutes kHandedLimit{3};

std::optional<bool> toggle(const collab_doc::Document& doc, std::string_view key) {
  return control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, key));
}

// The device path of a per-device request; none for the adapter's own requests.
std::optional<std::string_view> path_of(const BluetoothOperation& operation) {
  return std::visit(
      [](const auto& v) -> std::optional<std::string_view> {
        if constexpr (requires { v.path; }) {
          return std::string_view(v.path);
        } else {
          return std::nullopt;
        }
      },
      operation.value);
}

}  // namespace

// ---- cells and publication -------------------------------------------------------------------

void BluetoothPane::publish_operation_status(const BluetoothOperation& operation, bool succeeded, std::string message) {
  (void)local_state::publish_outcome(m_status, actions::bluetooth_operation_key(operation), succeeded,
                                     std::move(message));
}

void BluetoothPane::set_status_text(std::string text) {
  m_status_text = std::move(text);
  request_rebuild();
}

const BluetoothDevice* BluetoothPane::find_device(std::string_view path) const {
  auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const BluetoothDevice& d) { return d.path == path; });
  return it == m_devices.end() ? nullptr : &*it;
}

std::string BluetoothPane::name_of(std::string_view path) const {
  const BluetoothDevice* device = find_device(path);
  return device ? device->name : std::string(kUnnamedDevice);
}

void BluetoothPane::take_reading(const BluetoothReading& reading) {
  m_read_at = m_pass_time;
  m_unread = false;
  if (reading) {
    m_devices = reading->devices;
    // No adapter: nothing is powered and nothing discovers.
    m_powered = reading->adapter && reading->powered;
    m_scanning = reading->adapter && reading->discovering;
  }
  request_rebuild();
}

void BluetoothPane::reload_devices() {
  if (m_call || m_handed) return;
  start_call(std::nullopt, std::nullopt, [](const BluezBackend&) -> Done { return {}; },
             [this](collab_doc::Document&, const CallResult& result) {
               if (!result.reading) m_status_text = fmt::format("Could not refresh devices: {}", result.reading.error());
             });
}

void BluetoothPane::start_call(std::optional<std::string> loading_text, std::optional<std::string> change,
                               std::move_only_function<Done(const BluezBackend&)> call, Finish finish) {
  start_worker(std::move(loading_text), std::move(change),
               [call = std::move(call)](const BluezBackend& backend) mutable -> CallResult {
                 Done done = call(backend);
                 return CallResult{std::move(done), backend.read()};
               },
               std::move(finish));
}

void BluetoothPane::start_judged_call(std::optional<std::string> loading_text, std::string change, Judge judge,
                                      Finish finish) {
  start_worker(std::move(loading_text), std::move(change),
               [judge = std::move(judge)](const BluezBackend& backend) mutable -> CallResult {
                 BluetoothReading before = backend.read();
                 // The service did not answer: one wait is enough to say so.
                 if (!before) return CallResult{std::unexpected(before.error()), std::move(before)};
                 auto change = judge(*before);
                 if (!change) return CallResult{std::unexpected(change.error()), std::move(before)};
                 if (!*change) return CallResult{{}, std::move(before), true};
                 Done done = (**change)(backend, *before);
                 return CallResult{std::move(done), backend.read()};
               },
               std::move(finish));
}

void BluetoothPane::start_device_call(std::optional<std::string> loading_text, std::string_view path,
                                      std::string_view word, Change call, Finish finish) {
  start_judged_call(
      std::move(loading_text), device_control_id(path, word),
      [path = std::string(path), call = std::move(call)](
          const BluezSnapshot& now) mutable -> std::expected<std::optional<Change>, std::string> {
        // Gone since the pane read it (forgotten here or elsewhere): the service is not asked.
        if (!now.find(path)) return std::unexpected(std::string(os_actions::bluez::kUnknownDevice));
        return std::optional<Change>(std::move(call));
      },
      std::move(finish));
}

void BluetoothPane::start_worker(std::optional<std::string> loading_text, std::optional<std::string> change,
                                 std::move_only_function<CallResult(const BluezBackend&)> job, Finish finish) {
  auto [tx, rx] = base::channel<CallMessage>();
  RunningCall running{std::move(rx), std::move(finish), m_status_text, loading_text, m_changes->mark(), std::nullopt};
  if (change && !m_changes->start(*change, this)) {
    // The same change still runs, started by the pane this one replaced: it is not made twice.
    auto [busy_tx, busy_rx] = base::channel<CallMessage>();
    (void)busy_tx.send(std::unexpected(std::string(kChangeStillRunning)));
    running.result = std::move(busy_rx);
    m_call.emplace(std::move(running));
    return;
  }
  // A reading started now is the one owed for changes that have ended.
  if (!change) (void)m_changes->take_due_reading();
  running.change = std::move(change);
  if (loading_text) set_status_text(*loading_text);
  // The worker holds the backend and the job; it wakes the loop once it has sent, so the result
  // is taken without further input.
  const bool started = settings_app::workers::start_one_shot(
      std::string(kCallThread), "Bluetooth", std::move(tx),
      [backend = m_backend, job = std::move(job)]() mutable -> CallMessage { return job(*backend); },
      zorv_ui::wake::WakeHandle::create());
  if (!started) {
    // No thread: the call is answered at once as failed, on the next pass.
    auto [fail_tx, fail_rx] = base::channel<CallMessage>();
    (void)fail_tx.send(std::unexpected(std::string("could not start a worker")));
    running.result = std::move(fail_rx);
  }
  m_call.emplace(std::move(running));
}

std::optional<zorv_ui::widget::Deadline> BluetoothPane::next_wake_deadline() const {
  auto held = PaneWidget::next_wake_deadline();
  if (!m_scanning || !m_read_at) return held;
  const auto recheck = zorv_ui::widget::Deadline::from(*m_read_at + kDiscoveryRecheck);
  return held && *held < recheck ? *held : recheck;
}

void BluetoothPane::take_call_result(collab_doc::Document& doc) {
  if (!m_call) return;
  auto message = m_call->result.try_recv();
  if (!message && message.error() == base::RecvError::empty) return;
  RunningCall running = std::move(*m_call);
  m_call.reset();
  // A worker that failed, or ended without a word, is a failed call with nothing read.
  const std::string failure = message ? (message->has_value() ? std::string() : message->error())
                                      : std::string("the Bluetooth call ended without a result");
  const CallResult result = message && message->has_value()
                                ? std::move(**message)
                                : CallResult{std::unexpected(failure), std::unexpected(failure)};
  const bool showing_loading = running.loading_text && m_status_text == running.loading_text;
  if (showing_loading) m_status_text = running.text_before;
  const Take take = judge_reading(running);
  if (take == Take::apply) {
    take_reading(result.reading);
    if (result.reading) show_trust(doc);
  }
  if (running.finish) running.finish(doc, result);
  // A stale reading is replaced by a fresh one (unless the finish started a call, which reads).
  if (take == Take::read_again) reload_devices();
  request_rebuild();
}

BluetoothPane::Take BluetoothPane::judge_reading(const RunningCall& running) {
  // A call's own reading, taken after its change, shows that change: it is taken, unless another
  // change ended while the call ran (the reading may predate that one's result).
  const bool others_ended = m_changes->mark() != running.mark;
  if (running.change) m_changes->finish(*running.change);
  if (running.change && !others_ended) return Take::apply;
  switch (m_changes->judge(running.mark)) {
    case settings_app::ChangeLedger::Verdict::apply:
      return Take::apply;
    case settings_app::ChangeLedger::Verdict::read_again:
      return Take::read_again;
    case settings_app::ChangeLedger::Verdict::after_changes:
      break;
  }
  // Read again once the running changes have ended (`take_due_reading`). A pane that shows no
  // reading yet (built while an earlier pane's pairing runs) shows this one meanwhile: it undoes
  // nothing, and the reading owed for the change's end replaces it.
  return m_unread ? Take::apply : Take::drop;
}

// ---- the pass --------------------------------------------------------------------------------

void BluetoothPane::sync(zorv_ui::widget::SyncContext& ctx) {
  // The loop's time for this pass; a context that carries none (a picture, a test) is now.
  m_pass_time = ctx.now == zorv_ui::widget::Deadline{} ? std::chrono::steady_clock::now() : ctx.now.time_point();
  control_doc::SyncPass pass(m_doc, ctx.document, m_intent_attached);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);

  take_pair_result();
  take_call_result(doc);
  if (m_first_reading) {
    m_first_reading = false;
    start_call(std::string(kChecking), std::nullopt, [](const BluezBackend&) -> Done { return {}; }, {});
  }
  // A reading held back while changes ran is taken now that none runs.
  if (!m_call && m_changes->take_due_reading()) reload_devices();
  // Discovery shown running is read again now and then, so its end is seen.
  if (m_scanning && !m_call && m_read_at && m_pass_time >= *m_read_at + kDiscoveryRecheck) {
    reload_devices();
  }
  // Seeded from the first reading, so every listed device has its controls.
  if (m_seed_pending && !m_call) {
    seed(doc);
    m_seed_pending = false;
  }
  // While a call runs, requests wait in their cell and presses in the document: each is taken
  // once the call has answered, against what it read.
  if (!m_call) {
    if (auto operation = local_state::take_intent<BluetoothOperation>(m_intent)) {
      m_taken_key = actions::bluetooth_operation_key(*operation);
      perform_intent(doc, *operation);
    }
  }
  // A press by the person acts on the pass that sees it (or the first one after a running
  // call): nothing is left waiting for a later, unrelated request to fire it.
  run_handlers(doc);

  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now};
    sync_view(child);
  }
}

std::optional<std::chrono::milliseconds> BluetoothPane::hand_over(std::string_view running_key,
                                                                  const settings_app::StatusCell& status) {
  // Work of the request is what runs after its intent was taken: the pairing, or the call it
  // started (a request answered at once published already).
  if (m_taken_key != running_key || (!m_call && !m_pair_result)) return std::nullopt;
  m_status = status;
  m_status_attached = true;
  m_intent = local_state::new_intent();
  m_handed = true;
  return kHandedLimit;
}

void BluetoothPane::continue_handed() {
  take_pair_result();
  take_call_result(m_doc);
}

void BluetoothPane::take_pair_result() {
  if (!m_pair_result) return;
  auto message = m_pair_result->try_recv();
  if (!message) {
    // The worker ended without a word; nothing will arrive any more.
    if (message.error() == base::RecvError::disconnected) {
      const std::string path = m_pairing.value_or(std::string());
      m_changes->finish(device_control_id(path, word::kPair));
      m_pair_result.reset();
      m_pairing.reset();
      std::string text = fmt::format("Could not pair {}: {} Check that it is awake and in pairing mode, then retry.",
                                     name_of(path), "pairing ended without a result");
      set_status_text(text);
      publish_operation_status(BluetoothOperation{BluetoothOperation::Pair{path}}, false, std::move(text));
    }
    return;
  }
  auto& [path, result] = *message;
  m_changes->finish(device_control_id(path, word::kPair));
  const std::string name = name_of(path);
  std::string text;
  bool succeeded = true;
  if (!result) {
    text = fmt::format("Could not pair {}: {} Check that it is awake and in pairing mode, then retry.", name,
                       result.error());
    succeeded = false;
  } else if (result->connect_error) {
    text = fmt::format("{} paired, but did not connect: {} Use Connect to retry.", name, *result->connect_error);
  } else {
    text = fmt::format("{} is paired and connected.", name);
  }
  set_status_text(text);
  publish_operation_status(BluetoothOperation{BluetoothOperation::Pair{path}}, succeeded, std::move(text));
  m_pairing.reset();
  m_pair_result.reset();
  reload_devices();
}

void BluetoothPane::seed(collab_doc::Document& doc) {
  put(doc, control::kEnabled, m_powered);
  put(doc, control::kScan, false);
  put(doc, control::kRefresh, false);
  for (const BluetoothDevice& d : m_devices) {
    for (auto w : {word::kPair, word::kConnect, word::kCancel, word::kDisconnect, word::kDetails, word::kRename,
                   word::kForget}) {
      put(doc, device_control_id(d.path, w), false);
    }
    put(doc, device_control_id(d.path, word::kTrusted), d.trusted);
    m_trust_written[d.path] = d.trusted;
    (void)control_doc::seed_text_object(doc, control_doc::ROOT, device_control_id(d.path, word::kAlias));
  }
}

void BluetoothPane::show_trust(collab_doc::Document& doc) {
  for (const BluetoothDevice& d : m_devices) {
    const std::string id = device_control_id(d.path, word::kTrusted);
    const auto shown = toggle(doc, id);
    const auto written = m_trust_written.find(d.path);
    // A control the person flipped since the pane last wrote it keeps the flip for the pass that
    // takes it; every other control shows what the device says now.
    if (shown && written != m_trust_written.end() && *shown != written->second) continue;
    put(doc, id, d.trusted);
    m_trust_written[d.path] = d.trusted;
  }
}

void BluetoothPane::perform_intent(collab_doc::Document& doc, const BluetoothOperation& operation) {
  // Power and discovery are judged on a reading taken now, never on what the pane read last:
  // another program may have changed either since.
  if (const auto* power = std::get_if<BluetoothOperation::SetPowered>(&operation.value)) {
    change_power(doc, power->enabled);
    return;
  }
  if (std::holds_alternative<BluetoothOperation::StartScan>(operation.value)) {
    start_discovery(doc);
    return;
  }
  if (std::holds_alternative<BluetoothOperation::Refresh>(operation.value)) {
    put(doc, control::kRefresh, true);
  } else if (auto path = path_of(operation)) {
    // The runner judged the request against the live list; ours may be older: read it again,
    // then perform the request against what was read.
    if (!find_device(*path) && !m_call) {
      start_call(std::nullopt, std::nullopt, [](const BluezBackend&) -> Done { return {}; },
                 [this, operation](collab_doc::Document& d, const CallResult&) {
                   if (!find_device(*path_of(operation))) {
                     publish_operation_status(operation, false, std::string(kDeviceGone));
                     return;
                   }
                   perform_intent(d, operation);
                 });
      return;
    }
    if (!find_device(*path)) {
      publish_operation_status(operation, false, std::string(kDeviceGone));
      return;
    }
    std::string_view w = word::kForget;
    if (std::holds_alternative<BluetoothOperation::Pair>(operation.value)) {
      if (m_pairing) {
        publish_operation_status(operation, false, std::string(kPairingBusy));
        return;
      }
      w = word::kPair;
    } else if (std::holds_alternative<BluetoothOperation::Connect>(operation.value)) {
      w = word::kConnect;
    } else if (std::holds_alternative<BluetoothOperation::Disconnect>(operation.value)) {
      w = word::kDisconnect;
    }
    put(doc, device_control_id(*path, w), true);
  }
  run_handlers(doc);
}

void BluetoothPane::run_handlers(collab_doc::Document& doc) {
  if (m_call) return;
  set_powered(doc);
  if (m_call) return;
  set_discovery(doc);
  if (m_call) return;
  refresh(doc);
  if (m_call) return;
  device_action(doc);
}

// ---- handlers --------------------------------------------------------------------------------

void BluetoothPane::set_powered(collab_doc::Document& doc) {
  const auto wanted = toggle(doc, control::kEnabled);
  if (!wanted || *wanted == m_powered) return;
  const BluetoothOperation operation{BluetoothOperation::SetPowered{*wanted}};
  // The power toggle travels through the runner: without its running request the adapter is
  // not touched and the toggle shows the adapter's state again.
  if (m_status_attached &&
      !local_state::get_status(m_status).is_running(actions::bluetooth_operation_key(operation))) {
    put(doc, control::kEnabled, m_powered);
    return;
  }
  change_power(doc, *wanted);
}

void BluetoothPane::change_power(collab_doc::Document& doc, bool enabled) {
  const BluetoothOperation operation{BluetoothOperation::SetPowered{enabled}};
  // The toggle shows the asked state while the call runs; the reading after it puts it right.
  put(doc, control::kEnabled, enabled);
  start_judged_call(
      std::string(kChecking), std::string(control::kEnabled),
      [enabled](const BluezSnapshot& now) -> std::expected<std::optional<Change>, std::string> {
        if (!now.adapter) return std::unexpected(std::string(os_actions::bluez::kNoAdapter));
        if (now.powered == enabled) return std::nullopt;
        return [enabled](const BluezBackend& b, const BluezSnapshot&) { return b.set_powered(enabled); };
      },
      [this, operation, enabled](collab_doc::Document& d, const CallResult& result) {
        // The reading after the change says where the adapter is, taken by the pane or not.
        put(d, control::kEnabled, result.reading ? result.reading->adapter && result.reading->powered : m_powered);
        if (result.done) {
          // What the service now says, read after the change: the answer follows it.
          const bool in_effect = result.reading && result.reading->adapter && result.reading->powered == enabled;
          if (in_effect) {
            m_status_text = enabled ? "Bluetooth is on." : "Bluetooth is off.";
            publish_operation_status(operation, true, enabled ? "Bluetooth enabled." : "Bluetooth disabled.");
            return;
          }
          std::string text = fmt::format("Could not change Bluetooth power: {}",
                                         result.reading ? std::string("the adapter did not take the change")
                                                        : result.reading.error());
          m_status_text = text;
          publish_operation_status(operation, false, std::move(text));
        } else {
          std::string text = fmt::format("Could not change Bluetooth power: {}", result.done.error());
          m_status_text = text;
          publish_operation_status(operation, false, std::move(text));
        }
      });
}

void BluetoothPane::start_discovery(collab_doc::Document&) {
  const BluetoothOperation operation{BluetoothOperation::StartScan{}};
  // A request to start discovery never stops it; only the pane's own button toggles.
  start_judged_call(
      std::string(kChecking), std::string(control::kScan),
      [](const BluezSnapshot& now) -> std::expected<std::optional<Change>, std::string> {
        if (now.adapter && now.discovering) return std::nullopt;
        return [](const BluezBackend& b, const BluezSnapshot&) { return b.start_scan(); };
      },
      [this, operation](collab_doc::Document&, const CallResult& result) {
        if (result.done && result.already) {
          publish_operation_status(operation, true, "Bluetooth discovery started.");
        } else if (result.done) {
          // The adapter's flag may trail the discovery child that was just started.
          m_scanning = true;
          m_status_text = "Discovery started. Use Refresh as devices wake up.";
          publish_operation_status(operation, true, "Bluetooth discovery started.");
        } else {
          m_status_text = fmt::format("Could not change discovery: {}", result.done.error());
          publish_operation_status(operation, false,
                                   fmt::format("Could not change Bluetooth discovery: {}", result.done.error()));
        }
      });
}

void BluetoothPane::set_discovery(collab_doc::Document& doc) {
  if (!pressed(doc, control::kScan)) return;
  const BluetoothOperation operation{BluetoothOperation::StartScan{}};
  const bool was_scanning = m_scanning;
  Finish finish = [this, operation, was_scanning](collab_doc::Document&, const CallResult& result) {
    if (result.done) {
      // The adapter's flag may trail the discovery child that was just started; the next reading
      // shows the truth.
      m_scanning = !was_scanning;
      m_status_text = was_scanning ? "Discovery stopped." : "Discovery started. Use Refresh as devices wake up.";
      publish_operation_status(operation, true,
                               was_scanning ? "Bluetooth discovery stopped." : "Bluetooth discovery started.");
    } else {
      m_status_text = fmt::format("Could not change discovery: {}", result.done.error());
      publish_operation_status(operation, false,
                               fmt::format("Could not change Bluetooth discovery: {}", result.done.error()));
    }
  };
  // Stopping only ends the program's own discovery child: it asks the service nothing first.
  if (was_scanning) {
    start_call(std::string(kChecking), std::string(control::kScan),
               [](const BluezBackend& b) { return b.stop_scan(); }, std::move(finish));
    return;
  }
  // Starting asks the service: on one that hangs it fails at the first reading's time-out.
  start_judged_call(
      std::string(kChecking), std::string(control::kScan),
      [](const BluezSnapshot&) -> std::expected<std::optional<Change>, std::string> {
        return [](const BluezBackend& b, const BluezSnapshot&) { return b.start_scan(); };
      },
      std::move(finish));
}

void BluetoothPane::refresh(collab_doc::Document& doc) {
  if (!pressed(doc, control::kRefresh)) return;
  const BluetoothOperation operation{BluetoothOperation::Refresh{}};
  start_call(std::string(kChecking), std::nullopt, [](const BluezBackend&) -> Done { return {}; },
             [this, operation](collab_doc::Document&, const CallResult& result) {
               if (!result.reading) {
                 const std::string& error = result.reading.error();
                 m_status_text = fmt::format("Could not refresh devices: {}", error);
                 publish_operation_status(operation, false, fmt::format("Could not refresh Bluetooth devices: {}", error));
                 return;
               }
               publish_operation_status(operation, true, "Bluetooth devices refreshed.");
             });
}

void BluetoothPane::device_action(collab_doc::Document& doc) {
  // A copy: a finished call replaces the list being walked. Once a press has started a call, the
  // other presses wait for the next pass after it.
  const std::vector<BluetoothDevice> devices = m_devices;
  for (const BluetoothDevice& d : devices) {
    if (m_call) return;
    if (pressed(doc, device_control_id(d.path, word::kPair)) && !m_pairing && !start_pairing(d)) {
      // The pane this one replaced still pairs it: that pairing's outcome is the answer.
      std::string text = fmt::format("Could not pair {}: {}", d.name, kPairingBusy);
      set_status_text(text);
      publish_operation_status(BluetoothOperation{BluetoothOperation::Pair{d.path}}, false, std::move(text));
    }

    if (pressed(doc, device_control_id(d.path, word::kCancel))) {
      // The worker's own result ends the pairing; nothing is published here.
      start_device_call(
          std::nullopt, d.path, word::kCancel,
          [path = d.path](const BluezBackend& b, const BluezSnapshot& listed) {
            return b.cancel_pairing(listed, path);
          },
          [this, name = d.name](collab_doc::Document&, const CallResult& result) {
            m_status_text = result.done ? fmt::format("Cancelled pairing {}.", name)
                                        : fmt::format("Could not cancel pairing: {}", result.done.error());
          });
      continue;
    }

    bool started = false;
    for (const bool connect : {true, false}) {
      if (started || !pressed(doc, device_control_id(d.path, connect ? word::kConnect : word::kDisconnect))) continue;
      const BluetoothOperation operation = connect ? BluetoothOperation{BluetoothOperation::Connect{d.path}}
                                                   : BluetoothOperation{BluetoothOperation::Disconnect{d.path}};
      start_device_call(
          std::string(kChecking), d.path, connect ? word::kConnect : word::kDisconnect,
          [connect, path = d.path](const BluezBackend& b, const BluezSnapshot& listed) {
            return connect ? b.connect(listed, path) : b.disconnect(listed, path);
          },
          [this, operation, connect, name = d.name](collab_doc::Document&, const CallResult& result) {
            std::string text = result.done
                                   ? fmt::format("{} {}.", connect ? "Connected" : "Disconnected", name)
                                   : fmt::format("Could not {} {}: {} Check that it is awake and in range, then retry.",
                                                 connect ? "connect" : "disconnect", name, result.done.error());
            m_status_text = text;
            publish_operation_status(operation, result.done.has_value(), std::move(text));
          });
      started = true;
    }
    if (started) continue;

    if (pressed(doc, device_control_id(d.path, word::kDetails))) {
      if (m_expanded == d.path) {
        m_expanded.reset();
      } else {
        m_expanded = d.path;
      }
      request_rebuild();
    }

    const std::string trusted_id = device_control_id(d.path, word::kTrusted);
    if (auto trusted = toggle(doc, trusted_id); trusted && *trusted != d.trusted) {
      const bool wanted = *trusted;
      m_trust_written[d.path] = wanted;
      start_device_call(
          std::string(kChecking), d.path, word::kTrusted,
          [wanted, path = d.path](const BluezBackend& b, const BluezSnapshot& listed) {
            return b.set_trusted(listed, path, wanted);
          },
          [this, wanted, was = d.trusted, name = d.name, trusted_id](collab_doc::Document& dd,
                                                                     const CallResult& result) {
            if (result.done) {
              m_status_text = wanted ? fmt::format("{} is now trusted.", name)
                                     : fmt::format("{} now requires service authorisation.", name);
            } else {
              m_status_text = fmt::format("Could not change device trust: {}", result.done.error());
              put(dd, trusted_id, was);
            }
          });
      continue;
    }

    if (pressed(doc, device_control_id(d.path, word::kRename))) {
      const std::string alias =
          control_doc::get_text(doc, control_doc::ROOT, device_control_id(d.path, word::kAlias)).value_or(std::string());
      start_device_call(
          std::string(kChecking), d.path, word::kRename,
          [alias, path = d.path](const BluezBackend& b, const BluezSnapshot& listed) {
            return b.set_alias(listed, path, alias);
          },
          [this, alias, name = d.name, path = d.path](collab_doc::Document&, const CallResult& result) {
            // An empty alias gives the device's own name back: the text names what was read.
            std::string now = std::string(base::text::trim_ascii(alias));
            const BluetoothDevice* read = result.reading ? result.reading->find(path) : nullptr;
            if (now.empty()) now = read ? read->name : name_of(path);
            m_status_text = result.done ? fmt::format("Renamed device to {}.", now)
                                        : fmt::format("Could not rename {}: {}", name, result.done.error());
          });
      continue;
    }

    if (pressed(doc, device_control_id(d.path, word::kForget))) forget(doc, d);
  }
}

bool BluetoothPane::start_pairing(const BluetoothDevice& device) {
  if (!m_changes->start(device_control_id(device.path, word::kPair), this, fmt::format("pairing {}", device.name))) {
    return false;
  }
  auto [tx, rx] = base::channel<PairMessage>();
  m_pairing = device.path;
  m_pair_result = std::move(rx);
  set_status_text(fmt::format("Pairing {}\u2026 Security prompts appear in system UI.", device.name));
  // The worker wakes the loop once it has sent, so the result shows without further input.
  settings_app::workers::start_bluetooth_pair(m_backend, device.path, std::move(tx),
                                              zorv_ui::wake::WakeHandle::create());
  return true;
}

void BluetoothPane::forget(collab_doc::Document&, const BluetoothDevice& device) {
  const BluetoothOperation operation{BluetoothOperation::Forget{device.path}};
  const bool confirmed = m_forget_pending == device.path ||
                         local_state::get_status(m_status).is_running(actions::bluetooth_operation_key(operation));
  if (!confirmed) {
    m_forget_pending = device.path;
    set_status_text(fmt::format("Forget {}? This removes its bond and keys.", device.name));
    return;
  }
  start_device_call(
      std::string(kChecking), device.path, word::kForget,
      [path = device.path](const BluezBackend& b, const BluezSnapshot& listed) { return b.forget(listed, path); },
      [this, operation, name = device.name](collab_doc::Document&, const CallResult& result) {
        if (result.done) {
          m_status_text = fmt::format("Forgot {}. Pair it again to reconnect.", name);
          m_forget_pending.reset();
          publish_operation_status(operation, true, fmt::format("Forgot {}.", name));
        } else {
          std::string text = fmt::format("Could not forget {}: {}", name, result.done.error());
          m_status_text = text;
          publish_operation_status(operation, false, std::move(text));
        }
      });
}

}  // namespace panes::bluetooth
