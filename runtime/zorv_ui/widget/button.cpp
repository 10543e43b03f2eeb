/*
 * Collects pointer, key and accessibility activation into press, which stores one pending
 * invocation until the host takes it. Handlers run by a separate road:
 * invoke_resource_operation_v2 answers an operation that names this control id, while the pending
 * invocation carries a handler of its own. Hover, press and focus state steer both event handling
 * and the colours in draw. An optional guard links the two, since draw tells it when the button
 * was shown and handle_event asks it before a press may begin.
 */
#include "zorv_ui/widget/button.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "zorv_ui/surface/surface.hpp"
#include "zorv_ui/text_render/text_render.hpp"

namespace zorv_ui::widget::button {

namespace {

constexpr float kLabelSize = 13.0F;
constexpr double kPadX = 14;
constexpr double kMinHeight = 32;

// Shared by measure and draw, so the label is painted in the style its room was computed for.
text_render::TextStyle label_style() {
  text_render::TextStyle s;
  s.size = kLabelSize;
  s.weight = text_render::Weight::medium;
  s.wrap = false;
  return s;
}

}  // namespace

Button::Button(std::string control_id, std::string label, std::optional<std::string> document_key)
    : m_id(std::move(control_id)), m_label(std::move(label)), m_document_key(std::move(document_key)) {}

Button& Button::on_action(BoundAction action) {
  m_action = std::move(action);
  return *this;
}

Button& Button::with_accessible_name(std::string name) {
  m_accessible_name = std::move(name);
  return *this;
}

Button& Button::with_tooltip(std::string tooltip) {
  m_tooltip = std::move(tooltip);
  return *this;
}

Button& Button::with_fixed_size(float width, float height) {
  m_fixed_size = Size{width, height};
  return *this;
}

// The labels are only measured, never drawn; the layout flag is set because the widest of them can
// change the button's width.
Button& Button::with_label_room(std::vector<std::string> labels) {
  m_room_labels = std::move(labels);
  m_layout_dirty = true;
  return *this;
}

Button& Button::with_style(ButtonStyle style) {
  m_style = style;
  m_dirty = true;
  return *this;
}

Button& Button::with_press_guard() {
  // The guard gets the id and label as they are at this moment; a later set_label does not alter
  // what it was given.
  m_guard.emplace(m_id + '\n' + m_label);
  return *this;
}

void Button::set_enabled(bool enabled) {
  m_enabled = enabled;
  m_dirty = true;
}

// An empty function is stored as a null pointer, which the other methods read as having no
// handler. The checked handler is cleared too, because it would otherwise take precedence when an
// operation arrives.
void Button::set_handler(std::function<void()> handler) {
  m_handler = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
  m_checked_handler = nullptr;
}

void Button::set_checked_handler(std::function<std::expected<void, std::string>()> handler) {
  if (!handler) {
    set_handler(nullptr);
    return;
  }
  // The plain handler built below captures this shared pointer by value, so an invocation already
  // holding it keeps the function alive even if the button's handler is replaced.
  m_checked_handler = std::make_shared<const std::function<std::expected<void, std::string>()>>(std::move(handler));
  // What the invocation hands over runs the same handler; only its answer is left out there.
  m_handler = std::make_shared<const std::function<void()>>([checked = m_checked_handler] { (void)(*checked)(); });
}

void Button::set_label(std::string label) {
  // An unchanged label returns early, so setting the same text repeatedly costs neither a layout
  // nor a redraw.
  if (label == m_label) return;
  m_label = std::move(label);
  m_label_dirty = true;
  m_layout_dirty = true;
}

// Action, document key and handler are copied at the time of the press, so later changes to the
// button leave a waiting invocation as it was. There is one slot: a second press before the host
// takes the first replaces it.
void Button::press() {
  if (!is_enabled()) return;
  m_pending = ControlInvocation{m_id, m_document_key, m_action, ControlValue{true}, m_handler};
  m_dirty = true;
}

layout::NodeId Button::build_layout(layout::LayoutContext& ctx) {
  layout::Style s;
  s.flex_shrink = 0;
  s.min_height = layout::Dimension::points(kMinHeight);
  // The fixed width is only a minimum, so a longer label can still widen the button, while the
  // height is pinned from both sides.
  if (m_fixed_size) {
    s.min_width = layout::Dimension::points(static_cast<float>(m_fixed_size->width));
    // Its own width, not the width of a parent that stretches its children.
    s.align_self = layout::Align::start;
    s.height = s.min_height = s.max_height = layout::Dimension::points(static_cast<float>(m_fixed_size->height));
  }
  m_node = ctx.measured_leaf(*this, s);
  return m_node;
}

// The width covers the current label and the alternatives: texts of 40.3 and 52.6 give 52.6 + 28 =
// 80.6, rounded up to 81. A text 16 high gives 28, which the minimum raises to 32. A dimension the
// layout already knows overrides the computed one.
Size Button::measure(const layout::MeasureArgs& args) {
  if (args.renderer == nullptr) return {};
  const auto style = args.renderer->renderer_input_style(label_style());
  const Size t = args.renderer->measure(m_label, style, std::nullopt);
  double widest = t.width;
  for (const std::string& other : m_room_labels) widest = std::max(widest, args.renderer->measure(other, style, std::nullopt).width);
  return {args.known_width.value_or(std::ceil(widest + 2 * kPadX)),
          args.known_height.value_or(std::max(kMinHeight, std::ceil(t.height + 12)))};
}

void Button::apply_layout(layout::LayoutContext& ctx, Point origin) {
  LeafWidget::apply_layout(ctx, origin);
  m_layout_dirty = false;
}

void Button::draw(const draw::DrawArgs& args) {
  if (args.theme == nullptr || args.text == nullptr) return;
  const auto& t = *args.theme;
  const double r = t.corner_radius;
  theme::Color fill = t.surface_raised;
  theme::Color text = t.text;
  if (m_style == ButtonStyle::primary) {
    fill = t.accent;
    text = t.accent_text;
  } else if (m_style == ButtonStyle::destructive) {
    fill = t.danger;
    text = t.accent_text;
  }
  const bool enabled = is_enabled();
  // The order decides which state shows: disabled hides press and hover, and a pressed button
  // under the pointer shows the press. Fill alpha is scaled rather than replaced, so a translucent
  // theme colour stays proportionally translucent.
  if (!enabled) {
    fill = fill.with_alpha(fill.a * 0.5F);
    text = text.with_alpha(0.5F);
  } else if (m_press.pressed) {
    fill = fill.with_alpha(fill.a * 0.8F);
  } else if (m_press.hovered) {
    fill = m_style == ButtonStyle::secondary ? t.border : fill.with_alpha(fill.a * 0.9F);
  }
  // Tells the guard that the button is on screen now; refused_by_guard later measures a new press
  // against this.
  if (m_guard) m_guard->shown(ui_clock::now());
  surface::fill_rounded(args.cr, m_rect, r, fill);
  if (m_style == ButtonStyle::secondary) surface::stroke_rounded(args.cr, m_rect, r, 1, t.border);
  if (m_focused) surface::stroke_rounded(args.cr, m_rect.inset(-2, -2), r + 2, 2, t.focus);
  const auto st = args.text->renderer_input_style(label_style());
  // Clamped at zero for rectangles narrower than the padding. The text is then centred in the
  // whole rectangle: in a width of 100, a text 40 wide starts 30 from the left edge.
  const double avail = std::max(0.0, m_rect.width() - 2 * kPadX);
  const Size ts = args.text->measure(m_label, st, avail);
  args.text->draw_text(args.cr, m_label,
                       {m_rect.x0 + (m_rect.width() - ts.width) / 2, m_rect.y0 + (m_rect.height() - ts.height) / 2},
                       st, avail, text);
}

// Concerns only the start of a press. Moves, releases and events aimed elsewhere give false, so a
// press that was accepted can still finish.
bool Button::refused_by_guard(const Event& event, double scale) const {
  if (!m_guard) return false;
  bool begins = false;
  if (const auto* b = std::get_if<PointerButton>(&event)) {
    // Event coordinates are divided by the scale to match m_rect: at scale 2, x = 200 is tested as
    // 100. A scale of zero or less counts as 1, which avoids a division by zero.
    const double s = scale > 0 ? scale : 1.0;
    begins = b->button == 0 && b->pressed && m_rect.contains(b->x / s, b->y / s);
  } else if (const auto* k = std::get_if<Key>(&event)) {
    begins = m_focused && !k->released && (k->key == NamedKey::enter || k->key == NamedKey::space);
  }
  return begins && !m_guard->accepts(ui_clock::now());
}

void Button::handle_event(const Event& event, double scale, EventContext& ctx) {
  // Asked before the press tracker sees the event, so a refused press leaves no pressed state
  // behind.
  if (refused_by_guard(event, scale)) {
    // Taken and dropped: neither a press that could end in a release here, nor a key left for
    // the focused control's plain activation.
    ctx.handled = true;
    return;
  }
  // Remembered so that a redraw is requested only when hover or press really changed, not for each
  // move within the button.
  const bool was_hovered = m_press.hovered;
  const bool was_pressed = m_press.pressed;
  if (m_press.handle(event, scale, m_rect, m_focused, ctx)) press();
  if (was_hovered != m_press.hovered || was_pressed != m_press.pressed) m_dirty = true;
}

void Button::set_interaction_environment(const InteractionEnvironment& env) {
  m_env = env;
  // Drops a hover or half-finished press on reset, and repaints only if there was one to drop.
  if (env.interaction_reset && (m_press.hovered || m_press.pressed)) {
    m_press.reset();
    m_dirty = true;
  }
}

std::set<std::string> Button::resource_operation_handlers() const {
  auto kinds = Widget::resource_operation_handlers();
  // Both setters fill m_handler, so testing it covers checked handlers as well.
  if (m_handler) kinds.insert(std::string(kControlInvokeKind));
  return kinds;
}

std::optional<AccessNode> Button::accessibility() const {
  AccessNode n;
  n.role = Role::button;
  n.label = m_accessible_name.value_or(m_label);
  n.string_id = m_id;
  if (m_action) n.action_address = encode_action_address(*m_action);
  n.actions = {Action::activate};
  n.focused = m_focused;
  n.enabled = is_enabled();
  n.bounds = m_rect;
  return n;
}

bool Button::perform_action(Action action, const ActionData& data, ActionOrigin origin) {
  (void)data;
  (void)origin;
  // Focus is granted even while the button is disabled; activation below is not, and reports false
  // so the caller knows nothing happened.
  if (action == Action::focus) {
    set_focus(true);
    return true;
  }
  if (action != Action::activate || !is_enabled()) return false;
  press();
  return true;
}

// The exchange empties the slot as it reads it, so a press is handed over once and the next call
// returns nothing.
std::optional<ControlInvocation> Button::take_control_invocation() { return std::exchange(m_pending, std::nullopt); }

std::vector<ControlActionBinding> Button::control_action_bindings() const {
  return {ControlActionBinding{m_id, m_accessible_name.value_or(m_label), m_action}};
}

void Button::refresh_control_action_availability(const ActionAvailability& availability) {
  // A button without a bound action counts as available, whatever the availability says.
  const bool available = !m_action || availability.is_available(*m_action);
  if (available != m_action_available) m_dirty = true;
  m_action_available = available;
}

std::vector<std::shared_ptr<const zorv_actions::Resource>> Button::resources() const {
  if (!m_resource) return {};
  return {m_resource};
}

InvokeAnswer Button::invoke_resource_operation_v2(const OperationBody& request) {
  // The payload must be the id as a JSON string, quotes included: for the id save it is "save". An
  // operation of another kind, for another id, or on a button without a handler goes to the base
  // class.
  if (m_handler && request.kind == kControlInvokeKind && request.payload == json_quote(m_id)) {
    if (!is_enabled()) return Failed{"control is not available"};
    // Tried before the plain handler, which for a checked one is a wrapper that discards the
    // result; only this path can return the failure text.
    if (m_checked_handler) {
      if (auto done = (*m_checked_handler)(); !done) return Failed{std::move(done.error())};
      return Handled{};
    }
    (*m_handler)();
    return Handled{};
  }
  return Widget::invoke_resource_operation_v2(request);
}

std::optional<CursorShape> Button::cursor_at(double x, double y) const {
  if (m_rect.contains(x, y)) return kCursorPointer;
  return std::nullopt;
}

void Button::set_focus(bool focused) {
  if (focused != m_focused) m_dirty = true;
  m_focused = focused;
}

// The button's own switch comes first; the availability of an action matters only when one is
// bound.
bool Button::is_enabled() const {
  if (!m_enabled) return false;
  if (!m_action) return true;
  return m_action_available;
}

namespace {

// Searches depth first in child order and tests the widget itself before its children, so a button
// passed in directly is the one found.
Button* first_button(Widget& w) {
  if (auto* b = dynamic_cast<Button*>(&w)) return b;
  for (Widget& c : w.children_mut()) {
    if (Button* b = first_button(c)) return b;
  }
  return nullptr;
}

}  // namespace

// An empty box, or one without a button inside, comes back unchanged. The guard is attached in
// place, so ownership simply passes through.
WidgetBox press_guarded(WidgetBox box) {
  if (box) {
    if (Button* b = first_button(*box)) b->with_press_guard();
  }
  return box;
}

}  // namespace zorv_ui::widget::button
