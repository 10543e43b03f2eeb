#pragma once
// The Keyboard Shortcuts pane: rebinds the desktop's global shortcuts and switches Vim-style
// navigation. Every shortcut and the Vim switch have two controls in the pane's document: the
// stored value under the id and the edited value under "<id>.edit" (the pane's widgets change
// it). An edit is dispatched as `SetSetting`, which checks the chord, saves it and then writes
// the id from the file; a refused chord marks "<id>.error". The pane saves nothing itself. Its two
// files are its parts, each read on a worker: once read, the pane writes their ids from them.
// Loading is here and in shortcut_state.cpp, the view in shortcut_view.cpp, the controller in
// shortcut_controller.cpp.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collab_doc/document.hpp"
#include "pane_support/preference_sync.hpp"
#include "records/settings_action.hpp"
#include "pane_support/pane_widget.hpp"
#include "settings_store/hardware/desktop_controls.hpp"
#include "settings_store/hardware/shortcut_config.hpp"

namespace panes::keyboard_shortcuts {

inline constexpr std::string_view kVimMode = "shortcuts.vim_mode";
inline constexpr std::string_view kVimModeEdit = "shortcuts.vim_mode.edit";
inline constexpr std::string_view kVimToggleName = "settings.shortcuts.vim_mode";
// The stored bindings file, a part of the pane.
inline constexpr std::string_view kShortcutsPart = "shortcuts.file";
inline constexpr std::string_view kShortcutsWhat = "Keyboard shortcuts";
// The desktop navigation switches' file, which holds the Vim switch: the other part.
inline constexpr std::string_view kControlsPart = "shortcuts.controls";
inline constexpr std::string_view kControlsWhat = "Vim navigation";
// Codes below this one are system shortcuts; the others navigate the desktop.
inline constexpr std::uint8_t kFirstNavigationCode = 5;

[[nodiscard]] std::string edit_control_id(std::string_view id);   // "<id>.edit"
[[nodiscard]] std::string error_control_id(std::string_view id);  // "<id>.error"

// Where the pane reads its configuration, and how it dispatches "settings.action" (whose writer
// saves every change); tests hand in stand-ins.
struct ShortcutStore {
  // Runs on a worker of the pane's work place: the bindings, or why the file does not read.
  std::function<std::expected<settings_store::hardware::ShortcutConfig, std::string>()> load_shortcuts = [] {
    return settings_store::hardware::ShortcutConfig::read();
  };
  // Likewise: the navigation switches, or why their file does not read.
  std::function<std::expected<settings_store::hardware::DesktopControlsConfig, std::string>()> load_controls = [] {
    return settings_store::hardware::DesktopControlsConfig::read();
  };
  // Sends the action to the application against the document; empty: through the application's
  // action host.
  SettingDispatch dispatch;

  // The settings store's files; dispatch through the application's host.
  [[nodiscard]] static ShortcutStore real();
};

class ShortcutPane final : public settings_app::PaneWidget {
 public:
  explicit ShortcutPane(ShortcutStore store = ShortcutStore::real());

  std::string_view widget_type_name() const override { return "settings::panes::keyboard_shortcuts::ShortcutPane"; }
  std::string_view type_name() const override { return "ShortcutPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }
  std::optional<zorv_ui::widget::CommitTarget> commit_target() override;
  // Edits made in the view (a recorded chord, the Vim toggle) are kept for the next `sync`,
  // which validates them.
  bool take_own_input(zorv_ui::widget::ControlInvocation& inv) override;

  [[nodiscard]] const settings_store::hardware::ShortcutConfig& config() const { return m_config; }
  [[nodiscard]] bool vim_mode() const { return m_vim_mode; }
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }
  // The label shown for a code: the chord last accepted for it, else the one last read from the
  // file; empty without one.
  [[nodiscard]] std::string label_of(std::uint8_t code) const;
  // The chord the file held for a code at its last reading; empty without one.
  [[nodiscard]] std::string stored_label(std::uint8_t code) const;
  [[nodiscard]] bool refused(std::uint8_t code) const { return m_errors.contains(code); }

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  void refresh(collab_doc::Document& doc);
  // Takes a reading of the switches' file: the first seeds the switch's keys; a later one shows
  // what the file holds (another program's value) unless a write of the switch is under way.
  void take_controls(settings_store::hardware::DesktopControlsConfig controls, collab_doc::Document& doc);
  void seed_vim(collab_doc::Document& doc);
  // Takes a reading of the bindings file: each shortcut with no write of its own under way shows
  // what the file holds, another program's chord among them.
  void take_shortcuts(settings_store::hardware::ShortcutConfig config, collab_doc::Document& doc);
  [[nodiscard]] bool shortcuts_read() const { return part(kShortcutsPart).read; }
  void sync_vim(collab_doc::Document& doc);
  void sync_shortcut(collab_doc::Document& doc, std::string_view id, std::uint8_t code);
  void dispatch(collab_doc::Document& doc, records::SettingsAction action);
  void mark_error(collab_doc::Document& doc, std::string_view id, std::uint8_t code, bool error);

  ShortcutStore m_store;
  collab_doc::Document m_doc;
  settings_store::hardware::ShortcutConfig m_config;
  std::map<std::uint8_t, std::string> m_labels;
  std::vector<std::pair<std::string, collab_doc::ScalarValue>> m_view_edits;
  std::set<std::uint8_t> m_errors;  // shortcuts whose last value was refused
  // Chords asked for that are still being written on the file's writer, by shortcut, with the
  // serial of the last failed save of theirs when they were asked: a later one refused them.
  std::map<std::uint8_t, std::uint64_t> m_asked;
  SettingDispatch m_dispatch;        // the one of the current pass
  // The switch as last read or saved; meaningful once the switches' file was read (m_vim_seeded).
  bool m_vim_mode = false;
  bool m_shown_vim_mode = false;
  bool m_refresh_pending = true;
  bool m_vim_seeded = false;
};

}  // namespace panes::keyboard_shortcuts
