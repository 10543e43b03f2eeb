#pragma once
// The preferences the application publishes as keys of its action document, each with the one
// file it lives in. One row per key, handed down by the pane that publishes it through its
// registration, says how the key's value is read from the stored value and how a value given for
// the key is written back. Three things go through it: `SetSetting` (the
// only writer), the seeding of a pane's keys when it opens, and the current values the catalogue
// offers. The action document is only a view of these files: every key is written from them,
// never read back into them.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collab_doc/document.hpp"
#include "desktop_policy/defaults.hpp"
#include "pane_support/file_writers.hpp"
#include "records/local_settings.hpp"
#include "records/locale.hpp"
#include "records/settings_action.hpp"
#include "settings_store/hardware/desktop_controls.hpp"
#include "settings_store/hardware/shortcut_config.hpp"
#include "zorv_actions/action.hpp"

namespace actions {

// The stored values, each file read once on first use. A reader built for one request or one
// catalogue sees every file as it was when first asked.
class StoredPreferences {
 public:
  [[nodiscard]] const settings_app::LocalSettings& settings();
  [[nodiscard]] const settings_app::Locale& locale();
  // The bindings and the navigation switches: the defaults when their file does not read, which
  // `shortcuts_read` and `controls_read` then answer false to; their rows publish no value then.
  [[nodiscard]] const settings_store::hardware::ShortcutConfig& shortcuts();
  [[nodiscard]] const settings_store::hardware::DesktopControlsConfig& controls();
  [[nodiscard]] bool shortcuts_read();
  [[nodiscard]] bool controls_read();
  [[nodiscard]] const desktop_policy::defaults::PersonalDefaults& defaults();

  // ---- "already", judged by the write itself ----
  // Whether the value a request asks for is already stored is judged where the write runs: on
  // the file's writer, after every earlier change of the file, and for settings.json under its
  // lock. `apply_setting` hands the row's write the judgement; the write asks it before it writes.
  void judge_already_by(std::function<bool(StoredPreferences&)> judge) { m_judge = std::move(judge); }
  // On the files as this reader has them (read now, on the file's writer): true when nothing is
  // to be written. Remembered for `found_already`.
  [[nodiscard]] bool already_stored();
  // The same on the settings document, or its locale, or the shortcut bindings, as read under the
  // file's lock. A file that does not parse holds nothing: its defaults are never "already" stored.
  [[nodiscard]] bool already_stored_in(const settings_app::LocalSettings& under_lock,
                                       const settings_store::StoredDocument& document);
  [[nodiscard]] bool already_stored_in(const settings_app::Locale& under_lock,
                                       const settings_store::StoredDocument& document);
  [[nodiscard]] bool already_stored_in(const settings_store::hardware::ShortcutConfig& under_lock,
                                       const settings_store::StoredDocument& document);
  // The write found the value stored and wrote nothing.
  [[nodiscard]] bool found_already() const { return m_found_already; }

  // A reading of a pane's own store, made by `read` on first use and kept like the files above,
  // so every row of one request sees the same reading. One reading per function.
  template <class T>
  [[nodiscard]] const T& reading(T (*read)(StoredPreferences&)) {
    const auto slot = reinterpret_cast<std::uintptr_t>(read);
    if (const auto found = m_readings.find(slot); found != m_readings.end()) {
      return *std::static_pointer_cast<const T>(found->second);
    }
    auto made = std::make_shared<const T>(read(*this));
    m_readings.emplace(slot, made);
    return *made;
  }

 private:
  std::optional<settings_app::LocalSettings> m_settings;
  std::optional<settings_app::Locale> m_locale;
  std::optional<settings_store::hardware::ShortcutConfig> m_shortcuts;
  std::optional<settings_store::hardware::DesktopControlsConfig> m_controls;
  bool m_shortcuts_unread = false;
  bool m_controls_unread = false;
  std::optional<desktop_policy::defaults::PersonalDefaults> m_defaults;
  std::map<std::uintptr_t, std::shared_ptr<const void>> m_readings;
  // The judgement on a copy of this reader whose locked file `locked` puts in.
  bool judged_on(const settings_store::StoredDocument& document, const std::function<void(StoredPreferences&)>& locked);

