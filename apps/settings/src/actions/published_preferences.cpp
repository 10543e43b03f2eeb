#include "actions/published_preferences.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "actions/pane_registration.hpp"
#include "lib/control_doc.hpp"
#include "pane_support/status_slot.hpp"

namespace actions {

namespace {

namespace hw = settings_store::hardware;
using records::SettingValue;
using settings_app::LocalSettings;
using settings_app::Locale;
using zorv_actions::ActionError;

constexpr std::string_view kDefaultAppsPrefix = "default_apps.";
// The text a change gives back to `update_local_settings` when the stored value already equals
// the one asked for: the update then writes nothing.
constexpr std::string_view kUnchanged = "\x01unchanged";

// The rows of fixed keys of every pane, in the order of the panes' registrations.
const std::vector<PublishedRow>& fixed_rows() {
  static const std::vector<PublishedRow> rows = [] {
    std::vector<PublishedRow> out;
    for (const PaneRegistration& entry : pane_registrations()) {
      if (!entry.published.fixed) continue;
      std::ranges::move(entry.published.fixed(), std::back_inserter(out));
    }
    return out;
  }();
  return rows;
}

// A row of fixed keys, or the row a pane gives for a key named by an application or a kind.
struct FoundPublishedRow {
  const PublishedRow* fixed = nullptr;
  std::optional<PublishedRow> named;
  [[nodiscard]] const PublishedRow* get() const { return fixed ? fixed : named ? &*named : nullptr; }
};

FoundPublishedRow published_row_of(std::string_view key) {
  for (const PublishedRow& row : fixed_rows()) {
    if (row.keys.front() == key) return FoundPublishedRow{.fixed = &row};
  }
  for (const PaneRegistration& entry : pane_registrations()) {
    if (!entry.published.named) continue;
    if (auto row = entry.published.named(key)) return FoundPublishedRow{.named = std::move(row)};
  }
  return {};
}

// A title when a row has none: still no key.
constexpr std::string_view kUntitled = "This preference";

// The value as the control shows it. A value that is no label (a mute kept as it is, given by the
// time it ends) is shown as the label the row reads for what is stored.
std::string shown(const SettingValue& value, const PublishedRow* row) {
  if (const bool* on = bool_value_of(value)) return *on ? "true" : "false";
  if (const std::string* text = text_value_of(value)) return fmt::format("{:?}", *text);
  if (row != nullptr) {
    StoredPreferences stored;
    if (const auto read = row->read(stored); read && text_value_of(*read) != nullptr) return shown(*read, nullptr);
  }
  return "the value it had";
}

bool read_failed(std::string_view key, StoredPreferences& s) {
  // A settings document that cannot be read, or does not parse, shows defaults; they are never
  // "already" stored.
  const bool in_settings = !key.starts_with("region.") && !key.starts_with("shortcuts.") &&
                           !key.starts_with(kDefaultAppsPrefix);
  return in_settings && (s.settings().load_failure.has_value() || s.settings().unreadable);
}

}  // namespace

// ---- what the panes' rows share ----

const std::string* text_value_of(const SettingValue& value) { return std::get_if<std::string>(&value.value); }
const bool* bool_value_of(const SettingValue& value) { return std::get_if<bool>(&value.value); }

ActionError setting_refused(std::string_view key, std::string_view reason) {
  return ActionError::refused(settings_app::as_sentence(fmt::format("{}: {}", preference_title(key), reason)));
}

std::string preference_title(std::string_view key) {
  const FoundPublishedRow found = published_row_of(key);
  const PublishedRow* row = found.get();
  if (row != nullptr && !row->title.empty()) return row->title;
  if (row != nullptr && row->title_when_asked) {
    if (std::string title = row->title_when_asked(); !title.empty()) return title;
  }
  return std::string(kUntitled);
}

ActionError setting_not_a_choice(std::string_view key, const SettingValue& value) {
  const std::string* text = text_value_of(value);
  return setting_refused(key,
                         text ? fmt::format("{:?} is not one of its choices", *text) : "the value is of another kind");
}

std::expected<void, ActionError> update_setting_fields(StoredPreferences& stored,
                                                       const std::function<void(LocalSettings&)>& set) {
  auto saved = settings_app::update_local_settings(
      [&](LocalSettings& settings, const settings_store::StoredDocument& document) -> std::expected<void, std::string> {
        if (stored.already_stored_in(settings, document)) return std::unexpected(std::string(kUnchanged));
        const LocalSettings before = settings;
        set(settings);
        // Over a document that does not parse even the default is written, so the file holds it.
        if (settings == before && !document.unreadable) return std::unexpected(std::string(kUnchanged));
        return {};
      });
  if (!saved && saved.error().message != kUnchanged) return std::unexpected(ActionError::failed(saved.error().text()));
  return {};
}

// ---- StoredPreferences ----

const LocalSettings& StoredPreferences::settings() {
  if (!m_settings) m_settings = settings_app::load_local_settings();
  return *m_settings;
}
const Locale& StoredPreferences::locale() {
  if (!m_locale) m_locale = settings_app::load_locale();
  return *m_locale;
}
const hw::ShortcutConfig& StoredPreferences::shortcuts() {
  if (!m_shortcuts) {
    auto read = hw::ShortcutConfig::read();
    m_shortcuts_unread = !read.has_value();
    m_shortcuts = read ? std::move(*read) : hw::ShortcutConfig::defaults();
  }
  return *m_shortcuts;
}
const hw::DesktopControlsConfig& StoredPreferences::controls() {
  if (!m_controls) {
    auto read = hw::DesktopControlsConfig::read();
    m_controls_unread = !read.has_value();
    m_controls = read.value_or(hw::DesktopControlsConfig{});
  }
  return *m_controls;
}
bool StoredPreferences::shortcuts_read() {
  (void)shortcuts();
  return !m_shortcuts_unread;
}
bool StoredPreferences::controls_read() {
  (void)controls();
  return !m_controls_unread;
}
const desktop_policy::defaults::PersonalDefaults& StoredPreferences::defaults() {
  if (!m_defaults) m_defaults = desktop_policy::defaults::PersonalDefaults::load();
  return *m_defaults;
}

bool StoredPreferences::already_stored() {
  m_found_already = m_judge && m_judge(*this);
  return m_found_already;
}

bool StoredPreferences::already_stored_in(const LocalSettings& under_lock,
                                          const settings_store::StoredDocument& document) {
  return judged_on(document, [&](StoredPreferences& view) { view.m_settings = under_lock; });
}

bool StoredPreferences::already_stored_in(const Locale& under_lock, const settings_store::StoredDocument& document) {
  return judged_on(document, [&](StoredPreferences& view) { view.m_locale = under_lock; });
}

bool StoredPreferences::already_stored_in(const hw::ShortcutConfig& under_lock,
                                          const settings_store::StoredDocument& document) {
  return judged_on(document, [&](StoredPreferences& view) {
    view.m_shortcuts = under_lock;
    view.m_shortcuts_unread = false;
  });
}

bool StoredPreferences::judged_on(const settings_store::StoredDocument& document,
                                  const std::function<void(StoredPreferences&)>& locked) {
  // The defaults read in place of a file that does not parse are what the save will write, not
  // what is stored: answering "already" would leave the broken file as the only copy.
  if (!m_judge || document.unreadable) {
    m_found_already = false;
    return false;
  }
  // The other files and readings stay as this reader has them; the locked one is as read.
  StoredPreferences view = *this;
  view.m_judge = nullptr;
  locked(view);
  m_found_already = m_judge(view);
  return m_found_already;
}

// ---- the table ----

std::optional<PublishedKind> published_kind(std::string_view key) {
  const FoundPublishedRow found = published_row_of(key);
  const PublishedRow* row = found.get();
  if (!row) return std::nullopt;
  return row->kind;
}

settings_app::file_writers::SharedFile file_of(std::string_view key) {
  const FoundPublishedRow found = published_row_of(key);
  const PublishedRow* row = found.get();
  return row ? row->file : settings_app::file_writers::SharedFile::settings;
}

std::vector<std::string> published_keys(std::string_view key) {
  const FoundPublishedRow found = published_row_of(key);
  const PublishedRow* row = found.get();
  if (!row) return {};
  return row->keys;
}

std::optional<SettingValue> stored_setting(std::string_view key, StoredPreferences& stored) {
  const FoundPublishedRow found = published_row_of(key);
  const PublishedRow* row = found.get();
  if (!row) return std::nullopt;
  return row->read(stored);
}

bool stored_bool(std::string_view key, StoredPreferences& stored, bool fallback) {
  const auto value = stored_setting(key, stored);
  const bool* on = value ? bool_value_of(*value) : nullptr;
  return on ? *on : fallback;
}

std::string stored_text(std::string_view key, StoredPreferences& stored, std::string_view fallback) {
  const auto value = stored_setting(key, stored);
  const std::string* text = value ? text_value_of(*value) : nullptr;
  return text ? *text : std::string(fallback);
}

std::expected<AppliedSetting, ActionError> apply_setting(std::string_view key, const SettingValue& value) {
  StoredPreferences stored;
  AppliedSetting applied;
  const FoundPublishedRow found = published_row_of(key);
  const PublishedRow* row = found.get();
  if (!row) {
    return std::unexpected(ActionError::refused(fmt::format("{}: no preference is published under this key", key)));
  }
  applied.keys = row->keys;
  // Only a value already stored writes nothing. By default that is a label equal to the stored
  // value's label (a speech rate of 120 shows as "Fast", and applying "Fast" must not turn it into
  // 140); a row whose labels do not stand for every value shown with them judges it itself. The
  // write asks this on the file as it holds it then: a value asked just before, still waiting for
  // the file, is no reason to answer "already".
  stored.judge_already_by([key, &value, row](StoredPreferences& at_write) {
    if (read_failed(key, at_write)) return false;
    if (row->holds) return row->holds(value, at_write);
    const auto current = row->read(at_write);
    return current && *current == value;
  });
  if (auto written = row->write(value, stored); !written) {
    // A value the row does not take may still be the one stored (a label shown for want of one, a
    // mute kept as the caller read it): nothing is written either way, and the caller hears that.
    if (written.error().kind == ActionError::Kind::Refused && stored.already_stored()) return applied;
    return std::unexpected(written.error());
  }
  applied.saved = !stored.found_already();
  return applied;
}

std::string applied_text(std::string_view key, const SettingValue& value, bool saved) {
  const FoundPublishedRow found = published_row_of(key);
  const std::string title = preference_title(key);
  return saved ? fmt::format("{} saved as {}.", title, shown(value, found.get()))
               : fmt::format("{} is already {}.", title, shown(value, found.get()));
}

void publish_stored(collab_doc::Document& document, std::span<const std::string> keys, StoredPreferences& stored) {
  std::vector<std::pair<std::string, std::optional<SettingValue>>> values;
  for (const std::string& key : keys) values.emplace_back(key, stored_setting(key, stored));
  publish_values(document, values);
}

void publish_values(collab_doc::Document& document,
                    std::span<const std::pair<std::string, std::optional<SettingValue>>> values) {
  for (const auto& [key, value] : values) {
    if (!value) continue;
    std::visit(
        [&](const auto& v) {
          const collab_doc::ScalarValue scalar(v);
          // A key that already shows the value is left alone: the document records no change.
          for (const std::string& k : {key, key + ".edit"}) {
            if (control_doc::get_value(document, k) != scalar) (void)document.put(collab_doc::ROOT, k, scalar);
          }
        },
        value->value);
  }
}

void publish_stored(collab_doc::Document& document, std::span<const std::string_view> keys,
                    StoredPreferences& stored) {
  std::vector<std::string> owned(keys.begin(), keys.end());
  publish_stored(document, owned, stored);
}

}  // namespace actions