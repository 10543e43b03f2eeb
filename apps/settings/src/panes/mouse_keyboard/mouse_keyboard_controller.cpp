// The Mouse & Keyboard pane's controller: it seeds the text-assistance switches once and saves
// each change of them. Input controls need nothing here: the runner applies their requests and
// rebuilds the pane.
#include "lib/control_doc.hpp"
#include "panes/mouse_keyboard/mouse_keyboard_pane.hpp"

namespace panes::mouse_keyboard {

using control_doc::ROOT;

namespace {
constexpr std::string_view kPreferenceKey = "input";
constexpr std::string_view kPreferenceTitle = "Mouse & keyboard";
constexpr std::string_view kPreferenceDescription = "Change input preferences";
}  // namespace

std::optional<zorv_ui::widget::CommitTarget> MouseKeyboardPane::commit_target() {
  return commit_preference(kPreferenceKey, kPreferenceTitle, kPreferenceDescription, true);
}

// The published text-assistance actions carry a fixed payload built over an empty document, so
// letting the host run them from the switch could write the opposite of what the switch shows;
// the pane stores the switch's own value instead.
std::optional<zorv_ui::widget::ControlInvocation> MouseKeyboardPane::take_control_invocation() {
  if (!m_content) return std::nullopt;
  while (auto inv = m_content->take_control_invocation()) {
    const bool* on = std::get_if<bool>(&inv->value);
    if (on != nullptr && (inv->control_id == kCheckSpellingControl || inv->control_id == kAutoCorrectControl)) {
      m_view_edits.emplace_back(inv->control_id, *on);
      continue;
    }
    return inv;
  }
  return std::nullopt;
}

void MouseKeyboardPane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, false);
  collab_doc::Document& doc = pass.document();
  if (m_seeding_pending) {
    (void)doc.put(ROOT, kCheckSpellingControl, collab_doc::ScalarValue(m_written.check_spelling));
    (void)doc.put(ROOT, kAutoCorrectControl, collab_doc::ScalarValue(m_written.auto_correct));
    m_seeding_pending = false;
  }
  for (auto& [key, value] : std::exchange(m_view_edits, {})) (void)doc.put(ROOT, key, collab_doc::ScalarValue(value));

  struct Switch {
    std::string_view control;
    std::string_view key;
    bool TextAssistance::*field;
  };
  for (const Switch& s : {Switch{kCheckSpellingControl, kCheckSpelling, &TextAssistance::check_spelling},
                          Switch{kAutoCorrectControl, kAutoCorrect, &TextAssistance::auto_correct}}) {
    const auto value = control_doc::to_optional(control_doc::get_bool(doc, ROOT, s.control));
    if (!value || *value == m_saved.*s.field) continue;
    m_saved.*s.field = *value;
    m_written.*s.field = *value;
    if (m_sources.save_text_assistance) m_sources.save_text_assistance(s.key, *value);
    request_rebuild();  // the switch shows the saved value
  }

  if (m_content) {
    zorv_ui::widget::SyncContext child{&doc, ctx.now};
    m_content->sync(child);
  }
}

}  // namespace panes::mouse_keyboard
