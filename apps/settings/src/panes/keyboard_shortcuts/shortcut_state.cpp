// Building the Keyboard Shortcuts pane from the settings store.
#include <memory>

#include "lib/control_doc.hpp"
#include "panes/keyboard_shortcuts/shortcut_pane.hpp"

namespace panes::keyboard_shortcuts {

std::string edit_control_id(std::string_view id) { return std::string(id) + ".edit"; }
std::string error_control_id(std::string_view id) { return std::string(id) + ".error"; }

ShortcutStore ShortcutStore::real() { return ShortcutStore{}; }

ShortcutPane::ShortcutPane(ShortcutStore store) : m_store(std::move(store)), m_doc(control_doc::new_document()) {
  // The bindings are read as a part: after each save, which may have met another program's chord
  // under the file's lock, they are read again, so the recorders show what the file holds.
  add_part<ShortcutPane>(
      settings_app::PartSpec{.id = std::string(kShortcutsPart), .what = std::string(kShortcutsWhat)},
      [load = m_store.load_shortcuts] { return load(); },
      [](settings_store::hardware::ShortcutConfig config, ShortcutPane& pane, collab_doc::Document& doc) {
        pane.take_shortcuts(std::move(config), doc);
      });
  // The Vim switch lives in a file of its own, read likewise; until it is read the switch is not
  // drawn, so no value is claimed for it.
  add_part<ShortcutPane>(
      settings_app::PartSpec{.id = std::string(kControlsPart), .what = std::string(kControlsWhat)},
      [load = m_store.load_controls] { return load(); },
      [](settings_store::hardware::DesktopControlsConfig controls, ShortcutPane& pane, collab_doc::Document& doc) {
        pane.take_controls(controls, doc);
      });
  set_commits_on_handled(true);
}

std::string ShortcutPane::label_of(std::uint8_t code) const {
  if (const auto shown = m_labels.find(code); shown != m_labels.end()) return shown->second;
  return stored_label(code);
}

std::string ShortcutPane::stored_label(std::uint8_t code) const {
  const auto* chord = m_config.chord(code);
  return chord ? chord->display() : std::string();
}

}  // namespace panes::keyboard_shortcuts
