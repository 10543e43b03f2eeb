#pragma once
// The operating-system dispatcher: one interface for the switches the panes flip, so a pane can
// be given another (a test's recorder, the desktop's own) instead of the real services.
// RealDispatcher forwards each call to the service of the same name.
#include <expected>
#include <string>

#include "os_actions/power.hpp"

namespace os_actions {

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // The default output's master volume, percent 0 to 100.
  virtual std::expected<void, std::string> set_volume(float percent) = 0;
  virtual std::expected<void, std::string> set_mute(bool muted) = 0;
  // The display backlight, percent 0 to 100. Dispatchers that drive no display refuse it.
  virtual std::expected<void, std::string> set_brightness(float percent) {
    (void)percent;
    return std::unexpected(std::string("brightness control is not available"));
  }
  // Makes the profile the active power profile; by default through the power-profile service.
  virtual std::expected<void, std::string> set_power_profile(power::PowerProfile profile);
};

class RealDispatcher final : public Dispatcher {
 public:
  std::expected<void, std::string> set_volume(float percent) override;
  std::expected<void, std::string> set_mute(bool muted) override;
  std::expected<void, std::string> set_brightness(float percent) override;
};

}  // namespace os_actions
