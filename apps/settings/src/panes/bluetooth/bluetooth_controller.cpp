// The Bluetooth pane's controller: takes what its work place's jobs came to, reads the service on
// its first pass and again when a change overtook a reading, seeds the control document once, and
// runs the handlers that act on pressed buttons and changed toggles. A handler only starts its
// call in the work place (bluetooth_calls.cpp); a press made while calls run waits its turn there.
// The requests the runner hands the pane go to `perform`, shown pane or not.
#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "lib/control_doc.hpp"
#include "panes/bluetooth/bluetooth_pane.hpp"

namespace panes::bluetooth {

using settings_app::StatusLine;

namespace {

using control_doc::put;
using control_doc::pressed;

constexpr std::string_view kOtherProgramsDiscovery = "Discovery was started by another program and continues.";
constexpr std::string_view kDiscoveryAlreadyEnded = "Discovery had already ended.";

std::optional<bool> toggle(const collab_doc::Document& doc, std::string_view key) {
  return control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, key));
}

}  // namespace

const BluetoothDevice* BluetoothPane::find_device(std::string_view path) const {
  const auto& listed = devices();
  auto it = std::find_if(listed.begin(), listed.end(), [&](const BluetoothDevice& d) { return d.path == path; });
  return it == listed.end() ? nullptr : &*it;
}

std::string BluetoothPane::name_of(std::string_view path) const {
  const BluetoothDevice* device = find_device(path);
  return device ? device->name : std::string(kUnnamedDevice);
}

// ---- readings --------------------------------------------------------------------------------

bool BluetoothPane::busy() const { return part(kDevicesPart).reading || work().lane_busy(kCallLane); }

void BluetoothPane::reload_devices() {
  if (part(kDevicesPart).reading) return;
  parts().refresh(kDevicesPart);
  // Started now, not at the end of the pass: the caller may wait for it.
  parts().run(*this, work().ledger());
  request_rebuild();
}

std::optional<zorv_ui::widget::Deadline> BluetoothPane::next_wake_deadline() const {
  auto wake = PaneWidget::next_wake_deadline();
  if (!m_scanning || !m_read_at) return wake;
  return settings_app::earlier(wake, zorv_ui::widget::Deadline::from(*m_read_at + kDiscoveryRecheck));
}

// ---- the pass --------------------------------------------------------------------------------

void BluetoothPane::sync(zorv_ui::widget::SyncContext& ctx) {
  // The loop's time for this pass; a context that carries none (a picture, a test) is now.
  m_pass_time = ctx.now == zorv_ui::widget::Deadline{} ? std::chrono::steady_clock::now() : ctx.now.time_point();
  control_doc::SyncPass pass(m_doc, ctx.document, m_status_attached);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);
  // What the place's jobs came to since the last pass is taken first, so that this pass's
  // handlers see it.
  (void)work().take_results(this, &doc);

  // Drawn from what an earlier instance read: its controls are written before a press is taken.
  if (m_seed_pending && m_snapshot) {
    seed(doc);
    m_seed_pending = false;
  }
  // Discovery shown running is read again now and then, so its end is seen.
  if (m_scanning && !busy() && m_read_at && m_pass_time >= *m_read_at + kDiscoveryRecheck) reload_devices();
  // A press acts on the pass that sees it: its call starts in the work place, or waits its turn
  // there behind the calls before it. Until the devices were read no control was written, and
  // none takes a press.
  if (!m_seed_pending) run_handlers(doc);

  if (status_line() != m_drawn_line) request_rebuild();
  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now};
    sync_view(child);
  }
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
    // takes it, and one whose change runs or waits shows the value asked; every other control
    // shows what the device says now.
    if (shown && written != m_trust_written.end() && *shown != written->second) continue;
    if (work().running(id) || work().queued(id)) continue;
    put(doc, id, d.trusted);
    m_trust_written[d.path] = d.trusted;
  }
}

