/*
 * Passes each switch on to the power, network, audio or display service and hands the result back
 * unchanged. The base class already does this for power and network, so a dispatcher that replaces
 * only some of those calls still reaches the real services through the rest. RealDispatcher adds
 * the sound and brightness calls.
 */
#include "os_actions/dispatcher.hpp"

#include "os_actions/audio.hpp"
#include "os_actions/display.hpp"
#include "os_actions/network.hpp"

namespace os_actions {

std::expected<void, std::string> Dispatcher::set_power_profile(power::PowerProfile profile) {
  return power::set_power_profile(profile);
}

std::expected<void, std::string> Dispatcher::set_wifi(bool enabled) { return network::set_wifi(enabled); }
// An absent password is passed on as absent, which keeps it distinct from an empty one.
std::expected<void, std::string> Dispatcher::connect_wifi(std::string_view ssid,
                                                          const std::optional<base::SecretBuffer>& password) {
  return network::connect_wifi(ssid, password);
}
std::expected<void, std::string> Dispatcher::set_wired(bool enabled) { return network::set_wired(enabled); }
std::expected<void, std::string> Dispatcher::set_airplane_mode(bool enabled) {
  return network::set_airplane_mode(enabled);
}
std::expected<void, std::string> Dispatcher::set_hotspot(bool enabled) { return network::set_hotspot(enabled); }
std::expected<void, std::string> Dispatcher::set_mobile_broadband(bool enabled) {
  return network::set_mobile_broadband(enabled);
}
std::expected<void, std::string> Dispatcher::set_vpn_connection(std::string_view id, bool active) {
  return network::set_vpn_connection(id, active);
}

// Volume and mute have no default in the base class, so every concrete dispatcher has to supply
// them.
std::expected<void, std::string> RealDispatcher::set_volume(float percent) { return audio::set_volume(percent); }
std::expected<void, std::string> RealDispatcher::set_mute(bool muted) { return audio::set_mute(muted); }
// Replaces the refusal that the base class gives by default.
std::expected<void, std::string> RealDispatcher::set_brightness(float percent) {
  return display::set_brightness(percent);
}

}  // namespace os_actions
