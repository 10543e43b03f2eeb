#pragma once
// Where the desktop's applications keep their files on this device, how much space each entry
// takes, and removing application caches.
//
// Four roots: installed apps ("zorv/apps"), app data ("zorv/app-data") and synced files
// ("zorv/synced") under the data folder, and the cache root ("zorv") under the cache folder.
// Sizes are the space allocated on disk (st_blocks × 512) of the regular files below an entry,
// each inode counted once per scan; links are never followed and a walk never enters another
// file system.
//
// A cleanup deletes what a preview listed, possibly long after the preview was taken. It works
// only inside the cache root, relative to an open handle of that root, checks each item again
// at deletion time and skips (naming it) any item that is not a plain entry of the root, changed
// type since the preview or became a link, so a stale or altered preview cannot remove anything
// outside the cache.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop_policy::storage {

enum class StorageKind : std::uint8_t { InstalledApps = 0, AppData = 1, Cache = 2, SyncedFiles = 3 };
inline constexpr std::size_t kStorageKindCount = 4;

// "Installed apps", "App data", "Cache", "Synced files".
[[nodiscard]] std::string_view kind_label(StorageKind kind);

struct StorageRoot {
  StorageKind kind = StorageKind::AppData;
  std::filesystem::path path;
};

struct StorageRoots {
  // In kind order; a root may not exist.
  std::vector<StorageRoot> roots;
  std::optional<std::filesystem::path> cache_root;

  // The roots under the given base folders; a base that is unknown gives no root of its kinds.
  [[nodiscard]] static StorageRoots discover(const std::optional<std::filesystem::path>& data_home,
                                             const std::optional<std::filesystem::path>& cache_home);
  // The base folders of this session: $XDG_DATA_HOME, else "~/.local/share"; $XDG_CACHE_HOME,
  // else "~/.cache" (a relative variable counts as unset).
  [[nodiscard]] static StorageRoots discover();
};

struct StorageItem {
  std::string name;
  std::uint64_t bytes = 0;
  StorageKind kind = StorageKind::AppData;
};

struct StorageSnapshot {
  // Root by root, each root's entries in name order.
  std::vector<StorageItem> items;
  // Kinds whose root exists but could not be read.
  std::vector<StorageKind> unmeasured;

  [[nodiscard]] std::map<StorageKind, std::uint64_t> totals() const;
  [[nodiscard]] bool measured(StorageKind kind) const;
};

[[nodiscard]] StorageSnapshot scan_storage(const StorageRoots& roots);

enum class EntryType : std::uint8_t { file, directory, link, other };

struct CacheItem {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
  // What the entry was when the preview was taken.
  EntryType type = EntryType::file;
};

struct CleanupPreview {
  std::filesystem::path root;
  std::vector<CacheItem> items;
  std::uint64_t total_bytes = 0;
};

// The cache root's entries with their sizes. A missing root previews as empty; one that cannot
// be read is an error.
[[nodiscard]] std::expected<CleanupPreview, std::string> preview_cache_cleanup(const std::filesystem::path& cache_root);

struct CleanupError {
  // Why the root itself could not be used, when that was the failure.
  std::optional<std::string> root_error;
  // Items left in place, each with why.
  std::vector<std::string> skipped;

  // "the cache folder could not be opened: …" or "3 cache items were not removed: a (…); …".
  [[nodiscard]] std::string to_string() const;
};

// Removes every item of the preview from the cache root (see the file comment).
std::expected<void, CleanupError> apply_cleanup(const CleanupPreview& preview);

}  // namespace desktop_policy::storage
