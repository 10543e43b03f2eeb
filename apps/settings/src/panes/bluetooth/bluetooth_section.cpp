#include "panes/bluetooth/bluetooth_section.hpp"

#include <algorithm>
#include <array>

#include "actions/encoder_bodies.hpp"
#include "actions/item_specs.hpp"
#include "records/bluetooth_operation.hpp"
#include "pane_support/snapshot_cache.hpp"

namespace actions {
namespace {

using records::BluetoothOperation;

constexpr std::array<std::string_view, 3> kPowerTags = {"device-local", "bluetooth", "hardware"};
constexpr std::array<std::string_view, 2> kAdapterTags = {"device-local", "bluetooth"};
constexpr std::array<std::string_view, 3> kDeviceTags = {"device-local", "bluetooth", "live-device"};
constexpr std::array<std::string_view, 4> kForgetTags = {"device-local", "bluetooth", "destructive", "live-device"};

constexpr std::string_view kPowerAction = "bluetooth";

Resource empty_bluetooth_section() {
  return Resource(std::string(kBluetoothSectionId), std::string(kSectionKind), std::string(kBluetoothSectionTitle));
}

ActionSpec power_spec() {
  std::vector<ActionParam> params;
  params.push_back(make_param(shape::kDeviceToggle));
  return input_spec_strings(kPowerAction, "Set Bluetooth power", "On or off on this device", kEffectOperation,
                            BluetoothOperation::kTypeId, std::move(params), body::bluetooth_powered())
      .with_contract(device_local_contract(kPowerTags));
}

// The section's own actions: power, then discovery and refresh.
Resource adapter_section() {
  Resource section = empty_bluetooth_section().with_action(power_spec());
  if (auto scan = bluetooth_item_spec("scan", "Scan for Bluetooth devices", BluetoothOperation{BluetoothOperation::StartScan{}},
                                      kAdapterTags)) {
    section.actions.push_back(std::move(*scan));
  }
  if (auto refresh = bluetooth_item_spec("refresh", "Refresh Bluetooth devices",
                                         BluetoothOperation{BluetoothOperation::Refresh{}}, kAdapterTags)) {
    section.actions.push_back(std::move(*refresh));
  }
  return section;
}

Resource device_item(const os_actions::bluez::BluetoothDevice& d) {
  Resource item(std::string(kBluetoothDeviceItem) + ":" + d.path, std::string(kBluetoothDeviceItem), d.name);
  std::optional<ActionSpec> link;
  if (!d.paired) {
    link = bluetooth_item_spec("pair", "Pair", BluetoothOperation{BluetoothOperation::Pair{d.path}}, kDeviceTags);
  } else if (!d.connected) {
    link = bluetooth_item_spec("connect", "Connect", BluetoothOperation{BluetoothOperation::Connect{d.path}}, kDeviceTags);
  } else {
    link = bluetooth_item_spec("disconnect", "Disconnect", BluetoothOperation{BluetoothOperation::Disconnect{d.path}},
                               kDeviceTags);
  }
  if (link) item.actions.push_back(std::move(*link));
  if (d.paired) {
    if (auto forget = bluetooth_item_spec("forget", "Forget device", BluetoothOperation{BluetoothOperation::Forget{d.path}},
                                          kForgetTags)) {
      item.actions.push_back(std::move(*forget).destructive());
    }
  }
  return item;
}

}  // namespace

Resource bluetooth_section_from(const std::optional<std::vector<os_actions::bluez::BluetoothDevice>>& devices) {
  Resource section = adapter_section();
  if (!devices) return section;
  const std::size_t n = std::min(devices->size(), kMaxBluetoothItems);
  for (std::size_t i = 0; i < n; ++i) section.children.push_back(device_item((*devices)[i]));
  return section;
}

namespace {

using DeviceList = std::vector<os_actions::bluez::BluetoothDevice>;

// Sections and the runner's checks run on the UI thread: the list is read on a worker, and a
// Bluetooth service that hangs or fails leaves the last list read in place.
settings_app::SnapshotCache<DeviceList>& device_list_cache() {
  // Never destroyed: a worker may still use it while the program's static objects go at exit.
  static auto& cache = *new settings_app::SnapshotCache<DeviceList>(
      "bluetooth-list", [](const std::optional<DeviceList>&) { return os_actions::bluez::devices(); });
  return cache;
}

}  // namespace

void prefetch_bluetooth_devices() { device_list_cache().refresh(); }

bool bluetooth_devices_answered() { return device_list_cache().answered(); }

bool settle_bluetooth_devices(std::chrono::milliseconds limit) { return device_list_cache().settle(limit); }

std::expected<std::vector<os_actions::bluez::BluetoothDevice>, std::string> bluetooth_device_list() {
  auto devices = device_list_cache().last();
  if (!devices) return std::unexpected(std::string(kBluetoothListUnanswered));
  return std::move(*devices);
}

Resource bluetooth_section() {
  prefetch_bluetooth_devices();
  auto devices = bluetooth_device_list();
  // An unreadable list publishes no devices; the adapter's own actions still work.
  if (!devices) return bluetooth_section_from(std::nullopt);
  return bluetooth_section_from(std::move(*devices));
}

std::optional<ActionBinding<bool>> bind_bluetooth_action(std::string_view action_id) {
  // The power action names no device, so it is bound from the adapter's actions alone: the pane's
  // view then never waits on the device list.
  return find_action(adapter_section(), action_id);
}

}  // namespace actions
