/*
 * Implements an on/off switch whose value can come from its own field, a shared state cell or the
 * pane's document. Pointer and keyboard events pass through the press tracker, and semantic
 * actions through perform_action; both end in flip, which changes the value, publishes it and
 * leaves one pending invocation. The host collects that with take_control_invocation, while sync
 * overwrites the shown value from the bound sources.
 */
#include "zorv_ui/widget/toggle.hpp"

#include <utility>

#include "zorv_ui/surface/surface.hpp"
#include "zorv_ui/widgets_input/doc_values.hpp"

namespace zorv_ui::widget::toggle {

namespace {

constexpr double kWidth = 40;
constexpr double kHeight = 22;
constexpr double kKnobInset = 3;

}  // namespace

Toggle::Toggle(bool on) : m_on(on) {}

std::unique_ptr<Toggle> Toggle::from_state(local_state::LocalStateHandle<bool> state) {
  // The value is read before the handle is moved into the switch.
  auto t = std::make_unique<Toggle>(state.get());
  t->m_state = std::move(state);
  return t;
}

std::unique_ptr<Toggle> Toggle::unknown() {
  auto t = std::make_unique<Toggle>(false);
  t->m_unknown = true;
  return t;
}

Toggle& Toggle::with_id(std::string id) {
  m_id = std::move(id);
  return *this;
}

Toggle& Toggle::with_document_key(std::string key) {
  m_document_key = std::move(key);
  return *this;
}

Toggle& Toggle::on_action(BoundAction action) {
  m_action = std::move(action);
  return *this;
}

void Toggle::set_enabled(bool enabled) { m_enabled = enabled; }

void Toggle::set_value(bool on) { m_on = on; }

void Toggle::flip() {
  if (!is_enabled()) return;
  m_on = !m_on;
  if (m_state) m_state->set(m_on);
  // There is one pending slot, so a second flip before the host collects replaces the first
  // invocation.
  m_pending = ControlInvocation{*control_id(), m_document_key, m_action, ControlValue{m_on}, nullptr};
}

void Toggle::sync(SyncContext& ctx) {
  if (m_unknown) return;
  // The cell is read first and the document second, so a boolean in the document wins over the
  // cell; a key with no boolean value leaves the cell's value standing.
  if (m_state) m_on = m_state->get();
  if (ctx.document == nullptr || !m_document_key) return;
  if (const auto value = widgets_input::doc_bool(*ctx.document, *m_document_key)) m_on = *value;
}

layout::NodeId Toggle::build_layout(layout::LayoutContext& ctx) {
  layout::Style s;
  s.width = layout::Dimension::points(kWidth);
  s.height = layout::Dimension::points(kHeight);
  // No shrinking, so a crowded row cannot squeeze the switch below its fixed size.
  s.flex_shrink = 0;
  m_node = ctx.tree.new_leaf(s);
  return m_node;
}

void Toggle::draw(const draw::DrawArgs& args) {
  if (args.theme == nullptr) return;
  const auto& t = *args.theme;
  const bool enabled = is_enabled();
  theme::Color track = m_on ? t.accent : t.track;
  if (!enabled) track = track.with_alpha(0.45F);
  const double r = m_rect.height() / 2;
  surface::fill_rounded(args.cr, m_rect, r, track);
  if (m_press.hovered && enabled) surface::stroke_rounded(args.cr, m_rect, r, 1, t.focus.with_alpha(0.5F));
  // For a 40 by 22 switch at x 0 the knob is 22 - 6 = 16 wide and starts at 3 when off, 21 when on
  // and 12 when unknown.
  const double knob = m_rect.height() - 2 * kKnobInset;
  double x = m_on ? m_rect.x1 - kKnobInset - knob : m_rect.x0 + kKnobInset;
  if (m_unknown) x = m_rect.x0 + (m_rect.width() - knob) / 2;
  const theme::Color knob_color = m_on ? t.accent_text : t.text;
  surface::fill_rounded(args.cr, Rect::from_xywh(x, m_rect.y0 + kKnobInset, knob, knob), knob / 2,
                        enabled ? knob_color : knob_color.with_alpha(0.6F));
  if (m_focused) surface::stroke_rounded(args.cr, m_rect.inset(-2, -2), r + 2, 2, t.focus);
}

void Toggle::handle_event(const Event& event, double scale, EventContext& ctx) {
  if (m_press.handle(event, scale, m_rect, m_focused, ctx)) flip();
}

std::optional<AccessNode> Toggle::accessibility() const {
  AccessNode n;
  n.role = Role::toggle;
  n.string_id = control_id();
  n.label = m_action ? std::optional(m_action->title) : std::nullopt;
  // An empty value means neither checked nor unchecked.
  n.checked = m_unknown ? std::nullopt : std::optional<bool>(m_on);
  n.value = m_unknown ? "unknown" : m_on ? "on" : "off";
  if (m_action) n.action_address = encode_action_address(*m_action);
  n.actions = {Action::activate};
  n.focused = m_focused;
  n.enabled = is_enabled();
  n.bounds = m_rect;
  return n;
}

bool Toggle::perform_action(Action action, const ActionData& data, ActionOrigin origin) {
  (void)origin;
  if (!is_enabled()) return false;
  if (action == Action::activate) {
    flip();
    return true;
  }
  if (action == Action::set_value && data.text) {
    // Exactly "true" or "on" asks for on; all other text, including "True", asks for off.
    const bool want = *data.text == "true" || *data.text == "on";
    // Already being in the wanted state counts as success but publishes nothing and leaves no
    // invocation.
    if (want != m_on) flip();
    return true;
  }
  return false;
}

// Emptying the slot while returning it hands each invocation over once.
std::optional<ControlInvocation> Toggle::take_control_invocation() { return std::exchange(m_pending, std::nullopt); }

std::vector<ControlActionBinding> Toggle::control_action_bindings() const {
  return {ControlActionBinding{*control_id(), m_action ? m_action->title : *control_id(), m_action}};
}

void Toggle::refresh_control_action_availability(const ActionAvailability& availability) {
  // A switch without a bound action counts as available.
  m_action_available = !m_action || availability.is_available(*m_action);
}

void Toggle::set_interaction_environment(const InteractionEnvironment& env) {
  m_env = env;
  // Drops a half-finished press, so that a later release cannot complete it.
  if (env.interaction_reset) m_press.reset();
}

bool Toggle::is_enabled() const {
  if (!m_enabled || m_unknown) return false;
  if (!m_action) return true;
  return m_action_available;
}

}  // namespace zorv_ui::widget::toggle