  std::function<bool(StoredPreferences&)> m_judge;
  bool m_found_already = false;
};

// `mute`: a text label, or the end (Unix seconds) of the mute in effect as the caller read it,
// which keeps that mute as it is: what a mute left out of a request stands for, since no label
// stands for a mute counted from an earlier moment.
enum class PublishedKind : std::uint8_t { boolean, text, mute };

// What a row publishes under the key (the key check alone, nothing read); none for a key no row
// publishes.
[[nodiscard]] std::optional<PublishedKind> published_kind(std::string_view key);

// The file the key lives in, whose writer writes it; settings.json for a key no row publishes.
[[nodiscard]] settings_app::file_writers::SharedFile file_of(std::string_view key);

// Every key a row publishes the key's field under (the key first); empty for a key no row
// publishes.
[[nodiscard]] std::vector<std::string> published_keys(std::string_view key);

// The value a published key has as stored; none for a key no row publishes, or an application
// or kind the stores do not list.
[[nodiscard]] std::optional<records::SettingValue> stored_setting(std::string_view key, StoredPreferences& stored);
[[nodiscard]] bool stored_bool(std::string_view key, StoredPreferences& stored, bool fallback);
[[nodiscard]] std::string stored_text(std::string_view key, StoredPreferences& stored, std::string_view fallback);

// What a write did: `saved` false when the stored value already showed as the value given;
// `keys` every published key of what was written (the key and its twins).
struct AppliedSetting {
  bool saved = false;
  std::vector<std::string> keys;
};

// Writes the value into the file the key lives in, at this moment and only the field the key
// names; run it on the file's writer (`file_of`). Nothing is written when the file already holds
// the value (judged as the write runs). A value the store does not take is refused naming the key
// and the reason; a failed save fails with the store's text. Neither writes anything.
[[nodiscard]] std::expected<AppliedSetting, zorv_actions::ActionError> apply_setting(
    std::string_view key, const records::SettingValue& value);

// The answer a caller hears: `<title> saved as <value>.` or `<title> is already <value>.`, the
// value as the pane shows it (a mute kept as it is reads as its label, not as the time it ends).
[[nodiscard]] std::string applied_text(std::string_view key, const records::SettingValue& value, bool saved);

// Writes each key and its "<key>.edit" from the values read; a key without a value is left as
// it is, and a key that already shows its value is not written.
void publish_values(collab_doc::Document& document,
                    std::span<const std::pair<std::string, std::optional<records::SettingValue>>> values);

// Writes each key and its "<key>.edit" from the stored values; a key without a stored value is
// left as it is.
void publish_stored(collab_doc::Document& document, std::span<const std::string> keys, StoredPreferences& stored);
void publish_stored(collab_doc::Document& document, std::span<const std::string_view> keys,
                    StoredPreferences& stored);

// ---- the rows the panes hand down ----
// Each pane publishing preferences names its rows in its registration (`PaneRegistration::
// published`); the functions above read every pane's rows and nothing else.

// How one key reads and writes. `read` gives the stored value; `write` checks the value and
// stores it, or refuses or fails. Both are handed the reader of the request; `write` asks it
// whether the value is already stored (`already_stored` or, under the lock of settings.json,
// through `update_setting_fields`) and writes nothing then.
struct PublishedRow {
  std::vector<std::string> keys;  // the key first, then the keys that publish the same field
  std::function<std::optional<records::SettingValue>(StoredPreferences&)> read;
  std::function<std::expected<void, zorv_actions::ActionError>(const records::SettingValue&, StoredPreferences&)> write;
  PublishedKind kind = PublishedKind::text;
  // Whether the stored value is the one writing `value` would store, so nothing is written and
  // the caller hears "already". Left empty, a value equal to what `read` shows counts as stored:
  // right where every stored value a label is shown for is one that label stands for (a speech
  // rate of 120 is "Fast"), wrong where a label is shown only for want of one (a zoom of 5 shown
  // as "Off") or counts from now (a mute "For 1 hour").
  std::function<bool(const records::SettingValue&, StoredPreferences&)> holds;
  // The file `write` changes.
  settings_app::file_writers::SharedFile file = settings_app::file_writers::SharedFile::settings;
  // The control's title as the pane shows it ("Large cursor"): every text a person reads names
  // the preference by it, never by its key. A row named by an application or a kind works it
  // out only when a text needs it (`title_when_asked`), since that reads the applications.
  std::string title;
  std::function<std::string()> title_when_asked;
};

// The title of the preference published under `key`, as its pane shows the control.
[[nodiscard]] std::string preference_title(std::string_view key);

struct PublishedRows {
  // The rows of fixed keys; asked once.
  std::vector<PublishedRow> (*fixed)() = nullptr;
  // The row of a key named by an application or a kind, for that key alone; none for a key the
  // pane does not publish.
  std::optional<PublishedRow> (*named)(std::string_view key) = nullptr;
};

// What the panes' rows share.
[[nodiscard]] const std::string* text_value_of(const records::SettingValue& value);
[[nodiscard]] const bool* bool_value_of(const records::SettingValue& value);
// "<title>: <reason>.", refused.
[[nodiscard]] zorv_actions::ActionError setting_refused(std::string_view key, std::string_view reason);
// A value outside the key's choices, or of another kind, refused.
[[nodiscard]] zorv_actions::ActionError setting_not_a_choice(std::string_view key, const records::SettingValue& value);

// Writes through the locked update of the local settings document: only what `set` changes, on
// the document as it is stored at that moment; nothing when `set` changes nothing or the request's
// value is already stored there (`stored.already_stored_in`, under the lock). A document that does
// not parse stores nothing: it is replaced by one holding the value, even a default.
[[nodiscard]] std::expected<void, zorv_actions::ActionError> update_setting_fields(
    StoredPreferences& stored, const std::function<void(settings_app::LocalSettings&)>& set);

// A switch stored in one field of a section of settings.json.
template <class Section>
[[nodiscard]] PublishedRow settings_bool_row(std::vector<std::string> keys,
                                             Section settings_app::LocalSettings::*section, bool Section::*field) {
  const std::string key = keys.front();
  return PublishedRow{std::move(keys),
                      [section, field](StoredPreferences& s) -> std::optional<records::SettingValue> {
                        return records::SettingValue{s.settings().*section.*field};
                      },
                      [key, section, field](const records::SettingValue& value,
                                            StoredPreferences& stored) -> std::expected<void, zorv_actions::ActionError> {
                        const bool* on = bool_value_of(value);
                        if (!on) return std::unexpected(setting_not_a_choice(key, value));
                        return update_setting_fields(stored,
                                                     [&](settings_app::LocalSettings& s) { s.*section.*field = *on; });
                      },
                      PublishedKind::boolean};
}

// A text key whose labels map to one field of settings.json: `label` shows a stored value,
// `parse` reads a label (none for a text of no label) and `store` writes it.
template <class Value>
[[nodiscard]] PublishedRow settings_label_row(std::vector<std::string> keys,
                                              std::function<std::string(const settings_app::LocalSettings&)> label,
                                              std::function<std::optional<Value>(std::string_view)> parse,
                                              std::function<void(settings_app::LocalSettings&, Value)> store) {
  const std::string key = keys.front();
  return PublishedRow{
      std::move(keys),
      [label](StoredPreferences& s) -> std::optional<records::SettingValue> {
        return records::SettingValue{label(s.settings())};
      },
      [key, parse, store](const records::SettingValue& value,
                          StoredPreferences& stored) -> std::expected<void, zorv_actions::ActionError> {
        const std::string* text = text_value_of(value);
        const auto parsed = text ? parse(*text) : std::nullopt;
        if (!parsed) return std::unexpected(setting_not_a_choice(key, value));
        return update_setting_fields(stored, [&](settings_app::LocalSettings& s) { store(s, *parsed); });
      }};
}

}  // namespace actions
