/*
 * Turns key presses into the text of a keyboard shortcut and draws the field that shows it. A
 * click, Enter, Space or the activate action switches recording on; the next complete chord goes
 * through `chord_text` into `record`, which updates the label and leaves a pending invocation for
 * the host to take. Recording needs focus to receive keys and ends when focus is lost. A refusal
 * lives only within a recording, since both starting and stopping clear it.
 */
#include "zorv_ui/shortcut_recorder/shortcut_recorder.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/text.hpp"
#include "zorv_ui/surface/surface.hpp"
#include "zorv_ui/text_render/text_render.hpp"

namespace zorv_ui::widget::shortcut_recorder {
namespace {

constexpr double kHeight = 30;
constexpr double kMinWidth = 140;
constexpr double kPadX = 10;
constexpr float kTextSize = 13.0F;

// Gives the part of a chord after the modifiers: a fixed name for a named key, otherwise the text
// the key produced. None means that the key cannot end a chord, which is so for a lone Shift or
// Control and for a key with neither name nor text.
std::optional<std::string> key_name(const Key& key) {
  switch (key.key) {
    case NamedKey::tab:
      return "Tab";
    case NamedKey::escape:
      return "Escape";
    case NamedKey::backspace:
      return "Backspace";
    case NamedKey::del:
      return "Delete";
    case NamedKey::left:
      return "Left";
    case NamedKey::right:
      return "Right";
    case NamedKey::up:
      return "Up";
    case NamedKey::down:
      return "Down";
    case NamedKey::home:
      return "Home";
    case NamedKey::end:
      return "End";
    case NamedKey::page_up:
      return "Page Up";
    case NamedKey::page_down:
      return "Page Down";
    case NamedKey::enter:
      return "Enter";
    case NamedKey::space:
      return "Space";
    case NamedKey::shift:
    case NamedKey::control:
      return std::nullopt;
    case NamedKey::none:
      break;
  }
  if (key.text.empty()) return std::nullopt;
  std::string t = key.text;
  // Only a single byte is raised to upper case, so "k" becomes "K", while a character of several
  // UTF-8 bytes such as "é" is kept as it came.
  if (t.size() == 1) t[0] = base::text::ascii_upper(t[0]);
  return t;
}

bool holds_modifier(const Key& key) { return key.super || key.ctrl || key.alt || key.shift; }

}  // namespace

// Super is written first and Shift last, whatever order the keys went down in: K with Shift and
// Ctrl held gives "Ctrl+Shift+K". A key without modifiers gives just its name.
std::optional<std::string> chord_text(const Key& key) {
  // A chord read without its whole modifier state would save a different shortcut.
  if (!key.modifiers_known) return std::nullopt;
  auto name = key_name(key);
  if (!name) return std::nullopt;
  // The order the settings store writes chords in, so a recorded chord reads back unchanged.
  std::string out;
  if (key.super) out += "Super+";
  if (key.ctrl) out += "Ctrl+";
  if (key.alt) out += "Alt+";
  if (key.shift) out += "Shift+";
  return out + *name;
}

ShortcutRecorder::ShortcutRecorder(std::string id, std::string edit_id, std::string label, std::string default_label)
    : m_id(std::move(id)),
      m_edit_id(std::move(edit_id)),
      m_label(std::move(label)),
      m_default_label(std::move(default_label)) {}

void ShortcutRecorder::set_label(std::string label) { m_label = std::move(label); }
void ShortcutRecorder::set_error(bool error) { broadcast_flag_a(error); }
void ShortcutRecorder::set_unavailable(bool unavailable) { m_unavailable = unavailable; }

// `set_error` goes through here too, so the error mark and its inverse are set together and cannot
// disagree.
void ShortcutRecorder::broadcast_flag_a(bool flag) {
  m_error = flag;
  m_accepted = !flag;
}

void ShortcutRecorder::start_recording() {
  m_recording = true;
  m_refusal.reset();
}

void ShortcutRecorder::stop_recording() {
  m_recording = false;
  m_refusal.reset();
}

// Keys reach the recorder only while it is focused, so a recording left on after focus is lost
// could be neither finished nor cancelled from the keyboard.
void ShortcutRecorder::set_focus(bool focused) {
  m_focused = focused;
  if (!focused) stop_recording();
}

// An empty chord stands for a cleared shortcut and still produces an invocation, so the host hears
// of the clearing. The label takes a copy first because the chord is then moved into the
// invocation. A later chord replaces one not yet taken.
void ShortcutRecorder::record(std::string chord) {
  stop_recording();
  m_label = chord;
  m_pending = ControlInvocation{m_id, m_edit_id, std::nullopt, ControlValue{std::move(chord)}, nullptr};
}

layout::NodeId ShortcutRecorder::build_layout(layout::LayoutContext& ctx) {
  layout::Style s;
  s.min_width = layout::Dimension::points(kMinWidth);
  s.flex_shrink = 0;
  m_node = ctx.measured_leaf(*this, s);
  return m_node;
}

Size ShortcutRecorder::measure(const layout::MeasureArgs& args) {
  double w = kMinWidth;
  double h = kHeight;
  if (args.renderer != nullptr) {
    // As wide as the longest thing it may say, so saying it moves nothing.
    const auto style = args.renderer->renderer_input_style({.size = kTextSize, .wrap = false});
    double text = 0;
    for (const std::string_view shown : {std::string_view(m_label), kRecordingText, kAltGrRefused}) {
      text = std::max(text, args.renderer->measure(shown, style, std::nullopt).width);
    }
    w = std::max(w, text + 2 * kPadX);
    // The height grows with the text scale but never drops below the base: a scale of 1.5 gives
    // 45, a scale of 0.8 stays at 30. A known size from the layout overrides both results.
    h = std::max(h, std::ceil(kHeight * args.renderer->text_scale()));
  }
  return {args.known_width.value_or(w), args.known_height.value_or(h)};
}

void ShortcutRecorder::draw(const draw::DrawArgs& args) {
  if (args.cr == nullptr || args.theme == nullptr) return;
  const auto& t = *args.theme;
  const double r = std::min<double>(t.corner_radius, m_rect.height() / 2);
  surface::fill_rounded(args.cr, m_rect, r, m_recording ? t.selection : (m_hovered ? t.surface_raised : t.surface));
  // An error outranks focus for the edge colour, and either one doubles the line width.
  const theme::Color edge = m_error ? t.danger : (m_focused ? t.focus : t.border);
  surface::stroke_rounded(args.cr, m_rect, r, m_focused || m_error ? 2 : 1, edge);
  // Without a text renderer the box is still drawn, just with nothing in it.
  if (args.text == nullptr) return;
  const std::string_view shown =
      m_recording ? m_refusal.value_or(kRecordingText)
                  : (m_label.empty() ? std::string_view("Disabled") : std::string_view(m_label));
  const auto style = args.text->renderer_input_style({.size = kTextSize, .wrap = false});
  const double max_w = std::max(0.0, m_rect.width() - 2 * kPadX);
  const Size sz = args.text->measure(shown, style, max_w);
  theme::Color color = m_unavailable || m_label.empty() || m_recording ? t.text_muted : t.text;
  if (m_recording && m_refusal) color = t.danger;
  args.text->draw_text(args.cr, shown, {m_rect.x0 + (m_rect.width() - sz.width) / 2,
                                        m_rect.y0 + (m_rect.height() - sz.height) / 2},
                       style, max_w, color);
}

void ShortcutRecorder::handle_event(const Event& event, double scale, EventContext& ctx) {
  // Event positions are divided by the scale to bring them into the units of `m_rect`; a scale of
  // zero or less counts as 1.
  const double s = scale > 0 ? scale : 1.0;
  if (const auto* m = std::get_if<PointerMove>(&event)) {
    m_hovered = m_rect.contains(m->x / s, m->y / s);
    return;
  }
  if (const auto* b = std::get_if<PointerButton>(&event)) {
    if (b->button != 0) return;
    const bool inside = m_rect.contains(b->x / s, b->y / s);
    if (b->pressed && inside) {
      m_pressed = true;
      ctx.capture_pointer();
      ctx.focus_request = ctx.path;
      ctx.handled = true;
    } else if (!b->pressed && (m_pressed || ctx.press_held_here())) {
      m_pressed = false;
      if (inside) start_recording();
      ctx.handled = true;
    }
    return;
  }
  const auto* k = std::get_if<Key>(&event);
  // Ignoring releases also keeps the release of the Enter or Space that started the recording from
  // being taken as its chord.
  if (k == nullptr || !m_focused || k->released) return;
  if (!m_recording) {
    if (k->key == NamedKey::enter || k->key == NamedKey::space) {
      start_recording();
      ctx.handled = true;
    }
    return;
  }
  ctx.handled = true;  // while recording, every key belongs to the chord
  // This check precedes Escape and Backspace because "no modifier held" cannot be relied on when
  // the modifier state is incomplete.
  if (!k->modifiers_known) {
    // Nothing rather than a different chord; still recording. A lone modifier ends no chord and
    // is not refused yet.
    if (key_name(*k)) m_refusal = kAltGrRefused;
    return;
  }
  // Escape and Backspace have their special meaning only when bare; with a modifier held they are
  // recorded like other keys, for example "Ctrl+Escape".
  if (!holds_modifier(*k) && k->key == NamedKey::escape) {
    stop_recording();
    return;
  }
  if (!holds_modifier(*k) && k->key == NamedKey::backspace) {
    record({});
    return;
  }
  // A lone modifier gives no chord, so recording goes on until a key that can end one arrives.
  if (auto chord = chord_text(*k)) record(std::move(*chord));
}

std::optional<AccessNode> ShortcutRecorder::accessibility() const {
  AccessNode n;
  n.role = Role::button;
  n.string_id = m_id;
  n.label = m_id;
  n.value = m_label;
  if (!m_default_label.empty()) n.description = "Default: " + m_default_label;
  // While a refusal stands it replaces the default shortcut as the description, so assistive
  // technology gets the reason that is drawn on screen.
  if (m_refusal) n.description = std::string(*m_refusal);
  n.actions = {Action::activate};
  n.focused = m_focused;
  n.enabled = !m_unavailable;
  n.bounds = m_rect;
  return n;
}

// Hands the pending chord over once; a second call returns none until another chord is recorded.
std::optional<ControlInvocation> ShortcutRecorder::take_control_invocation() {
  return std::exchange(m_pending, std::nullopt);
}

std::optional<CursorShape> ShortcutRecorder::cursor_at(double x, double y) const {
  if (!m_rect.contains(x, y)) return std::nullopt;
  return kCursorPointer;
}

std::optional<std::string> ShortcutRecorder::tooltip_text() const {
  if (!m_unavailable) return std::nullopt;
  return std::string(kUnavailable);
}

bool ShortcutRecorder::perform_action(Action action, const ActionData& data, ActionOrigin origin) {
  (void)data;
  (void)origin;
  if (action != Action::activate) return false;
  start_recording();
  return true;
}

}  // namespace zorv_ui::widget::shortcut_recorder
