/*
 * Gives a test its own configuration directory by changing the process environment, then undoes
 * both. The environment is shared by the whole process, so objects that overlap must be destroyed
 * in reverse order of creation. The zorv folder is not made up front; write creates it when
 * needed.
 */
#pragma once
// A temporary configuration directory for the length of a test: XDG_CONFIG_HOME points into it
// and is put back afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

namespace settings_store::testing {

class TempConfig {
 public:
  TempConfig() {
    std::string templ = (std::filesystem::temp_directory_path() / "zorv-store-XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why the template is a mutable string.
    root = ::mkdtemp(templ.data());
    // An empty m_saved means the variable was unset, which differs from being set to an empty
    // string.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) m_saved = old;
    ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  }
  ~TempConfig() {
    if (m_saved) {
      ::setenv("XDG_CONFIG_HOME", m_saved->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ec;
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root, ec);
  }
  // A copy would restore the variable and delete the directory a second time.
  TempConfig(const TempConfig&) = delete;
  TempConfig& operator=(const TempConfig&) = delete;

  [[nodiscard]] std::filesystem::path document() const { return root / "zorv" / "settings.json"; }

  void write(const std::filesystem::path& path, const std::string& text) const {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the text can be read back at
    // once.
    std::ofstream(path, std::ios::binary) << text;
  }
  void write_document(const std::string& text) const { write(document(), text); }

  [[nodiscard]] static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  [[nodiscard]] std::string read_document() const { return read(document()); }

  std::filesystem::path root;

 private:
  std::optional<std::string> m_saved;
};

}  // namespace settings_store::testing
