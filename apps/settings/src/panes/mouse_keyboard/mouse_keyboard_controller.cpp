// The Mouse & Keyboard pane's controller: it writes the text-assistance keys from the stored
// switches at each reading of the preferences and dispatches each change as "settings.action",
// which saves it. Input controls show what their keys hold: written here when the preferences are
// read, first when the pane opens and again each time the runner saved a change of them.
#include <array>

#include "lib/control_doc.hpp"
#include "lib/set_setting.hpp"
#include "pane_support/work_place.hpp"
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

// The published text-assistance actions carry a fixed payload built when the view was built, so
// letting the host run them from the switch could publish the opposite of what the switch shows;
// the pane dispatches the switch's own value instead.
bool MouseKeyboardPane::take_own_input(zorv_ui::widget::ControlInvocation& inv) {
  const bool* on = std::get_if<bool>(&inv.value);
  if (on == nullptr || (inv.control_id != kCheckSpellingControl && inv.control_id != kAutoCorrectControl)) {
    keep_asked(inv);
    return false;
  }
  m_view_edits.emplace_back(inv.control_id, *on);
  return true;
}

// An input control's press goes on to the runner, which carries it out on a worker and has the
// preferences read again once it ended. Until that reading is taken the control shows the value
// asked: the runner draws it while the change runs, and after that only a reading shows what came
// of it.
void MouseKeyboardPane::keep_asked(const zorv_ui::widget::ControlInvocation& inv) {
  if (!inv.action || !prefs_read()) return;
  const auto values = control_values();
  const auto shown = std::ranges::find(values, std::string_view(inv.control_id),
                                       &std::pair<std::string_view, collab_doc::ScalarValue>::first);
  if (shown == values.end()) return;
  std::optional<collab_doc::ScalarValue> asked;
  if (const bool* on = std::get_if<bool>(&inv.value)) asked = collab_doc::ScalarValue(*on);
  if (const double* level = std::get_if<double>(&inv.value)) asked = collab_doc::ScalarValue(*level);
  if (const std::string* text = std::get_if<std::string>(&inv.value)) asked = collab_doc::ScalarValue(*text);
  if (asked) m_asked.insert_or_assign(std::string(shown->first), std::move(*asked));
}

namespace {

struct Switch {
  std::string_view control;
  std::string_view key;
  bool TextAssistance::*field;
};
constexpr std::array<Switch, 2> kSwitches = {{
    {kCheckSpellingControl, kCheckSpelling, &TextAssistance::check_spelling},
    {kAutoCorrectControl, kAutoCorrect, &TextAssistance::auto_correct},
}};

}  // namespace

void MouseKeyboardPane::take_prefs(PrefsReading reading, collab_doc::Document& doc) {
  const bool first = !prefs_read();
  m_prefs = std::move(reading.input);
  // Taken only when no change ran since the reading began: it shows what each asked change came to.
  m_asked.clear();
  // From the stored switches, whatever the document held: it may be an earlier pane's seed.
  for (const Switch& s : kSwitches) m_saved.*s.field = seed_bool(doc, s.control, reading.text.*s.field).value;
  publish_controls(doc);
  // Only a changed list or text needs a new view; the controls follow their keys.
  if (first || listed() != m_listed) request_rebuild();
}

std::array<bool, 2> MouseKeyboardPane::asked_switches() const {
  std::array<bool, 2> asked{};
  for (std::size_t i = 0; i < kSwitches.size(); ++i) asked[i] = write_pending(kSwitches[i].control);
  return asked;
}

void MouseKeyboardPane::show_switch(bool TextAssistance::*field, bool value) {
  m_saved.*field = value;
  request_rebuild();  // the switch shows the saved value
}

void MouseKeyboardPane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, false);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);
  // A press the runner did not take (refused, or held for its turn, which the runner draws itself)
  // has no reading coming to show what came of it: its control shows what was read.
  if (!m_asked.empty() && !work().changing() && !m_reload_pending && !part(kPrefsPart).reading) {
    m_asked.clear();
    publish_controls(doc);
  }
  for (const auto& [control, value] : m_asked) control_doc::put(doc, control, value);
  // Asked again once the last change asked has ended: a reading of one that ended while a later
  // one runs or waits would draw a value the person has already moved past (a dragged slider
  // among them).
  if (m_reload_pending && !work().changing()) {
    m_reload_pending = false;
    parts().read_again(kPrefsPart);
  }
  const SettingDispatch dispatch = dispatch_or_host(m_sources.dispatch, ctx.host, shared_work());
  for (auto& [control, value] : std::exchange(m_view_edits, {})) {
    // Saved by the dispatch, which then writes the key from the file.
    dispatch(doc, actions::settings_action(actions::set_setting_bool(control, value)));
    request_rebuild();  // a refused switch goes back to what is stored
  }
  // Until the preferences are read, what the document holds may be an earlier pane's seed; only a
  // switch whose save is queued or runs shows what it holds, the value asked.
  if (prefs_read()) {
    for (const Switch& s : kSwitches) {
      const auto value = control_doc::to_optional(control_doc::get_bool(doc, ROOT, s.control));
      if (!value || *value == m_saved.*s.field) continue;
      show_switch(s.field, *value);
    }
  } else if (asked_switches() != m_asked_drawn) {
    request_rebuild();
  }

  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now, ctx.host};
    sync_view(child);
  }
}

}  // namespace panes::mouse_keyboard
