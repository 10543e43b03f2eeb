/*
 * Reads and merges single top-level members of the settings document. Writes run as a change
 * inside update_document, which does the reading and saving around it.
 */
#include "settings_store/sections.hpp"

#include <string>

#include "settings_store/paths.hpp"

namespace settings_store {

IoError no_config_dir() { return IoError{IoErrorKind::other, "no config dir"}; }

std::expected<void, IoError> update_section_at(const std::filesystem::path& path, std::string_view name,
                                               const Document& object) {
  if (!object.is_object()) {
    return std::unexpected(IoError{IoErrorKind::invalid_input, "section value is not an object"});
  }
  const std::string key(name);
  auto written = update_document(path, [&](Document& doc) {
    // Set before the section is added, so a new document starts with its version; an existing one
    // keeps the member where it was.
    doc[std::string(kVersionKey)] = kDocumentVersion;
    Document& section = doc[key];
    // A section that was just created is null, so it takes this path as well.
    if (!section.is_object()) section = Document::object();
    // The merge is one level deep: a nested object in the new value replaces the stored one whole.
    for (const auto& [member, value] : object.items()) section[member] = value;
    return std::expected<void, IoError>{};
  });
  if (!written) return std::unexpected(written.error());
  return {};
}

std::expected<void, IoError> update_section(std::string_view name, const Document& object) {
  auto path = settings_path();
  if (!path) return std::unexpected(no_config_dir());
  return update_section_at(*path, name, object);
}

std::optional<Document> load_section(std::string_view name) {
  auto path = settings_path();
  if (!path) return std::nullopt;
  auto doc = load_at(*path);
  if (!doc) return std::nullopt;
  auto it = doc->find(std::string(name));
  if (it == doc->end()) return std::nullopt;
  // Returned whatever its type, so callers must not assume an object.
  return *it;
}

}  // namespace settings_store
