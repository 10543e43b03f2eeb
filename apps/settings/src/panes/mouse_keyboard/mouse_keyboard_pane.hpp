#pragma once
// The Mouse & Keyboard pane: input sources, key repeat, compose key, spell checking, pointer and
// touchpad. Every input control is bound to its action in the catalogue's input section; the
// runner applies such a request itself, saves the preferences and has the pane read them again,
// which writes them under the controls' keys (a new view only when the sources or the texts
// change). The preferences are read from the settings document on a worker, as one part of the
// pane; until they are, no control claims a value. The two text-assistance switches are the pane's own:
// their values are published in the application's action document under "text.check_spelling"
// and "text.auto_correct"; `sync` saves each change of them into the "text_assistance" section
// of the settings store, and publishes a change made with a switch with the switch's own value. Loading is in mouse_keyboard_state.cpp, the
// view in mouse_keyboard_view.cpp, the controller in mouse_keyboard_controller.cpp.
#include <array>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actions/spec_builders.hpp"
#include "collab_doc/document.hpp"
#include "panes/mouse_keyboard/layout_catalogue.hpp"
#include "panes/mouse_keyboard/text_assistance.hpp"
#include "pane_support/preference_sync.hpp"
#include "records/local_settings.hpp"
#include "pane_support/operation_state.hpp"
#include "pane_support/pane_widget.hpp"

namespace panes::mouse_keyboard {

// The keyboard layouts a source can be added from, read from the system's rules on a worker; until
// they are read the picker says so, and the part's line and Refresh are drawn in the sources card.
inline constexpr std::string_view kLayoutsPart = "input.layouts";
inline constexpr std::string_view kLayoutsWhat = "Keyboard layouts";
// The input preferences and the text-assistance switches, both kept in the settings document.
inline constexpr std::string_view kPrefsPart = "input.preferences";
inline constexpr std::string_view kPrefsWhat = "Input preferences";

// What one reading of the preferences part brings.
struct PrefsReading {
  settings_app::InputPrefs input;
  TextAssistance text;
};

// The input preferences and the text-assistance switches from one reading of the settings
// document; fails when the document is there and cannot be read.
[[nodiscard]] std::expected<PrefsReading, std::string> read_preferences();

// What loading reads and what the pane writes through; tests hand in stand-ins.
struct LoadSources {
  // Read on a worker, each time the preferences part is asked.
  std::function<std::expected<PrefsReading, std::string>()> preferences = &read_preferences;
  std::function<std::vector<KeyboardLayoutOption>()> layouts = &read_xkb_layouts;
  std::function<void(std::string_view key, bool value)> save_text_assistance;
  // Empty: "settings.action" through the application's host.
  SettingDispatch dispatch;

  [[nodiscard]] static LoadSources real();
};


// The key-repeat slider's level and the text under it.
struct KeyRepeatView {
  double level = 0.0;
  std::string text;
};
[[nodiscard]] KeyRepeatView key_repeat_view(const settings_app::InputPrefs& prefs);
// "Right Alt" for "ralt", ...; "Disabled" for anything else.
[[nodiscard]] std::string compose_label(const std::optional<std::string>& compose_key);
// The catalogue label of a source, or the source text itself.
[[nodiscard]] std::string source_label(const std::vector<KeyboardLayoutOption>& layouts, std::string_view source);

class MouseKeyboardPane final : public settings_app::PaneWidget {
 public:
  explicit MouseKeyboardPane(LoadSources sources);

  std::string_view widget_type_name() const override { return "settings::panes::mouse_keyboard::MouseKeyboardPane"; }
  std::string_view type_name() const override { return "MouseKeyboardPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }
  std::optional<zorv_ui::widget::CommitTarget> commit_target() override;
  // The text-assistance switches are kept for the next `sync`, which dispatches their own value.
  bool take_own_input(zorv_ui::widget::ControlInvocation& inv) override;
  // After the runner saved a change: the next `sync` asks the preferences part again, whose
  // reading writes them under the controls' keys.
  bool reload_in_place() override {
    m_reload_pending = true;
    return true;
  }

  void attach_status_cell(settings_app::StatusCell cell) { m_status = std::move(cell); }
  [[nodiscard]] const settings_app::StatusCell& status_cell() const { return m_status; }
  [[nodiscard]] const settings_app::InputPrefs& prefs() const { return m_prefs; }
  [[nodiscard]] bool prefs_read() const { return part(kPrefsPart).read; }
  // The layouts read, empty until their part is read.
  [[nodiscard]] const std::vector<KeyboardLayoutOption>& layouts() const { return m_layouts; }
  [[nodiscard]] bool layouts_read() const { return part(kLayoutsPart).read; }
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }
  [[nodiscard]] TextAssistance saved_text_assistance() const { return m_saved; }

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  // What the view lists besides the values of its controls; a change of it builds a new view.
  struct Listed {
    std::vector<std::string> sources;
    std::string active_source;
    std::string key_repeat_text;
    friend bool operator==(const Listed&, const Listed&) = default;
  };
  [[nodiscard]] Listed listed() const;
  // The value in effect of every input control, by its key.
  [[nodiscard]] std::vector<std::pair<std::string_view, collab_doc::ScalarValue>> control_values() const;
  // Writes the value in effect of every input control under its key, but for one whose change was
  // asked and not read since.
  void publish_controls(collab_doc::Document& doc) const;
  // Keeps the value a press asks of an input control.
  void keep_asked(const zorv_ui::widget::ControlInvocation& inv);
  // Which text-assistance switches have a save queued or running, in the order of their cards.
  [[nodiscard]] std::array<bool, 2> asked_switches() const;
  // Takes the preferences as read: the working copy, the switches, and every control's key.
  void take_prefs(PrefsReading reading, collab_doc::Document& doc);
  // The section the view's controls bind from, built from what the pane read.
  [[nodiscard]] actions::Resource binding_section() const;
  // The view while the preferences are not read: no control claims a value or takes a press.
  zorv_ui::widget::WidgetBox unread_view();
  zorv_ui::widget::WidgetBox sources_card();
  void show_switch(bool TextAssistance::*field, bool value);
  // Takes the layouts as read: the labels of the sources and the picker are drawn from them.
  void take_layouts(std::vector<KeyboardLayoutOption> layouts, collab_doc::Document& doc);

  LoadSources m_sources;
  collab_doc::Document m_doc;
  settings_app::InputPrefs m_prefs;  // the working copy the controls are seeded from
  std::vector<KeyboardLayoutOption> m_layouts;
  settings_app::StatusCell m_status;
  TextAssistance m_saved;  // last saved
  std::vector<std::pair<std::string, bool>> m_view_edits;
  bool m_reload_pending = false;
  // The value last asked of each input control whose change no reading has shown yet.
  std::map<std::string, collab_doc::ScalarValue, std::less<>> m_asked;
  // The text-assistance switches the unread view drew at the value asked.
  std::array<bool, 2> m_asked_drawn{};
  Listed m_listed;  // what the shown view was built with
};

[[nodiscard]] std::unique_ptr<MouseKeyboardPane> load_state(LoadSources sources = LoadSources::real());
[[nodiscard]] std::unique_ptr<MouseKeyboardPane> attach_app_operation_slot(std::unique_ptr<MouseKeyboardPane> pane,
                                                                           settings_app::StatusCell status);

}  // namespace panes::mouse_keyboard
