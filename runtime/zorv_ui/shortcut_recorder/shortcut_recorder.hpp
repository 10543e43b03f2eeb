#pragma once
// A keyboard shortcut field: it shows the chord bound to an action ("Ctrl+Shift+K") and, once
// activated (click, Enter, Space or the activate action), records the next chord pressed.
// Escape cancels the recording; Backspace clears the shortcut. A recorded chord becomes the
// shown label and a control invocation carrying the chord text under the edit id, for the pane
// to check and store; the pane reports a refused chord through `set_error`. A key pressed with
// AltGr records nothing (it would be saved as another chord, which AltGr never triggers): the
// recorder keeps its chord, goes on recording and says why in place of its prompt. Its text
// follows the text scale like every other text.
#include <memory>
#include <optional>
#include <string>

#include "zorv_ui/widget/base.hpp"

namespace zorv_ui::widget::shortcut_recorder {

class ShortcutRecorder : public LeafWidget {
 public:
  static constexpr std::string_view kUnavailable = "Shortcut unavailable";
  static constexpr std::string_view kRecordingText = "Press a shortcut…";
  static constexpr std::string_view kAltGrRefused = "AltGr can't be part of a shortcut";

  // `id` names the shortcut; `edit_id` is where the host records the pending chord.
  ShortcutRecorder(std::string id, std::string edit_id, std::string label, std::string default_label);

  void set_label(std::string label);
  void set_error(bool error);
  void set_unavailable(bool unavailable);
  [[nodiscard]] const std::string& label() const { return m_label; }
  [[nodiscard]] bool recording() const { return m_recording; }
  [[nodiscard]] bool error() const { return m_error; }
  // Why the last key pressed while recording was not taken; none once recording ends.
  [[nodiscard]] const std::optional<std::string_view>& refusal() const { return m_refusal; }
  void start_recording();
  void stop_recording();

  std::string_view widget_type_name() const override {
    return "zorv_ui::widget::shortcut_recorder::ShortcutRecorder";
  }
  std::string_view type_name() const override { return "ShortcutRecorder"; }
  layout::NodeId build_layout(layout::LayoutContext& ctx) override;
  Size measure(const layout::MeasureArgs& args) override;
  void draw(const draw::DrawArgs& args) override;
  void handle_event(const Event& event, double scale, EventContext& ctx) override;
  [[nodiscard]] std::optional<AccessNode> accessibility() const override;
  std::optional<ControlInvocation> take_control_invocation() override;

  // The first broadcast flag: the recorder's error mark (its inverse: the chord is accepted).
  void broadcast_flag_a(bool flag) override;
  void set_interaction_environment(const InteractionEnvironment& env) override { m_env = env; }
  [[nodiscard]] std::optional<std::string> control_id() const override { return m_id; }
  [[nodiscard]] std::optional<CursorShape> cursor_at(double x, double y) const override;
  [[nodiscard]] std::optional<std::string> tooltip_text() const override;
  [[nodiscard]] bool is_focusable() const override { return true; }
  // A chord being recorded is the person's: a view built anew meanwhile would take it away.
  [[nodiscard]] bool holds_view() const override { return m_recording || wants_pointer_capture(); }
  void set_focus(bool focused) override;
  [[nodiscard]] bool has_focus() const override { return m_focused; }
  bool perform_action(Action action, const ActionData& data, ActionOrigin origin) override;

 private:
  void record(std::string chord);

  std::string m_id;
  std::string m_edit_id;
  std::string m_label;
  std::string m_default_label;
  bool m_error = false;
  bool m_accepted = true;
  bool m_unavailable = false;
  bool m_recording = false;
  bool m_focused = false;
  bool m_hovered = false;
  bool m_pressed = false;
  std::optional<std::string_view> m_refusal;
  InteractionEnvironment m_env;
  std::optional<ControlInvocation> m_pending;
};

// The text of a chord: the modifiers held, as "Super+Ctrl+Alt+Shift+", then the key ("K",
// "Enter", "Left"). None for a key that cannot end a chord on its own (a lone modifier) and for
// one whose modifier state the window system could not give whole.
std::optional<std::string> chord_text(const Key& key);

}  // namespace zorv_ui::widget::shortcut_recorder

namespace zorv_ui::widget {
using shortcut_recorder::ShortcutRecorder;
}
