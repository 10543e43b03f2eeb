// What the Bluetooth pane shows: one "Bluetooth" card with the power switch in its header, the
// discovery and refresh buttons, the status line and one row per device.
#include <fmt/format.h>

#include "panes/bluetooth/bluetooth_section.hpp"
#include "base/log.hpp"
#include "lib/bound_action.hpp"
#include "lib/control_doc.hpp"
#include "lib/ui_builders.hpp"
#include "panes/bluetooth/bluetooth_pane.hpp"
#include "pane_support/status_slot.hpp"
#include "zorv_ui/text_input/text_input.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/stack.hpp"
#include "zorv_ui/widget/text.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace panes::bluetooth {

namespace w = zorv_ui::widget;

namespace {

using ui::row_of;
using ui::list_of;

namespace text {
constexpr std::string_view kTitle = "Bluetooth";
constexpr std::string_view kFindDevices = "Find devices";
constexpr std::string_view kStopDiscovery = "Stop discovery";
constexpr std::string_view kRefresh = "Refresh";
constexpr std::string_view kLooking = "Looking for nearby devices\u2026";
constexpr std::string_view kNoDevices = "No devices found. Put a device in pairing mode, then start discovery.";
constexpr std::string_view kCancelPairing = "Cancel pairing";
constexpr std::string_view kPair = "Pair";
constexpr std::string_view kConnect = "Connect";
constexpr std::string_view kDisconnect = "Disconnect";
constexpr std::string_view kDetails = "Details";
constexpr std::string_view kLess = "Less";
constexpr std::string_view kConnected = "Connected";
constexpr std::string_view kPaired = "Paired";
constexpr std::string_view kNearby = "Nearby";
constexpr std::string_view kAddress = "Address";
constexpr std::string_view kSignal = "Signal";
constexpr std::string_view kTrust = "Trust this device";
constexpr std::string_view kTrustExplanation =
    "A trusted device may use previously authorised services without another confirmation. This does not force "
    "reconnection.";
constexpr std::string_view kRename = "Rename";
constexpr std::string_view kForget = "Forget\u2026";
constexpr std::string_view kConfirmForget = "Confirm forget";
constexpr std::string_view kAudioNote =
    "Sound exposes profiles and codecs only when PipeWire reports selectable capabilities.";
constexpr std::string_view kPowerActionMissing = "Bluetooth power action is part of the static resource contract";
}  // namespace text

constexpr float kDeviceNameSize = 13.0F;

// A button of the pane: its control id is its document key, so a press is recorded there and
// the next `sync` takes it.
w::WidgetBox button(std::string name, std::string_view label, std::string control_id) {
  return std::make_unique<w::Button>(std::move(name), std::string(label), std::move(control_id));
}

// Never read, the switch claims neither state and takes no flip.
w::WidgetBox power_toggle(std::optional<bool> powered) {
  auto toggle = powered ? std::make_unique<w::Toggle>(*powered) : w::Toggle::unknown();
  toggle->with_id("bluetooth.toggle");
  // The switch shows the power the pane holds in effect under "bluetooth.enabled": a flip the
  // runner refused is drawn back.
  if (powered) toggle->with_document_key(std::string(control::kEnabled));
  // The section always publishes power.
  ui::bind_or_report(*toggle, actions::bind_bluetooth_action("bluetooth"), "bluetooth pane binding missing",
                     text::kPowerActionMissing);
  return toggle;
}

}  // namespace

