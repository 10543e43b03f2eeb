#include "actions/settings_action.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "panes/keyboard_shortcuts/shortcut_catalogue.hpp"
#include "zorv_actions/context.hpp"

namespace actions {
namespace {

using records::SettingValue;

constexpr std::array<std::string_view, 17> kTextKeys = {
    "appearance.theme",     "appearance.text_size", "appearance.ui_scale", "region.currency",
    "region.date_format",   "region.time_format",   "region.measurement",  "region.number_style",
    "region.first_day",     "a11y.text_size",       "a11y.cursor_size",    "a11y.color_filter",
    "a11y.magnifier",       "a11y.switch_keys",     "a11y.switch_scan",    "a11y.reader_rate",
    "a11y.reader_voice",
};

constexpr std::array<std::string_view, 23> kBoolKeys = {
    "appearance.high_contrast",
    "appearance.reduce_motion",
    "a11y.high_contrast",
    "a11y.reduce_motion",
    "a11y.large_cursor",
    "a11y.sticky_keys",
    "a11y.slow_keys",
    "a11y.on_screen_keyboard",
    "a11y.visual_alerts",
    "a11y.screen_reader",
    "a11y.cursor_crosshair",
    "a11y.thick_text_caret",
    "a11y.switch_control",
    "shortcuts.vim_mode",
    "notifications.do_not_disturb",
    "notifications.show_banners",
    "notifications.show_previews",
    "notifications.play_sounds",
    "notifications.show_on_lock_screen",
    "notifications.show_badges",
    "notifications.focus.enabled",
    "text.check_spelling",
    "text.auto_correct",
};

constexpr std::array<std::string_view, 3> kFocusKeys = {
    "notifications.focus.start",
    "notifications.focus.end",
    "notifications.focus.days",
};

constexpr std::string_view kNotificationAppPrefix = "notifications.app.";
constexpr std::string_view kDefaultAppsPrefix = "default_apps.";
constexpr std::size_t kMaxTextBytes = 1024;
constexpr std::size_t kMaxAppIdBytes = 160;

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (auto k : keys) {
    if (k == key) return true;
  }
  return false;
}

bool is_text(const SettingValue& value) {
  const auto* text = std::get_if<std::string>(&value.value);
  return text && !text->empty() && text->size() <= kMaxTextBytes;
}

bool is_bool(const SettingValue& value) { return std::holds_alternative<bool>(value.value); }

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool valid_app_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxAppIdBytes) return false;
  for (char c : id) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// A "notifications.app.<app id>.<field>" key with a value of the field's kind.
bool valid_app_rule(std::string_view key, const SettingValue& value) {
  if (!key.starts_with(kNotificationAppPrefix)) return false;
  const std::string_view rest = key.substr(kNotificationAppPrefix.size());
  const auto dot = rest.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view app = rest.substr(0, dot);
  const std::string_view field = rest.substr(dot + 1);
  if (!valid_app_id(app)) return false;
  if (field == "mute") return is_text(value);
  constexpr std::array<std::string_view, 6> kBoolFields = {"banners", "previews", "sounds",
                                                           "badges",  "priority", "priority_contacts"};
  return listed(kBoolFields, field) && is_bool(value);
}

// Keys under "default_apps." name a handler the Apps & Files section publishes: letters, digits
// and ". - _ / +" only, so a key can never smuggle control bytes or unbounded text into the
// document other programs read.
bool valid_default_apps_key(std::string_view key) {
  if (key.size() > kMaxDefaultAppKeyBytes || key.size() == kDefaultAppsPrefix.size()) return false;
  for (char c : key) {
    if (!is_ascii_alnum(c) && c != '.' && c != '-' && c != '_' && c != '/' && c != '+') return false;
  }
  return true;
}

bool is_shortcut_id(std::string_view key) {
  for (const auto& entry : panes::keyboard_shortcuts::shortcut_catalogue()) {
    if (entry.id == key) return true;
  }
  return false;
}

bool same_value(const collab_doc::ScalarValue& stored, const SettingValue& value) {
  return std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, bool>) {
          const bool* s = stored.as_bool();
          return s && *s == v;
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          const std::int64_t* s = stored.as_int();
          return s && *s == v;
        } else if constexpr (std::is_same_v<V, double>) {
          const double* s = stored.as_f64();
          return s && std::fabs(*s - v) < 2.220446049250313e-16;
        } else {
          const std::string* s = stored.as_str();
          return s && *s == v;
        }
      },
      value.value);
}

collab_doc::ScalarValue to_scalar(const SettingValue& value) {
  return std::visit([](const auto& v) { return collab_doc::ScalarValue(v); }, value.value);
}

std::string debug_value(const SettingValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, bool>) {
          return fmt::format("Bool({})", v);
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          return fmt::format("Int({})", v);
        } else if constexpr (std::is_same_v<V, double>) {
          return fmt::format("Float({})", v);
        } else {
          return fmt::format("Text({:?})", v);
        }
      },
      value.value);
}

}  // namespace

