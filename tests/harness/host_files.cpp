/*
 * Turns a list of paths into a map of one-line descriptions and compares two such maps. snapshot()
 * hands each path to describe(), which branches on the file type and recurses through folders,
 * while describe_file() hashes regular files. A path that cannot be read gets that fact as its
 * description instead of raising an error, so a file that turns unreadable between two snapshots
 * shows up as a change. Nothing is kept between calls.
 */
#include "harness/host_files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace harness {

namespace fs = std::filesystem;

namespace {

std::string hex(const unsigned char* bytes, unsigned len) {
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

// The file's data and the places it lies at; holes are skipped, not read.
std::string describe_file(const fs::path& path) {
  // describe() has already ruled out a link here; O_NOFOLLOW makes the open fail if one takes the
  // file's place in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fmt::format("unreadable ({})", std::strerror(errno));
  struct stat st {};
  ::fstat(fd, &st);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::string extents;
  off_t pos = 0;
  std::vector<char> buf(1 << 16);
  while (pos < st.st_size) {
    // Example: 1 MiB long with data only in its first 4096 bytes. The first pass hashes 0-4096,
    // then the next SEEK_DATA finds nothing and ends the loop. A filesystem that does not report
    // holes gives one extent, the whole file.
    off_t data = ::lseek(fd, pos, SEEK_DATA);
    if (data < 0) break;  // only a hole is left
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = st.st_size;
    // The hash covers only the data bytes, so the same bytes moved to another offset differ only
    // in this list.
    extents += fmt::format(" {}-{}", data, hole);
    ::lseek(fd, data, SEEK_SET);
    off_t left = hole - data;
    while (left > 0) {
      const ssize_t n = ::read(fd, buf.data(), static_cast<std::size_t>(std::min<off_t>(left, static_cast<off_t>(buf.size()))));
      if (n <= 0) break;
      EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(n));
      left -= n;
    }
    pos = hole;
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  return fmt::format("file size {} mode {:o} sha256 {} data{}", st.st_size, st.st_mode & 07777, hex(md, len), extents);
}

void describe(const fs::path& path, HostSnapshot& out) {
  struct stat st {};
  // lstat, so a link is described by its target's name and not by what lies behind it.
  if (::lstat(path.c_str(), &st) != 0) {
    out[path.string()] = errno == ENOENT ? "missing" : fmt::format("unreadable ({})", std::strerror(errno));
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    out[path.string()] = "link to " + fs::read_symlink(path, ec).string();
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    // Set before the walk, so the suffix below has a line to extend.
    out[path.string()] = fmt::format("folder mode {:o}", st.st_mode & 07777);
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) describe(it->path(), out);
    if (ec) out[path.string()] += " (not fully listed)";
    return;
  }
  out[path.string()] = S_ISREG(st.st_mode) ? describe_file(path) : fmt::format("special mode {:o}", st.st_mode);
}

}  // namespace

HostSnapshot snapshot(const std::vector<fs::path>& paths) {
  HostSnapshot out;
  for (const auto& path : paths) {
    describe(path, out);
    // The file a link leads to is what is read through it (/etc/localtime).
    std::error_code ec;
    if (fs::is_symlink(path, ec)) {
      // A dangling link still resolves with weakly_canonical, and its target is then noted as
      // "missing".
      const fs::path target = fs::weakly_canonical(path, ec);
      if (!ec && target != path) describe(target, out);
    }
  }
  return out;
}

std::vector<std::string> differences(const HostSnapshot& before, const HostSnapshot& after) {
  std::vector<std::string> lines;
  for (const auto& [path, was] : before) {
    const auto now = after.find(path);
    // snapshot() writes a line even for an absent path, so with equal path lists only folder
    // entries and link targets can be gone or appear.
    if (now == after.end()) lines.push_back(fmt::format("{}: gone (was {})", path, was));
    else if (now->second != was) lines.push_back(fmt::format("{}: changed from {} to {}", path, was, now->second));
  }
  for (const auto& [path, now] : after) {
    if (!before.contains(path)) lines.push_back(fmt::format("{}: appeared ({})", path, now));
  }
  return lines;
}

std::vector<fs::path> login_files() {
  return {"/etc/passwd", "/etc/group", "/etc/shadow", "/var/log/lastlog", "/var/log/faillog"};
}

std::vector<fs::path> watched_host_files() {
  auto paths = login_files();
  paths.emplace_back("/etc/localtime");
  fs::path home;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') {
    home = h;
  } else if (const passwd* me = ::getpwuid(::getuid()); me != nullptr && me->pw_dir != nullptr) {
    home = me->pw_dir;
  }
  if (!home.empty()) paths.push_back(home / ".config/zorv");
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    const fs::path own = fs::path(config) / "zorv";
    // With HOME=/home/u and XDG_CONFIG_HOME=/home/u/.config both name one folder, which is then
    // listed once.
    if (home.empty() || own != home / ".config/zorv") paths.push_back(own);
  }
  return paths;
}

}  // namespace harness
