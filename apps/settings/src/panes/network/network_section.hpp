#pragma once
// The Network pane's section "settings.section:network": the Wi-Fi switch and ten fixed
// commands (refresh, diagnostics, and the wired, airplane, hotspot and mobile switches). It reads
// no live state: networks and profiles are not published, and no action takes a network.
#include <optional>
#include <string_view>

#include "actions/catalogue.hpp"

namespace actions {

inline constexpr std::string_view kNetworkSectionId = "settings.section:network";
inline constexpr std::string_view kNetworkSectionTitle = "Network";
inline constexpr std::string_view kNetworkWifiAction = "wifi";
inline constexpr std::string_view kNetworkEnableWiredAction = "enable-wired";
inline constexpr std::string_view kNetworkDisableWiredAction = "disable-wired";

// The whole section (without "open").
[[nodiscard]] Resource network_section();

// A toggle of the section's own actions; none for an id the section does not publish.
[[nodiscard]] std::optional<ActionBinding<bool>> bind_network_action(std::string_view action_id);

}  // namespace actions
