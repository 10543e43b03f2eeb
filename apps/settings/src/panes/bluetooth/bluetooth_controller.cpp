// The Bluetooth pane's controller: takes the pairing worker's result, seeds the control document
// once, performs the Bluetooth request the runner left in the intent cell, and runs the handlers
// that act on pressed buttons and changed toggles.
#include <algorithm>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "lib/control_doc.hpp"
#include "panes/bluetooth/bluetooth_pane.hpp"
#include "settings_app/workers.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace panes::bluetooth {

using records::BluetoothOperation;

namespace {

constexpr std::string_view kUnnamedDevice = "Device";
constexpr std::string_view kDeviceGone = "Bluetooth device is no longer available";
constexpr std::string_view kPairingBusy = "another Bluetooth pairing is in progress";

void put(collab_doc::Document& doc, std::string_view key, collab_doc::ScalarValue value) {
  // A write the document refuses leaves the old value; the next pass reads what is there.
  (void)doc.put(control_doc::ROOT, std::string(key), std::move(value));
}

bool pressed(collab_doc::Document& doc, std::string_view key) { return control_doc::take_flag(doc, control_doc::ROOT, key); }

std::optional<bool> toggle(const collab_doc::Document& doc, std::string_view key) {
  return control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, key));
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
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

void BluetoothPane::reload_devices() {
  if (auto devices = m_backend->devices()) {
    m_devices = std::move(*devices);
  } else {
    m_status_text = fmt::format("Could not refresh devices: {}", devices.error());
  }
  if (auto scanning = m_backend->is_scanning()) m_scanning = *scanning;
  if (auto powered = m_backend->is_powered()) m_powered = *powered;
  request_rebuild();
}

// ---- the pass --------------------------------------------------------------------------------

void BluetoothPane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, m_intent_attached);
  collab_doc::Document& doc = pass.document();

  take_pair_result();
  if (m_seed_pending) {
    seed(doc);
    m_seed_pending = false;
  }
  if (auto operation = local_state::take_intent<BluetoothOperation>(m_intent)) perform_intent(doc, *operation);
  // A press by the person acts on the pass that sees it: the runner's requests are already
  // answered above, so nothing is left waiting for a later, unrelated request to fire it.
  run_handlers(doc);

  if (m_content) {
    zorv_ui::widget::SyncContext child{&doc, ctx.now};
    m_content->sync(child);
  }
}

