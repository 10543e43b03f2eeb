#pragma once
// File operations for tests: the real ones, except that chosen steps fail and the process can end
// itself right before its k-th change (a write or a deletion), as a crash would cut it off.
// Header-only so the layer's tests and the program's share it.
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "accounts/file_ops.hpp"

namespace accounts::testing {

enum class Step { read, write, unlink, sync_dir };

inline std::string_view step_name(Step step) {
  switch (step) {
    case Step::read: return "read";
    case Step::write: return "write";
    case Step::unlink: return "unlink";
    case Step::sync_dir: return "sync";
  }
  return "";
}

// The exit status of a process that ended itself at a change.
inline constexpr int kCrashExitCode = 86;

class FaultFileOps final : public FileOps {
 public:
  // Fails the `occurrence`-th (1-based) `step` on a file of this name with "<step> <name> failed".
  struct Fault {
    Step step = Step::write;
    std::string file;
    int occurrence = 1;
    int code = EIO;
  };

  std::vector<Fault> faults;
  // Ends the process, without cleaning up, right before this change (1-based).
  std::optional<int> crash_before_change;
  int changes = 0;  // writes and deletions seen so far

  std::expected<std::string, FileError> read(const std::filesystem::path& path) override {
    if (auto f = fault(Step::read, path)) return std::unexpected(*f);
    return m_real.read(path);
  }
  std::expected<void, FileError> write(const std::filesystem::path& path, std::string_view bytes,
                                       mode_t mode) override {
    change();
    if (auto f = fault(Step::write, path)) return std::unexpected(*f);
    return m_real.write(path, bytes, mode);
  }
  std::expected<void, FileError> unlink(const std::filesystem::path& path) override {
    change();
    if (auto f = fault(Step::unlink, path)) return std::unexpected(*f);
    return m_real.unlink(path);
  }
  std::expected<void, FileError> sync_dir(const std::filesystem::path& path) override {
    if (auto f = fault(Step::sync_dir, path)) return std::unexpected(*f);
    return m_real.sync_dir(path);
  }

 private:
  void change() {
    ++changes;
    if (crash_before_change && changes == *crash_before_change) ::_exit(kCrashExitCode);
  }
  std::optional<FileError> fault(Step step, const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    for (Fault& f : faults) {
      if (f.step != step || f.file != name) continue;
      if (--f.occurrence == 0) return FileError(f.code, fmt::format("{} {} failed", step_name(step), name));
    }
    return std::nullopt;
  }

  RealFileOps m_real;
};

}  // namespace accounts::testing
