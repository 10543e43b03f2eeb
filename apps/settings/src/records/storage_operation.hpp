#pragma once
// Requests of the Storage pane; none carries data.
#include "base/json/codec.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace records {

// The variants, one plain struct each (declared outside `StorageOperation` so that their member
// initialisers count when the variant is built).
namespace storage_operation {

struct CleanupCaches {
  bool operator==(const CleanupCaches&) const = default;
};
struct FreeSyncedFiles {
  bool operator==(const FreeSyncedFiles&) const = default;
};
struct OpenDisks {
  bool operator==(const OpenDisks&) const = default;
};
struct OpenBackups {
  bool operator==(const OpenBackups&) const = default;
};

}  // namespace storage_operation

struct StorageOperation {
  static constexpr std::string_view kTypeId = "settings.storage-operation";

  using CleanupCaches = storage_operation::CleanupCaches;
  using FreeSyncedFiles = storage_operation::FreeSyncedFiles;
  using OpenDisks = storage_operation::OpenDisks;
  using OpenBackups = storage_operation::OpenBackups;

  using Value = std::variant<CleanupCaches, FreeSyncedFiles, OpenDisks, OpenBackups>;
  Value value;

  // Compact JSON text (UTF-8 bytes); never fails.
  [[nodiscard]] std::string serialize() const;
  // Reads one whole payload: strict JSON, at most 1 MiB, nothing but white space after it.
  static std::expected<StorageOperation, base::json::Error> from_json_slice(std::span<const std::uint8_t> bytes);
  static std::expected<StorageOperation, base::json::Error> from_json_slice(std::string_view bytes);

  bool operator==(const StorageOperation&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<StorageOperation>);

}  // namespace records
