#pragma once
// The file operations of the accounts layer and of the program's account transaction, behind one
// seam. Every change to the account files (stores, vault, journal, marker) goes through here so
// that a test can fail a chosen step or end the process at the k-th change and then check that
// recovery leaves every file as it was before or as it would be after, never a mix.
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/atomic_file.hpp"

namespace accounts {

// A failed file operation: the errno value and a text naming the step and the path.
using FileError = atomic_file::Error;

class FileOps {
 public:
  virtual ~FileOps() = default;
  // The whole file; an error with code ENOENT when it does not exist.
  virtual std::expected<std::string, FileError> read(const std::filesystem::path& path) = 0;
  // Replaces the file atomically with exactly `mode`, creating missing parent folders (0700).
  virtual std::expected<void, FileError> write(const std::filesystem::path& path, std::string_view bytes,
                                               mode_t mode) = 0;
  // Deletes the file; an error with code ENOENT when it does not exist.
  virtual std::expected<void, FileError> unlink(const std::filesystem::path& path) = 0;
  // Makes a folder's entries (a rename or a deletion) durable.
  virtual std::expected<void, FileError> sync_dir(const std::filesystem::path& path) = 0;
};

// The operations on the real file system.
class RealFileOps : public FileOps {
 public:
  std::expected<std::string, FileError> read(const std::filesystem::path& path) override;
  std::expected<void, FileError> write(const std::filesystem::path& path, std::string_view bytes,
                                       mode_t mode) override;
  std::expected<void, FileError> unlink(const std::filesystem::path& path) override;
  std::expected<void, FileError> sync_dir(const std::filesystem::path& path) override;
};

// The operations in force: the real ones unless a test installed others. The caller shares
// ownership for as long as it holds the result, so a worker's call in progress keeps its
// operations alive when a test puts others in place meanwhile.
[[nodiscard]] std::shared_ptr<FileOps> file_ops();

// For tests: installs other operations until it goes away, then puts the previous ones back.
class ScopedFileOps {
 public:
  explicit ScopedFileOps(std::shared_ptr<FileOps> ops);
  ~ScopedFileOps();
  ScopedFileOps(const ScopedFileOps&) = delete;
  ScopedFileOps& operator=(const ScopedFileOps&) = delete;

 private:
  std::shared_ptr<FileOps> m_previous;
};

}  // namespace accounts
