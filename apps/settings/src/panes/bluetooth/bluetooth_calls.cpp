// The Bluetooth pane's calls and pairings, started in its work place: each runs on a worker there
// with a reading after it, whether or not an instance of the pane is shown when it ends. Its
// finish says what it came to in the place's line and answers the requests that waited on it; the
// shown instance, if any, takes in the reading first. The requests the runner hands the pane are
// carried out here too (`perform`).
#include <algorithm>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/bluetooth/bluetooth_pane.hpp"

namespace panes::bluetooth {

using records::BluetoothOperation;
using settings_app::ChangeOutcome;
using settings_app::StatusLine;

namespace {

constexpr std::string_view kDeviceGone = "Bluetooth device is no longer available";
constexpr std::string_view kPairEndedUntold = "pairing ended without a result";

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

std::string power_words(bool enabled) { return enabled ? "Turning Bluetooth on" : "Turning Bluetooth off"; }
constexpr std::string_view kStartDiscoveryWords = "Starting discovery";

std::string connect_words(bool connect, std::string_view name) {
  return fmt::format("{} {}", connect ? "Connecting" : "Disconnecting", name);
}
std::string forget_words(std::string_view name) { return fmt::format("Forgetting {}", name); }
constexpr std::string_view kAnotherChange = "another Bluetooth change";

// The words of the call that runs in the call lane; none when none runs.
std::optional<std::string> running_call_words(const settings_app::WorkPlace& work) {
  for (const std::string& key : work.ledger().running_keys()) {
    if (key.ends_with(std::string(".") + std::string(word::kPair))) continue;
    return work.ledger().words_of(key);
  }
  return std::nullopt;
}

}  // namespace

// ---- lines -----------------------------------------------------------------------------------

void BluetoothPane::say(settings_app::WorkPlace& work, std::string text) {
  work.lines()->keep(std::string(kStatusLineId), StatusLine::info(std::move(text)));
  work.kept<BluetoothKept>().claim.reset();
}

void BluetoothPane::say_of_device(settings_app::WorkPlace& work, std::string text, std::string path, bool connected) {
  say(work, std::move(text));
  work.kept<BluetoothKept>().claim = LineClaim{std::move(path), connected};
}

void BluetoothPane::say_failure(settings_app::WorkPlace& work, std::string text) {
  work.lines()->keep(std::string(kStatusLineId), StatusLine::error(std::move(text)));
  work.kept<BluetoothKept>().claim.reset();
}

// ---- calls -----------------------------------------------------------------------------------

void BluetoothPane::start_call(settings_app::WorkPlace& work, std::shared_ptr<const BluezBackend> backend,
                               std::string key, std::string words, Job job, Finish finish,
                               std::optional<std::string> progress) {
  if (progress) {
    // Said while calls run; the kept line comes back once they have ended.
    work.lines()->keep(std::string(kProgressLineId), StatusLine::info(std::move(*progress)),
                       [place = &work] { return place->lane_busy(kCallLane); });
  }
  const settings_app::ChangeLedger::Mark mark = work.ledger().mark();
  (void)work.change<BluetoothPane>(
      std::move(key),
      [backend = std::move(backend), job = std::move(job)]() mutable -> CallMessage { return job(*backend); },
      [place = &work, mark, finish = std::move(finish)](CallMessage message, BluetoothPane* pane,
                                                        collab_doc::Document* doc) mutable
      -> std::optional<ChangeOutcome> {
        // A worker that failed is a failed call with nothing read.
        CallResult result = message ? std::move(*message)
                                    : CallResult{std::unexpected(message.error()), std::unexpected(message.error())};
        const bool shown = pane != nullptr && doc != nullptr;
        if (shown) pane->take_call(*doc, result, mark, /*change=*/true);
        CallEnd end{*place, shown ? pane : nullptr, shown ? doc : nullptr};
        std::optional<ChangeOutcome> outcome = finish ? finish(result, end) : std::nullopt;
        if (shown) pane->request_rebuild();
        return outcome;
      },
      std::move(words), std::string(kCallLane));
}

void BluetoothPane::start_judged_call(settings_app::WorkPlace& work, std::shared_ptr<const BluezBackend> backend,
                                      std::string key, std::string words, Judge judge, Finish finish,
                                      std::optional<std::string> progress) {
  start_call(
      work, std::move(backend), std::move(key), std::move(words),
      [judge = std::move(judge)](const BluezBackend& b) mutable -> CallResult {
        BluetoothReading before = b.read();
        // The service did not answer: one wait is enough to say so.
        if (!before) return CallResult{std::unexpected(before.error()), std::move(before)};
        auto change = judge(*before);
        if (!change) return CallResult{std::unexpected(change.error()), std::move(before)};
        if (!*change) return CallResult{{}, std::move(before), true};
        Done done = (**change)(b, *before);
        return CallResult{std::move(done), b.read()};
      },
      std::move(finish), std::move(progress));
}

void BluetoothPane::start_device_call(settings_app::WorkPlace& work, std::shared_ptr<const BluezBackend> backend,
                                      std::string_view path, std::string_view word, std::string words, Change call,
                                      Finish finish, std::optional<std::string> progress, std::string_view gone) {
  start_judged_call(
      work, std::move(backend), device_control_id(path, word), std::move(words),
      [path = std::string(path), call = std::move(call),
       gone = std::string(gone)](const BluezSnapshot& now) mutable -> std::expected<std::optional<Change>, std::string> {
        // Gone since it was listed (forgotten here or elsewhere): the service is not asked.
        if (!now.find(path)) return std::unexpected(gone);
        return std::optional<Change>(std::move(call));
      },
      std::move(finish), std::move(progress));
}

void BluetoothPane::start_pairing(settings_app::WorkPlace& work, std::shared_ptr<const BluezBackend> backend,
                                  const std::string& path, const std::string& name, bool judged) {
  auto& pairings = work.kept<BluetoothKept>().pairings;
  if (std::ranges::find(pairings, path) == pairings.end()) pairings.push_back(path);
  say(work, fmt::format("Pairing {}\u2026 Security prompts appear in system UI.", name));
  (void)work.change<BluetoothPane>(
      device_control_id(path, word::kPair),
      [backend = std::move(backend), path, judged]() -> PairMessage {
        if (judged) {
          auto now = backend->read();
          if (!now) return std::unexpected(now.error());
          if (!now->find(path)) return std::unexpected(std::string(kDeviceGone));
        }
        return backend->pair(path);
      },
      [place = &work, path, name](PairMessage result, BluetoothPane* pane, collab_doc::Document*) -> ChangeOutcome {
        std::erase(place->kept<BluetoothKept>().pairings, path);
        std::string text;
        bool succeeded = true;
        if (!result) {
          text = pair_failed_text(name, result.error().empty() ? kPairEndedUntold : std::string_view(result.error()));
          succeeded = false;
          base::log::warn("bluetooth pairing failed", {.op = "pair", .error = result.error(), .subject = name});
          say_failure(*place, text);
        } else if (result->connect_error) {
          text = fmt::format("{} paired, but did not connect: {} Use Connect to retry.", name,
                             sentence(*result->connect_error));
          say(*place, text);
        } else {
          text = fmt::format("{} is paired and connected.", name);
          say_of_device(*place, text, path, true);
        }
        // The pane base reads the devices again once the pairing has ended.
        if (pane != nullptr) pane->request_rebuild();
        return {succeeded, std::move(text)};
      },
      fmt::format("Pairing {}", name), std::string(kPairLane));
}

void BluetoothPane::start_discovery(settings_app::WorkPlace& work, std::shared_ptr<const BluezBackend> backend,
                                    bool judged) {
  // A request to start discovery never stops it; only the pane's button toggles. Starting asks the
  // service: on one that hangs it fails at the first reading's time-out.
  start_judged_call(
      work, std::move(backend), std::string(control::kScan), std::string(kStartDiscoveryWords),
      [judged](const BluezSnapshot& now) -> std::expected<std::optional<Change>, std::string> {
        if (judged && now.adapter && now.discovering) return std::nullopt;
        return [](const BluezBackend& b, const BluezSnapshot&) { return b.start_scan(); };
      },
      [](const CallResult& result, CallEnd& end) -> std::optional<ChangeOutcome> {
        if (!result.done) {
          say_failure(end.place, fmt::format("Could not change discovery: {}", result.done.error()));
          return ChangeOutcome{false, fmt::format("Could not change Bluetooth discovery: {}", result.done.error())};
        }
        if (!result.already) {
          // The adapter's flag may trail the discovery child that was just started; the next reading
          // shows the truth.
          if (end.pane != nullptr) end.pane->m_scanning = true;
          say(end.place, "Discovery started. Use Refresh as devices wake up.");
        }
        return ChangeOutcome{true, "Bluetooth discovery started."};
      },
      std::string(kChecking));
}

void BluetoothPane::change_power(settings_app::WorkPlace& work, std::shared_ptr<const BluezBackend> backend,
                                 bool enabled) {
  start_judged_call(
      work, std::move(backend), std::string(control::kEnabled), power_words(enabled),
      [enabled](const BluezSnapshot& now) -> std::expected<std::optional<Change>, std::string> {
        if (!now.adapter) return std::unexpected(std::string(os_actions::bluez::kNoAdapter));
        if (now.powered == enabled) return std::nullopt;
        return [enabled](const BluezBackend& b, const BluezSnapshot&) { return b.set_powered(enabled); };
      },
      [enabled](const CallResult& result, CallEnd& end) -> std::optional<ChangeOutcome> {
        // The reading after the change says where the adapter is, taken by the pane or not; a
        // switch never read is left without a state.
        if (end.pane != nullptr) {
          if (result.reading) {
            control_doc::put(*end.doc, control::kEnabled, result.reading->adapter && result.reading->powered);
          } else if (const auto now = end.pane->powered()) {
            control_doc::put(*end.doc, control::kEnabled, *now);
          }
        }
        std::string text;
        if (result.done) {
          // What the service now says, read after the change: the answer follows it.
          if (result.reading && result.reading->adapter && result.reading->powered == enabled) {
            say(end.place, enabled ? "Bluetooth is on." : "Bluetooth is off.");
            return ChangeOutcome{true, enabled ? "Bluetooth enabled." : "Bluetooth disabled."};
          }
          text = fmt::format("Could not change Bluetooth power: {}",
                             result.reading ? std::string("the adapter did not take the change") : result.reading.error());
        } else {
          text = fmt::format("Could not change Bluetooth power: {}", result.done.error());
        }
        base::log::warn("bluetooth power change failed", {.op = "set_powered", .error = text});
        say_failure(end.place, text);
        return ChangeOutcome{false, std::move(text)};
      },
      std::string(kChecking));
}

void BluetoothPane::start_connection(settings_app::WorkPlace& work, std::shared_ptr<const BluezBackend> backend,
                                     const std::string& path, const std::string& name, bool connect,
                                     std::string_view gone) {
  start_device_call(
      work, std::move(backend), path, connect ? word::kConnect : word::kDisconnect, connect_words(connect, name),
      [connect, path](const BluezBackend& b, const BluezSnapshot& listed) {
        return connect ? b.connect(listed, path) : b.disconnect(listed, path);
      },
      [connect, name, path, gone = std::string(gone)](const CallResult& result,
                                                      CallEnd& end) -> std::optional<ChangeOutcome> {
        if (result.done) {
          std::string text = fmt::format("{} {}.", connect ? "Connected" : "Disconnected", name);
          say_of_device(end.place, text, path, connect);
          return ChangeOutcome{true, std::move(text)};
        }
        // A device no longer listed was not called: that is the whole answer.
        if (result.done.error() == gone) {
          say_failure(end.place, gone);
          return ChangeOutcome{false, gone};
        }
        std::string text = fmt::format("Could not {} {}: {} Check that it is awake and in range, then retry.",
                                       connect ? "connect" : "disconnect", name, sentence(result.done.error()));
        base::log::warn("bluetooth call failed", {.op = connect ? "connect" : "disconnect", .error = result.done.error(),
                                                  .subject = name});
        say_failure(end.place, text);
        return ChangeOutcome{false, std::move(text)};
      },
      std::string(kChecking), gone);
}

void BluetoothPane::start_forget(settings_app::WorkPlace& work, std::shared_ptr<const BluezBackend> backend,
                                 const std::string& path, const std::string& name, std::string_view gone) {
  start_device_call(
      work, std::move(backend), path, word::kForget, forget_words(name),
      [path](const BluezBackend& b, const BluezSnapshot& listed) { return b.forget(listed, path); },
      [name](const CallResult& result, CallEnd& end) -> std::optional<ChangeOutcome> {
        if (result.done) {
          say(end.place, fmt::format("Forgot {}. Pair it again to reconnect.", name));
          if (end.pane != nullptr) end.pane->m_forget_pending.reset();
          return ChangeOutcome{true, fmt::format("Forgot {}.", name)};
        }
        std::string text = fmt::format("Could not forget {}: {}", name, result.done.error());
        base::log::warn("bluetooth call failed", {.op = "forget", .error = result.done.error(), .subject = name});
        say_failure(end.place, text);
        return ChangeOutcome{false, std::move(text)};
      },
      std::string(kChecking), gone);
}

// ---- the shown instance ----------------------------------------------------------------------

BluetoothPane::Take BluetoothPane::judge_reading(settings_app::ChangeLedger::Mark mark, bool own_change) {
  settings_app::ChangeLedger& ledger = work().ledger();
  // A call's own reading, taken after its change, shows that change: it is taken, unless another
  // change ended while the call ran (the reading may predate that one's result). The call's own
  // end is the one tick of the ledger's clock since its mark.
  if (own_change && ledger.mark() == mark + 1) return Take::apply;
  switch (ledger.judge(mark)) {
    case settings_app::ChangeLedger::Verdict::apply:
      return Take::apply;
    case settings_app::ChangeLedger::Verdict::read_again:
      return Take::read_again;
    case settings_app::ChangeLedger::Verdict::after_changes:
      break;
  }
  // The part is read again once the running changes have ended.
  return Take::drop;
}

void BluetoothPane::take_call(collab_doc::Document& doc, CallResult& result, settings_app::ChangeLedger::Mark mark,
                              bool change) {
  // A call's reading only updates what was read already: the part's reading, which the change's
  // end asks for, is what first makes the pane's values facts. A failed one is the call's failure,
  // said by its finish; the part's next reading says whether the devices read.
  if (!read() || !result.reading) return;
  const Take take = judge_reading(mark, change);
  result.taken = take == Take::apply;
  if (result.taken) take_snapshot(*result.reading, doc);
  // A stale reading is replaced by a fresh one.
  if (take == Take::read_again) reload_devices();
}

void BluetoothPane::take_snapshot(BluezSnapshot snapshot, collab_doc::Document& doc) {
  m_read_at = m_pass_time;
  auto& lines = *outcomes();
  auto& claim = work().kept<BluetoothKept>().claim;
  // No adapter: nothing discovers.
  m_scanning = snapshot.adapter && snapshot.discovering;
  // "Travel Mouse is paired and connected." goes once a reading shows it gone or disconnected.
  if (claim) {
    const BluetoothDevice* device = snapshot.find(claim->path);
    if (device == nullptr || device->connected != claim->connected) {
      lines.clear(kStatusLineId);
      claim.reset();
    }
  }
  m_snapshot = std::move(snapshot);
  work().kept<BluetoothKept>().last = m_snapshot;
  // The first reading writes every control; a later one shows each device's trust as read.
  if (m_seed_pending) {
    seed(doc);
    m_seed_pending = false;
  } else {
    show_trust(doc);
  }
  request_rebuild();
}

// ---- requests --------------------------------------------------------------------------------

void perform(const BluetoothOperation& operation, settings_app::WorkPlace& work, const settings_app::StatusCell& status,
             std::shared_ptr<const BluezBackend> backend, const DeviceNames& names) {
  using Pane = BluetoothPane;
  const std::string key = actions::bluetooth_operation_key(operation);
  // The runner marked the request running before it handed it over; one it no longer marks is stale.
  if (!local_state::get_status(status).is_running(key)) return;
  const auto refuse = [&](std::string text) { (void)local_state::publish_outcome(status, key, false, std::move(text)); };
  const auto answered_by = [&](const std::string& change, const std::string& words) {
    return work.words_of(change) == words && work.wait(change, key);
  };
  // Another change that cannot answer the request refuses it now, naming that change.
  const auto refuse_naming = [&](std::optional<std::string> running) {
    refuse(fmt::format("{} is still running", running.value_or(std::string(kAnotherChange))));
  };
  const auto name = [&](std::string_view path) { return names ? names(path).value_or(std::string(kUnnamedDevice)) : std::string(kUnnamedDevice); };

  if (std::holds_alternative<BluetoothOperation::Refresh>(operation.value)) {
    // A reading taken while a change runs would not be shown: the refresh says what runs, and the
    // shown pane reads its devices again once that change has ended.
    if (const auto running = work.ledger().running_change()) {
      std::string text =
          fmt::format("{}{} is still running; the list is read again when it ends", kRefreshRefusedStart, *running);
      Pane::say_failure(work, text);
      return refuse(std::move(text));
    }
    Pane::start_call(
        work, std::move(backend), std::string(kRefreshRequestKey), "Reading Bluetooth devices",
        [](const BluezBackend& b) -> CallResult { return CallResult{{}, b.read()}; },
        [](const CallResult& result, Pane::CallEnd&) -> std::optional<ChangeOutcome> {
          if (!result.reading) {
            return ChangeOutcome{false, fmt::format("Could not refresh Bluetooth devices: {}", result.reading.error())};
          }
          return ChangeOutcome{true, "Bluetooth devices refreshed."};
        },
        std::string(kChecking));
    (void)work.wait(kRefreshRequestKey, key);
    return;
  }

  if (const auto* pair = std::get_if<BluetoothOperation::Pair>(&operation.value)) {
    const std::string change = device_control_id(pair->path, word::kPair);
    // The pairing of this very device, started by a press or an earlier instance, is the answer.
    if ((work.running(change) || work.queued(change)) && work.wait(change, key)) return;
    if (work.lane_busy(kPairLane)) {
      const auto& pairings = work.kept<BluetoothKept>().pairings;
      return refuse_naming(pairings.empty() ? std::nullopt
                                            : work.words_of(device_control_id(pairings.front(), word::kPair)));
    }
    Pane::start_pairing(work, std::move(backend), pair->path, name(pair->path), /*judged=*/true);
    (void)work.wait(change, key);
    return;
  }

  // Every other request is a call, judged on the reading its worker takes first.
  std::string change;
  std::string words;
  std::function<void()> start;
  if (const auto* power = std::get_if<BluetoothOperation::SetPowered>(&operation.value)) {
    change = std::string(control::kEnabled);
    words = power_words(power->enabled);
    start = [&, enabled = power->enabled] { Pane::change_power(work, backend, enabled); };
  } else if (std::holds_alternative<BluetoothOperation::StartScan>(operation.value)) {
    change = std::string(control::kScan);
    words = std::string(kStartDiscoveryWords);
    start = [&] { Pane::start_discovery(work, backend, /*judged=*/true); };
  } else if (const auto* connect = std::get_if<BluetoothOperation::Connect>(&operation.value)) {
    change = device_control_id(connect->path, word::kConnect);
    words = connect_words(true, name(connect->path));
    start = [&, path = connect->path] { Pane::start_connection(work, backend, path, name(path), true, kDeviceGone); };
  } else if (const auto* disconnect = std::get_if<BluetoothOperation::Disconnect>(&operation.value)) {
    change = device_control_id(disconnect->path, word::kDisconnect);
    words = connect_words(false, name(disconnect->path));
    start = [&, path = disconnect->path] { Pane::start_connection(work, backend, path, name(path), false, kDeviceGone); };
  } else if (const auto* forget = std::get_if<BluetoothOperation::Forget>(&operation.value)) {
    change = device_control_id(forget->path, word::kForget);
    words = forget_words(name(forget->path));
    start = [&, path = forget->path] { Pane::start_forget(work, backend, path, name(path), kDeviceGone); };
  } else {
    return refuse("the Bluetooth request could not be carried out");
  }
  // A call that goes where the request asks, running or waiting its turn, is its answer.
  if (answered_by(change, words)) return;
  if (work.lane_busy(kCallLane)) return refuse_naming(running_call_words(work));
  start();
  (void)work.wait(change, key);
}

}  // namespace panes::bluetooth
