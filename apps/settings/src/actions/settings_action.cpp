/*
 * Carries a preference change both ways between a typed record and the files. Incoming, a payload
 * is decoded to a `SetSetting`; resolving it checks the key and the value's kind, then either
 * starts the write on a worker or writes at once and republishes the keys from a new reading.
 * Outgoing, a record is serialised, labelled and given a target application before the host
 * dispatches it. The preference target helpers stand apart from both paths and only assemble text.
 */
#include "actions/settings_action.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "actions/preference_writes.hpp"
#include "actions/published_preferences.hpp"
#include "zorv_actions/context.hpp"

namespace actions {
namespace {

using records::SettingValue;

// Counted in bytes and inclusive: 1024 bytes pass, 1025 do not, so text beyond ASCII reaches the
// limit with fewer characters.
constexpr std::size_t kMaxTextBytes = 1024;

bool is_text(const SettingValue& value) {
  const auto* text = std::get_if<std::string>(&value.value);
  return text && !text->empty() && text->size() <= kMaxTextBytes;
}

bool is_bool(const SettingValue& value) { return std::holds_alternative<bool>(value.value); }

std::string debug_value(const SettingValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        // The last branch takes whatever is not a bool, an integer or a double, so an alternative
        // added to the value needs a branch of its own unless it prints as text.
        if constexpr (std::is_same_v<V, bool>) {
          return fmt::format("Bool({})", v);
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          return fmt::format("Int({})", v);
        } else if constexpr (std::is_same_v<V, double>) {
          return fmt::format("Float({})", v);
        } else {
          // `{:?}` quotes and escapes the text, so a line break inside a value does not split the
          // debug line.
          return fmt::format("Text({:?})", v);
        }
      },
      value.value);
}

}  // namespace

// Judges only the key and the kind of value. A text that is none of the key's choices passes here
// and is refused later, by the write in `apply_setting`.
bool accepts_setting(std::string_view key, const SettingValue& value) {
  // Applies to every key, not just those under "default_apps.", and comes before the lookup, so an
  // overlong key is never looked up.
  if (key.size() > kMaxDefaultAppKeyBytes) return false;
  const auto kind = published_kind(key);
  if (!kind) return false;
  switch (*kind) {
    case PublishedKind::boolean:
      return is_bool(value);
    case PublishedKind::text:
      return is_text(value);
    case PublishedKind::mute:
      // The integer is the end time of a mute to be kept. Any integer passes, since the range is
      // not looked at here.
      return is_text(value) || std::holds_alternative<std::int64_t>(value.value);
  }
  // The switch has no default, so the compiler can point out a kind added without a case; this
  // line answers for a value outside the enumeration.
  return false;
}

std::string SetSetting::fmt_debug() const {
  return fmt::format("SetSetting {{ key: {:?}, value: {} }}", m_setting.key, debug_value(m_setting.value));
}

std::expected<void, zorv_actions::ActionError> SetSetting::resolve_target(collab_doc::Document& document) {
  if (!accepts_setting(m_setting.key, m_setting.value)) {
    return std::unexpected(zorv_actions::ActionError::refused(std::string(kStaleTarget) + m_setting.key));
  }
  // Both paths start from the same checked key and value; they differ in when the outcome is
  // known.
  if (preference_writes::on_workers()) {
    // The file's lock may be held by another program: the write runs on a worker, and the
    // caller hears its outcome when it has ended.
    m_pending = preference_writes::start(document, m_setting.key, m_setting.value);
    // Success here means only that the write has been started. `m_outcome` stays empty, and the
    // result travels through `m_pending`, which `take_pending` hands over.
    return {};
  }
  auto applied = apply_setting(m_setting.key, m_setting.value);
  // Leaves before anything is published, so the document keeps the values it showed.
  if (!applied) return std::unexpected(applied.error());
  // The document is a view of the files: what was saved is read back, never taken from the
  // request, so every key of the preference shows the stored value.
  StoredPreferences stored;
  // The reader has to be created after the write: it keeps each file as first read, so an earlier
  // one could publish the old value. This also runs when nothing was saved, which brings an
  // outdated view back in line with the file.
  publish_stored(document, applied->keys, stored);
  m_outcome = applied_text(m_setting.key, m_setting.value, applied->saved);
  return {};
}

std::expected<std::unique_ptr<zorv_actions::TypedAction>, zorv_actions::ActionError> decode_settings_action(
    std::string_view payload) {
  auto action = records::SettingsAction::from_json_slice(payload);
  if (!action) {
    return std::unexpected(
        zorv_actions::ActionError::decode(std::string(records::SettingsAction::kTypeId), action.error().to_string()));
  }
  // `std::get` throws on any other alternative, so a second kind of settings action needs its own
  // branch here.
  return std::make_unique<SetSetting>(std::get<records::SettingsAction::SetSetting>(std::move(action->value)));
}

zorv_actions::host::TypedActionRequest settings_action_request(std::string_view app_id, std::string_view app_name,
                                                              const records::SettingsAction& action) {
  zorv_actions::host::TypedActionRequest request;
  request.type_id = std::string(records::SettingsAction::kTypeId);
  request.label = "Update";
  // With exceptions off, a failed parse gives a discarded value; the request then keeps the label
  // "Update" and carries no payload.
  auto value = nlohmann::json::parse(action.serialize(), nullptr, false);
  if (!value.is_discarded()) {
    std::optional<std::string> name;
    // An object with a single member is named by that member's key, so {"SetSetting": {...}} gives
    // "SetSetting"; a bare string names itself. Any other shape keeps "Update".
    if (value.is_object() && value.size() == 1) name = value.begin().key();
    if (value.is_string()) name = value.get<std::string>();
    if (name) {
      if (auto label = zorv_actions::context::humanize_identifier(*name)) request.label = std::move(*label);
    }
    // Moved only now, because the name above is read out of `value`; `name` holds its own copy.
    request.payload = std::move(value);
  }
  return app_identity(std::move(request), app_id, app_name);
}

zorv_actions::host::TypedActionRequest app_identity(zorv_actions::host::TypedActionRequest request,
                                                   std::string_view app_id, std::string_view app_name) {
  // Replaces whatever target the request already had; the other fields pass through unchanged.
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
  // The application fields stay empty, so this target does not compare equal to the one
  // `preference_pane_spec` makes from the same arguments.
  PreferenceTarget target;
  target.resource_id = std::string(kPreferencePrefix) + std::string(preference_id);
  target.resource_kind = std::string(kPreferenceKind);
  target.title = std::string(title);
  target.purpose = std::string(purpose);
  return target;
}

std::optional<PreferenceTarget> preference_pane_spec(std::optional<std::string_view> preference_id,
                                                     std::string_view title, std::string_view purpose) {
  // Only a missing id gives none; an id that is present but empty still yields a target, whose
  // resource id is the bare prefix.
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
