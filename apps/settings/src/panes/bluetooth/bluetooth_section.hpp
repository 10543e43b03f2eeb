#pragma once
// The Bluetooth pane's section "settings.section:bluetooth": adapter power, discovery and refresh,
// and one item per device the adapter knows, with the actions the device's state allows. Rebuilt
// on every request from the last device list a worker read.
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
// The whole section from the live device list (without "open"); an unreadable list gives none.
[[nodiscard]] Resource bluetooth_section();
inline constexpr std::string_view kBluetoothListUnanswered = "the Bluetooth service did not answer";
// The devices as the Bluetooth service last listed them, at once: the last good list, else the
// failure of the last reading, else `kBluetoothListUnanswered` (no reading came back yet). Starts
// nothing.
[[nodiscard]] std::expected<std::vector<os_actions::bluez::BluetoothDevice>, std::string> bluetooth_device_list();
// Starts a reading of that list unless one runs: at start, so the first request from another
// program finds the devices there, and whenever the list may have changed.
void prefetch_bluetooth_devices();
// Whether a reading of the devices has come back since start (a list or a failure).
[[nodiscard]] bool bluetooth_devices_answered();
// Starts a reading and waits at most `limit` for it; true when it came. Never on the UI thread.
bool settle_bluetooth_devices(std::chrono::milliseconds limit);
// The same from a given list, or none when the list could not be read.
[[nodiscard]] Resource bluetooth_section_from(const std::optional<std::vector<os_actions::bluez::BluetoothDevice>>& devices);

// A toggle of the section's own actions ("bluetooth"), without asking for the device list.
[[nodiscard]] std::optional<ActionBinding<bool>> bind_bluetooth_action(std::string_view action_id);

}  // namespace actions
