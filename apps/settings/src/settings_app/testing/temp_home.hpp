#pragma once
// A private home for one test: a fresh temporary folder that XDG_CONFIG_HOME names, with the
// data and state folders below it and the simulated device's file in it (ZORV_SIM_DEVICE), seeded
// from the default device as the program's start seeds it, so that whatever the program reads or
// writes there is the test's own. The variables are put back
// and the folder removed when the object goes; a test that starts workers writing into the folder
// finishes them first.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/testing/scoped_env.hpp"
#include "sim_device/device.hpp"

namespace settings_app::testing {

class TempHome {
 public:
  explicit TempHome(std::string_view prefix = "zorv-test-home")
      : m_dir(make_dir(prefix)),
        m_config("XDG_CONFIG_HOME", m_dir.string()),
        m_data("XDG_DATA_HOME", (m_dir / "data").string()),
        m_state("XDG_STATE_HOME", (m_dir / "state").string()),
        m_device("ZORV_SIM_DEVICE", device().string()) {
    (void)sim_device::Device(device()).seed();
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // The folder itself, which is also the configuration folder.
  [[nodiscard]] const std::filesystem::path& dir() const { return m_dir; }
  // The simulated device's file.
  [[nodiscard]] std::filesystem::path device() const { return m_dir / "device.json"; }

 private:
  static std::filesystem::path make_dir(std::string_view prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
  }

  std::filesystem::path m_dir;
  base::testing::ScopedEnv m_config;
  base::testing::ScopedEnv m_data;
  base::testing::ScopedEnv m_state;
  base::testing::ScopedEnv m_device;
};

}  // namespace settings_app::testing
