#pragma once
// What the accounts tests stand the real root widget on, beside their private configuration
// folder: the simulated device in that folder (seeded, as the program's start seeds it), and a
// session bus address where nothing answers, so that no keyring or desktop service of the host is
// reached. Both variables are put back when the object goes.
#include <filesystem>

#include "base/testing/scoped_env.hpp"
#include "sim_device/device.hpp"

namespace settings_app::testing {

class AccountRootEnv {
 public:
  explicit AccountRootEnv(const std::filesystem::path& config_root)
      : m_device("ZORV_SIM_DEVICE", (config_root / "device.json").string()),
        m_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (config_root / "no-bus").string()) {
    (void)sim_device::Device(config_root / "device.json").seed();
  }

 private:
  base::testing::ScopedEnv m_device;
  base::testing::ScopedEnv m_bus;
};

}  // namespace settings_app::testing
