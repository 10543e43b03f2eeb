/*
 * Carries both stores to and from their files in the accounts folder, with all file access going
 * through file_ops(). load_in and save_in choose the path and leave the rest to load_record and
 * save_record. A save passes guard_replace before anything is written, so a refusal leaves the old
 * file untouched.
 */
#include "accounts/store_files.hpp"

#include <chrono>

#include <fmt/format.h>

#include "accounts/paths.hpp"
#include "accounts/records.hpp"
#include "base/log.hpp"

namespace accounts {

namespace detail {

std::filesystem::path aside_path(const std::filesystem::path& path) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::filesystem::path(fmt::format("{}.invalid-{}", path.string(), seconds));
}

std::expected<std::filesystem::path, FileError> keep_aside(const std::filesystem::path& path, std::string_view bytes,
                                                           std::string_view why) {
  const auto aside = aside_path(path);
  // The warning comes after the write, so the log never names a copy that could not be made. The
  // file at `path` itself is not changed.
  auto written = file_ops()->write(aside, bytes, kPrivateFileMode);
  if (!written) return std::unexpected(written.error());
  base::log::warn(fmt::format("kept unreadable {} aside as {}", path.filename().string(), aside.filename().string()),
                  {.error = why});
  return aside;
}

std::expected<void, FileError> guard_replace(const std::filesystem::path& path,
                                             bool (*parses)(std::string_view bytes)) {
  auto bytes = file_ops()->read(path);
  if (!bytes) {
    // With no file there is nothing to lose, so a first save goes ahead. Any other error, such as
    // EACCES, stops it, since the contents are unknown.
    if (bytes.error().code() == ENOENT) return {};
    return std::unexpected(bytes.error());
  }
  if (parses(*bytes)) return {};
  return std::unexpected(unparsed_file(path));
}

// EINVAL is also what load_record gives for text that does not parse, so loading and saving report
// such a file with the same code.
FileError unparsed_file(const std::filesystem::path& path) {
  return FileError(EINVAL, fmt::format("{} does not parse; it was left as it is", path.filename().string()));
}

}  // namespace detail

namespace {
std::filesystem::path store_path(const std::filesystem::path& root) {
  return accounts_dir_in(root) / kAccountStoreFile;
}
std::filesystem::path status_path(const std::filesystem::path& root) {
  return accounts_dir_in(root) / kSyncStatusFile;
}
}  // namespace

std::expected<AccountStore, FileError> AccountStore::load_in(const std::filesystem::path& root) {
  return detail::load_record<AccountStore>(store_path(root));
}

std::expected<void, FileError> AccountStore::save_in(const std::filesystem::path& root) const {
  return detail::save_record(store_path(root), *this);
}

std::expected<AccountSyncStatusStore, FileError> AccountSyncStatusStore::load_in(const std::filesystem::path& root) {
  return detail::load_record<AccountSyncStatusStore>(status_path(root));
}

std::expected<void, FileError> AccountSyncStatusStore::save_in(const std::filesystem::path& root) const {
  return detail::save_record(status_path(root), *this);
}

}  // namespace accounts
