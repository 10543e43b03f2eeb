/*
 * Replaces a file's contents as a whole. The bytes go into a temporary file in the target's own
 * directory, which is flushed, closed and renamed over the target, and then the directory itself
 * is flushed. A scope guard owns the descriptor and the temporary name, so an early return on an
 * error closes and deletes what was left. Errors come back as text, and until the rename succeeds
 * the target still holds its old contents.
 */
#include "sim_device/atomic_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace sim_device {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Closes the descriptor and removes the temporary file unless the rename went through.
struct TempFile {
  int fd = -1;
  std::filesystem::path path;
  bool keep = false;
  // The removal takes an error_code so that it cannot throw out of a destructor. The returned
  // error text is built before this runs, so the errno it describes is still the one from the
  // failed call.
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  }
};

// Tells apart writes made by one process, also from several threads, while the process id in the
// name tells processes apart. The first write of state.json by process 4321 uses
// .state.json.tmp-4321-0, the next one ends in -1.
std::atomic<unsigned> g_counter{0};

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view contents) {
  std::filesystem::path dir = path.parent_path();
  // A bare file name such as state.json has an empty parent, which could be neither created nor
  // opened as a directory further down.
  if (dir.empty()) dir = ".";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("could not create {}: {}", dir.string(), ec.message()));

  TempFile tmp;
  // The temporary file sits beside the target because rename cannot cross file systems.
  tmp.path = dir / fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), g_counter++);
  // O_EXCL refuses a name that already exists instead of writing into that file. The mode 0600
  // passes to the target with the rename, whatever mode the replaced file had.
  tmp.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (tmp.fd < 0) return std::unexpected(fmt::format("could not create temporary file: {}", errno_text(errno)));

  const char* data = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    // One call may take fewer bytes than asked: if 4096 of 10000 are accepted, the next round
    // starts at byte 4096 with 5904 left. A signal that interrupts the call before anything is
    // written just repeats it.
    ssize_t n = ::write(tmp.fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("could not write temporary file: {}", errno_text(errno)));
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the target's name on a file
  // whose contents never arrived.
  if (::fsync(tmp.fd) != 0) return std::unexpected(fmt::format("could not flush temporary file: {}", errno_text(errno)));
  int fd = tmp.fd;
  // Given up before the close, so the guard does not close the same number a second time; by then
  // another thread could have been handed it for a different file.
  tmp.fd = -1;
  if (::close(fd) != 0) return std::unexpected(fmt::format("could not close temporary file: {}", errno_text(errno)));
  if (::rename(tmp.path.c_str(), path.c_str()) != 0) {
    return std::unexpected(fmt::format("could not replace {}: {}", path.string(), errno_text(errno)));
  }
  // From here the temporary name no longer exists, its file being the target now, so the guard has
  // nothing to remove.
  tmp.keep = true;
  // The rename itself must reach the disk too, or a crash could bring back the old file.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new contents are already in place under the target's name, so failing to open the
  // directory does not turn the result into an error.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace sim_device
