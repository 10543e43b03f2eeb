/*
 * Measures the disk space taken by the entries of the storage roots, and deletes cache entries
 * that an earlier preview listed. A scan and a preview both open a root, list its names and
 * measure each one by a recursive walk over open directory handles, with one set of seen inodes
 * per run. A cleanup takes the preview, opens the root anew and compares an entry's present type
 * with the recorded one before removing it by name. Below a root, trouble while measuring counts
 * as zero bytes, while trouble while removing is reported. All three refuse to run where waiting
 * is not allowed, since the disk may block them.
 */
#include "desktop_policy/storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/environment.hpp"
#include "base/interface_thread.hpp"

namespace desktop_policy::storage {
namespace {

namespace fs = std::filesystem;

// Deeper trees are not walked further; nothing the desktop writes nests this far.
constexpr int kMaxDepth = 256;
constexpr std::uint64_t kBlockBytes = 512;

// Indexed by the numeric value of StorageKind, so the order here must follow the enum: Cache is 2
// and finds the third label.
constexpr std::array<std::string_view, kStorageKindCount> kLabels = {"Installed apps", "App data", "Cache",
                                                                     "Synced files"};

// Sole owner of a file descriptor: moving leaves -1 behind, so exactly one object closes it. That
// is what lets the early returns below leave without closing by hand.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  [[nodiscard]] int get() const { return m_fd; }
  [[nodiscard]] bool ok() const { return m_fd >= 0; }
  // Gives up ownership without closing, for when something else has taken over the descriptor.
  int release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd;
};

using Seen = std::set<std::pair<dev_t, ino_t>>;

std::string error_text(int err) { return std::strerror(err); }

// The names in a directory, in name order, without "." and "..". Takes the descriptor.
std::expected<std::vector<std::string>, int> names_in(Fd dir) {
  // On success the stream owns the descriptor and closedir closes it, so the Fd must let go or the
  // number would be closed twice. On failure the Fd still owns it and closes it.
  DIR* d = ::fdopendir(dir.get());
  if (!d) return std::unexpected(errno);
  dir.release();
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared before each call so that a leftover value is not taken for a failed read.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  // Saved before closedir, which may change errno.
  const int err = errno;
  ::closedir(d);
  if (err != 0) return std::unexpected(err);
  // readdir promises no order; sorting gives snapshots and previews the same order for the same
  // entries.
  std::sort(names.begin(), names.end());
  return names;
}

// O_NOFOLLOW with O_DIRECTORY makes the open fail if the name has become a link or a file since it
// was examined.
Fd open_dir_at(int parent, const char* name) {
  return Fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A file with several hard links adds its blocks at the first name met and 0 at later ones. With 8
// blocks, the first name gives 4096 bytes and the second none.
std::uint64_t counted(const struct stat& st, Seen& seen) {
  if (!seen.insert({st.st_dev, st.st_ino}).second) return 0;
  return static_cast<std::uint64_t>(st.st_blocks) * kBlockBytes;
}

// Declared ahead because measure_dir and measure_at call each other, one level deeper each round.
std::uint64_t measure_at(int parent, const char* name, dev_t dev, Seen& seen, int depth);

std::uint64_t measure_dir(Fd dir, dev_t dev, Seen& seen, int depth) {
  // names_in consumes the descriptor it is given, so a duplicate is kept for reaching the
  // children. One descriptor stays open per level while the walk descends.
  const int fd = ::dup(dir.get());
  if (fd < 0) return 0;
  Fd keep(fd);
  auto names = names_in(std::move(dir));
  if (!names) return 0;
  std::uint64_t total = 0;
  for (const auto& n : *names) total += measure_at(keep.get(), n.c_str(), dev, seen, depth + 1);
  return total;
}

// The allocated bytes of the regular files at and below `name`: links are not followed and a
// directory of another file system is not entered. What cannot be read counts nothing.
std::uint64_t measure_at(int parent, const char* name, dev_t dev, Seen& seen, int depth) {
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISREG(st.st_mode)) return counted(st, seen);
  // The depth limit applies to directories only, as regular files were counted above. A directory
  // at depth 256 is still listed, one at 257 adds 0, and this also bounds the recursion.
  if (!S_ISDIR(st.st_mode) || st.st_dev != dev || depth > kMaxDepth) return 0;
  Fd dir = open_dir_at(parent, name);
  if (!dir.ok()) return 0;
  // The entry may have been swapped between the two calls; judge what was opened.
  struct stat opened {};
  if (::fstat(dir.get(), &opened) != 0 || !S_ISDIR(opened.st_mode) || opened.st_dev != dev) return 0;
  return measure_dir(std::move(dir), dev, seen, depth);
}

EntryType type_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::file;
  if (S_ISDIR(mode)) return EntryType::directory;
  if (S_ISLNK(mode)) return EntryType::link;
  return EntryType::other;
}

