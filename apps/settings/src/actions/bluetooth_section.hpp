#pragma once
// The Bluetooth pane's section "settings.section:bluetooth": adapter power, discovery and refresh,
// and one item per device the adapter knows, with the actions the device's state allows. Rebuilt
// on every request from a device list read on a worker (see `kBluetoothListWait`).
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "actions/catalogue.hpp"
#include "os_actions/bluez.hpp"

namespace actions {

inline constexpr std::string_view kBluetoothSectionId = "settings.section:bluetooth";
inline constexpr std::string_view kBluetoothSectionTitle = "Bluetooth";
inline constexpr std::string_view kBluetoothDeviceItem = "settings.bluetooth-device";
// More devices than this are left out of the section.
inline constexpr std::size_t kMaxBluetoothItems = 256;
// How long building the section waits for a fresh device list before it takes the last one.
inline constexpr std::chrono::milliseconds kBluetoothListWait{250};

// The whole section from the live device list (without "open"); an unreadable list gives none.
[[nodiscard]] Resource bluetooth_section();
inline constexpr std::string_view kBluetoothListUnanswered = "the Bluetooth service did not answer";
// The devices as the Bluetooth service lists them: a reading begun now when it comes within
// `kBluetoothListWait`, else the last one (an error before any reading came back).
[[nodiscard]] std::expected<std::vector<os_actions::bluez::BluetoothDevice>, std::string> bluetooth_device_list();
// Starts the first reading of that list at once, so the first request from another program finds
// the devices there rather than waiting on the service.
void prefetch_bluetooth_devices();
// The same from a given list, or none when the list could not be read.
[[nodiscard]] Resource bluetooth_section_from(const std::optional<std::vector<os_actions::bluez::BluetoothDevice>>& devices);

// A toggle of the section's own actions ("bluetooth"), without asking for the device list.
[[nodiscard]] std::optional<ActionBinding<bool>> bind_bluetooth_action(std::string_view action_id);

}  // namespace actions