bool accepts_setting(std::string_view key, const SettingValue& value) {
  const auto last_dot = key.rfind('.');
  const std::string_view last = last_dot == std::string_view::npos ? key : key.substr(last_dot + 1);
  const bool edit_or_error = last == "edit" || last == "error";

  if (listed(kTextKeys, key)) return is_text(value);
  if (listed(kBoolKeys, key)) return is_bool(value);
  if (listed(kFocusKeys, key)) return is_text(value);
  if (is_shortcut_id(key) && !edit_or_error) return is_text(value);
  if (key.starts_with(kDefaultAppsPrefix) && !edit_or_error) {
    return valid_default_apps_key(key) && is_text(value);
  }
  return valid_app_rule(key, value);
}

std::string SetSetting::fmt_debug() const {
  return fmt::format("SetSetting {{ key: {:?}, value: {} }}", m_setting.key, debug_value(m_setting.value));
}

std::expected<void, zorv_actions::ActionError> SetSetting::resolve_target(collab_doc::Document& document) const {
  if (!accepts_setting(m_setting.key, m_setting.value)) {
    return std::unexpected(zorv_actions::ActionError::refused(std::string(kStaleTarget) + m_setting.key));
  }
  if (auto stored = document.get(collab_doc::ROOT, m_setting.key); stored && *stored) {
    if (const auto* scalar = std::get_if<collab_doc::ScalarValue>(&**stored)) {
      if (same_value(*scalar, m_setting.value)) return {};
    }
  }
  if (auto put = document.put(collab_doc::ROOT, m_setting.key, to_scalar(m_setting.value)); !put) {
    return std::unexpected(zorv_actions::ActionError::failed(put.error().message));
  }
  return {};
}

std::expected<std::unique_ptr<zorv_actions::TypedAction>, zorv_actions::ActionError> decode_settings_action(
    std::string_view payload) {
  auto action = records::SettingsAction::from_json_slice(payload);
  if (!action) {
    return std::unexpected(
        zorv_actions::ActionError::decode(std::string(records::SettingsAction::kTypeId), action.error().to_string()));
  }
  return std::make_unique<SetSetting>(std::get<records::SettingsAction::SetSetting>(std::move(action->value)));
}

zorv_actions::host::TypedActionRequest settings_action_request(std::string_view app_id, std::string_view app_name,
                                                              const records::SettingsAction& action) {
  zorv_actions::host::TypedActionRequest request;
  request.type_id = std::string(records::SettingsAction::kTypeId);
  request.label = "Update";
  auto value = nlohmann::json::parse(action.serialize(), nullptr, false);
  if (!value.is_discarded()) {
    std::optional<std::string> name;
    if (value.is_object() && value.size() == 1) name = value.begin().key();
    if (value.is_string()) name = value.get<std::string>();
    if (name) {
      if (auto label = zorv_actions::context::humanize_identifier(*name)) request.label = std::move(*label);
    }
    request.payload = std::move(value);
  }
  return app_identity(std::move(request), app_id, app_name);
}

zorv_actions::host::TypedActionRequest app_identity(zorv_actions::host::TypedActionRequest request,
                                                   std::string_view app_id, std::string_view app_name) {
  request.target_app_id = std::string(app_id);
  request.target_app_name = std::string(app_name);
  return request;
}

std::expected<void, zorv_actions::ActionError> dispatch_with_context(zorv_actions::host::ActionHost& host,
                                                                     collab_doc::Document& document,
                                                                     const records::SettingsAction& action) {
  return host.dispatch_with_context(document, settings_action_request(host.app_id(), kApplicationName, action));
}

PreferenceTarget preference_target_parts(std::string_view preference_id, std::string_view title,
                                         std::string_view purpose) {
  PreferenceTarget target;
  target.resource_id = std::string(kPreferencePrefix) + std::string(preference_id);
  target.resource_kind = std::string(kPreferenceKind);
  target.title = std::string(title);
  target.purpose = std::string(purpose);
  return target;
}

std::optional<PreferenceTarget> preference_pane_spec(std::optional<std::string_view> preference_id,
                                                     std::string_view title, std::string_view purpose) {
  if (!preference_id) return std::nullopt;
  auto target = preference_target_parts(*preference_id, title, purpose);
  target.app_id = std::string(kApplicationId);
  target.app_name = std::string(kApplicationName);
  return target;
}

std::optional<PreferenceTarget> preference_pane_spec(bool needs_commit, std::string_view preference_id,
                                                     std::string_view title, std::string_view purpose) {
  if (!needs_commit) return std::nullopt;
  return preference_pane_spec(std::optional<std::string_view>(preference_id), title, purpose);
}

}  // namespace actions
