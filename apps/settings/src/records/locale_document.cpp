#include <string>

#include "records/local_settings.hpp"
#include "records/locale.hpp"
#include "settings_store/document_store.hpp"
#include "settings_store/paths.hpp"
#include "settings_store/sections.hpp"

namespace settings_app {
namespace {

using Json = nlohmann::ordered_json;

void merge_locale(Json& doc, const Locale& locale) {
  if (!doc.is_object()) doc = Json::object();
  doc[std::string(settings_store::kVersionKey)] = settings_store::kDocumentVersion;
  doc[std::string(kLocaleSection)] = locale.serialize();
}

}  // namespace

Locale locale_from_json(std::string_view text) {
  auto doc = settings_store::parse_document(text);
  if (!doc) return Locale{};
  auto section = document_section(*doc, kLocaleSection);
  if (!section) return Locale{};
  auto locale = Locale::from_value(*section);
  return locale ? *locale : Locale{};
}

std::string locale_to_json(std::string_view existing, const Locale& locale) {
  auto parsed = settings_store::parse_document(existing);
  Json doc = parsed ? std::move(*parsed) : Json();
  merge_locale(doc, locale);
  return settings_store::print_document(doc);
}

Locale load_locale() {
  auto path = settings_store::settings_path();
  if (!path) return Locale{};
  auto text = settings_store::read_document_text(*path);
  if (!text) return Locale{};
  return locale_from_json(*text);
}

std::expected<std::filesystem::path, settings_store::IoError> save_locale(const Locale& locale) {
  auto path = settings_store::settings_path();
  if (!path) return std::unexpected(settings_store::no_config_dir());
  return settings_store::update_document(*path, [&](Json& doc) { merge_locale(doc, locale); });
}

}  // namespace settings_app
