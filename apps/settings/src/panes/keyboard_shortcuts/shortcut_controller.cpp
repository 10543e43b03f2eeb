// The Keyboard Shortcuts pane's controller: published and edited values of each shortcut and of
// the Vim switch, validated, saved and kept in step.
#include "actions/preference_writes.hpp"
#include "lib/control_doc.hpp"
#include "lib/set_setting.hpp"
#include "panes/keyboard_shortcuts/shortcut_catalogue.hpp"
#include "panes/keyboard_shortcuts/shortcut_pane.hpp"

namespace panes::keyboard_shortcuts {

namespace hw = settings_store::hardware;
using control_doc::ROOT;

namespace {

constexpr std::string_view kPreferenceKey = "keyboard-shortcuts";
constexpr std::string_view kPreferenceTitle = "Keyboard shortcuts";
constexpr std::string_view kPreferenceDescription = "Change keyboard shortcuts";

using control_doc::put_bool;
using control_doc::put_text;

}  // namespace

std::optional<zorv_ui::widget::CommitTarget> ShortcutPane::commit_target() {
  return commit_preference(kPreferenceKey, kPreferenceTitle, kPreferenceDescription, true);
}

bool ShortcutPane::take_own_input(zorv_ui::widget::ControlInvocation& inv) {
  if (inv.control_id == kVimMode) {
    // The pane dispatches the switch's own value; the toggle's catalogue action would carry the
    // value the view was built with.
    const bool* on = std::get_if<bool>(&inv.value);
    if (on == nullptr) return false;
    m_view_edits.emplace_back(std::string(kVimModeEdit), *on);
    return true;
  }
  const auto* chord = std::get_if<std::string>(&inv.value);
  if (chord == nullptr || !inv.document_key || !inv.document_key->ends_with(".edit")) return false;
  m_view_edits.emplace_back(*inv.document_key, *chord);  // the pane checks and stores the chord itself
  return true;
}

void ShortcutPane::dispatch(collab_doc::Document& doc, records::SettingsAction action) {
  if (m_dispatch) m_dispatch(doc, action);
}

// The recorders show the stored chord and the error mark, so any change redraws the view.
void ShortcutPane::mark_error(collab_doc::Document& doc, std::string_view id, std::uint8_t code, bool error) {
  put_bool(doc, error_control_id(id), error);
  if (error) {
    m_errors.insert(code);
  } else {
    m_errors.erase(code);
  }
  request_rebuild();
}

// Every shortcut's key from the stored bindings (and the switch's from its file, in `take_controls`);
// whatever the document held is replaced, since it may be what an earlier instance seeded. A key whose write is still queued keeps the
// value asked.
void ShortcutPane::take_shortcuts(hw::ShortcutConfig config, collab_doc::Document& doc) {
  m_config = std::move(config);
  request_rebuild();
  // The first reading writes every key from the files.
  if (m_refresh_pending) {
    refresh(doc);
    return;
  }
  for (const auto& entry : shortcut_catalogue()) {
    // A chord asked for is judged when its own write ends.
    if (m_asked.contains(entry.code) || write_pending(entry.id)) continue;
    const std::string label = stored_label(entry.code);
    const auto shown = m_labels.find(entry.code);
    if (shown != m_labels.end() && shown->second == label) continue;
    put_text(doc, entry.id, label);
    put_text(doc, edit_control_id(entry.id), label);
    m_labels[entry.code] = label;
    mark_error(doc, entry.id, entry.code, false);
  }
}

void ShortcutPane::refresh(collab_doc::Document& doc) {
  for (const auto& entry : shortcut_catalogue()) {
    std::string label = seed_text(doc, entry.id, stored_label(entry.code)).value;
    put_text(doc, edit_control_id(entry.id), label);
    put_bool(doc, error_control_id(entry.id), false);
    m_labels[entry.code] = std::move(label);
  }
  m_refresh_pending = false;
}

void ShortcutPane::take_controls(hw::DesktopControlsConfig controls, collab_doc::Document& doc) {
  request_rebuild();
  if (!m_vim_seeded) {
    m_vim_mode = controls.vim_navigation;
    seed_vim(doc);
    return;
  }
  // A value asked for is judged when its own write ends.
  if (write_pending(kVimMode) || controls.vim_navigation == m_shown_vim_mode) return;
  put_bool(doc, kVimMode, controls.vim_navigation);
  put_bool(doc, kVimModeEdit, controls.vim_navigation);
  m_vim_mode = controls.vim_navigation;
  m_shown_vim_mode = controls.vim_navigation;
}

void ShortcutPane::seed_vim(collab_doc::Document& doc) {
  m_vim_mode = seed_bool(doc, kVimMode, m_vim_mode).value;
  m_shown_vim_mode = m_vim_mode;
  put_bool(doc, kVimModeEdit, m_vim_mode);
  m_vim_seeded = true;
}

// The switch's key is written by "settings.action" after it saved the switch; the pane shows it
// and dispatches the person's edit.
void ShortcutPane::sync_vim(collab_doc::Document& doc) {
  const bool published = control_doc::to_optional(control_doc::get_bool(doc, ROOT, kVimMode)).value_or(m_shown_vim_mode);
  const bool edited = control_doc::to_optional(control_doc::get_bool(doc, ROOT, kVimModeEdit)).value_or(published);
  bool now = published;
  if (published == m_shown_vim_mode) {
    if (edited == published) return;
    dispatch(doc, actions::settings_action(actions::set_setting_bool(kVimMode, edited)));
    now = control_doc::to_optional(control_doc::get_bool(doc, ROOT, kVimMode)).value_or(published);
  }
  // Also after a refused or failed save the toggle shows what the file holds. The file is read
  // again after every save, asked here or by another program, so its line says why one failed.
  parts().read_again(kControlsPart);
  put_bool(doc, kVimModeEdit, now);
  m_vim_mode = now;
  m_shown_vim_mode = now;
  request_rebuild();
}

void ShortcutPane::sync_shortcut(collab_doc::Document& doc, std::string_view id, std::uint8_t code) {
  const auto published = control_doc::get_text(doc, ROOT, id);
  if (!published) return;
  const std::string edit_id = edit_control_id(id);
  const auto owns = [id](std::string_view key) { return key == id; };
  // A chord asked for is written on the file's writer, and judged once that write has ended: the
  // key then holds what the file holds, and a failed save of it since it was asked refused it.
  if (const auto asked = m_asked.find(code); asked != m_asked.end()) {
    if (write_pending(id)) {
      // A chord recorded while the one before it is still being written is asked too: it waits
      // its turn on the writer, and the last asked is the one kept.
      const std::string edit = control_doc::get_text(doc, ROOT, edit_id).value_or(*published);
      if (edit != *published) {
        dispatch(doc, actions::settings_action(actions::set_setting_text(id, edit)));
        const std::string now = control_doc::get_text(doc, ROOT, id).value_or(*published);
        m_labels[code] = now;
        // Refused before it was asked: the recorder shows what is asked still, with the mark.
        if (now != edit) {
          put_text(doc, edit_id, now);
          mark_error(doc, id, code, true);
        }
      }
      return;
    }
    const auto failure = actions::preference_writes::latest_failure(owns);
    const bool refused = failure && failure->serial > asked->second;
    // A chord recorded at the pass that sees the write end is not the one that write asked for:
    // it is asked next, not written over with what the file holds.
    const std::string edit = control_doc::get_text(doc, ROOT, edit_id).value_or(*published);
    const bool recorded_since = edit != m_labels[code] && edit != *published;
    m_asked.erase(asked);
    parts().read_again(kShortcutsPart);
    m_labels[code] = *published;
    mark_error(doc, id, code, refused);
    if (!recorded_since) {
      put_text(doc, edit_id, *published);
      return;
    }
  }
  const auto remembered = m_labels.find(code);
  if (remembered == m_labels.end() || remembered->second != *published) {
    // Saved by "settings.action" for another program: the bindings are read again.
    parts().read_again(kShortcutsPart);
    m_labels[code] = *published;
    put_text(doc, edit_id, *published);
    mark_error(doc, id, code, false);
    return;
  }
  const std::string edit = control_doc::get_text(doc, ROOT, edit_id).value_or(*published);
  if (edit == *published) return;
  const auto failed_before = actions::preference_writes::latest_failure(owns);
  dispatch(doc, actions::settings_action(actions::set_setting_text(id, edit)));
  const std::string now = control_doc::get_text(doc, ROOT, id).value_or(*published);
  if (write_pending(id)) {
    m_labels[code] = now;
    m_asked[code] = failed_before ? failed_before->serial : 0;
    return;
  }
  m_labels[code] = now;
  put_text(doc, edit_id, now);
  // The save ran under the file's lock, where it met whatever another program wrote meanwhile.
  parts().read_again(kShortcutsPart);
  if (now == edit) {
    mark_error(doc, id, code, false);
  } else {
    // Refused (unreadable, or bound to another shortcut) or not saved: the recorder shows the
    // stored chord and the error mark.
    mark_error(doc, id, code, true);
  }
}

void ShortcutPane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, false);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);
  m_dispatch = dispatch_or_host(m_store.dispatch, ctx.host, shared_work());
  // Until the bindings are read no shortcut is shown or asked for: the recorders are not drawn;
  // nor is the switch until its file is read.
  if (m_refresh_pending && shortcuts_read()) refresh(doc);
  for (auto& [key, value] : std::exchange(m_view_edits, {})) (void)doc.put(ROOT, key, std::move(value));
  if (m_vim_seeded) sync_vim(doc);
  if (!m_refresh_pending) {
    for (const auto& entry : shortcut_catalogue()) sync_shortcut(doc, entry.id, entry.code);
  }
  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now, ctx.host};
    sync_view(child);
  }
}

}  // namespace panes::keyboard_shortcuts
