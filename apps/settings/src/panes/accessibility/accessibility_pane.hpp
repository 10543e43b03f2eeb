#pragma once
// The Accessibility pane: the device-local accessibility preferences and the three vision
// comforts that belong to the appearance preferences (high contrast, reduced motion, text size),
// so that a change here or in the Appearance pane updates one shared value. Each edit is
// dispatched as the application's "settings.action", which saves the one field and then writes
// the key (and its twin) from the file; `sync` shows what the keys hold and saves nothing.
// Controller: accessibility_controller.cpp; view: accessibility_view.cpp.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collab_doc/document.hpp"
#include "pane_support/appearance_labels.hpp"
#include "pane_support/preference_sync.hpp"
#include "records/settings_action.hpp"
#include "records/local_settings.hpp"
#include "pane_support/pane_widget.hpp"

namespace panes::accessibility {

// Control keys; each is also the key the matching catalogue action writes.
namespace key {
inline constexpr std::string_view kTextSize = "a11y.text_size";
inline constexpr std::string_view kHighContrast = "a11y.high_contrast";
inline constexpr std::string_view kReduceMotion = "a11y.reduce_motion";
inline constexpr std::string_view kColorFilter = "a11y.color_filter";
inline constexpr std::string_view kMagnifier = "a11y.magnifier";
inline constexpr std::string_view kCursorSize = "a11y.cursor_size";
inline constexpr std::string_view kLargeCursor = "a11y.large_cursor";
inline constexpr std::string_view kCursorCrosshair = "a11y.cursor_crosshair";
inline constexpr std::string_view kThickTextCaret = "a11y.thick_text_caret";
inline constexpr std::string_view kOnScreenKeyboard = "a11y.on_screen_keyboard";
inline constexpr std::string_view kStickyKeys = "a11y.sticky_keys";
inline constexpr std::string_view kSlowKeys = "a11y.slow_keys";
inline constexpr std::string_view kSwitchControl = "a11y.switch_control";
inline constexpr std::string_view kSwitchKeys = "a11y.switch_keys";
inline constexpr std::string_view kSwitchScan = "a11y.switch_scan";
inline constexpr std::string_view kScreenReader = "a11y.screen_reader";
inline constexpr std::string_view kReaderRate = "a11y.reader_rate";
inline constexpr std::string_view kReaderVoice = "a11y.reader_voice";
inline constexpr std::string_view kVisualAlerts = "a11y.visual_alerts";
}  // namespace key

// The part that finds the on-screen keyboard in the launcher registry.
inline constexpr std::string_view kKeyboardPart = "a11y.keyboard";
inline constexpr std::string_view kKeyboardWhat = "The on-screen keyboard";

inline constexpr std::string_view kPreferenceId = "accessibility";
inline constexpr std::string_view kPreferenceTitle = "Accessibility";
inline constexpr std::string_view kPreferencePurpose = "Change accessibility preferences";

using PrefsStore = panes::appearance::PrefsStore;

class AccessibilityPane final : public settings_app::PaneWidget {
 public:
  // Finds the on-screen keyboard; runs on a worker of the pane's work place.
  using FindKeyboard = std::function<std::expected<bool, std::string>()>;
  // An empty `dispatch` sends edits through the application's action host the pass carries.
  explicit AccessibilityPane(PrefsStore store, SettingDispatch dispatch = {}, FindKeyboard find_keyboard = {});

  // ---- Widget ----
  std::string_view widget_type_name() const override {
    return "settings::panes::accessibility::AccessibilityPane";
  }
  std::string_view type_name() const override { return "AccessibilityPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }
  // The window's look is the root's (the saved one), not a copy this pane read when it opened.
  std::optional<zorv_ui::widget::CommitTarget> commit_target() override;
  // Keeps the value of each of the pane's own controls for the next pass, which dispatches it as
  // "settings.action".
  bool take_own_input(zorv_ui::widget::ControlInvocation& inv) override;

  // ---- state ----
  [[nodiscard]] const settings_app::AppearancePrefs& appearance() const { return m_appearance; }
  [[nodiscard]] const settings_app::AccessibilityPrefs& prefs() const { return m_prefs; }
  // Whether the on-screen keyboard was found; none until its part is read.
  [[nodiscard]] std::optional<bool> keyboard() const { return m_keyboard; }
  [[nodiscard]] const collab_doc::Document& document() const { return m_doc; }
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  void seed(collab_doc::Document& doc) const;
  // Reads every key in order; true when a field changed. A text that is the label the stored
  // value shows as is no edit, though the label may stand for a value between two entries.
  bool read_controls(const collab_doc::Document& doc);

  PrefsStore m_store;
  SettingDispatch m_dispatch;
  settings_app::AppearancePrefs m_appearance;
  settings_app::AccessibilityPrefs m_prefs;
  collab_doc::Document m_doc;
  std::vector<std::pair<std::string, collab_doc::ScalarValue>> m_pending;
  std::optional<bool> m_keyboard;
  bool m_needs_seed = true;
};

// What the pane factory builds: the pane over the local settings document.
[[nodiscard]] std::unique_ptr<AccessibilityPane> load();

}  // namespace panes::accessibility
