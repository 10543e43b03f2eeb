#pragma once
// The operation kinds the application handles, in the order the root widget reports them.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace records {

enum class OperationKind : std::uint8_t {
  open_pane,
  account,
  update,
  keyboard_source,
  input,
  time_date,
  power,
  network,
  bluetooth,
  storage,
  audio,
  display,
  printer,
  user,
  agent_model,
  device_mesh,
  agent_provider,
};

struct OperationKindInfo {
  OperationKind kind;
  std::string_view type_id;
  std::string_view payload_type;  // the payload enum; "settings.open-pane" carries a pane id
  std::string_view pane_id;       // the pane the kind belongs to; "any" for open-pane
  bool device_local;              // carried out on this device by the one-at-a-time runner
};

inline constexpr std::string_view kOpenPaneTypeId = "settings.open-pane";

inline constexpr std::array<OperationKindInfo, 17> kOperationKinds = {{
    {OperationKind::open_pane, kOpenPaneTypeId, "pane id", "any", false},
    {OperationKind::account, "settings.account-operation", "AccountOperation", "external_accounts", false},
    {OperationKind::update, "settings.update-operation", "UpdateOperation", "updates", true},
    {OperationKind::keyboard_source, "settings.keyboard-source-operation", "KeyboardSourceOperation", "mouse_keyboard", true},
    {OperationKind::input, "settings.input-operation", "InputOperation", "mouse_keyboard", true},
    {OperationKind::time_date, "settings.time-date-operation", "TimeDateOperation", "time_date", true},
    {OperationKind::power, "settings.power-operation", "PowerOperation", "power", true},
    {OperationKind::network, "settings.network-operation", "NetworkOperation", "network", true},
    {OperationKind::bluetooth, "settings.bluetooth-operation", "BluetoothOperation", "bluetooth", true},
    {OperationKind::storage, "settings.storage-operation", "StorageOperation", "storage", true},
    {OperationKind::audio, "settings.audio-operation", "AudioOperation", "sound", true},
    {OperationKind::display, "settings.display-operation", "DisplayOperation", "displays", true},
    {OperationKind::printer, "settings.printer-operation", "PrinterOperation", "printers", true},
    {OperationKind::user, "settings.user-operation", "UserOperation", "users", true},
    {OperationKind::agent_model, "settings.agent-model-operation", "AgentModelOperation", "agent_models", true},
    {OperationKind::device_mesh, "settings.device-mesh-operation", "DeviceMeshOperation", "devices_sync", true},
    {OperationKind::agent_provider, "settings.agent-provider-operation", "AgentProviderOperation", "agent_models", false},
}};

// The kind of an operation type id; none for a type id the application does not handle.
constexpr std::optional<OperationKind> operation_kind(std::string_view type_id) {
  for (const auto& info : kOperationKinds) {
    if (info.type_id == type_id) return info.kind;
  }
  return std::nullopt;
}

constexpr const OperationKindInfo& operation_kind_info(OperationKind kind) {
  return kOperationKinds[static_cast<std::size_t>(kind)];
}

}  // namespace records
