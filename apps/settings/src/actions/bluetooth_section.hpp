#pragma once
// The Bluetooth pane's section "settings.section:bluetooth": adapter power, discovery and refresh,
// and one item per device the adapter knows, with the actions the device's state allows. Rebuilt
// from the live device list on every request.
#include <cstddef>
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
// The same from a given list, or none when the list could not be read.
[[nodiscard]] Resource bluetooth_section_from(const std::optional<std::vector<os_actions::bluez::BluetoothDevice>>& devices);

// A toggle of the section's own actions ("bluetooth"), without asking for the device list.
[[nodiscard]] std::optional<ActionBinding<bool>> bind_bluetooth_action(std::string_view action_id);

}  // namespace actions
