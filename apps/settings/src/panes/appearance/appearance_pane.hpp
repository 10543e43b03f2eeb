#pragma once
// The Appearance pane: theme, UI scale, text size, high contrast and reduced motion. Every choice
// is shared with the compositor and the other applications: the pane publishes it as the
// application's own "settings.action" (`SetSetting`) and saves the "appearance" section.
// Controller: appearance_controller.cpp; view: appearance_view.cpp.
//
// Each setting has two keys in the pane's control document: the setting key holds the applied
// value, "<key>.edit" what the control shows and the person edits. A value another program
// applied is copied into the edit key; an edit that differs from the applied value is published.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collab_doc/document.hpp"
#include "records/local_settings.hpp"
#include "records/settings_action.hpp"
#include "settings_app/pane_widget.hpp"
#include "zorv_actions/executor.hpp"
#include "zorv_actions/host.hpp"

namespace panes::appearance {

// Setting keys (the applied values); the controls edit "<key>.edit".
namespace key {
inline constexpr std::string_view kTheme = "appearance.theme";
inline constexpr std::string_view kTextSize = "appearance.text_size";
inline constexpr std::string_view kUiScale = "appearance.ui_scale";
inline constexpr std::string_view kHighContrast = "appearance.high_contrast";
inline constexpr std::string_view kReduceMotion = "appearance.reduce_motion";
}  // namespace key
inline constexpr std::string_view kEditSuffix = ".edit";

// Control ids of the two toggles (the dropdowns use their setting key).
inline constexpr std::string_view kHighContrastControl = "settings.appearance.high_contrast";
inline constexpr std::string_view kReduceMotionControl = "settings.appearance.reduce_motion";

inline constexpr std::string_view kPreferenceId = "appearance";
inline constexpr std::string_view kPreferenceTitle = "Appearance";
inline constexpr std::string_view kPreferencePurpose = "Change appearance preferences";

[[nodiscard]] std::string edit_key(std::string_view setting_key);

// Where the preference record comes from and goes to; tests give stand-ins.
struct PrefsStore {
  std::function<settings_app::LocalSettings()> load = &settings_app::load_local_settings;
  // The error's text on failure.
  std::function<std::expected<void, std::string>(const settings_app::LocalSettings&)> save;

  // The local settings document at the settings path.
  [[nodiscard]] static PrefsStore real();
};

// Publishes one `SetSetting` against the pane's control document. The default goes through the
// pane's action host as "settings.action" to the application itself.
using SettingDispatch = std::function<void(collab_doc::Document&, const records::SettingsAction&)>;

class AppearancePane final : public settings_app::PaneWidget {
 public:
  explicit AppearancePane(PrefsStore store, SettingDispatch dispatch = {});

  // ---- Widget ----
  std::string_view widget_type_name() const override { return "settings::panes::appearance::AppearancePane"; }
  std::string_view type_name() const override { return "AppearancePane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }
  std::optional<zorv_ui::widget::CommitTarget> commit_target() override;
  [[nodiscard]] std::optional<zorv_ui::widget::ThemeOverride> theme_override() const override;
  // Records the pane's own controls' edits under their edit keys (applied on the next pass);
  // hands every other invocation on.
  std::optional<zorv_ui::widget::ControlInvocation> take_control_invocation() override;

  // ---- state ----
  [[nodiscard]] const settings_app::AppearancePrefs& prefs() const { return m_prefs; }
  [[nodiscard]] const collab_doc::Document& document() const { return m_doc; }
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }
  // `SetSetting` through the pane's dispatch.
  void dispatch_setting(collab_doc::Document& doc, std::string_view setting_key, records::SettingValue value);

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  struct TextStep {
    std::string result;
    bool changed = false;
  };
  void seed(collab_doc::Document& doc);
  // The four steps of a text setting; `valid` says which applied texts the pane can take over.
  TextStep text_setting(collab_doc::Document& doc, std::string_view setting_key, const std::string& current,
                        const std::function<bool(std::string_view)>& valid);
  bool bool_setting(collab_doc::Document& doc, std::string_view setting_key, bool& field);
  void save();

  PrefsStore m_store;
  SettingDispatch m_dispatch;
  std::shared_ptr<zorv_actions::executor::Executor> m_executor;
  std::unique_ptr<zorv_actions::host::ActionHost> m_host;
  settings_app::AppearancePrefs m_prefs;
  settings_app::AppearancePrefs m_saved;
  collab_doc::Document m_doc;
  std::vector<std::pair<std::string, collab_doc::ScalarValue>> m_pending_edits;
  bool m_needs_seed = true;
};

// What the pane factory builds: the pane over the local settings document.
[[nodiscard]] std::unique_ptr<AppearancePane> load();

}  // namespace panes::appearance