void BluetoothPane::run_handlers(collab_doc::Document& doc) {
  toggle_details(doc);
  refresh(doc);
  set_discovery(doc);
  device_action(doc);
}

// ---- handlers --------------------------------------------------------------------------------

void BluetoothPane::set_discovery(collab_doc::Document& doc) {
  if (!pressed(doc, control::kScan)) return;
  // A press while discovery's own change runs or waits is the second half of a double-click.
  if (work().running(control::kScan) || work().queued(control::kScan)) return;
  if (!m_scanning) {
    start_discovery(work(), m_backend, /*judged=*/false);
    return;
  }
  // Stopping ends only the program's own discovery: it asks the service nothing first. With none
  // of its own the pane reads, and draws discovery as that reading finds it.
  start_call(
      work(), m_backend, std::string(control::kScan), "Stopping discovery",
      [](const BluezBackend& b) -> CallResult {
        auto stopped = b.stop_scan();
        if (!stopped) return CallResult{std::unexpected(stopped.error()), b.read()};
        return CallResult{{}, b.read(), *stopped == DiscoveryStop::none_of_ours};
      },
      [](const CallResult& result, CallEnd& end) -> std::optional<settings_app::ChangeOutcome> {
        if (!result.done) {
          say_failure(end.place, fmt::format("Could not change discovery: {}", result.done.error()));
        } else if (!result.already) {
          // The adapter's flag may trail the child that was just ended.
          if (end.pane != nullptr) end.pane->m_scanning = false;
          say(end.place, "Discovery stopped.");
        } else if (result.reading) {
          const bool running = result.reading->adapter && result.reading->discovering;
          if (end.pane != nullptr) end.pane->m_scanning = running;
          say(end.place, std::string(running ? kOtherProgramsDiscovery : kDiscoveryAlreadyEnded));
        }
        // Not read: the reading's own line says why, and nothing is claimed of discovery.
        return std::nullopt;
      },
      std::string(kChecking));
}

