/*
 * Sets up, guards and tears down the Unix socket on which one process at a time answers requests.
 * `open_private_folder` hands out a checked folder descriptor, and binding and locking then name
 * their files relative to it. `hold_instance_lock` settles which process may serve and belongs
 * before `bind_listener`, which does not look at the lock itself. The `Listener` that comes back
 * carries the identity of the socket file, which `remove_socket` compares before it unlinks. Held
 * locks live in one process-wide list behind a mutex, and failures come back as text.
 */
#include "zorv_actions/endpoint/local_socket.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/environment.hpp"
#include "base/interface_thread.hpp"

namespace zorv_actions::endpoint {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// The zeroed struct supplies the terminator after the copied bytes, so one byte must stay free:
// with the 108 bytes of `sun_path` on Linux, a path of 107 bytes fits and one of 108 is refused.
// An empty path is refused as well.
std::expected<sockaddr_un, std::string> address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
    return std::unexpected(fmt::format("socket path is too long: {}", path));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

// The private folder, opened without following a link and checked on the open descriptor so
// that nothing can be swapped in between the check and the use.
std::expected<UniqueFd, std::string> open_private_folder(const std::filesystem::path& folder) {
  // A folder that already exists is no error, because the checks below judge it just as they judge
  // a new one. Only the last level is created, so a missing parent fails here.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), errno_text(errno)));
  }
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    // With O_NOFOLLOW and O_DIRECTORY given together, a symbolic link may be reported by either of
    // these codes.
    if (err == ELOOP || err == ENOTDIR) {
      return std::unexpected(fmt::format("{} is not a plain folder (a symbol link or a file)", folder.string()));
    }
    return std::unexpected(fmt::format("cannot open {}: {}", folder.string(), errno_text(err)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(fmt::format("cannot inspect {}: {}", folder.string(), errno_text(errno)));
  }
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(fmt::format("{} belongs to another user", folder.string()));
  }
  // Any group or other bit is enough to refuse: 0750 & 0077 leaves 0050, while 0700 leaves 0.
  if ((st.st_mode & 0077) != 0) {
    return std::unexpected(
        fmt::format("{} is reachable by other users (mode {:o}); it must be 0700", folder.string(), st.st_mode & 07777));
  }
  return fd;
}

// True when a process accepts connections on the socket at `path`.
bool someone_listens(const std::string& path) {
  auto fd = connect_to(path);
  return fd.has_value();
}

}  // namespace

void UniqueFd::reset(int fd) {
  // The old descriptor is closed before the new one is stored, so `fd` must not be the number
  // already held.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

std::expected<std::filesystem::path, std::string> default_socket_path() {
  const auto dir = base::environment::non_empty_value("XDG_RUNTIME_DIR");
  if (!dir) return std::unexpected(std::string("XDG_RUNTIME_DIR is not set"));
  std::filesystem::path base(*dir);
  // A relative value would make the socket's place depend on each program's working directory, and
  // clients would miss the server.
  if (!base.is_absolute()) return std::unexpected(std::string("XDG_RUNTIME_DIR is not an absolute path"));
  return base / kSocketFolder / kSocketName;
}

std::expected<Listener, std::string> bind_listener(const std::filesystem::path& socket_path, int backlog) {
  const std::filesystem::path folder = socket_path.parent_path();
  const std::string name = socket_path.filename().string();
  if (folder.empty() || name.empty()) return std::unexpected(fmt::format("bad socket path {}", socket_path.string()));
  auto dir = open_private_folder(folder);
  if (!dir) return std::unexpected(dir.error());

  struct stat st {};
  // Without following links, a link under this name is seen as a link and refused below, whatever
  // it points to.
  if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      return std::unexpected(fmt::format("{} exists and is not a socket", socket_path.string()));
    }
    // A socket file outlives the process that bound it, so its presence proves nothing; only a
    // connection attempt tells a served one from a leftover. This must come before the unlink,
    // which would cut a live server off from new clients.
    if (someone_listens(socket_path.string())) {
      return std::unexpected(fmt::format("another process already serves {}", socket_path.string()));
    }
    if (::unlinkat(dir->get(), name.c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected(fmt::format("cannot remove stale socket {}: {}", socket_path.string(), errno_text(errno)));
    }
  } else if (errno != ENOENT) {
    return std::unexpected(fmt::format("cannot inspect {}: {}", socket_path.string(), errno_text(errno)));
  }

  // Bind through the checked folder descriptor, so the socket lands in the folder checked above
  // even if the path's folder were renamed meanwhile.
  std::string via = fmt::format("/proc/self/fd/{}/{}", dir->get(), name);
  // Where /proc is not available the full path is used instead. The length limit applies to
  // whichever string is chosen, and a form such as /proc/self/fd/7/settings-actions.sock stays
  // short however long the folder's path is.
  if (::access(fmt::format("/proc/self/fd/{}", dir->get()).c_str(), F_OK) != 0) via = socket_path.string();
  auto addr = address_of(via);
  if (!addr) return std::unexpected(addr.error());

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(fmt::format("cannot create socket: {}", errno_text(errno)));
  // The private folder keeps others out until the mode is narrowed below; the umask is left
  // alone because it is shared with every other thread of the process.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    return std::unexpected(fmt::format("cannot bind {}: {}", socket_path.string(), errno_text(errno)));
  }
  // No client can connect before `listen`, so narrowing the mode between `bind` and `listen` means
  // the socket never accepts anyone under the wider mode.
  if (::fchmodat(dir->get(), name.c_str(), 0600, 0) != 0) {
    // Kept before the cleanup, since `unlinkat` may overwrite errno and the message would then
    // name the wrong failure.
    const int err = errno;
    ::unlinkat(dir->get(), name.c_str(), 0);
    return std::unexpected(fmt::format("cannot set the mode of {}: {}", socket_path.string(), errno_text(err)));
  }
  if (::listen(fd.get(), backlog) != 0) {
    const int err = errno;
    ::unlinkat(dir->get(), name.c_str(), 0);
    return std::unexpected(fmt::format("cannot listen on {}: {}", socket_path.string(), errno_text(err)));
  }
  Listener listener{std::move(fd), socket_path};
  // Read after the mode change on purpose: `fchmodat` moves the change time, so a value taken
  // earlier would never match in `remove_socket`. If this fails the fields stay zero and the file
  // is later left in place.
  if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    listener.device = st.st_dev;
    listener.inode = st.st_ino;
    listener.changed = st.st_ctim;
  }
  return listener;
}

