#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <system_error>

namespace atomic_file {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit on nested links
constexpr int kTempNameAttempts = 100;

std::unexpected<Error> fail(int code, std::string_view what, const fs::path& path) {
  return std::unexpected(
      Error(code, fmt::format("{} {}: {}", what, path.string(), std::system_category().message(code))));
}

// How the new file's mode is chosen.
struct ModePolicy {
  bool keep_existing = true;
  std::optional<mode_t> mode;  // exact mode for a new file (or always, when !keep_existing);
                               // none: 0666 less umask for a new file
};

// Follows symbolic links so the file they point to is replaced and the links stay links.
std::expected<fs::path, Error> resolve_links(const fs::path& path) {
  fs::path current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;  // a new file (or a dangling link's target)
      return fail(errno, "could not inspect", current);
    }
    if (!S_ISLNK(st.st_mode)) return current;
    std::error_code ec;
    const fs::path target = fs::read_symlink(current, ec);
    if (ec) return fail(ec.value(), "could not resolve link", current);
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return fail(ELOOP, "could not resolve link", path);
}

Result create_parents(const fs::path& dir) {
  fs::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (prefix == prefix.root_path()) continue;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(errno, "could not create directory", prefix);
    }
  }
  return {};
}

// ".<file>.tmp-": what every temporary name of `file` starts with; the writer's pid follows.
std::string temp_prefix(const fs::path& file) { return fmt::format(".{}.tmp-", file.filename().string()); }

fs::path temp_name(const fs::path& dir, const fs::path& file) {
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return dir / fmt::format("{}{}-{}-{:x}", temp_prefix(file), ::getpid(), counter.fetch_add(1),
                           static_cast<unsigned long long>(ticks) & 0xffffff);
}

// A writer killed between creating its temporary file and the rename leaves the file behind.
// Those of writers that no longer run are removed; a live writer's file is its own business.
void remove_stale_temporaries(const fs::path& dir, const fs::path& file) {
  const std::string prefix = temp_prefix(file);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    pid_t writer = 0;
    const auto [after, parsed] = std::from_chars(rest.data(), rest.data() + rest.size(), writer);
    if (parsed != std::errc() || after == rest.data() + rest.size() || *after != '-' || writer <= 0) continue;
    if (::kill(writer, 0) == 0 || errno != ESRCH) continue;
    ::unlink(it->path().c_str());
  }
}

Result write_all(int fd, std::string_view bytes, const fs::path& target) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno, "could not write", target);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno, "could not sync directory", dir);
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  // Some file systems cannot sync a directory at all; the rename is then as durable as it gets.
  if (rc != 0 && error != EINVAL && error != EROFS) return fail(error, "could not sync directory", dir);
  return {};
}

Result replace(const fs::path& path, std::string_view bytes, ModePolicy policy,
               bool create_parent_dirs, bool flush = true) {
  auto target = resolve_links(path);
  if (!target) return std::unexpected(target.error());
  fs::path dir = target->parent_path();
  if (dir.empty()) dir = ".";
  if (create_parent_dirs) {
    if (auto made = create_parents(dir); !made) return made;
  }

  remove_stale_temporaries(dir, *target);

  std::optional<mode_t> mode = policy.mode;
  if (policy.keep_existing) {
    struct stat st {};
    if (::stat(target->c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
      return fail(errno, "could not inspect", *target);
    }
  }

  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < kTempNameAttempts && fd < 0; ++attempt) {
    temp = temp_name(dir, *target);
    // With an explicit mode the file starts private and gets its mode below; otherwise the
    // umask decides, as for any new file.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return fail(errno, "could not create temporary file in", dir);
  }
  if (fd < 0) return fail(EEXIST, "could not create temporary file in", dir);

  Result result = write_all(fd, bytes, *target);
  if (result && mode && ::fchmod(fd, *mode) != 0) result = fail(errno, "could not set mode of", *target);
  if (result && flush && ::fsync(fd) != 0) result = fail(errno, "could not write", *target);
  if (::close(fd) != 0 && result) result = fail(errno, "could not write", *target);
  if (result && ::rename(temp.c_str(), target->c_str()) != 0) {
    result = fail(errno, "could not replace", *target);
  }
  if (!result) {
    ::unlink(temp.c_str());
    return result;
  }
  // The new content is in place; a failure here means only that the rename may not survive a
  // power cut, which the caller still needs to hear about.
  return flush ? sync_directory(dir) : Result{};
}

}  // namespace

Result write(const fs::path& path, std::string_view bytes) {
  return replace(path, bytes, ModePolicy{.keep_existing = true, .mode = std::nullopt}, false);
}

Result write_with_mode(const fs::path& path, std::string_view bytes, mode_t mode) {
  return replace(path, bytes, ModePolicy{.keep_existing = false, .mode = mode}, false);
}

Result write_creating_parent_with_mode(const fs::path& path, std::string_view bytes, mode_t mode) {
  return replace(path, bytes, ModePolicy{.keep_existing = false, .mode = mode}, true);
}

Result write_keeping_mode(const fs::path& path, std::string_view bytes, mode_t default_mode) {
  return replace(path, bytes, ModePolicy{.keep_existing = true, .mode = default_mode}, false);
}

Result write_unflushed(const fs::path& path, std::string_view bytes) {
  return replace(path, bytes, ModePolicy{.keep_existing = true, .mode = std::nullopt}, false, false);
}

}  // namespace atomic_file
