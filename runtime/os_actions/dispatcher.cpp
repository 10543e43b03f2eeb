#include "os_actions/dispatcher.hpp"

#include "os_actions/audio.hpp"

namespace os_actions {

std::expected<void, std::string> RealDispatcher::set_volume(float percent) { return audio::set_volume(percent); }
std::expected<void, std::string> RealDispatcher::set_mute(bool muted) { return audio::set_mute(muted); }

}  // namespace os_actions
