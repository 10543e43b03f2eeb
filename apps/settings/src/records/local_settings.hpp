#pragma once
// The local settings document: one JSON object holding a section per preference record, shared
// with other writers ("locale", "text_assistance", "continuity" and members of other programs),
// whose members this code never drops or moves.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/desktop_prefs.hpp"
#include "records/device_prefs.hpp"
#include "settings_store/document_store.hpp"
#include "settings_store/io_error.hpp"

namespace settings_app {

// Section names, in the order a new document receives them after "version".
inline constexpr std::string_view kAudioSection = "audio";
inline constexpr std::string_view kDisplaySection = "display";
inline constexpr std::string_view kInputSection = "input";
inline constexpr std::string_view kPowerSection = "power";
inline constexpr std::string_view kUpdatesSection = "updates";
inline constexpr std::string_view kAppearanceSection = "appearance";
inline constexpr std::string_view kNotificationsSection = "notifications";
inline constexpr std::string_view kAccessibilitySection = "accessibility";

// Every field is always present; a default-constructed record holds every section's default
// (input sources ["us"], not normalised).
struct LocalSettings {
  AudioPrefs audio;
  DisplayPrefs display;
  InputPrefs input;
  PowerPrefs power;
  UpdatePrefs updates;
  AppearancePrefs appearance;
  NotificationPrefs notifications;
  AccessibilityPrefs accessibility;

  // The sections as `from_json` read them, when this record came from a document. A save then
  // rewrites only the sections that differ from these and leaves the others as the document
  // holds them at that moment, so two savers that each change their own section (two panes, two
  // processes) never undo each other. Without it every section is written. Not compared.
  std::shared_ptr<const LocalSettings> as_loaded;

  // Set when the document existed but could not be read: the record then holds defaults that
  // must never be saved over what the document holds, so `save_local_settings` refuses it.
  // Not compared.
  std::optional<settings_store::IoError> load_failure;

  // Set by `load_local_settings` when the document's text does not parse: the record holds
  // defaults the document does not store, so no value is "already" stored as it shows. A save
  // replaces that text (kept aside). Not compared.
  bool unreadable = false;

  // Reads each section on its own: a missing or unreadable section takes its default without
  // touching the others. Text that is not JSON gives every section its default. Never fails.
  [[nodiscard]] static LocalSettings from_json(std::string_view text);

  // The document text after merging `settings` into `existing` (see `merge_local_settings`).
  [[nodiscard]] static std::string to_json(std::string_view existing, const LocalSettings& settings);

  // Compares the eight sections.
  friend bool operator==(const LocalSettings& a, const LocalSettings& b);
};

// Merges the record into a parsed document object in place: "version" becomes 1; the sections
// are rewritten from the record ("appearance" member by member, keeping members of others);
// existing members keep their position, new ones are appended. A section is left as stored when
// the record carries `as_loaded` and that section did not change since, or when the stored form
// does not read while the record's section still equals its default, so a save made for another
// section does not replace what a newer or hand-edited document holds.
void merge_local_settings(nlohmann::ordered_json& doc, const LocalSettings& settings);

// The record from the document at the settings path; all defaults when there is no path or the
// file cannot be read (with `load_failure` set when the file exists) or does not parse (with
// `unreadable` set). Never fails.
[[nodiscard]] LocalSettings load_local_settings();

// Read-merge-write of the document at the settings path under the document lock; returns the
// path written, "no config dir" without a settings path, or the I/O error. A record whose load
// failed is refused with that failure, nothing written. A float member that is
// not finite (display scale, pointer speeds, key repeat, text and UI scale, balance) is refused
// with invalid_input naming it ("display.scale is not a finite number"); nothing is written.
[[nodiscard]] std::expected<std::filesystem::path, settings_store::IoError> save_local_settings(
    const LocalSettings& settings);

// Edits the record in place; an error text refuses the change.
using LocalSettingsChange = std::function<std::expected<void, std::string>(LocalSettings&)>;

// The way to change preferences: under the document lock the record is read from the document
// as it is now, `change` edits it, and the sections it changed are written. Returns the record as
// saved. A document that cannot be read (other than a missing one) fails with its error and is
// never replaced by defaults; an unparseable one is kept aside and the change applied to the
// defaults. A refused change fails with invalid_input and its text, writing nothing; so does a
// float member that is not finite. "no config dir" without a settings path.
[[nodiscard]] std::expected<LocalSettings, settings_store::IoError> update_local_settings(
    const LocalSettingsChange& change);

// The same for a change that must know whether the record it edits came from the stored document
// or stands for one that does not parse (`settings_store::StoredDocument::unreadable`).
using LocalSettingsChangeOver =
    std::function<std::expected<void, std::string>(LocalSettings&, const settings_store::StoredDocument&)>;
[[nodiscard]] std::expected<LocalSettings, settings_store::IoError> update_local_settings(
    const LocalSettingsChangeOver& change);

// A copy of the top-level member `name`; none when `doc` is not an object or has no such member.
[[nodiscard]] std::optional<nlohmann::ordered_json> document_section(const nlohmann::ordered_json& doc,
                                                                     std::string_view name);

}  // namespace settings_app