// An open root with what its walk needs: the handle that names are resolved against, and the
// device that the walk must stay on.
struct RootEntries {
  Fd root;
  dev_t dev = 0;
  std::vector<std::string> names;
};

// The root opened with its entries; none when it does not exist; the error number otherwise.
std::expected<std::optional<RootEntries>, int> open_root(const fs::path& path) {
  // Without O_NOFOLLOW, unlike open_dir_at, so a root that is itself a link opens the directory it
  // leads to.
  Fd root(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.ok()) {
    // An absent root is an ordinary state and gives an empty optional; other failures, such as
    // denied access, reach the caller as an error.
    if (errno == ENOENT) return std::optional<RootEntries>{};
    return std::unexpected(errno);
  }
  struct stat st {};
  if (::fstat(root.get(), &st) != 0) return std::unexpected(errno);
  const int listing = ::dup(root.get());
  if (listing < 0) return std::unexpected(errno);
  auto names = names_in(Fd(listing));
  if (!names) return std::unexpected(names.error());
  return std::optional<RootEntries>(RootEntries{std::move(root), st.st_dev, std::move(*names)});
}

// ---- removal ----

// Removes the directory `name` below `parent` and everything in it, never following a link and
// never entering another file system; the first failure stops it.
std::expected<void, std::string> remove_tree_at(int parent, const char* name, dev_t dev, int depth) {
  // Measuring passes over such a directory silently, but here it must fail, because the parent
  // could not be emptied.
  if (depth > kMaxDepth) return std::unexpected(std::string("nested too deeply"));
  Fd dir = open_dir_at(parent, name);
  if (!dir.ok()) return std::unexpected(error_text(errno));
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return std::unexpected(error_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_dev != dev) return std::unexpected(std::string("on another file system"));
  const int listing = ::dup(dir.get());
  if (listing < 0) return std::unexpected(error_text(errno));
  auto names = names_in(Fd(listing));
  if (!names) return std::unexpected(error_text(names.error()));
  for (const auto& n : *names) {
    struct stat child {};
    if (::fstatat(dir.get(), n.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished since the listing is already in the wanted state, so it does not
      // count as a failure.
      if (errno == ENOENT) continue;
      return std::unexpected(error_text(errno));
    }
    if (S_ISDIR(child.st_mode)) {
      if (auto removed = remove_tree_at(dir.get(), n.c_str(), dev, depth + 1); !removed) return removed;
    } else if (::unlinkat(dir.get(), n.c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected(error_text(errno));
    }
  }
  // Comes last because a directory can be removed only when empty. After an earlier failure it is
  // not reached, and what was deleted by then stays deleted.
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return std::unexpected(error_text(errno));
  return {};
}

// The item's name when it is one plain entry of the root; none otherwise.
std::optional<std::string> entry_name(const fs::path& root, const fs::path& item) {
  const fs::path name = item.filename();
  const std::string text = name.string();
  if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos) return std::nullopt;
  // The paths are compared as written, without touching the disk. For root "/c/zorv", the item
  // "/c/zorv/../x" has the parent "/c/zorv/.." and is refused.
  if (item.parent_path() != root) return std::nullopt;
  return text;
}

}  // namespace

std::string_view kind_label(StorageKind kind) { return kLabels[static_cast<std::size_t>(kind)]; }

StorageRoots StorageRoots::discover(const std::optional<fs::path>& data_home, const std::optional<fs::path>& cache_home) {
  StorageRoots out;
  if (data_home) {
    out.roots.push_back({StorageKind::InstalledApps, *data_home / "zorv" / "apps"});
    out.roots.push_back({StorageKind::AppData, *data_home / "zorv" / "app-data"});
  }
  if (cache_home) {
    out.cache_root = *cache_home / "zorv";
    out.roots.push_back({StorageKind::Cache, *out.cache_root});
  }
  // Tested apart from the first data_home block so that Cache lands between AppData and
  // SyncedFiles, which keeps the list in kind order.
  if (data_home) out.roots.push_back({StorageKind::SyncedFiles, *data_home / "zorv" / "synced"});
  return out;
}

StorageRoots StorageRoots::discover() {
  const auto home = base::environment::absolute_path("HOME");
  auto data = base::environment::absolute_path("XDG_DATA_HOME");
  // HOME matters only where the specific variable gave nothing; without either, the base stays
  // empty and its roots are left out.
  if (!data && home) data = *home / ".local" / "share";
  auto cache = base::environment::absolute_path("XDG_CACHE_HOME");
  if (!cache && home) cache = *home / ".cache";
  return discover(data, cache);
}

// A kind without items has no key here, so a caller must treat an absent key as zero or look at
// measured.
std::map<StorageKind, std::uint64_t> StorageSnapshot::totals() const {
  std::map<StorageKind, std::uint64_t> out;
  for (const auto& item : items) out[item.kind] += item.bytes;
  return out;
}

