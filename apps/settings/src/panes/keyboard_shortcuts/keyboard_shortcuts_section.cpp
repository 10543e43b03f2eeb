/*
 * Builds the settings section that offers the Vim navigation toggle followed by one text action
 * per shortcut in the pane's catalogue. The entry point that takes a context loads the saved Vim
 * flag afresh on each call and passes it to the variant that takes the flag as an argument, which
 * the tests call with flags of their own.
 */
#include "panes/keyboard_shortcuts/keyboard_shortcuts_section.hpp"

#include <algorithm>

#include "actions/encoder_bodies.hpp"
#include "lib/control_doc.hpp"
#include "panes/keyboard_shortcuts/shortcut_catalogue.hpp"
#include "panes/keyboard_shortcuts/shortcut_pane.hpp"
#include "settings_store/hardware/desktop_controls.hpp"

namespace actions {
namespace {

constexpr std::string_view kShortcutPrefix = "shortcuts.";
constexpr std::string_view kVimLabel = "Vim-style desktop navigation";
using shape::kShortcutChoice;

}  // namespace

std::string shortcut_action_id(std::string_view key) {
  // Just a leading prefix is dropped, so a key without it keeps its whole name: "other_key" gives
  // "other-key".
  if (key.starts_with(kShortcutPrefix)) key.remove_prefix(kShortcutPrefix.size());
  std::string id(key);
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}

Resource keyboard_shortcuts_section_with(const collab_doc::Document* document, bool saved_vim_mode) {
  namespace ks = panes::keyboard_shortcuts;
  // The stored switch: the document only mirrors it.
  (void)document;
  const bool vim = saved_vim_mode;
  Resource section = bare_section(Pane::KeyboardShortcuts);
  // The saved flag decides what the toggle offers: saved as true, it is titled "Turn off" and
  // sends false.
  section = std::move(section).with_action(setting_toggle_spec(kVimModeAction, ks::kVimMode, vim, kVimLabel));
  for (const auto& entry : ks::shortcut_ids()) {
    std::vector<ActionParam> params;
    // Required: no stored chord stands in for a missing one.
    params.push_back(make_param(kShortcutChoice));
    // The action id is the dashed form, but the body keeps the catalogue's own key: "next-tab"
    // writes "shortcuts.next_tab".
    section = std::move(section).with_action(
        preference_input_spec(shortcut_action_id(entry.id), "Set " + std::string(entry.label) + " shortcut",
                              kShortcutChoice.input_description, false, std::move(params),
                              body::setting_text_or(std::string(entry.id), std::string()))
            .with_contract(setting_contract()));
  }
  return section;
}

Resource keyboard_shortcuts_section(const SectionContext& context) {
  return keyboard_shortcuts_section_with(context.document,
                                         settings_store::hardware::DesktopControlsConfig::load().vim_navigation);
}

}  // namespace actions
