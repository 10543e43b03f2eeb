#pragma once
// The Appearance pane: theme, UI scale, text size, high contrast and reduced motion. Every choice
// is shared with the compositor and the other applications: the pane dispatches it as the
// application's own "settings.action" (`SetSetting`), which saves the one field it names.
// Controller: appearance_controller.cpp; view: appearance_view.cpp.
//
// Each setting has two keys in the application's action document (pane_support/preference_sync.hpp):
// the setting key holds the applied value, "<key>.edit" what the control shows and the person
// edits. A value another program applied is copied into the edit key; an edit that differs from
// the applied value is published through the application's action host.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collab_doc/document.hpp"
#include "pane_support/preference_sync.hpp"
#include "records/local_settings.hpp"
#include "records/settings_action.hpp"
#include "pane_support/appearance_labels.hpp"
#include "pane_support/pane_widget.hpp"

namespace panes::appearance {

// Setting keys (the applied values); the controls edit "<key>.edit".
namespace key {
inline constexpr std::string_view kTheme = "appearance.theme";
inline constexpr std::string_view kTextSize = "appearance.text_size";
inline constexpr std::string_view kUiScale = "appearance.ui_scale";
inline constexpr std::string_view kHighContrast = "appearance.high_contrast";
inline constexpr std::string_view kReduceMotion = "appearance.reduce_motion";
}  // namespace key

// Control ids of the two toggles (the dropdowns use their setting key).
inline constexpr std::string_view kHighContrastControl = "settings.appearance.high_contrast";
inline constexpr std::string_view kReduceMotionControl = "settings.appearance.reduce_motion";

inline constexpr std::string_view kPreferenceId = "appearance";
inline constexpr std::string_view kPreferenceTitle = "Appearance";
inline constexpr std::string_view kPreferencePurpose = "Change appearance preferences";


class AppearancePane final : public settings_app::PaneWidget {
 public:
  // An empty `dispatch` publishes through the application's action host the pass carries.
  explicit AppearancePane(PrefsStore store, SettingDispatch dispatch = {});

  // ---- Widget ----
  std::string_view widget_type_name() const override { return "settings::panes::appearance::AppearancePane"; }
  std::string_view type_name() const override { return "AppearancePane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }
  std::optional<zorv_ui::widget::CommitTarget> commit_target() override;
  [[nodiscard]] std::optional<zorv_ui::widget::ThemeOverride> theme_override() const override;
  // Records the pane's own controls' edits under their edit keys (applied on the next pass).
  bool take_own_input(zorv_ui::widget::ControlInvocation& inv) override;

  // ---- state ----
  [[nodiscard]] const settings_app::AppearancePrefs& prefs() const { return m_prefs; }
  // The stand-in document of a pane synced without the application's (tests); in the program
  // every pass works on the application's action document.
  [[nodiscard]] const collab_doc::Document& document() const { return m_doc; }
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  void seed(collab_doc::Document& doc);

  PrefsStore m_store;
  SettingDispatch m_dispatch;
  settings_app::AppearancePrefs m_prefs;
  collab_doc::Document m_doc;
  std::vector<std::pair<std::string, collab_doc::ScalarValue>> m_pending_edits;
  bool m_needs_seed = true;
};

// What the pane factory builds: the pane over the local settings document.
[[nodiscard]] std::unique_ptr<AppearancePane> load();

}  // namespace panes::appearance
