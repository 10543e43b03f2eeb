// Building the Keyboard Shortcuts pane from the settings store.
#include <memory>

#include "lib/control_doc.hpp"
#include "panes/keyboard_shortcuts/shortcut_pane.hpp"

namespace panes::keyboard_shortcuts {

std::string edit_control_id(std::string_view id) { return std::string(id) + ".edit"; }
std::string error_control_id(std::string_view id) { return std::string(id) + ".error"; }

ShortcutStore ShortcutStore::real() { return ShortcutStore{}; }

ShortcutPane::ShortcutPane(ShortcutStore store)
    : m_store(std::move(store)), m_doc(control_doc::new_document()), m_config(m_store.load_shortcuts()) {
  for (const auto& [code, chord] : m_config.chords) m_labels.emplace(code, chord.display());
  m_vim_mode = m_store.load_controls().vim_navigation;
  m_shown_vim_mode = m_vim_mode;
  set_commits_on_handled(true);
}

std::string ShortcutPane::label_of(std::uint8_t code) const {
  const auto* chord = m_config.chord(code);
  return chord ? chord->display() : std::string();
}

}  // namespace panes::keyboard_shortcuts
