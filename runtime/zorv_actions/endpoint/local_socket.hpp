#pragma once
// The endpoint's socket in the user's runtime folder. The folder is private (0700, owned by this
// user, not a symbol link) and the socket itself 0600; a folder that anyone else could reach into
// is refused rather than repaired, since another user may already have planted something there.
#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace zorv_actions::endpoint {

inline constexpr std::string_view kSocketFolder = "zorv";
inline constexpr std::string_view kSocketName = "settings-actions.sock";

// A file descriptor closed with its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.m_fd, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return m_fd; }
  [[nodiscard]] explicit operator bool() const { return m_fd >= 0; }
  void reset(int fd = -1);

 private:
  int m_fd = -1;
};

// $XDG_RUNTIME_DIR/zorv/settings-actions.sock; an error when the variable is unset or relative.
[[nodiscard]] std::expected<std::filesystem::path, std::string> default_socket_path();

// A listening socket bound at a path, and what is needed to remove exactly that socket later.
struct Listener {
  UniqueFd fd;
  std::filesystem::path path;
  dev_t device = 0;
  ino_t inode = 0;
  // Inode numbers are reused at once on some file systems; the change time tells two apart.
  timespec changed{};
};

// Creates the socket's folder when missing (0700; its parent must exist), checks it, removes a
// stale socket left by an earlier run (one nobody answers on) and binds a listening socket with
// mode 0600. Refuses when the folder belongs to someone else, is reachable by others or is a
// symbol link, when something other than a socket has the name, or when another process is
// already serving there.
[[nodiscard]] std::expected<Listener, std::string> bind_listener(const std::filesystem::path& socket_path,
                                                                 int backlog = 16);

// Decides, in one step, which process is the one instance serving `socket_path`: a lock file
// beside the socket ("<name>.lock", 0600, in the same checked private folder) held with `flock`
// for the rest of the process's life (the descriptor stays open, close-on-exec). True when this
// process holds it (taken now or by an earlier call), false while another process holds it; an
// error when the folder or the file is refused or cannot be opened. Only the holder may remove
// a stale socket and bind: two starts that each probed the socket first could both find it
// free, or take one still coming up for stale.
[[nodiscard]] std::expected<bool, std::string> hold_instance_lock(const std::filesystem::path& socket_path);

// Lets go of the instance lock this process holds for `socket_path` (nothing when it holds none):
// a program that is ending steps down, and a start meanwhile then becomes the instance.
void release_instance_lock(const std::filesystem::path& socket_path);

// Removes the socket when the path still names the one `listener` bound (a later run may have
// replaced it).
void remove_socket(const Listener& listener);

// Connects to the socket at `path` (blocking, close-on-exec).
[[nodiscard]] std::expected<UniqueFd, std::string> connect_to(const std::filesystem::path& socket_path);

}  // namespace zorv_actions::endpoint
