/*
 * Reads the settings document into typed sections and writes them back with as little disturbance
 * as possible. Loading turns missing or unreadable sections into defaults and keeps a copy of the
 * result in as_loaded. Saving compares each section with that copy and leaves the stored JSON
 * alone where nothing changed. A save merges an earlier load into the document, while an update
 * reads, changes and merges inside one update_document call. Both refuse numbers that are not
 * finite before merging.
 */
#include "records/local_settings.hpp"

#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "records/input_normalise.hpp"
#include "settings_store/document_store.hpp"
#include "settings_store/paths.hpp"
#include "settings_store/sections.hpp"

namespace settings_app {
namespace {

using Json = nlohmann::ordered_json;

// The older input documents name their sources under either key; only presence matters here.
constexpr std::string_view kKeyboardLayoutsKey = "keyboard_layouts";
constexpr std::string_view kLegacyLayoutsKey = "layouts";

// A parse failure becomes JSON null, in which document_section finds nothing, so readers fall back
// to defaults instead of failing.
Json parse_or_null(std::string_view text) {
  auto doc = settings_store::parse_document(text);
  return doc ? std::move(*doc) : Json();
}

// A section is taken whole or not at all: if from_value refuses it, the result is the default
// record, not a partly filled one.
template <class Record>
Record read_section(const Json& doc, std::string_view name) {
  auto section = document_section(doc, name);
  if (!section) return Record{};
  auto record = Record::from_value(*section);
  return record ? std::move(*record) : Record{};
}

// A boolean member (JSON true or false; null and other kinds do not count).
std::optional<bool> boolean_member(const Json& object, std::string_view name) {
  auto it = object.find(std::string(name));
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

bool has_member(const Json& object, std::string_view name) {
  return object.is_object() && object.contains(std::string(name));
}

InputPrefs read_input(const Json& doc) {
  auto section = document_section(doc, kInputSection);
  InputPrefs input;
  if (section && section->is_object()) {
    if (auto read = InputPrefs::from_value(*section)) {
      input = std::move(*read);
      // The per-device switches inherit the older single switch when they were never set.
      auto legacy = boolean_member(*section, "natural_scroll");
      input.natural_scroll = legacy.value_or(false);
      // The two devices differ when neither switch is stored: touchpad true, mouse false. With
      // just "natural_scroll": false stored, both become false; with "touchpad_natural_scroll":
      // true added, the touchpad alone turns true.
      input.touchpad_natural_scroll = boolean_member(*section, "touchpad_natural_scroll").value_or(legacy.value_or(true));
      input.mouse_natural_scroll = boolean_member(*section, "mouse_natural_scroll").value_or(legacy.value_or(false));
    }
  }
  // A document that never stored a source list gets one from the normaliser, built around the
  // active layout, instead of the record default.
  if (!section || !(has_member(*section, kKeyboardLayoutsKey) || has_member(*section, kLegacyLayoutsKey))) {
    input.keyboard_layouts.clear();
  }
  // Runs for defaulted input too, and must come after the clear above, which is what makes the
  // normaliser build a list.
  panes::mouse_keyboard::normalise_input_prefs(input);
  return input;
}

// Whether the stored member would be read by the record reader (the "input" section is only
// ever read from an object).
template <class Record>
bool stored_form_reads(const Json& stored, std::string_view name) {
  // Mirrors the object test in read_input; the two must agree, or keep_stored would misjudge what
  // the load could read.
  if (name == kInputSection && !stored.is_object()) return false;
  return Record::from_value(stored).has_value();
}

// `loaded` is the section as the record was read, when it was.
template <class Record>
bool keep_stored(const Json& doc, std::string_view name, const Record& record, const Record* loaded) {
  auto it = doc.find(std::string(name));
  // A section that is not stored has nothing to keep, so it is written even when it holds
  // defaults.
  if (it == doc.end()) return false;
  if (loaded != nullptr && *loaded == record) return true;
  // The stored value could not be read and the record is still the default, so the user changed
  // nothing. Keeping the stored value avoids replacing data this code does not understand.
  return record == Record{} && !stored_form_reads<Record>(*it, name);
}

// When a write is needed, the stored value is replaced as a whole by the serialised record.
template <class Record>
void put_section(Json& doc, std::string_view name, const Record& record, const Record* loaded) {
  if (keep_stored(doc, name, record, loaded)) return;
  doc[std::string(name)] = record.serialize();
}

// Points into the snapshot shared by settings, so use it only while settings keeps as_loaded; null
// means there is no load to compare with.
template <class Record>
const Record* loaded_section(const LocalSettings& settings, Record LocalSettings::*field) {
  return settings.as_loaded ? &((*settings.as_loaded).*field) : nullptr;
}

LocalSettings read_document(const Json& doc) {
  LocalSettings settings;
  settings.audio = read_section<AudioPrefs>(doc, kAudioSection);
  settings.display = read_section<DisplayPrefs>(doc, kDisplaySection);
  settings.input = read_input(doc);
  settings.power = read_section<PowerPrefs>(doc, kPowerSection);
  settings.updates = read_section<UpdatePrefs>(doc, kUpdatesSection);
  settings.appearance = read_section<AppearancePrefs>(doc, kAppearanceSection);
  settings.notifications = read_section<NotificationPrefs>(doc, kNotificationsSection);
  settings.accessibility = read_section<AccessibilityPrefs>(doc, kAccessibilitySection);
  // Taken after read_input has normalised the sources, so that normalising alone does not count as
  // a change and cause a rewrite. The copy is made while as_loaded is still unset, so it holds no
  // further snapshot.
  settings.as_loaded = std::make_shared<const LocalSettings>(settings);
  return settings;
}

// The JSON writer prints a number that is not finite as null, which the section's reader then
// refuses, so one bad value would reset the whole section at the next load.
std::expected<void, settings_store::IoError> refuse_non_finite(const LocalSettings& s) {
  // A new floating-point preference needs a row here. Unset optional speeds are stood in for by
  // 0.0, which passes.
  const std::pair<std::string_view, double> members[] = {
      {"audio.balance", s.audio.balance},
      {"display.scale", s.display.scale},
      {"input.pointer_speed", s.input.pointer_speed},
      {"input.touchpad_pointer_speed", s.input.touchpad_pointer_speed.value_or(0.0)},
      {"input.mouse_pointer_speed", s.input.mouse_pointer_speed.value_or(0.0)},
      {"input.key_repeat", s.input.key_repeat},
      {"appearance.text_scale", s.appearance.text_scale},
      {"appearance.ui_scale", s.appearance.ui_scale},
  };
  // Stops at the first bad member, and the error names that one.
  for (const auto& [name, value] : members) {
    if (!std::isfinite(value)) {
      return std::unexpected(settings_store::IoError{settings_store::IoErrorKind::invalid_input,
                                                     fmt::format("{} is not a finite number", name)});
    }
  }
  return {};
}

}  // namespace

// Returns a copy, so the result outlives the document and later edits to it do not show.
std::optional<Json> document_section(const Json& doc, std::string_view name) {
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find(std::string(name));
  if (it == doc.end()) return std::nullopt;
  return *it;
}

LocalSettings LocalSettings::from_json(std::string_view text) { return read_document(parse_or_null(text)); }

// Sections equal to their loaded copy keep what doc holds now. If audio alone was edited, a
// display section that another program changed in the meantime survives the save.
void merge_local_settings(Json& doc, const LocalSettings& settings) {
  // A null, array or other non-object document cannot hold sections, so it is replaced by an empty
  // object before any lookup.
  if (!doc.is_object()) doc = Json::object();
  // Written on each merge, even when no section changed.
  doc[std::string(settings_store::kVersionKey)] = settings_store::kDocumentVersion;
  put_section(doc, kAudioSection, settings.audio, loaded_section(settings, &LocalSettings::audio));
  put_section(doc, kDisplaySection, settings.display, loaded_section(settings, &LocalSettings::display));
  put_section(doc, kInputSection, settings.input, loaded_section(settings, &LocalSettings::input));
  put_section(doc, kPowerSection, settings.power, loaded_section(settings, &LocalSettings::power));
  put_section(doc, kUpdatesSection, settings.updates, loaded_section(settings, &LocalSettings::updates));
  // Other programs add their own appearance members, so this section is merged member by member.
  if (!keep_stored(doc, kAppearanceSection, settings.appearance,
                   loaded_section(settings, &LocalSettings::appearance))) {
    Json& appearance = doc[std::string(kAppearanceSection)];
    if (!appearance.is_object()) appearance = Json::object();
    // Needs a name: items() refers to the object without owning it, so the members must outlive
    // the loop.
    const Json members = settings.appearance.serialize();
    for (const auto& [member, value] : members.items()) appearance[member] = value;
  }
  put_section(doc, kNotificationsSection, settings.notifications,
              loaded_section(settings, &LocalSettings::notifications));
  put_section(doc, kAccessibilitySection, settings.accessibility,
              loaded_section(settings, &LocalSettings::accessibility));
}

// Compares the eight sections and leaves out as_loaded, load_failure and unreadable, so how the
// settings were loaded does not affect equality.
bool operator==(const LocalSettings& a, const LocalSettings& b) {
  return a.audio == b.audio && a.display == b.display && a.input == b.input && a.power == b.power &&
         a.updates == b.updates && a.appearance == b.appearance && a.notifications == b.notifications &&
         a.accessibility == b.accessibility;
}

// Existing text that does not parse is treated as null, so the result is then a fresh document.
std::string LocalSettings::to_json(std::string_view existing, const LocalSettings& settings) {
  Json doc = parse_or_null(existing);
  merge_local_settings(doc, settings);
  return settings_store::print_document(doc);
}

LocalSettings load_local_settings() {
  auto path = settings_store::settings_path();
  // These defaults carry no load_failure; save_local_settings looks up the path again and reports
  // the missing directory itself.
  if (!path) return LocalSettings{};
  auto text = settings_store::read_document_text(*path);
  if (!text) {
    // Read as an empty document, so a later save still knows which sections it changed.
    if (text.error().kind == settings_store::IoErrorKind::not_found) return LocalSettings::from_json("");
    LocalSettings defaults;
    // Remembered so that save_local_settings refuses later; otherwise these defaults could
    // overwrite a file that merely failed to read.
    defaults.load_failure = text.error();
    return defaults;
  }
  LocalSettings settings = LocalSettings::from_json(*text);
  // from_json hides a parse failure behind defaults, so the text is parsed again to record it.
  // Blank text is not flagged, but text such as [1] is, because it parses to something other than
  // an object.
  if (!settings_store::is_blank_document(*text)) {
    const auto parsed = settings_store::parse_document(*text);
    settings.unreadable = !parsed || !parsed->is_object();
  }
  return settings;
}

std::expected<std::filesystem::path, settings_store::IoError> save_local_settings(const LocalSettings& settings) {
  auto path = settings_store::settings_path();
  if (!path) return std::unexpected(settings_store::no_config_dir());
  // Keeps the kind of the original read error, so callers can still tell why the load failed.
  if (settings.load_failure) {
    return std::unexpected(settings_store::IoError{
        settings.load_failure->kind, "settings were not read, so not saved: " + settings.load_failure->text()});
  }
  // Checked before update_document is called, so a bad number stops the save without opening an
  // update.
  if (auto finite = refuse_non_finite(settings); !finite) return std::unexpected(finite.error());
  return settings_store::update_document(*path, [&](Json& doc) -> std::expected<void, settings_store::IoError> {
    merge_local_settings(doc, settings);
    return {};
  });
}

// Adapts a change that has no use for the stored document; the reading, checks and writing stay in
// the overload below.
std::expected<LocalSettings, settings_store::IoError> update_local_settings(const LocalSettingsChange& change) {
  return update_local_settings(
      [&](LocalSettings& settings, const settings_store::StoredDocument&) { return change(settings); });
}

std::expected<LocalSettings, settings_store::IoError> update_local_settings(const LocalSettingsChangeOver& change) {
  auto path = settings_store::settings_path();
  if (!path) return std::unexpected(settings_store::no_config_dir());
  LocalSettings saved;
  auto written = settings_store::update_document(
      *path,
      [&](Json& doc, const settings_store::StoredDocument& stored) -> std::expected<void, settings_store::IoError> {
        // The change starts from the document as update_document hands it over, not from settings
        // the caller loaded earlier.
        LocalSettings settings = read_document(doc);
        if (auto changed = change(settings, stored); !changed) {
          return std::unexpected(settings_store::IoError{settings_store::IoErrorKind::invalid_input, changed.error()});
        }
        if (auto finite = refuse_non_finite(settings); !finite) return finite;
        merge_local_settings(doc, settings);
        // Moved out after the merge, which still needs the settings and their as_loaded copy.
        saved = std::move(settings);
        return {};
      });
  if (!written) return std::unexpected(written.error());
  // The new baseline is what was just written. With the old one, a later save would take these
  // changes for unsaved edits and write them again.
  saved.as_loaded = std::make_shared<const LocalSettings>(saved);
  return saved;
}

}  // namespace settings_app
