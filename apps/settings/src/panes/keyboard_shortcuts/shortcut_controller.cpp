// The Keyboard Shortcuts pane's controller: published and edited values of each shortcut and of
// the Vim switch, validated, saved and kept in step.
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

void put_text(collab_doc::Document& doc, std::string_view key, std::string text) {
  (void)doc.put(ROOT, key, collab_doc::ScalarValue(std::move(text)));
}
void put_bool(collab_doc::Document& doc, std::string_view key, bool value) {
  (void)doc.put(ROOT, key, collab_doc::ScalarValue(value));
}

}  // namespace

std::optional<zorv_ui::widget::CommitTarget> ShortcutPane::commit_target() {
  return commit_preference(kPreferenceKey, kPreferenceTitle, kPreferenceDescription, true);
}

std::optional<zorv_ui::widget::ControlInvocation> ShortcutPane::take_control_invocation() {
  if (!m_content) return std::nullopt;
  while (auto inv = m_content->take_control_invocation()) {
    if (inv->control_id == kVimMode) {
      if (const bool* on = std::get_if<bool>(&inv->value)) m_view_edits.emplace_back(std::string(kVimModeEdit), *on);
      return inv;
    }
    const auto* chord = std::get_if<std::string>(&inv->value);
    if (chord != nullptr && inv->document_key && inv->document_key->ends_with(".edit")) {
      m_view_edits.emplace_back(*inv->document_key, *chord);
      continue;  // the pane checks and stores the chord itself
    }
    return inv;
  }
  return std::nullopt;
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

// A published value already in the document is left for the steps below, which check and save
// it (or answer it with the stored label and the error mark); the edit values start from what is
// stored.
void ShortcutPane::refresh(collab_doc::Document& doc) {
  for (const auto& entry : shortcut_catalogue()) {
    std::string label = label_of(entry.code);
    (void)seed_text(doc, entry.id, label, {});
    put_text(doc, edit_control_id(entry.id), label);
    put_bool(doc, error_control_id(entry.id), false);
    m_labels[entry.code] = std::move(label);
  }
  (void)seed_bool(doc, kVimMode, m_vim_mode);
  put_bool(doc, kVimModeEdit, m_vim_mode);
  m_refresh_pending = false;
}

void ShortcutPane::sync_vim(collab_doc::Document& doc) {
  const bool published = control_doc::to_optional(control_doc::get_bool(doc, ROOT, kVimMode)).value_or(m_shown_vim_mode);
  const bool edited = control_doc::to_optional(control_doc::get_bool(doc, ROOT, kVimModeEdit)).value_or(published);
  auto save = [&] { return m_store.save_controls ? m_store.save_controls({.vim_navigation = m_vim_mode}) : std::expected<void, std::string>{}; };
  if (published != m_shown_vim_mode) {
    put_bool(doc, kVimModeEdit, published);
    m_vim_mode = published;
    if (save()) {
      m_shown_vim_mode = published;
    } else {
      // The toggle goes back too: left on the refused value it would read as a change made in
      // the view on the next pass and be applied after all.
      m_vim_mode = m_shown_vim_mode;
      put_bool(doc, kVimModeEdit, m_shown_vim_mode);
      dispatch(doc, actions::settings_action(actions::set_setting_bool(kVimMode, m_shown_vim_mode)));
    }
    request_rebuild();
    return;
  }
  if (edited == published) return;
  m_vim_mode = edited;
  if (save()) {
    m_shown_vim_mode = edited;
    dispatch(doc, actions::settings_action(actions::set_setting_bool(kVimMode, edited)));
  } else {
    m_vim_mode = published;
    put_bool(doc, kVimModeEdit, published);
  }
  request_rebuild();
}

bool ShortcutPane::apply_chord(std::uint8_t code, std::string_view text) {
  const auto chord = hw::KeyChord::parse(text);
  if (!chord) return false;
  hw::ShortcutConfig changed = m_config;
  if (!changed.set(code, *chord)) return false;
  if (m_store.save_shortcuts && !m_store.save_shortcuts(changed)) return false;
  m_config = std::move(changed);
  return true;
}

void ShortcutPane::sync_shortcut(collab_doc::Document& doc, std::string_view id, std::uint8_t code) {
  const auto published = control_doc::get_text(doc, ROOT, id);
  if (!published) return;
  const auto remembered = m_labels.find(code);
  const std::string edit_id = edit_control_id(id);
  if (remembered != m_labels.end() && remembered->second == *published) {
    const std::string edit = control_doc::get_text(doc, ROOT, edit_id).value_or(*published);
    if (edit == *published) return;
    if (apply_chord(code, edit)) {
      m_labels[code] = edit;
      dispatch(doc, actions::settings_action(actions::set_setting_text(id, edit)));
      mark_error(doc, id, code, false);
    } else {
      put_text(doc, edit_id, *published);
      mark_error(doc, id, code, true);
    }
    return;
  }
  if (apply_chord(code, *published)) {
    m_labels[code] = *published;
    put_text(doc, edit_id, *published);
    mark_error(doc, id, code, false);
  } else if (remembered != m_labels.end()) {
    const std::string previous = remembered->second;
    dispatch(doc, actions::settings_action(actions::set_setting_text(id, previous)));
    // An unbound shortcut's empty label is no value "settings.action" takes; write it back so
    // the refused value is not taken up again on every pass.
    put_text(doc, id, previous);
    put_text(doc, edit_id, previous);
    mark_error(doc, id, code, true);
  }
}

void ShortcutPane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, false);
  collab_doc::Document& doc = pass.document();
  m_dispatch = dispatch_or_host(m_store.dispatch, ctx.host);
  if (m_refresh_pending) refresh(doc);
  for (auto& [key, value] : std::exchange(m_view_edits, {})) (void)doc.put(ROOT, key, std::move(value));
  sync_vim(doc);
  for (const auto& entry : shortcut_catalogue()) sync_shortcut(doc, entry.id, entry.code);
  if (m_content) {
    zorv_ui::widget::SyncContext child{&doc, ctx.now, ctx.host};
    m_content->sync(child);
  }
}

}  // namespace panes::keyboard_shortcuts
