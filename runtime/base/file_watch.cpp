#include "base/file_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace base {

namespace {

// What happens to the file inside its folder, and to the folder itself.
constexpr std::uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A folder appearing (or going) on the way down to the file's folder.
constexpr std::uint32_t kAncestorEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Folders that come and go while the watch is being set stop the search after this many turns;
// the next event above tries again.
constexpr int kArmTurns = 16;

}  // namespace

std::expected<std::shared_ptr<FileWatch>, std::string> FileWatch::open(std::filesystem::path file) {
  const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return std::unexpected(std::string("cannot watch files: ") + std::strerror(errno));
  const int stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop < 0) {
    const int error = errno;
    ::close(inotify);
    return std::unexpected(std::string("cannot watch files: ") + std::strerror(error));
  }
  std::shared_ptr<FileWatch> watch(new FileWatch(inotify, stop, std::move(file)));
  (void)watch->arm();
  return watch;
}

FileWatch::FileWatch(int inotify, int stop, std::filesystem::path file)
    : m_inotify(inotify), m_stop(stop), m_file(std::move(file)) {}

FileWatch::~FileWatch() {
  ::close(m_inotify);
  ::close(m_stop);
}

void FileWatch::stop() {
  const std::uint64_t one = 1;
  // A full counter means a stop is already pending.
  (void)!::write(m_stop, &one, sizeof one);
}

bool FileWatch::arm() {
  const std::filesystem::path folder = m_file.parent_path();
  for (int turn = 0; turn < kArmTurns; ++turn) {
    const int watched = ::inotify_add_watch(m_inotify, folder.c_str(), kFolderEvents);
    if (watched >= 0) {
      m_folder = watched;
      if (m_ancestor >= 0) (void)::inotify_rm_watch(m_inotify, m_ancestor);
      m_ancestor = -1;
      return true;
    }
    int above = -1;
    for (std::filesystem::path up = folder.parent_path();; up = up.parent_path()) {
      above = ::inotify_add_watch(m_inotify, up.c_str(), kAncestorEvents);
      if (above >= 0 || up == up.parent_path()) break;
    }
    // The same folder was already watched before the look above: whatever appeared since is
    // reported by it.
    if (above == m_ancestor) return false;
    if (m_ancestor >= 0) (void)::inotify_rm_watch(m_inotify, m_ancestor);
    m_ancestor = above;
    // Another folder is watched now: the file's folder may have appeared meanwhile, so look again.
  }
  return false;
}

bool FileWatch::wait() {
  const std::string name = m_file.filename().string();
  for (;;) {
    pollfd fds[2] = {{m_stop, POLLIN, 0}, {m_inotify, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[0].revents != 0) return false;
    if ((fds[1].revents & (POLLERR | POLLNVAL)) != 0) return false;
    bool changed = false;
    bool rearm = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
      if (got <= 0) break;  // all read (EAGAIN), or nothing left to read
      for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
        inotify_event event{};
        std::memcpy(&event, buffer + at, sizeof event);
        const char* event_name = buffer + at + sizeof(inotify_event);
        at += sizeof(inotify_event) + event.len;
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
          // Events were lost: the file may have changed.
          changed = true;
        } else if (m_folder >= 0 && event.wd == m_folder) {
          if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
            // The folder went, and the file with it.
            changed = true;
            rearm = true;
          } else if (event.len > 0 && name == event_name) {
            changed = true;
          }
        } else if (m_ancestor >= 0 && event.wd == m_ancestor) {
          rearm = true;
        }
      }
    }
    if (rearm) {
      if (m_folder >= 0) (void)::inotify_rm_watch(m_inotify, m_folder);
      m_folder = -1;
      // A folder that appeared may already hold the file.
      if (arm()) changed = true;
    }
    if (changed) return true;
  }
}

}  // namespace base