// True also for a kind whose root does not exist; only a root that failed to open or list makes it
// false.
bool StorageSnapshot::measured(StorageKind kind) const {
  return std::find(unmeasured.begin(), unmeasured.end(), kind) == unmeasured.end();
}

StorageSnapshot scan_storage(const StorageRoots& roots) {
  // Walks the person's folders, which a slow or stalled disk may keep waiting.
  base::interface_thread::refuse_wait("desktop_policy::storage::scan_storage");
  StorageSnapshot out;
  // Shared by the roots, so a file hard-linked into two of them is charged to the one scanned
  // first.
  Seen seen;
  for (const auto& root : roots.roots) {
    auto opened = open_root(root.path);
    if (!opened) {
      out.unmeasured.push_back(root.kind);
      continue;
    }
    if (!*opened) continue;
    for (const auto& name : (*opened)->names) {
      out.items.push_back(StorageItem{
          .name = name, .bytes = measure_at((*opened)->root.get(), name.c_str(), (*opened)->dev, seen, 0), .kind = root.kind});
    }
  }
  return out;
}

std::expected<CleanupPreview, std::string> preview_cache_cleanup(const fs::path& cache_root) {
  base::interface_thread::refuse_wait("desktop_policy::storage::preview_cache_cleanup");
  CleanupPreview out{.root = cache_root, .items = {}, .total_bytes = 0};
  auto opened = open_root(cache_root);
  if (!opened) return std::unexpected(fmt::format("could not read {}: {}", cache_root.string(), error_text(opened.error())));
  if (!*opened) return out;
  Seen seen;
  for (const auto& name : (*opened)->names) {
    struct stat st {};
    // An entry that disappeared between listing and this call is left out of the preview. Others
    // are listed even when they measure 0 bytes, as links do.
    if (::fstatat((*opened)->root.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::uint64_t bytes = measure_at((*opened)->root.get(), name.c_str(), (*opened)->dev, seen, 0);
    out.items.push_back(CacheItem{.path = cache_root / name, .bytes = bytes, .type = type_of(st.st_mode)});
    out.total_bytes += bytes;
  }
  return out;
}

// A root error stands alone, since no item was tried then. Otherwise one skipped item reads "1
// cache item was not removed: " followed by its path and reason.
std::string CleanupError::to_string() const {
  if (root_error) return *root_error;
  std::string out = fmt::format("{} cache item{} not removed: ", skipped.size(), skipped.size() == 1 ? " was" : "s were");
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    if (i > 0) out += "; ";
    out += skipped[i];
  }
  return out;
}

// The preview's sizes play no part here. A listed directory is removed with whatever it holds now,
// including files added since the preview, while new entries directly in the root are left.
std::expected<void, CleanupError> apply_cleanup(const CleanupPreview& preview) {
  base::interface_thread::refuse_wait("desktop_policy::storage::apply_cleanup");
  Fd root(::open(preview.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.ok()) {
    // Nothing of the cache is left to remove.
    if (errno == ENOENT) return {};
    return std::unexpected(CleanupError{
        .root_error = fmt::format("the cache folder could not be opened: {}", error_text(errno)), .skipped = {}});
  }
  struct stat root_st {};
  if (::fstat(root.get(), &root_st) != 0) {
    return std::unexpected(CleanupError{
        .root_error = fmt::format("the cache folder could not be read: {}", error_text(errno)), .skipped = {}});
  }
  CleanupError error;
  const auto skip = [&](const fs::path& path, std::string_view why) {
    error.skipped.push_back(fmt::format("{} ({})", path.string(), why));
  };
  // A skipped item does not stop the loop, so the remaining items are still tried and the error
  // names the ones left behind.
  for (const auto& item : preview.items) {
    const auto name = entry_name(preview.root, item.path);
    if (!name) {
      skip(item.path, "outside the cache");
      continue;
    }
    struct stat st {};
    if (::fstatat(root.get(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) skip(item.path, error_text(errno));
      continue;
    }
    // Compared with the type in the preview, so a directory that has since been replaced by a file
    // or a link is left in place.
    const EntryType now = type_of(st.st_mode);
    if (now != item.type) {
      skip(item.path, now == EntryType::link ? "became a link" : "changed type");
      continue;
    }
    if (now == EntryType::directory) {
      if (auto removed = remove_tree_at(root.get(), name->c_str(), root_st.st_dev, 0); !removed) {
        skip(item.path, removed.error());
      }
    } else if (::unlinkat(root.get(), name->c_str(), 0) != 0 && errno != ENOENT) {
      // A link is removed itself; what it points to is never touched.
      skip(item.path, error_text(errno));
    }
  }
  if (!error.skipped.empty()) return std::unexpected(std::move(error));
  return {};
}

}  // namespace desktop_policy::storage