void BluetoothPane::take_pair_result() {
  if (!m_pair_result) return;
  auto message = m_pair_result->try_recv();
  if (!message) {
    // The worker ended without a word; nothing will arrive any more.
    if (message.error() == base::RecvError::disconnected) {
      const std::string path = m_pairing.value_or(std::string());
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
    (void)control_doc::seed_text_object(doc, control_doc::ROOT, device_control_id(d.path, word::kAlias));
  }
}

void BluetoothPane::perform_intent(collab_doc::Document& doc, const BluetoothOperation& operation) {
  if (const auto* power = std::get_if<BluetoothOperation::SetPowered>(&operation.value)) {
    // Already in place: the request is met as it stands.
    if (power->enabled == m_powered) {
      publish_operation_status(operation, true, power->enabled ? "Bluetooth enabled." : "Bluetooth disabled.");
      return;
    }
    put(doc, control::kEnabled, power->enabled);
  } else if (std::holds_alternative<BluetoothOperation::StartScan>(operation.value)) {
    // A request to start discovery never stops it; only the pane's own button toggles.
    if (m_scanning) {
      publish_operation_status(operation, true, "Bluetooth discovery started.");
      return;
    }
    put(doc, control::kScan, true);
  } else if (std::holds_alternative<BluetoothOperation::Refresh>(operation.value)) {
    put(doc, control::kRefresh, true);
  } else if (auto path = path_of(operation)) {
    // The runner judged the request against the live list; ours may be older.
    if (!find_device(*path)) reload_devices();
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
  set_powered(doc);
  set_discovery(doc);
  refresh(doc);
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
  if (auto done = m_backend->set_powered(*wanted)) {
    m_powered = *wanted;
    m_status_text = m_powered ? "Bluetooth is on." : "Bluetooth is off.";
    publish_operation_status(operation, true, m_powered ? "Bluetooth enabled." : "Bluetooth disabled.");
  } else {
    std::string text = fmt::format("Could not change Bluetooth power: {}", done.error());
    m_status_text = text;
    put(doc, control::kEnabled, m_powered);
    publish_operation_status(operation, false, std::move(text));
  }
  request_rebuild();
}

void BluetoothPane::set_discovery(collab_doc::Document& doc) {
  if (!pressed(doc, control::kScan)) return;
  const BluetoothOperation operation{BluetoothOperation::StartScan{}};
  const bool was_scanning = m_scanning;
  auto done = was_scanning ? m_backend->stop_scan() : m_backend->start_scan();
  if (done) {
    m_scanning = !was_scanning;
    set_status_text(was_scanning ? "Discovery stopped." : "Discovery started. Use Refresh as devices wake up.");
    publish_operation_status(operation, true,
                             m_scanning ? "Bluetooth discovery started." : "Bluetooth discovery stopped.");
  } else {
    set_status_text(fmt::format("Could not change discovery: {}", done.error()));
    publish_operation_status(operation, false, fmt::format("Could not change Bluetooth discovery: {}", done.error()));
  }
  reload_devices();
}

void BluetoothPane::refresh(collab_doc::Document& doc) {
  if (!pressed(doc, control::kRefresh)) return;
  const BluetoothOperation operation{BluetoothOperation::Refresh{}};
  auto devices = m_backend->devices();
  if (!devices) {
    set_status_text(fmt::format("Could not refresh devices: {}", devices.error()));
    publish_operation_status(operation, false, fmt::format("Could not refresh Bluetooth devices: {}", devices.error()));
    return;
  }
  m_devices = std::move(*devices);
  if (auto scanning = m_backend->is_scanning()) m_scanning = *scanning;
  if (auto powered = m_backend->is_powered()) m_powered = *powered;
  request_rebuild();
  publish_operation_status(operation, true, "Bluetooth devices refreshed.");
}

void BluetoothPane::device_action(collab_doc::Document& doc) {
  // A copy: reloads on the way replace the list being walked.
  const std::vector<BluetoothDevice> devices = m_devices;
  for (const BluetoothDevice& d : devices) {
    if (pressed(doc, device_control_id(d.path, word::kPair)) && !m_pairing) start_pairing(d);

    if (pressed(doc, device_control_id(d.path, word::kCancel))) {
      // The worker's own result ends the pairing; nothing is published here.
      if (auto done = m_backend->cancel_pairing(d.path)) {
        set_status_text(fmt::format("Cancelled pairing {}.", d.name));
      } else {
        set_status_text(fmt::format("Could not cancel pairing: {}", done.error()));
      }
    }

    for (const bool connect : {true, false}) {
      if (!pressed(doc, device_control_id(d.path, connect ? word::kConnect : word::kDisconnect))) continue;
      const BluetoothOperation operation = connect ? BluetoothOperation{BluetoothOperation::Connect{d.path}}
                                                   : BluetoothOperation{BluetoothOperation::Disconnect{d.path}};
      auto done = connect ? m_backend->connect(d.path) : m_backend->disconnect(d.path);
      std::string text = done ? fmt::format("{} {}.", connect ? "Connected" : "Disconnected", d.name)
                              : fmt::format("Could not {} {}: {} Check that it is awake and in range, then retry.",
                                            connect ? "connect" : "disconnect", d.name, done.error());
      set_status_text(text);
      publish_operation_status(operation, done.has_value(), std::move(text));
      reload_devices();
    }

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
      if (auto done = m_backend->set_trusted(d.path, *trusted)) {
        set_status_text(*trusted ? fmt::format("{} is now trusted.", d.name)
                                 : fmt::format("{} now requires service authorisation.", d.name));
      } else {
        set_status_text(fmt::format("Could not change device trust: {}", done.error()));
        put(doc, trusted_id, d.trusted);
      }
      reload_devices();
    }

    if (pressed(doc, device_control_id(d.path, word::kRename))) {
      const std::string alias =
          control_doc::get_text(doc, control_doc::ROOT, device_control_id(d.path, word::kAlias)).value_or(std::string());
      if (auto done = m_backend->set_alias(d.path, alias)) {
        set_status_text(fmt::format("Renamed device to {}.", trimmed(alias)));
      } else {
        set_status_text(fmt::format("Could not rename {}: {}", d.name, done.error()));
      }
      reload_devices();
    }

    if (pressed(doc, device_control_id(d.path, word::kForget))) forget(doc, d);
  }
}

void BluetoothPane::start_pairing(const BluetoothDevice& device) {
  auto [tx, rx] = base::channel<PairMessage>();
  m_pairing = device.path;
  m_pair_result = std::move(rx);
  set_status_text(fmt::format("Pairing {}\u2026 Security prompts appear in system UI.", device.name));
  // The worker wakes the loop once it has sent, so the result shows without further input.
  settings_app::workers::start_bluetooth_pair(m_backend, device.path, std::move(tx),
                                              zorv_ui::wake::WakeHandle::create());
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
  if (auto done = m_backend->forget(device.path)) {
    set_status_text(fmt::format("Forgot {}. Pair it again to reconnect.", device.name));
    m_forget_pending.reset();
    publish_operation_status(operation, true, fmt::format("Forgot {}.", device.name));
  } else {
    std::string text = fmt::format("Could not forget {}: {}", device.name, done.error());
    set_status_text(text);
    publish_operation_status(operation, false, std::move(text));
  }
  reload_devices();
}

}  // namespace panes::bluetooth
