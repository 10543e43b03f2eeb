#pragma once
// Waiting for one file to change, as the kernel reports it (inotify), without reading anything
// while nothing happens.
//
// The file's folder is watched rather than the file: every writer here replaces a file whole by
// a rename, which a watch on the file itself would lose with the old inode. Events for other
// names in the folder (the temporary file of a replace, the lock file beside it) are left out.
// While the folder does not exist yet (no preference was ever saved), the nearest folder above it
// that does is watched until it appears.
//
// One thread waits; any thread may stop the wait. The watch is shared between them, so it stays
// open for as long as either holds it.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace base {

class FileWatch {
 public:
  // Watches `file`, an absolute path. Fails only when the kernel gives no watch at all.
  [[nodiscard]] static std::expected<std::shared_ptr<FileWatch>, std::string> open(std::filesystem::path file);

  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;
  ~FileWatch();

  // Blocks until the file may have changed (written and closed, replaced by a rename, created,
  // removed or moved away, or its folder went) and returns true; returns false once `stop` was
  // called. Changes that come together are reported once; one that comes while the caller is
  // busy is reported by the next call.
  [[nodiscard]] bool wait();
  // Ends the current and every later `wait`. Safe from any thread, at any time.
  void stop();

 private:
  FileWatch(int inotify, int stop, std::filesystem::path file);
  // Watches the folder, or while it is missing the nearest folder above it that exists; true
  // when the folder itself is watched.
  bool arm();

  int m_inotify = -1;
  int m_stop = -1;  // an eventfd that `stop` writes
  std::filesystem::path m_file;
  int m_folder = -1;    // the watch on the file's folder, while it exists
  int m_ancestor = -1;  // the watch on the folder above it that exists, while the folder does not
};

}  // namespace base
