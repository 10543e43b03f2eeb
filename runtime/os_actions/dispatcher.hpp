#pragma once
// The operating-system dispatcher: one interface for the switches the panes flip, so a pane can
// be given another (a test's recorder, the desktop's own) instead of the real services.
// RealDispatcher forwards each call to the service of the same name.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret_buffer.hpp"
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

  // The network switches and the Wi-Fi join; by default through the network service. Safe to
  // call from a worker thread: each call takes the service's current backend for its length.
  virtual std::expected<void, std::string> set_wifi(bool enabled);
  virtual std::expected<void, std::string> connect_wifi(std::string_view ssid,
                                                        const std::optional<base::SecretBuffer>& password);
  virtual std::expected<void, std::string> set_wired(bool enabled);
  virtual std::expected<void, std::string> set_airplane_mode(bool enabled);
  virtual std::expected<void, std::string> set_hotspot(bool enabled);
  virtual std::expected<void, std::string> set_mobile_broadband(bool enabled);
  virtual std::expected<void, std::string> set_vpn_connection(std::string_view id, bool active);
};

class RealDispatcher final : public Dispatcher {
 public:
  std::expected<void, std::string> set_volume(float percent) override;
  std::expected<void, std::string> set_mute(bool muted) override;
  std::expected<void, std::string> set_brightness(float percent) override;
};

}  // namespace os_actions