namespace {

// The instance locks this process holds. A second open and flock of the same file in this process
// would conflict with the first, so they are kept here and asked first.
struct HeldLocks {
  std::mutex mutex;
  std::vector<std::pair<std::filesystem::path, UniqueFd>> held;
};

HeldLocks& held_locks() {
  static HeldLocks locks;
  return locks;
}

}  // namespace

// The lock file itself stays on disk. Were it deleted, one process could hold the lock on the
// removed file while another locks a new file of the same name.
void release_instance_lock(const std::filesystem::path& socket_path) {
  HeldLocks& locks = held_locks();
  const std::scoped_lock lock(locks.mutex);
  // Closing the descriptor lets go of the lock.
  std::erase_if(locks.held, [&](const auto& entry) { return entry.first == socket_path; });
}

std::expected<bool, std::string> hold_instance_lock(const std::filesystem::path& socket_path) {
  HeldLocks& locks = held_locks();
  auto& held = locks.held;
  // Held from the search to the insertion, so two threads asking at once cannot both open the file
  // and have the second mistake the first for another process.
  const std::scoped_lock lock(locks.mutex);
  for (const auto& [path, fd] : held) {
    // Paths are compared as written, not resolved, so `release_instance_lock` must be given the
    // same spelling.
    if (path == socket_path) return true;
  }
  const std::filesystem::path folder = socket_path.parent_path();
  const std::string name = socket_path.filename().string() + ".lock";
  if (folder.empty() || socket_path.filename().empty()) {
    return std::unexpected(fmt::format("bad socket path {}", socket_path.string()));
  }
  auto dir = open_private_folder(folder);
  if (!dir) return std::unexpected(dir.error());
  const std::string lock_path = (folder / name).string();
  // O_NONBLOCK keeps the open from waiting on something that is not a plain file, which the type
  // check below then refuses.
  UniqueFd fd(::openat(dir->get(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) return std::unexpected(fmt::format("cannot open {}: {}", lock_path, errno_text(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(fmt::format("cannot inspect {}: {}", lock_path, errno_text(errno)));
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(fmt::format("{} is not a plain file of this user", lock_path));
  }
  int locked = -1;
  // A signal may interrupt the call without deciding anything, so only EINTR is tried again;
  // LOCK_NB makes a lock held elsewhere return at once.
  do {
    locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK) return false;
    return std::unexpected(fmt::format("cannot lock {}: {}", lock_path, errno_text(errno)));
  }
  // Moving the descriptor into the list is what keeps the lock: left in the local variable, it
  // would be closed on return and the lock lost.
  held.emplace_back(socket_path, std::move(fd));
  return true;
}

void remove_socket(const Listener& listener) {
  struct stat st {};
  if (::lstat(listener.path.c_str(), &st) != 0) return;
  // Any mismatch means that the path now names someone else's socket, which must stay.
  if (!S_ISSOCK(st.st_mode) || st.st_dev != listener.device || st.st_ino != listener.inode) return;
  if (st.st_ctim.tv_sec != listener.changed.tv_sec || st.st_ctim.tv_nsec != listener.changed.tv_nsec) return;
  ::unlink(listener.path.c_str());
}

std::expected<UniqueFd, std::string> connect_to(const std::filesystem::path& socket_path) {
  // `bind_listener` reaches this call too, through its probe, whenever a socket already has the
  // name.
  base::interface_thread::refuse_wait("zorv_actions::endpoint::connect_to");
  auto addr = address_of(socket_path.string());
  if (!addr) return std::unexpected(addr.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(fmt::format("cannot create socket: {}", errno_text(errno)));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    return std::unexpected(fmt::format("cannot connect to {}: {}", socket_path.string(), errno_text(errno)));
  }
  return fd;
}

}  // namespace zorv_actions::endpoint
