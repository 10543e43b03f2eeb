/*
 * Loads, saves and edits the "locale" section inside the shared settings document. Text is parsed
 * into a JSON object, read_locale takes the section out, merge_locale puts it back, and the other
 * members travel through untouched. Both writing paths hand a callback to
 * settings_store::update_document, which passes it the parsed document to edit.
 */
#include <string>

#include "records/local_settings.hpp"
#include "records/locale.hpp"
#include "settings_store/document_store.hpp"
#include "settings_store/paths.hpp"
#include "settings_store/sections.hpp"

namespace settings_app {
namespace {

using Json = nlohmann::ordered_json;

// Replaces the whole "locale" value rather than merging its members. Existing keys keep their
// position in an ordered_json, and missing ones are appended.
void merge_locale(Json& doc, const Locale& locale) {
  // Indexing an array or a string by key throws in nlohmann::json, so any other kind of value is
  // first swapped for an empty object.
  if (!doc.is_object()) doc = Json::object();
  doc[std::string(settings_store::kVersionKey)] = settings_store::kDocumentVersion;
  doc[std::string(kLocaleSection)] = locale.serialize();
}

Locale read_locale(const Json& doc) {
  auto section = document_section(doc, kLocaleSection);
  if (!section) return Locale{};
  auto locale = Locale::from_value(*section);
  return locale ? *locale : Locale{};
}

}  // namespace

Locale locale_from_json(std::string_view text) {
  auto doc = settings_store::parse_document(text);
  return doc ? read_locale(*doc) : Locale{};
}

std::string locale_to_json(std::string_view existing, const Locale& locale) {
  auto parsed = settings_store::parse_document(existing);
  // Text that does not parse becomes a null value here, which merge_locale then turns into a fresh
  // object.
  Json doc = parsed ? std::move(*parsed) : Json();
  merge_locale(doc, locale);
  return settings_store::print_document(doc);
}

// No settings path, no readable text and no usable section all give the same default, so a caller
// cannot tell these cases apart.
Locale load_locale() {
  auto path = settings_store::settings_path();
  if (!path) return Locale{};
  auto text = settings_store::read_document_text(*path);
  if (!text) return Locale{};
  return locale_from_json(*text);
}

// Writes the given locale without looking at the stored one, so members changed by another holder
// since it was loaded are overwritten; update_locale starts from the stored values instead.
std::expected<std::filesystem::path, settings_store::IoError> save_locale(const Locale& locale) {
  auto path = settings_store::settings_path();
  if (!path) return std::unexpected(settings_store::no_config_dir());
  return settings_store::update_document(*path, [&](Json& doc) -> std::expected<void, settings_store::IoError> {
    merge_locale(doc, locale);
    return {};
  });
}

std::expected<Locale, settings_store::IoError> update_locale(const std::function<void(Locale&)>& change) {
  // The lambda takes two parameters, so overload resolution picks the other update_locale and this
  // one does not call itself.
  return update_locale([&](Locale& locale, const settings_store::StoredDocument&) { change(locale); });
}

std::expected<Locale, settings_store::IoError> update_locale(
    const std::function<void(Locale&, const settings_store::StoredDocument&)>& change) {
  auto path = settings_store::settings_path();
  if (!path) return std::unexpected(settings_store::no_config_dir());
  Locale saved;
  bool unchanged = false;
  auto written = settings_store::update_document(
      *path,
      [&](Json& doc, const settings_store::StoredDocument& stored) -> std::expected<void, settings_store::IoError> {
        saved = read_locale(doc);
        const Locale before = saved;
        change(saved, stored);
        // Setting time_format to H24 when it already reads as H24 ends here with no write. With an
        // unreadable document the same change goes on to the merge, since the defaults it started
        // from were not stored.
        if (saved == before && !stored.unreadable) {
          // An error is how a merge leaves the file as it is; it is no failure here.
          unchanged = true;
          return std::unexpected(settings_store::IoError{settings_store::IoErrorKind::other, "unchanged"});
        }
        merge_locale(doc, saved);
        return {};
      });
  // Only the deliberate "unchanged" error is swallowed; failures from the store itself leave the
  // flag false and reach the caller.
  if (!written && !unchanged) return std::unexpected(written.error());
  return saved;
}

}  // namespace settings_app
