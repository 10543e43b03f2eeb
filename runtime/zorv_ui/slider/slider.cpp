/*
 * Lets a person pick a number from a range by pointer, keyboard or accessibility action. Each of
 * these inputs moves the model first and calls `changed` only when the model reports a move;
 * `changed` then publishes to the shared state, if there is one, and queues an invocation for the
 * host. `sync` carries values the other way, from the shared state and then from the document into
 * the model, without raising an invocation. A drag holds off `sync`, and disabling the slider or
 * resetting the interaction ends the drag.
 */
#include "zorv_ui/slider/slider.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <utility>

#include "zorv_ui/surface/surface.hpp"
#include "zorv_ui/widgets_input/doc_values.hpp"

namespace zorv_ui::widget::slider {
namespace {

constexpr double kHeight = 24;
constexpr double kMinWidth = 120;
constexpr double kNaturalWidth = 220;
constexpr double kTrackHeight = 4;
constexpr double kKnobRadius = 8;

}  // namespace

Slider::Slider(double value, zorv_ui::slider::SliderRange range) : m_model(value, range) {}

// The value and version are read before the handle is moved into the slider. Remembering the
// version keeps the first `sync` from taking the starting value for a new one.
std::unique_ptr<Slider> Slider::from_state(local_state::LocalStateHandle<double> state,
                                           zorv_ui::slider::SliderRange range) {
  auto s = std::make_unique<Slider>(state.get(), range);
  s->m_state_version = state.version();
  s->m_state = std::move(state);
  return s;
}

Slider& Slider::with_id(std::string id) {
  m_id = std::move(id);
  return *this;
}

Slider& Slider::with_document_key(std::string key) {
  m_document_key = std::move(key);
  return *this;
}

Slider& Slider::on_action(BoundAction action) {
  m_action = std::move(action);
  return *this;
}

void Slider::set_enabled(bool enabled) {
  m_enabled = enabled;
  if (!enabled) m_dragging = false;
}

// A value set by the program moves the knob without queuing an invocation or publishing to the
// shared state.
void Slider::set_value(double value) { m_model.set_value(value); }

// Availability matters only with an action bound; a slider without one depends on `m_enabled`
// alone.
bool Slider::is_enabled() const { return m_enabled && (!m_action || m_action_available); }

void Slider::set_focus(bool focused) { m_focused = focused; }

void Slider::changed() {
  if (m_state) {
    const auto pub = m_state->set(m_model.value());
    // Recording the version of its own publication stops the next `sync` from reading it back as
    // someone else's change.
    if (pub.published) m_state_version = pub.version;
  }
  // An invocation not yet taken is replaced, so the host gets the latest value rather than every
  // step of a drag.
  m_pending = ControlInvocation{*control_id(), m_document_key, m_action, ControlValue{m_model.value()}, nullptr};
}

void Slider::sync(SyncContext& ctx) {
  // While the person drags, their hand wins over a value published elsewhere.
  if (m_dragging) return;
  // The shared state is read before the document, so where both hold a new value the document's is
  // the one that stays.
  if (m_state) {
    const std::uint64_t v = m_state->version();
    if (v != m_state_version) {
      m_state_version = v;
      m_model.set_value(m_state->get());
    }
  }
  if (ctx.document == nullptr || !m_document_key) return;
  const auto value = widgets_input::doc_number(*ctx.document, *m_document_key);
  if (!value) return;
  // Bound to an action, the slider's change is only a request: the document holds what is in
  // effect, and the slider shows it again when the request was refused or failed (even when
  // the document never moved).
  if (m_action && *value != m_model.value()) {
    m_doc_seen = value;
    m_model.set_value(*value);
    return;
  }
  // Without an action, a document value counts only when it differs from the last one seen. If the
  // document says 30 and the person moves to 50, the slider stays at 50 until the document
  // changes, say to 40. With an action bound, the check above would bring it back to 30.
  if (value == m_doc_seen) return;
  m_doc_seen = value;
  m_model.set_value(*value);
}

layout::NodeId Slider::build_layout(layout::LayoutContext& ctx) {
  layout::Style s;
  s.height = layout::Dimension::points(kHeight);
  s.min_width = layout::Dimension::points(kMinWidth);
  m_node = ctx.measured_leaf(*this, s);
  return m_node;
}

Size Slider::measure(const layout::MeasureArgs& args) {
  double width = kNaturalWidth;
  if (args.known_width) {
    width = *args.known_width;
  } else if (args.available_width.is_definite()) {
    width = std::min(kNaturalWidth, args.available_width.value);
  }
  return {width, args.known_height.value_or(kHeight)};
}

// The track is shorter than the widget by a knob radius at each end, so the knob stays inside the
// rectangle at both extremes. A widget from 0 to 220 has its track from 8 to 212, and a fraction
// of 0.5 puts the knob's centre at 110. Drawing and pointer input share this rectangle, which
// keeps the knob under the pointer.
Rect Slider::track() const { return {m_rect.x0 + kKnobRadius, m_rect.y0, m_rect.x1 - kKnobRadius, m_rect.y1}; }

void Slider::draw(const draw::DrawArgs& args) {
  if (args.theme == nullptr || args.cr == nullptr) return;
  const auto& t = *args.theme;
  const bool enabled = is_enabled();
  const Rect tr = track();
  const double cy = (m_rect.y0 + m_rect.y1) / 2;
  const Rect bar{tr.x0, cy - kTrackHeight / 2, tr.x1, cy + kTrackHeight / 2};
  surface::fill_rounded(args.cr, bar, kTrackHeight / 2, enabled ? t.track : t.track.with_alpha(0.5F));
  const double kx = tr.x0 + m_model.fraction() * tr.width();
  const theme::Color accent = enabled ? t.accent : t.accent.with_alpha(0.45F);
  surface::fill_rounded(args.cr, {bar.x0, bar.y0, kx, bar.y1}, kTrackHeight / 2, accent);
  const Rect knob{kx - kKnobRadius, cy - kKnobRadius, kx + kKnobRadius, cy + kKnobRadius};
  surface::fill_rounded(args.cr, knob, kKnobRadius, enabled ? t.text : t.text_muted);
  // A negative inset grows the rectangle, so the ring lies outside the knob and its radius grows
  // by the same amount.
  if ((m_hovered || m_dragging) && enabled) surface::stroke_rounded(args.cr, knob.inset(-3, -3), kKnobRadius + 3, 2, accent.with_alpha(0.4F));
  if (m_focused) surface::stroke_rounded(args.cr, knob.inset(-2, -2), kKnobRadius + 2, 2, t.focus);
}

void Slider::handle_event(const Event& event, double scale, EventContext& ctx) {
  const double s = scale > 0 ? scale : 1.0;
  if (const auto* m = std::get_if<PointerMove>(&event)) {
    const double x = m->x / s;
    m_hovered = m_rect.contains(x, m->y / s);
    // A drag follows x alone, so it goes on when the pointer leaves the rectangle; the capture
    // taken on press keeps the moves coming.
    if (m_dragging) {
      if (m_model.set_from_position(x, track())) changed();
      ctx.handled = true;
    }
    return;
  }
  if (const auto* b = std::get_if<PointerButton>(&event)) {
    if (b->button != 0) return;
    const double x = b->x / s;
    const double y = b->y / s;
    if (b->pressed) {
      if (!is_enabled() || !m_rect.contains(x, y)) return;
      m_dragging = true;
      ctx.capture_pointer();
      ctx.focus_request = ctx.path;
      // The press itself already moves the knob to the pointer, so a plain click on the track sets
      // a value.
      if (m_model.set_from_position(x, track())) changed();
      ctx.handled = true;
    } else if (m_dragging) {
      m_dragging = false;
      ctx.release_capture = true;
      ctx.handled = true;
    }
    return;
  }
  if (const auto* k = std::get_if<Key>(&event)) {
    if (!m_focused || k->released || !is_enabled()) return;
    switch (k->key) {
      case NamedKey::left:
      case NamedKey::right:
      case NamedKey::up:
      case NamedKey::down:
      case NamedKey::page_up:
      case NamedKey::page_down:
      case NamedKey::home:
      case NamedKey::end:
        // The key is handled even when the value is at its limit and does not move, so it is not
        // passed on as unused.
        if (m_model.handle_key(k->key)) changed();
        ctx.handled = true;
        break;
      default:
        break;
    }
  }
}

std::optional<AccessNode> Slider::accessibility() const {
  AccessNode n;
  n.role = Role::slider;
  n.string_id = control_id();
  n.label = m_action ? std::optional(m_action->title) : std::nullopt;
  n.numeric_value = m_model.value();
  // The text is the position along the range, not the raw value: a fraction of 0.256 reads "26%",
  // while `numeric_value` carries the value itself.
  n.value = fmt::format("{:.0f}%", m_model.fraction() * 100);
  if (m_action) n.action_address = encode_action_address(*m_action);
  n.actions = {Action::increment, Action::decrement, Action::set_value};
  n.focused = m_focused;
  n.enabled = is_enabled();
  n.bounds = m_rect;
  return n;
}

// The result says whether the action was accepted, not whether the value moved: an increment at
// the upper end returns true but queues nothing. A disabled slider, an unsupported action or a
// `set_value` without a number returns false.
bool Slider::perform_action(Action action, const ActionData& data, ActionOrigin origin) {
  (void)origin;
  if (!is_enabled()) return false;
  bool moved = false;
  switch (action) {
    case Action::increment:
      moved = m_model.step_by(1);
      break;
    case Action::decrement:
      moved = m_model.step_by(-1);
      break;
    case Action::set_value:
      if (!data.number) return false;
      moved = m_model.set_value(*data.number);
      break;
    default:
      return false;
  }
  if (moved) changed();
  return true;
}

std::optional<ControlInvocation> Slider::take_control_invocation() { return std::exchange(m_pending, std::nullopt); }

std::vector<ControlActionBinding> Slider::control_action_bindings() const {
  return {ControlActionBinding{*control_id(), m_action ? m_action->title : *control_id(), m_action}};
}

void Slider::refresh_control_action_availability(const ActionAvailability& availability) {
  m_action_available = !m_action || availability.is_available(*m_action);
  // An action that becomes unavailable in the middle of a drag ends it, as `set_enabled(false)`
  // does, so later moves change nothing.
  if (!is_enabled()) m_dragging = false;
}

void Slider::set_interaction_environment(const InteractionEnvironment& env) {
  m_env = env;
  // A reset drops hover and drag, which depend on pointer events that may not follow; focus and
  // value are kept.
  if (env.interaction_reset) {
    m_hovered = false;
    m_dragging = false;
  }
}

}  // namespace zorv_ui::widget::slider
