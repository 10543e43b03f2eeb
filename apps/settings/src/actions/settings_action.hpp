#pragma once
// "settings.action", the one typed action the application registers: `SetSetting` names a dotted
// preference key and a value. Resolving checks the key against the preferences the application
// publishes and the value's kind, writes the value into the file the preference lives in, and
// only then rewrites the key's view in the document the runtime hands in.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "collab_doc/document.hpp"
#include "lib/application_id.hpp"
#include "records/settings_action.hpp"
#include "zorv_actions/action.hpp"
#include "zorv_actions/host.hpp"
#include "zorv_actions/registry.hpp"

namespace actions {

using ui::kApplicationId;
inline constexpr std::string_view kApplicationName = "Settings";
inline constexpr std::string_view kStaleTarget = "settings target is stale, unknown, or has an invalid value: ";

// Longest key accepted under "default_apps.".
inline constexpr std::size_t kMaxDefaultAppKeyBytes = 256;

// The decoded `SetSetting`, as the runtime holds it.
class SetSetting final : public zorv_actions::TypedAction {
 public:
  explicit SetSetting(records::SettingsAction::SetSetting setting) : m_setting(std::move(setting)) {}

  [[nodiscard]] const records::SettingsAction::SetSetting& setting() const { return m_setting; }

  // SetSetting { key: "...", value: ... }
  [[nodiscard]] std::string fmt_debug() const;
  [[nodiscard]] std::string debug_text() const override { return fmt_debug(); }

  // Checks key and value, writes the value into its file (nothing when the stored value already
  // shows as it), then writes the key, its twins and their ".edit" keys into the document from
  // what is stored. A refused value or a failed save leaves file and document as they were.
  std::expected<void, zorv_actions::ActionError> resolve_target(collab_doc::Document& document);
  std::expected<void, zorv_actions::ActionError> resolve(collab_doc::Document& document) override {
    return resolve_target(document);
  }
  // "<key> saved as <value>" or "<key> is already <value>" once resolved.
  [[nodiscard]] std::string outcome_text() const override { return m_outcome; }
  // In the running program the write goes on on a worker (see preference_writes).
  [[nodiscard]] zorv_actions::PendingOutcome take_pending() override { return std::move(m_pending); }

 private:
  records::SettingsAction::SetSetting m_setting;
  std::string m_outcome;
  zorv_actions::PendingOutcome m_pending;
};

// Whether the key is published with a value of this kind (the key check alone, no document).
[[nodiscard]] bool accepts_setting(std::string_view key, const records::SettingValue& value);

// The registered handler: the payload read as a `SettingsAction`; an unreadable payload gives the
// decode error of "settings.action" with the reader's text.
[[nodiscard]] std::expected<std::unique_ptr<zorv_actions::TypedAction>, zorv_actions::ActionError>
decode_settings_action(std::string_view payload);

// The typed request with which a preference pane dispatches `SetSetting` to the application.
[[nodiscard]] zorv_actions::host::TypedActionRequest settings_action_request(std::string_view app_id,
                                                                            std::string_view app_name,
                                                                            const records::SettingsAction& action);
[[nodiscard]] zorv_actions::host::TypedActionRequest app_identity(zorv_actions::host::TypedActionRequest request,
                                                                 std::string_view app_id, std::string_view app_name);

// Dispatches the action through the application's own host against the pane's document; the
// host logs a failure, which is returned as well.
std::expected<void, zorv_actions::ActionError> dispatch_with_context(zorv_actions::host::ActionHost& host,
                                                                     collab_doc::Document& document,
                                                                     const records::SettingsAction& action);

// What a preference pane reports as the target of its commits.
inline constexpr std::string_view kPreferencePrefix = "settings.preference:";
inline constexpr std::string_view kPreferenceKind = "settings.preference-pane";

struct PreferenceTarget {
  std::string resource_id;
  std::string resource_kind;
  std::string title;
  std::string purpose;
  std::string app_id;
  std::string app_name;
  friend bool operator==(const PreferenceTarget&, const PreferenceTarget&) = default;
};

// "settings.preference:" + the id, of kind "settings.preference-pane".
[[nodiscard]] PreferenceTarget preference_target_parts(std::string_view preference_id, std::string_view title,
                                                       std::string_view purpose);
// None without a preference id; otherwise the target under the application's identity.
[[nodiscard]] std::optional<PreferenceTarget> preference_pane_spec(std::optional<std::string_view> preference_id,
                                                                   std::string_view title, std::string_view purpose);
// The form a pane's commit step uses: none unless the pane has something to commit.
[[nodiscard]] std::optional<PreferenceTarget> preference_pane_spec(bool needs_commit, std::string_view preference_id,
                                                                   std::string_view title, std::string_view purpose);

}  // namespace actions