void BluetoothPane::refresh(collab_doc::Document& doc) {
  if (toggle(doc, control::kRefresh) != true) return;
  const auto running = work().ledger().running_change();
  // A reading runs: the press waits for it, and reads again after it.
  if (!running && part(kDevicesPart).reading) return;
  (void)pressed(doc, control::kRefresh);
  // A reading taken while a change runs would not be shown: the refresh says what runs, and the
  // part is read again once that change has ended.
  if (running) {
    say_failure(work(), fmt::format("{}{} is still running; the list is read again when it ends",
                                    kRefreshRefusedStart, *running));
    request_rebuild();
    return;
  }
  reload_devices();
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
  // A copy: a reading taken in meanwhile replaces the list being walked.
  const std::vector<BluetoothDevice> listed = devices();
  for (const BluetoothDevice& d : listed) {
    const std::string pair = device_control_id(d.path, word::kPair);
    // One pairing of a device at a time; a pairing of another waits its turn in the work place.
    if (pressed(doc, pair) && !work().running(pair) && !work().queued(pair)) {
      start_pairing(work(), m_backend, d.path, d.name, /*judged=*/false);
      request_rebuild();
    }

    if (pressed(doc, device_control_id(d.path, word::kCancel))) {
      // The pairing's own result ends it; nothing else is said of it here.
      start_device_call(
          work(), m_backend, d.path, word::kCancel, fmt::format("Cancelling the pairing of {}", d.name),
          [path = d.path](const BluezBackend& b, const BluezSnapshot& listed_now) {
            return b.cancel_pairing(listed_now, path);
          },
          [name = d.name](const CallResult& result, CallEnd& end) -> std::optional<settings_app::ChangeOutcome> {
            if (result.done) {
              say(end.place, fmt::format("Cancelled pairing {}.", name));
            } else {
              say_failure(end.place, fmt::format("Could not cancel pairing: {}", result.done.error()));
            }
            return std::nullopt;
          },
          std::nullopt, os_actions::bluez::kUnknownDevice);
    }

    for (const bool connect : {true, false}) {
      if (!pressed(doc, device_control_id(d.path, connect ? word::kConnect : word::kDisconnect))) continue;
      start_connection(work(), m_backend, d.path, d.name, connect, os_actions::bluez::kUnknownDevice);
    }

    const std::string trusted_id = device_control_id(d.path, word::kTrusted);
    // What the switch was last set to, by a reading or by a flip taken: a control that differs
    // holds a new flip. The last flip asked wins: one made while the device's trust change runs
    // waits its turn.
    const auto written = m_trust_written.find(d.path);
    const bool shown = written != m_trust_written.end() ? written->second : d.trusted;
    if (auto trusted = toggle(doc, trusted_id); trusted && *trusted != shown) {
      const bool wanted = *trusted;
      m_trust_written[d.path] = wanted;
      start_device_call(
          work(), m_backend, d.path, word::kTrusted,
          fmt::format("{} {}", wanted ? "Trusting" : "Withdrawing trust from", d.name),
          [wanted, path = d.path](const BluezBackend& b, const BluezSnapshot& listed_now) {
            return b.set_trusted(listed_now, path, wanted);
          },
          [wanted, was = d.trusted, name = d.name, trusted_id, path = d.path](
              const CallResult& result, CallEnd& end) -> std::optional<settings_app::ChangeOutcome> {
            if (result.done) {
              say(end.place, wanted ? fmt::format("{} is now trusted.", name)
                                    : fmt::format("{} now requires service authorisation.", name));
              return std::nullopt;
            }
            say_failure(end.place, fmt::format("Could not change device trust: {}", result.done.error()));
            // The switch goes back to what the device holds, unless a newer flip waits its turn.
            if (end.pane != nullptr && !end.place.queued(trusted_id)) {
              const BluetoothDevice* now = end.pane->find_device(path);
              const bool trusted = now != nullptr ? now->trusted : was;
              put(*end.doc, trusted_id, trusted);
              end.pane->m_trust_written[path] = trusted;
            }
            return std::nullopt;
          },
          std::string(kChecking), os_actions::bluez::kUnknownDevice);
    }

    if (pressed(doc, device_control_id(d.path, word::kRename))) {
      const std::string alias =
          control_doc::get_text(doc, control_doc::ROOT, device_control_id(d.path, word::kAlias)).value_or(std::string());
      start_device_call(
          work(), m_backend, d.path, word::kRename, fmt::format("Renaming {}", d.name),
          [alias, path = d.path](const BluezBackend& b, const BluezSnapshot& listed_now) {
            return b.set_alias(listed_now, path, alias);
          },
          [alias, name = d.name, path = d.path](const CallResult& result,
                                                CallEnd& end) -> std::optional<settings_app::ChangeOutcome> {
            if (!result.done) {
              say_failure(end.place, fmt::format("Could not rename {}: {}", name, result.done.error()));
              return std::nullopt;
            }
            // An empty alias gives the device's own name back: the text names what was read.
            std::string now = std::string(base::text::trim_ascii(alias));
            const BluetoothDevice* read = result.reading ? result.reading->find(path) : nullptr;
            if (now.empty()) now = read ? read->name : name;
            say(end.place, fmt::format("Renamed device to {}.", now));
            return std::nullopt;
          },
          std::string(kChecking), os_actions::bluez::kUnknownDevice);
    }

    if (pressed(doc, device_control_id(d.path, word::kForget))) forget(d);
  }
}

void BluetoothPane::forget(const BluetoothDevice& device) {
  if (m_forget_pending != device.path) {
    m_forget_pending = device.path;
    say(work(), fmt::format("Forget {}? This removes its bond and keys.", device.name));
    request_rebuild();
    return;
  }
  start_forget(work(), m_backend, device.path, device.name, os_actions::bluez::kUnknownDevice);
}

}  // namespace panes::bluetooth
