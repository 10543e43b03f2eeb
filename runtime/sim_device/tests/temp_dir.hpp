#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/testing/scoped_env.hpp"
#include "sim_device/device.hpp"

namespace sim_device::testing {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorv-sim-XXXXXX").string();
    m_path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

using base::testing::ScopedEnv;

// A device on `path` whose file is seeded from the default, as the first change seeds it: until
// then a reading is not read. Seeding a file that is there leaves it as it is.
inline Device seeded(std::filesystem::path path) {
  Device device(std::move(path));
  (void)device.seed();
  return device;
}

}  // namespace sim_device::testing
