#pragma once
// Points the configuration and data folders of a test program at a temporary folder of its own
// before any test runs, and removes it at exit. Panes dispatch "settings.action", which writes the
// preference's file; a test that forgets to choose a folder must never reach the person's files.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace settings_app::testing {

class PrivateConfigHome {
 public:
  PrivateConfigHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorv-test-home-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    m_dir = tmpl;
    ::setenv("HOME", m_dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (m_dir / "state").c_str(), 1);
  }
  ~PrivateConfigHome() {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  PrivateConfigHome(const PrivateConfigHome&) = delete;
  PrivateConfigHome& operator=(const PrivateConfigHome&) = delete;

 private:
  std::filesystem::path m_dir;
};

}  // namespace settings_app::testing