w::WidgetBox BluetoothPane::device_row(const BluetoothDevice& d) {
  const std::string key = device_key(d.path);
  std::string_view word = word::kDisconnect;
  std::string_view label = text::kDisconnect;
  if (pairing() == d.path) {
    word = word::kCancel, label = text::kCancelPairing;
  } else if (!d.paired) {
    word = word::kPair, label = text::kPair;
  } else if (!d.connected) {
    word = word::kConnect, label = text::kConnect;
  }
  const bool expanded = m_expanded == d.path;

  auto name = std::make_unique<w::Text>(d.name);
  name->set_size(kDeviceNameSize);
  ui::WidgetList parts;
  parts.push_back(row_of(list_of(std::move(name), std::make_unique<w::Spacer>(),
                                 button(fmt::format("settings.bluetooth.{}.{}", word, key), label,
                                        device_control_id(d.path, word)),
                                 button(fmt::format("settings.bluetooth.details.{}", key),
                                        expanded ? text::kLess : text::kDetails,
                                        device_control_id(d.path, word::kDetails)))));
  std::string status(d.connected ? text::kConnected : d.paired ? text::kPaired : text::kNearby);
  if (d.battery) status += fmt::format(" \u00b7 Battery {}%", *d.battery);
  parts.push_back(ui::text(std::move(status)));

  if (expanded) {
    parts.push_back(ui::info_row(std::string(text::kAddress), d.address));
    if (d.signal) parts.push_back(ui::info_row(std::string(text::kSignal), fmt::format("{} dBm", *d.signal)));
    if (d.paired) {
      auto trust = std::make_unique<w::Toggle>(d.trusted);
      trust->with_id(fmt::format("settings.bluetooth.trusted.{}", key))
          .with_document_key(device_control_id(d.path, word::kTrusted));
      parts.push_back(ui::labelled_row(std::string(text::kTrust), std::move(trust)));
      parts.push_back(ui::text(std::string(text::kTrustExplanation)));
      auto alias = zorv_ui::widget::text_input::TextInput::create();
      alias->with_id(fmt::format("bluetooth.alias.{}", key))
          .with_on_change_path(device_control_id(d.path, word::kAlias))
          .with_placeholder(d.name);
      parts.push_back(std::move(alias));
      parts.push_back(row_of(list_of(button(fmt::format("settings.bluetooth.rename.{}", key), text::kRename,
                                            device_control_id(d.path, word::kRename)),
                                     m_forget_pending == d.path
                                         ? w::press_guarded(button(fmt::format("settings.bluetooth.forget.{}", key),
                                                                   text::kConfirmForget, device_control_id(d.path, word::kForget)))
                                         : button(fmt::format("settings.bluetooth.forget.{}", key), text::kForget,
                                                  device_control_id(d.path, word::kForget)),
                                     std::make_unique<w::Spacer>())));
    }
    if (d.icon.starts_with("audio-")) parts.push_back(ui::text(std::string(text::kAudioNote)));
  }
  auto column = std::make_unique<w::Column>();
  column->push(ui::stack(std::move(parts)));
  return column;
}

w::WidgetBox BluetoothPane::build_view() {
  ui::WidgetList list;
  // Until the adapter was read, whether discovery runs is not known: neither button takes a press
  // (the part's own Refresh, under the list, asks again).
  const bool known = read();
  const auto pane_button = [known](std::string name, std::string_view label,
                                   std::string_view control_id) -> w::WidgetBox {
    auto b = std::make_unique<w::Button>(std::move(name), std::string(label), std::string(control_id));
    b->set_enabled(known);
    return b;
  };
  list.push_back(row_of(list_of(pane_button("settings.bluetooth.scan", m_scanning ? text::kStopDiscovery : text::kFindDevices,
                                            control::kScan),
                                pane_button("settings.bluetooth.refresh", text::kRefresh, control::kRefresh),
                                std::make_unique<w::Spacer>())));
  if (!known) {
    list.push_back(ui::text(std::string(settings_app::kNotRead)));
  } else if (devices().empty() && !read_failure()) {
    // An empty list is said only of a list the latest reading read.
    list.push_back(ui::text(std::string(m_scanning ? text::kLooking : text::kNoDevices)));
  }
  for (const BluetoothDevice& d : devices()) list.push_back(device_row(d));
  // Under the last row, the card's end, a line kept whether it says something or not.
  m_drawn_line = status_line();
  list.push_back(settings_app::status_slot(m_drawn_line, std::string(kStatusLineId)));
  // Why the devices could not be read, with the part's Refresh, or that they are being read.
  list.push_back(part_line(kDevicesPart));
  ui::WidgetList cards;
  cards.push_back(ui::card(std::string(text::kTitle), power_toggle(powered()), ui::stack(std::move(list))));
  return ui::section_stack(std::move(cards));
}

}  // namespace panes::bluetooth
