#pragma once
// The operating-system dispatcher: one interface for the switches the panes flip, so a pane can
// be given another (a test's recorder, the desktop's own) instead of the real services.
// RealDispatcher forwards each call to the service of the same name.
#include <expected>
#include <string>

namespace os_actions {

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // The default output's master volume, percent 0 to 100.
  virtual std::expected<void, std::string> set_volume(float percent) = 0;
  virtual std::expected<void, std::string> set_mute(bool muted) = 0;
};

class RealDispatcher final : public Dispatcher {
 public:
  std::expected<void, std::string> set_volume(float percent) override;
  std::expected<void, std::string> set_mute(bool muted) override;
};

}  // namespace os_actions
