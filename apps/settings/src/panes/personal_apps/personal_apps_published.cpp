// The Apps & Files pane's published preferences: the default application of each kind, named by
// the kind ("default_apps." + the kind, its colon as a dot), stored in the user's default-app list
// and written as the label the pane shows for the application.
#include <fmt/format.h>

#include "panes/personal_apps/personal_apps_pane.hpp"
#include "panes/personal_apps/personal_apps_section.hpp"

namespace actions {

namespace {

using records::SettingValue;
using zorv_actions::ActionError;

constexpr std::string_view kDefaultAppsKeyPrefix = "default_apps.";

InstalledAppsSource& installed_apps_source() {
  static InstalledAppsSource source;
  return source;
}

// What a reading of a row goes by, on the interface thread among others: the last listing of the
// installed applications, none before the first.
std::vector<desktop_policy::defaults::AppCandidate> installed_apps_for_rows(StoredPreferences&) {
  const auto& source = installed_apps_source();
  if (source) return source();
  return panes::personal_apps::listed_apps().value_or(std::vector<desktop_policy::defaults::AppCandidate>{});
}

// What a write goes by: the applications listed now. A write runs on a worker (its file's writer).
std::vector<desktop_policy::defaults::AppCandidate> installed_apps_for_write(StoredPreferences&) {
  const auto& source = installed_apps_source();
  return source ? source() : panes::personal_apps::installed_apps().value_or(std::vector<desktop_policy::defaults::AppCandidate>{});
}

std::optional<desktop_policy::defaults::ResourceKind> default_app_kind(std::string_view key) {
  if (!key.starts_with(kDefaultAppsKeyPrefix) || key.ends_with(".edit") || key.ends_with(".error")) return std::nullopt;
  std::string text(key.substr(kDefaultAppsKeyPrefix.size()));
  const auto dot = text.find('.');
  if (dot == std::string::npos) return std::nullopt;
  text[dot] = ':';
  auto kind = desktop_policy::defaults::ResourceKind::parse(text);
  if (!kind || panes::personal_apps::default_app_key(*kind) != key) return std::nullopt;
  return kind;
}

std::optional<SettingValue> read_default_app(const desktop_policy::defaults::ResourceKind& kind, StoredPreferences& s) {
  const auto& apps = s.reading(&installed_apps_for_rows);
  const auto id = desktop_policy::defaults::DefaultAppResolver(apps).resolve(kind, "", s.defaults(), std::nullopt);
  if (!id) return std::nullopt;
  for (const auto* candidate : panes::personal_apps::candidates_for(apps, kind)) {
    if (candidate->id == *id) return SettingValue{panes::personal_apps::label_with_detail(*candidate)};
  }
  return std::nullopt;
}

std::expected<void, ActionError> write_default_app(std::string_view key,
                                                   const desktop_policy::defaults::ResourceKind& kind,
                                                   const SettingValue& value, StoredPreferences& s) {
  const std::string* text = text_value_of(value);
  const desktop_policy::defaults::AppCandidate* chosen = nullptr;
  const auto& apps = s.reading(&installed_apps_for_write);
  for (const auto* candidate : panes::personal_apps::candidates_for(apps, kind)) {
    if (text && panes::personal_apps::label_with_detail(*candidate) == *text) chosen = candidate;
  }
  if (!chosen) {
    return std::unexpected(setting_refused(
        key, fmt::format("no installed application offers {:?} for {}", text ? *text : std::string(), kind.text())));
  }
  if (s.already_stored()) return {};
  const auto path = desktop_policy::defaults::PersonalDefaults::default_path();
  if (!path) return std::unexpected(ActionError::failed("no config dir"));
  // Loaded now, for the choice in force; the save writes this one kind on the file as it is then,
  // so whatever another program set meanwhile is kept as it is.
  auto defaults = desktop_policy::defaults::PersonalDefaults::load_at(*path);
  if (!defaults) return std::unexpected(ActionError::failed(defaults.error()));
  if (auto set = defaults->set(kind, chosen->id, apps); !set) return std::unexpected(setting_refused(key, set.error()));
  // The answer names the control ("Default application for …") and says it was not saved once.
  if (auto saved = defaults->save_at(*path); !saved) return std::unexpected(ActionError::failed(saved.error()));
  return {};
}

}  // namespace

void use_installed_apps(InstalledAppsSource source) { installed_apps_source() = std::move(source); }

std::optional<PublishedRow> default_app_published_row(std::string_view key) {
  auto kind = default_app_kind(key);
  if (!kind) return std::nullopt;
  const std::string owned(key);
  // Extensions are kept in a file of their own beside "mimeapps.list", which cannot name them.
  const auto file = kind->form() == desktop_policy::defaults::ResourceKind::Form::extension
                        ? settings_app::file_writers::SharedFile::extension_defaults
                        : settings_app::file_writers::SharedFile::mimeapps;
  PublishedRow row{{owned},
                   [kind = *kind](StoredPreferences& s) { return read_default_app(kind, s); },
                   [owned, kind = *kind](const SettingValue& value, StoredPreferences& s) {
                     return write_default_app(owned, kind, value, s);
                   },
                   PublishedKind::text,
                   {},
                   file};
  row.title_when_asked = [kind = *kind] { return fmt::format("Default application for {}", kind.display_label()); };
  return row;
}

}  // namespace actions
