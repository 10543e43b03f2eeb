// The Bluetooth pane's controller: takes the results of the work it started (the call running on
// its worker, a pairing), seeds the control document once, performs the Bluetooth request the
// runner left in the intent cell, and runs the handlers that act on pressed buttons and changed
// toggles. A handler only starts its backend call; what follows the call (texts, the published
// outcome) runs once the call's worker has answered.
#include <algorithm>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "base/text.hpp"
#include "lib/control_doc.hpp"
#include "panes/bluetooth/bluetooth_pane.hpp"

namespace panes::bluetooth {

using records::BluetoothOperation;
using settings_app::StatusLine;

namespace {

using control_doc::put;
using control_doc::pressed;

constexpr std::string_view kUnnamedDevice = "Device";
constexpr std::string_view kDeviceGone = "Bluetooth device is no longer available";
constexpr std::string_view kPairingBusy = "another Bluetooth pairing is in progress";
constexpr std::string_view kChangeStillRunning = "the same change is still being carried out";
constexpr std::string_view kPairEndedUntold = "pairing ended without a result";
constexpr std::string_view kOtherProgramsDiscovery = "Discovery was started by another program and continues.";
constexpr std::string_view kDiscoveryAlreadyEnded = "Discovery had already ended.";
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

// A service's error as a sentence of its own, so the advice after it starts a new one.
std::string sentence(std::string_view text) {
  std::string out(text);
  if (out.empty() || (out.back() != '.' && out.back() != '!' && out.back() != '?')) out.push_back('.');
  return out;
}

std::string pair_failed_text(std::string_view name, std::string_view error) {
  return fmt::format("Could not pair {}: {} Check that it is awake and in pairing mode, then retry.", name,
                     sentence(error));
}

}  // namespace

// ---- cells and publication -------------------------------------------------------------------

void BluetoothPane::publish_operation_status(const BluetoothOperation& operation, bool succeeded, std::string message) {
  (void)local_state::publish_outcome(m_status, actions::bluetooth_operation_key(operation), succeeded,
                                     std::move(message));
}

void BluetoothPane::say(std::string text) {
  m_line = StatusLine::info(std::move(text));
  m_line_claim.reset();
  request_rebuild();
}

void BluetoothPane::say_of_device(std::string text, std::string path, bool connected) {
  say(std::move(text));
  m_line_claim = LineClaim{std::move(path), connected};
}

void BluetoothPane::say_failure(std::string text) {
  m_line = StatusLine::error(std::move(text));
  m_line_claim.reset();
  request_rebuild();
}

const BluetoothDevice* BluetoothPane::find_device(std::string_view path) const {
  const auto& listed = devices();
  auto it = std::find_if(listed.begin(), listed.end(), [&](const BluetoothDevice& d) { return d.path == path; });
  return it == listed.end() ? nullptr : &*it;
}

std::string BluetoothPane::name_of(std::string_view path) const {
  const BluetoothDevice* device = find_device(path);
  return device ? device->name : std::string(kUnnamedDevice);
}

void BluetoothPane::take_reading(const BluetoothReading& reading) {
  m_read_at = m_pass_time;
  m_read.take(reading);
  if (reading) {
    // No adapter: nothing discovers.
    m_scanning = reading->adapter && reading->discovering;
    // A line that said the devices could not be read goes with the reading that read them.
    if (m_line && m_line->text.starts_with(kDevicesWhat) && m_line->tone == settings_app::StatusTone::error) {
      m_line.reset();
    }
    // "Travel Mouse is paired and connected." goes once a reading shows it gone or disconnected.
    if (m_line_claim) {
      const BluetoothDevice* device = reading->find(m_line_claim->path);
      if (device == nullptr || device->connected != m_line_claim->connected) {
        m_line.reset();
        m_line_claim.reset();
      }
    }
  } else {
    say_failure(settings_app::unreadable_text(kDevicesWhat, reading.error()));
  }
  request_rebuild();
}

void BluetoothPane::reload_devices() {
  if (m_call || m_handed) return;
  start_call(std::nullopt, std::nullopt, {}, [](const BluezBackend&) -> Done { return {}; }, {});
}

void BluetoothPane::start_call(std::optional<std::string> loading_text, std::optional<std::string> change,
                               std::string words, std::move_only_function<Done(const BluezBackend&)> call,
                               Finish finish) {
  start_worker(std::move(loading_text), std::move(change), std::move(words),
               [call = std::move(call)](const BluezBackend& backend) mutable -> CallResult {
                 Done done = call(backend);
                 return CallResult{std::move(done), backend.read()};
               },
               std::move(finish));
}

void BluetoothPane::start_judged_call(std::optional<std::string> loading_text, std::string change, std::string words,
                                      Judge judge, Finish finish) {
  start_worker(std::move(loading_text), std::move(change), std::move(words),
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
                                      std::string_view word, std::string words, Change call, Finish finish) {
  start_judged_call(
      std::move(loading_text), device_control_id(path, word), std::move(words),
      [path = std::string(path), call = std::move(call)](
          const BluezSnapshot& now) mutable -> std::expected<std::optional<Change>, std::string> {
        // Gone since the pane read it (forgotten here or elsewhere): the service is not asked.
        if (!now.find(path)) return std::unexpected(std::string(os_actions::bluez::kUnknownDevice));
        return std::optional<Change>(std::move(call));
      },
      std::move(finish));
}

void BluetoothPane::start_worker(std::optional<std::string> loading_text, std::optional<std::string> change,
                                 std::string words, std::move_only_function<CallResult(const BluezBackend&)> job,
                                 Finish finish) {
  RunningCall running{std::move(finish), m_line, loading_text, m_work.ledger().mark(), change, std::nullopt};
  // The worker holds the backend and the job, and wakes the loop once its result is in.
  auto work = [backend = m_backend, job = std::move(job)]() mutable -> CallMessage { return job(*backend); };
  if (change) {
    const bool started = m_work.start_change(
        *change, std::move(work),
        [this](CallMessage message, collab_doc::Document& doc) { take_call_result(doc, std::move(message)); },
        std::move(words));
    if (!started) {
      // The same change still runs, started by the pane this one replaced: it is not made twice.
      // The answer is taken on the next pass, which this asks for.
      running.change.reset();
      running.answered = CallMessage(std::unexpected(std::string(kChangeStillRunning)));
      m_wake.wake();
    }
  } else {
    // A reading started now is the one owed for changes that have ended.
    (void)m_work.ledger().take_due_reading();
    m_work.start_reading(std::move(work), [this](CallMessage message, settings_app::ChangeLedger::Mark,
                                                 collab_doc::Document& doc) { take_call_result(doc, std::move(message)); });
  }
  if (!running.answered) {
    m_reread.started();
    if (loading_text) {
      // The line before comes back when the call ends, and with it what it says of a device.
      m_line = StatusLine::info(*loading_text);
      request_rebuild();
    }
  }
  m_call.emplace(std::move(running));
}

std::optional<zorv_ui::widget::Deadline> BluetoothPane::next_wake_deadline() const {
  auto wake = settings_app::earlier(PaneWidget::next_wake_deadline(), m_reread.deadline());
  if (!m_scanning || !m_read_at) return wake;
  return settings_app::earlier(wake, zorv_ui::widget::Deadline::from(*m_read_at + kDiscoveryRecheck));
}

void BluetoothPane::take_call_result(collab_doc::Document& doc, CallMessage message) {
  if (!m_call) return;
  RunningCall running = std::move(*m_call);
  m_call.reset();
  // A worker that failed is a failed call with nothing read.
  CallResult result = message ? std::move(*message)
                              : CallResult{std::unexpected(message.error()), std::unexpected(message.error())};
  const bool showing_loading = running.loading_text && m_line && m_line->text == *running.loading_text;
  if (showing_loading) m_line = running.line_before;
  const bool read = !running.answered;
  const Take take = read ? judge_reading(running) : Take::drop;
  result.taken = take == Take::apply;
  if (result.taken) {
    take_reading(result.reading);
    if (result.reading) show_trust(doc);
  }
  if (read) m_reread.ended(m_read.known() && !m_read.failed(), m_pass_time);
  if (running.finish) running.finish(doc, result);
  // A stale reading is replaced by a fresh one (unless the finish started a call, which reads).
  if (take == Take::read_again) reload_devices();
  request_rebuild();
}

BluetoothPane::Take BluetoothPane::judge_reading(const RunningCall& running) {
  settings_app::ChangeLedger& ledger = m_work.ledger();
  // A call's own reading, taken after its change, shows that change: it is taken, unless another
  // change ended while the call ran (the reading may predate that one's result). The call's own
  // end is the one tick of the ledger's clock since its mark.
  if (running.change && ledger.mark() == running.mark + 1) return Take::apply;
  switch (ledger.judge(running.mark)) {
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
  return m_read.known() ? Take::drop : Take::apply;
}

// ---- the pass --------------------------------------------------------------------------------

void BluetoothPane::sync(zorv_ui::widget::SyncContext& ctx) {
  // The loop's time for this pass; a context that carries none (a picture, a test) is now.
  m_pass_time = ctx.now == zorv_ui::widget::Deadline{} ? std::chrono::steady_clock::now() : ctx.now.time_point();
  control_doc::SyncPass pass(m_doc, ctx.document, m_intent_attached);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);

  m_work.take_results(doc);
  if (m_call && m_call->answered) take_call_result(doc, std::move(*m_call->answered));
  if (m_first_reading) {
    m_first_reading = false;
    start_call(std::string(kChecking), std::nullopt, {}, [](const BluezBackend&) -> Done { return {}; }, {});
  }
  // A reading held back while changes ran is taken now that none runs.
  if (!m_call && m_work.ledger().take_due_reading()) reload_devices();
  // Devices that could not be read are asked again now and then while the pane is shown.
  if (!m_call && m_reread.start_if_due(m_pass_time)) reload_devices();
  // Discovery shown running is read again now and then, so its end is seen.
  if (m_scanning && !m_call && m_read_at && m_pass_time >= *m_read_at + kDiscoveryRecheck) {
    reload_devices();
  }
  // Seeded from the first good reading, so every listed device has its controls.
  if (m_seed_pending && !m_call && m_read.known()) {
    seed(doc);
    m_seed_pending = false;
  }
  // While a call runs, requests wait in their cell and presses in the document: each is taken
  // once the call has answered, against what it read.
  if (takes_intent_now()) {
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

bool BluetoothPane::takes_intent_now() const {
  if (!m_call) return true;
  // A refresh is answered at once while a change runs: it would only read what that change is
  // about to make stale, and hold every other request back meanwhile.
  const auto intent = m_intent.get();
  const auto* operation = intent.get<BluetoothOperation>();
  return operation != nullptr && std::holds_alternative<BluetoothOperation::Refresh>(operation->value) &&
         !m_work.ledger().idle();
}

std::optional<std::chrono::milliseconds> BluetoothPane::hand_over(std::string_view running_key,
                                                                  const settings_app::StatusCell& status) {
  // Work of the request is what runs after its intent was taken: the pairing, or the call it
  // started (a request answered at once published already).
  if (m_taken_key != running_key || !m_work.busy()) return std::nullopt;
  m_status = status;
  m_status_attached = true;
  m_intent = local_state::new_intent();
  m_handed = true;
  return kHandedLimit;
}

std::optional<std::chrono::milliseconds> BluetoothPane::hand_over_changes(const settings_app::StatusCell& status) {
  // A click's pairing or call runs on to its end; the pane asks the adapter nothing more.
  if (!m_work.changing()) return std::nullopt;
  m_status = status;
  m_status_attached = true;
  m_intent = local_state::new_intent();
  m_handed = true;
  return kHandedLimit;
}

void BluetoothPane::continue_handed() { m_work.take_results(m_doc); }

settings_app::ChangeOutcome BluetoothPane::take_pair_result(const std::string& path, const PairMessage& result) {
  const std::string name = name_of(path);
  std::string text;
  bool succeeded = true;
  if (!result) {
    text = pair_failed_text(name, result.error().empty() ? kPairEndedUntold : std::string_view(result.error()));
    succeeded = false;
  } else if (result->connect_error) {
    text = fmt::format("{} paired, but did not connect: {} Use Connect to retry.", name,
                       sentence(*result->connect_error));
  } else {
    text = fmt::format("{} is paired and connected.", name);
  }
  if (succeeded && !result->connect_error) {
    say_of_device(text, path, true);
  } else if (succeeded) {
    say(text);
  } else {
    say_failure(text);
  }
  publish_operation_status(BluetoothOperation{BluetoothOperation::Pair{path}}, succeeded, text);
  m_pairing.reset();
  reload_devices();
  return {succeeded, std::move(text)};
}

void BluetoothPane::seed(collab_doc::Document& doc) {
  if (const auto on = powered()) put(doc, control::kEnabled, *on);
  put(doc, control::kScan, false);
  put(doc, control::kRefresh, false);
  for (const BluetoothDevice& d : devices()) {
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
  for (const BluetoothDevice& d : devices()) {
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
      start_call(std::nullopt, std::nullopt, {}, [](const BluezBackend&) -> Done { return {}; },
                 [this, operation](collab_doc::Document& d, const CallResult& result) {
                   if (!result.reading) {
                     publish_operation_status(operation, false,
                                              settings_app::unreadable_text(kDevicesWhat, result.reading.error()));
                     return;
                   }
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
      // The pairing of this very device answers the request when it ends.
      if (m_pairing == *path) return;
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
  // Neither waits for a running call: a device's details ask the service nothing, and a refresh
  // asked while a change runs is answered at once.
  toggle_details(doc);
  refresh(doc);
  if (m_call) return;
  set_powered(doc);
  if (m_call) return;
  set_discovery(doc);
  if (m_call) return;
  device_action(doc);
}

// ---- handlers --------------------------------------------------------------------------------

void BluetoothPane::set_powered(collab_doc::Document& doc) {
  const auto wanted = toggle(doc, control::kEnabled);
  const auto now = powered();
  if (!wanted || !now || *wanted == *now) return;
  const BluetoothOperation operation{BluetoothOperation::SetPowered{*wanted}};
  // The power toggle travels through the runner: without its running request the adapter is
  // not touched and the toggle shows the adapter's state again.
  if (m_status_attached &&
      !local_state::get_status(m_status).is_running(actions::bluetooth_operation_key(operation))) {
    put(doc, control::kEnabled, *now);
    return;
  }
  change_power(doc, *wanted);
}

void BluetoothPane::change_power(collab_doc::Document& doc, bool enabled) {
  const BluetoothOperation operation{BluetoothOperation::SetPowered{enabled}};
  // The toggle shows the asked state while the call runs; the reading after it puts it right.
  put(doc, control::kEnabled, enabled);
  start_judged_call(
      std::string(kChecking), std::string(control::kEnabled), enabled ? "Turning Bluetooth on" : "Turning Bluetooth off",
      [enabled](const BluezSnapshot& now) -> std::expected<std::optional<Change>, std::string> {
        if (!now.adapter) return std::unexpected(std::string(os_actions::bluez::kNoAdapter));
        if (now.powered == enabled) return std::nullopt;
        return [enabled](const BluezBackend& b, const BluezSnapshot&) { return b.set_powered(enabled); };
      },
      [this, operation, enabled](collab_doc::Document& d, const CallResult& result) {
        // The reading after the change says where the adapter is, taken by the pane or not; a
        // switch never read is left without a state.
        if (result.reading) {
          put(d, control::kEnabled, result.reading->adapter && result.reading->powered);
        } else if (const auto now = powered()) {
          put(d, control::kEnabled, *now);
        }
        if (result.done) {
          // What the service now says, read after the change: the answer follows it.
          const bool in_effect = result.reading && result.reading->adapter && result.reading->powered == enabled;
          if (in_effect) {
            say(enabled ? "Bluetooth is on." : "Bluetooth is off.");
            publish_operation_status(operation, true, enabled ? "Bluetooth enabled." : "Bluetooth disabled.");
            return;
          }
          std::string text = fmt::format("Could not change Bluetooth power: {}",
                                         result.reading ? std::string("the adapter did not take the change")
                                                        : result.reading.error());
          say_failure(text);
          publish_operation_status(operation, false, std::move(text));
        } else {
          std::string text = fmt::format("Could not change Bluetooth power: {}", result.done.error());
          say_failure(text);
          publish_operation_status(operation, false, std::move(text));
        }
      });
}

void BluetoothPane::start_discovery(collab_doc::Document&) {
  const BluetoothOperation operation{BluetoothOperation::StartScan{}};
  // A request to start discovery never stops it; only the pane's own button toggles.
  start_judged_call(
      std::string(kChecking), std::string(control::kScan), "Starting discovery",
      [](const BluezSnapshot& now) -> std::expected<std::optional<Change>, std::string> {
        if (now.adapter && now.discovering) return std::nullopt;
        return [](const BluezBackend& b, const BluezSnapshot&) { return b.start_scan(); };
      },
      [this, operation](collab_doc::Document&, const CallResult& result) {
        if (result.done && result.already) {
          publish_operation_status(operation, true, "Bluetooth discovery started.");
        } else {
          discovery_start_ended(result);
        }
      });
}

void BluetoothPane::discovery_start_ended(const CallResult& result) {
  const BluetoothOperation operation{BluetoothOperation::StartScan{}};
  if (result.done) {
    // The adapter's flag may trail the discovery child that was just started; the next reading
    // shows the truth.
    m_scanning = true;
    say("Discovery started. Use Refresh as devices wake up.");
    publish_operation_status(operation, true, "Bluetooth discovery started.");
  } else {
    say_failure(fmt::format("Could not change discovery: {}", result.done.error()));
    publish_operation_status(operation, false,
                             fmt::format("Could not change Bluetooth discovery: {}", result.done.error()));
  }
}

void BluetoothPane::set_discovery(collab_doc::Document& doc) {
  if (!pressed(doc, control::kScan)) return;
  if (m_scanning) {
    // Stopping ends only the program's own discovery: it asks the service nothing first. With
    // none of its own the pane reads, and draws discovery as that reading finds it.
    start_worker(
        std::string(kChecking), std::string(control::kScan), "Stopping discovery",
        [](const BluezBackend& b) -> CallResult {
          auto stopped = b.stop_scan();
          if (!stopped) return CallResult{std::unexpected(stopped.error()), b.read()};
          return CallResult{{}, b.read(), *stopped == DiscoveryStop::none_of_ours};
        },
        [this](collab_doc::Document&, const CallResult& result) {
          if (!result.done) {
            say_failure(fmt::format("Could not change discovery: {}", result.done.error()));
          } else if (!result.already) {
            // The adapter's flag may trail the child that was just ended.
            m_scanning = false;
            say("Discovery stopped.");
          } else if (result.reading) {
            m_scanning = result.reading->adapter && result.reading->discovering;
            say(std::string(m_scanning ? kOtherProgramsDiscovery : kDiscoveryAlreadyEnded));
          }
          // Not read: the reading's own line says why, and nothing is claimed of discovery.
        });
    return;
  }
  // Starting asks the service: on one that hangs it fails at the first reading's time-out.
  start_judged_call(
      std::string(kChecking), std::string(control::kScan), "Starting discovery",
      [](const BluezSnapshot&) -> std::expected<std::optional<Change>, std::string> {
        return [](const BluezBackend& b, const BluezSnapshot&) { return b.start_scan(); };
      },
      [this](collab_doc::Document&, const CallResult& result) { discovery_start_ended(result); });
}

void BluetoothPane::refresh(collab_doc::Document& doc) {
  if (toggle(doc, control::kRefresh) != true) return;
  const auto running = m_work.ledger().running_change();
  // A reading runs: the press waits for it, and reads again after it.
  if (!running && m_call) return;
  (void)pressed(doc, control::kRefresh);
  const BluetoothOperation operation{BluetoothOperation::Refresh{}};
  // A reading taken while a change runs would not be shown: the refresh says what runs, and the
  // reading it owes follows that change's end.
  if (running) {
    std::string text =
        fmt::format("{}{} is still running; the list is read again when it ends", kRefreshRefusedStart, *running);
    m_work.ledger().owe_reading();
    say_failure(text);
    publish_operation_status(operation, false, std::move(text));
    return;
  }
  start_call(std::string(kChecking), std::nullopt, {}, [](const BluezBackend&) -> Done { return {}; },
             [this, operation](collab_doc::Document& d, const CallResult& result) {
               if (!result.reading) {
                 publish_operation_status(operation, false,
                                          fmt::format("Could not refresh Bluetooth devices: {}", result.reading.error()));
                 return;
               }
               // Only a reading the pane took answers "refreshed"; one a change overtook is asked
               // again, and that one answers.
               if (result.taken) {
                 publish_operation_status(operation, true, "Bluetooth devices refreshed.");
               } else {
                 put(d, control::kRefresh, true);
               }
             });
}

void BluetoothPane::toggle_details(collab_doc::Document& doc) {
  for (const BluetoothDevice& d : devices()) {
    if (!pressed(doc, device_control_id(d.path, word::kDetails))) continue;
    if (m_expanded == d.path) {
      m_expanded.reset();
    } else {
      m_expanded = d.path;
    }
    request_rebuild();
  }
}

void BluetoothPane::device_action(collab_doc::Document& doc) {
  // A copy: a finished call replaces the list being walked. Once a press has started a call, the
  // other presses wait for the next pass after it.
  const std::vector<BluetoothDevice> listed = devices();
  for (const BluetoothDevice& d : listed) {
    if (m_call) return;
    if (pressed(doc, device_control_id(d.path, word::kPair)) && !m_pairing && !start_pairing(d)) {
      // The pane this one replaced still pairs it: that pairing's outcome is the answer.
      std::string text = fmt::format("Could not pair {}: {}", d.name, kPairingBusy);
      say_failure(text);
      publish_operation_status(BluetoothOperation{BluetoothOperation::Pair{d.path}}, false, std::move(text));
    }

    if (pressed(doc, device_control_id(d.path, word::kCancel))) {
      // The worker's own result ends the pairing; nothing is published here.
      start_device_call(
          std::nullopt, d.path, word::kCancel, fmt::format("Cancelling the pairing of {}", d.name),
          [path = d.path](const BluezBackend& b, const BluezSnapshot& listed_now) {
            return b.cancel_pairing(listed_now, path);
          },
          [this, name = d.name](collab_doc::Document&, const CallResult& result) {
            if (result.done) {
              say(fmt::format("Cancelled pairing {}.", name));
            } else {
              say_failure(fmt::format("Could not cancel pairing: {}", result.done.error()));
            }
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
          fmt::format("{} {}", connect ? "Connecting" : "Disconnecting", d.name),
          [connect, path = d.path](const BluezBackend& b, const BluezSnapshot& listed_now) {
            return connect ? b.connect(listed_now, path) : b.disconnect(listed_now, path);
          },
          [this, operation, connect, name = d.name, path = d.path](collab_doc::Document&, const CallResult& result) {
            if (result.done) {
              std::string text = fmt::format("{} {}.", connect ? "Connected" : "Disconnected", name);
              say_of_device(text, path, connect);
              publish_operation_status(operation, true, std::move(text));
              return;
            }
            std::string text = fmt::format("Could not {} {}: {} Check that it is awake and in range, then retry.",
                                           connect ? "connect" : "disconnect", name, sentence(result.done.error()));
            say_failure(text);
            publish_operation_status(operation, false, std::move(text));
          });
      started = true;
    }
    if (started) continue;

    const std::string trusted_id = device_control_id(d.path, word::kTrusted);
    if (auto trusted = toggle(doc, trusted_id); trusted && *trusted != d.trusted) {
      const bool wanted = *trusted;
      m_trust_written[d.path] = wanted;
      start_device_call(
          std::string(kChecking), d.path, word::kTrusted,
          fmt::format("{} {}", wanted ? "Trusting" : "Withdrawing trust from", d.name),
          [wanted, path = d.path](const BluezBackend& b, const BluezSnapshot& listed_now) {
            return b.set_trusted(listed_now, path, wanted);
          },
          [this, wanted, was = d.trusted, name = d.name, trusted_id](collab_doc::Document& dd,
                                                                     const CallResult& result) {
            if (result.done) {
              say(wanted ? fmt::format("{} is now trusted.", name)
                         : fmt::format("{} now requires service authorisation.", name));
            } else {
              say_failure(fmt::format("Could not change device trust: {}", result.done.error()));
              put(dd, trusted_id, was);
            }
          });
      continue;
    }

    if (pressed(doc, device_control_id(d.path, word::kRename))) {
      const std::string alias =
          control_doc::get_text(doc, control_doc::ROOT, device_control_id(d.path, word::kAlias)).value_or(std::string());
      start_device_call(
          std::string(kChecking), d.path, word::kRename, fmt::format("Renaming {}", d.name),
          [alias, path = d.path](const BluezBackend& b, const BluezSnapshot& listed_now) {
            return b.set_alias(listed_now, path, alias);
          },
          [this, alias, name = d.name, path = d.path](collab_doc::Document&, const CallResult& result) {
            if (!result.done) {
              say_failure(fmt::format("Could not rename {}: {}", name, result.done.error()));
              return;
            }
            // An empty alias gives the device's own name back: the text names what was read.
            std::string now = std::string(base::text::trim_ascii(alias));
            const BluetoothDevice* read = result.reading ? result.reading->find(path) : nullptr;
            if (now.empty()) now = read ? read->name : name_of(path);
            say(fmt::format("Renamed device to {}.", now));
          });
      continue;
    }

    if (pressed(doc, device_control_id(d.path, word::kForget))) forget(doc, d);
  }
}

bool BluetoothPane::start_pairing(const BluetoothDevice& device) {
  const std::string path = device.path;
  const bool started = m_work.start_change(
      device_control_id(path, word::kPair), [backend = m_backend, path]() -> PairMessage { return backend->pair(path); },
      [this, path](PairMessage result, collab_doc::Document&) { return take_pair_result(path, result); },
      fmt::format("Pairing {}", device.name));
  if (!started) return false;
  m_pairing = path;
  say(fmt::format("Pairing {}\u2026 Security prompts appear in system UI.", device.name));
  return true;
}

void BluetoothPane::forget(collab_doc::Document&, const BluetoothDevice& device) {
  const BluetoothOperation operation{BluetoothOperation::Forget{device.path}};
  const bool confirmed = m_forget_pending == device.path ||
                         local_state::get_status(m_status).is_running(actions::bluetooth_operation_key(operation));
  if (!confirmed) {
    m_forget_pending = device.path;
    say(fmt::format("Forget {}? This removes its bond and keys.", device.name));
    return;
  }
  start_device_call(
      std::string(kChecking), device.path, word::kForget, fmt::format("Forgetting {}", device.name),
      [path = device.path](const BluezBackend& b, const BluezSnapshot& listed_now) { return b.forget(listed_now, path); },
      [this, operation, name = device.name](collab_doc::Document&, const CallResult& result) {
        if (result.done) {
          say(fmt::format("Forgot {}. Pair it again to reconnect.", name));
          m_forget_pending.reset();
          publish_operation_status(operation, true, fmt::format("Forgot {}.", name));
        } else {
          std::string text = fmt::format("Could not forget {}: {}", name, result.done.error());
          say_failure(text);
          publish_operation_status(operation, false, std::move(text));
        }
      });
}

}  // namespace panes::bluetooth
