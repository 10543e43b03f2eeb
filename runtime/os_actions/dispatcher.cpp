#include "os_actions/dispatcher.hpp"

#include "os_actions/audio.hpp"
#include "os_actions/display.hpp"

namespace os_actions {

std::expected<void, std::string> Dispatcher::set_power_profile(power::PowerProfile profile) {
  return power::set_power_profile(profile);
}

std::expected<void, std::string> RealDispatcher::set_volume(float percent) { return audio::set_volume(percent); }
std::expected<void, std::string> RealDispatcher::set_mute(bool muted) { return audio::set_mute(muted); }
std::expected<void, std::string> RealDispatcher::set_brightness(float percent) {
  return display::set_brightness(percent);
}

}  // namespace os_actions
