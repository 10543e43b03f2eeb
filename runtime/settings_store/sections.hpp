#pragma once
// Section calls on the local settings document, for panes and programs that own one top-level
// member ("text_assistance", "continuity") and leave the rest of the document alone.
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "settings_store/document_store.hpp"
#include "settings_store/io_error.hpp"

namespace settings_store {

// The "version" member every writer of the document sets.
inline constexpr std::string_view kVersionKey = "version";
inline constexpr int kDocumentVersion = 1;

// Merges `object` into the section `name` of the document at `path`, key by key: keys of the
// section that `object` does not name keep their values, so two callers that each own a key of
// one section never undo each other. A section that is missing or not an object starts empty.
// "version" is set to 1. Fails with invalid_input when `object` is not a JSON object.
[[nodiscard]] std::expected<void, IoError> update_section_at(const std::filesystem::path& path,
                                                             std::string_view name,
                                                             const Document& object);

// The same on the document at `settings_path()`; fails with "no config dir" without one.
[[nodiscard]] std::expected<void, IoError> update_section(std::string_view name, const Document& object);

// A copy of the section `name` of the document at `settings_path()`; none when there is no
// document, it cannot be read or parsed, or it has no such member.
[[nodiscard]] std::optional<Document> load_section(std::string_view name);

// The error of every call that needs the settings path when none is known.
[[nodiscard]] IoError no_config_dir();

}  // namespace settings_store
