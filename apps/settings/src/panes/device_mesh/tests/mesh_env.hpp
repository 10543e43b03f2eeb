/*
 * Gives each test a directory tree of its own and remembers the first value of each variable
 * changed through set(), so that TearDown can put it back. SetUp creates the folders before it
 * points the variables at them, and tests then fill and check files with write() and read(). A
 * test that changes a further variable must use set() too, since a bare setenv on another name is
 * not undone.
 */
#pragma once
// A temporary identity root, identity directory and configuration directory for one test; the
// variables that name them are set for the test's length and put back afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace panes::device_mesh::testing {

class MeshEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so base can be taken from the buffer only after the call.
    std::string tmpl = (std::filesystem::temp_directory_path() / "device-mesh-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base = tmpl;
    root = base / "root";
    identities = base / "identities";
    config = base / "config";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(identities);
    std::filesystem::create_directories(config);
    set("ZORV_IDENTITY_ROOT", root.string());
    set("ZORV_IDENTITY_DIR", identities.string());
    set("XDG_CONFIG_HOME", config.string());
  }
  void TearDown() override {
    // A null value means the variable was unset before, which differs from set but empty.
    for (const auto& [name, value] : m_saved) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
  }

  void set(const std::string& name, const std::string& value) {
    // Only the first call saves; a second one would record the test's own value as the original.
    if (!m_saved.contains(name)) {
      const char* old = std::getenv(name.c_str());
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  std::filesystem::path base;
  std::filesystem::path root;
  std::filesystem::path identities;
  std::filesystem::path config;

 private:
  std::map<std::string, std::optional<std::string>> m_saved;
};

}  // namespace panes::device_mesh::testing
