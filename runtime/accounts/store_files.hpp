#pragma once
// Reading and replacing the layer's JSON files through the file-operations seam.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "accounts/file_ops.hpp"
#include "base/json/codec.hpp"

namespace accounts::detail {

inline constexpr mode_t kPrivateFileMode = 0600;

// "<path>.invalid-<unix seconds>": where a file that no longer reads is kept.
[[nodiscard]] std::filesystem::path aside_path(const std::filesystem::path& path);

// Copies the bytes aside (mode 0600) and logs a warning naming both files and why; the copy's path.
std::expected<std::filesystem::path, FileError> keep_aside(const std::filesystem::path& path, std::string_view bytes,
                                          std::string_view why);

// Reads a record file: none when it does not exist.
template <class T>
std::expected<T, FileError> load_record(const std::filesystem::path& path) {
  auto bytes = file_ops()->read(path);
  if (!bytes) {
    if (bytes.error().code() == ENOENT) return T{};
    return std::unexpected(bytes.error());
  }
  auto value = base::json::from_text<T>(*bytes, 64 * base::json::kMaxPayloadBytes);
  if (!value) return std::unexpected(FileError(EINVAL, path.filename().string() + ": " + value.error().to_string()));
  return std::move(*value);
}

// Checks what a save is about to replace: a file that cannot be read, or does not parse as `parses`
// says, fails the save and is left as it is. What it holds may still be mended by hand; a save
// nobody asked to make over it never puts it out of sight.
std::expected<void, FileError> guard_replace(const std::filesystem::path& path,
                                             bool (*parses)(std::string_view bytes));

// "<file> does not parse; it was left as it is", the refusal of a save over such a file.
[[nodiscard]] FileError unparsed_file(const std::filesystem::path& path);

template <class T>
std::expected<void, FileError> save_record(const std::filesystem::path& path, const T& value) {
  auto guarded = guard_replace(path, [](std::string_view bytes) {
    return base::json::from_text<T>(bytes, 64 * base::json::kMaxPayloadBytes).has_value();
  });
  if (!guarded) return guarded;
  return file_ops()->write(path, base::json::to_text(value), kPrivateFileMode);
}

}  // namespace accounts::detail
