#pragma once
// The preferences the application publishes as keys of its action document, each with the one
// file it lives in. One row per key says how the key's value is read from the stored value and
// how a value given for the key is written back. Three things go through it: `SetSetting` (the
// only writer), the seeding of a pane's keys when it opens, and the current values the catalogue
// offers. The action document is only a view of these files: every key is written from them,
// never read back into them.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collab_doc/document.hpp"
#include "desktop_policy/defaults.hpp"
#include "panes/mouse_keyboard/text_assistance.hpp"
#include "panes/notifications/notification_apps.hpp"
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
  [[nodiscard]] const settings_store::hardware::ShortcutConfig& shortcuts();
  [[nodiscard]] const settings_store::hardware::DesktopControlsConfig& controls();
  [[nodiscard]] const panes::mouse_keyboard::TextAssistance& text_assistance();
  [[nodiscard]] const desktop_policy::defaults::PersonalDefaults& defaults();
  [[nodiscard]] const std::vector<desktop_policy::defaults::AppCandidate>& installed_apps();
  [[nodiscard]] const std::vector<panes::notifications::AppEntry>& notification_apps();
  [[nodiscard]] std::int64_t now();

 private:
  std::optional<settings_app::LocalSettings> m_settings;
  std::optional<settings_app::Locale> m_locale;
  std::optional<settings_store::hardware::ShortcutConfig> m_shortcuts;
  std::optional<settings_store::hardware::DesktopControlsConfig> m_controls;
  std::optional<panes::mouse_keyboard::TextAssistance> m_text;
  std::optional<desktop_policy::defaults::PersonalDefaults> m_defaults;
  std::optional<std::vector<desktop_policy::defaults::AppCandidate>> m_apps;
  std::optional<std::vector<panes::notifications::AppEntry>> m_notification_apps;
  std::optional<std::int64_t> m_now;
};

// Where the installed applications of the default-app rows come from. Empty (the default): the
// launcher registry and the desktop's entries. Tests of the Apps & Files pane hand in their list.
using InstalledAppsSource = std::function<std::vector<desktop_policy::defaults::AppCandidate>()>;
void use_installed_apps(InstalledAppsSource source);

// Where the current time (Unix seconds) a mute is counted from comes from. Empty (the default):
// the system clock. Tests hand in a time the system clock cannot reach, such as one near the
// largest the file can hold.
using ClockSource = std::function<std::int64_t()>;
void use_clock(ClockSource source);

enum class PublishedKind : std::uint8_t { boolean, text };

// What a row publishes under the key (the key check alone, nothing read); none for a key no row
// publishes.
[[nodiscard]] std::optional<PublishedKind> published_kind(std::string_view key);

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
// names. A value the store does not take is refused naming the key and the reason; a failed
// save fails with the store's text. Neither writes anything.
[[nodiscard]] std::expected<AppliedSetting, zorv_actions::ActionError> apply_setting(
    std::string_view key, const records::SettingValue& value);

// The answer a caller hears: `<key> saved as <value>` or `<key> is already <value>`.
[[nodiscard]] std::string applied_text(std::string_view key, const records::SettingValue& value, bool saved);

// Writes each key and its "<key>.edit" from the stored values; a key without a stored value is
// left as it is.
void publish_stored(collab_doc::Document& document, std::span<const std::string> keys, StoredPreferences& stored);
void publish_stored(collab_doc::Document& document, std::span<const std::string_view> keys,
                    StoredPreferences& stored);

}  // namespace actions
