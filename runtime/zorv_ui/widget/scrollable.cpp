/*
 * Shows a window onto taller content by shifting its children up by an offset and clipping them to
 * the viewport. Wheel and key events, and requests to reveal a descendant, change the offset
 * through scroll_to, which marks the layout dirty; the next apply_layout clamps the offset again
 * and moves the children. The scroll range depends on the viewport and content heights stored by
 * that layout, so it is known only after one has run.
 */
#include "zorv_ui/widget/scrollable.hpp"

#include <algorithm>

#include "zorv_ui/surface/surface.hpp"

namespace zorv_ui::widget::scrollable {

namespace {

constexpr double kWheelStep = 48;  // pixels per wheel notch
constexpr double kKeyStep = 40;
constexpr double kScrollbarWidth = 4;
constexpr double kRevealMargin = 6;

// Finds `target` below `w` and answers its rectangle.
std::optional<Rect> rect_of_descendant(Widget& w, const Widget* target) {
  // Searches depth first. The starting widget itself is not compared, and a target outside its
  // tree gives no rectangle.
  for (Widget& c : w.children_mut()) {
    if (&c == target) return c.get_rect();
    if (auto r = rect_of_descendant(c, target)) return r;
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<Scrollable> Scrollable::with_child(WidgetBox child) {
  auto s = std::make_unique<Scrollable>();
  s->push(std::move(child));
  return s;
}

void Scrollable::scroll_to(double offset) {
  // The range comes from the last layout; before the first one the content height is zero, so the
  // offset would clamp to 0. keep_offset exists for that case.
  const double clamped = std::clamp(offset, 0.0, max_offset());
  if (clamped != m_offset) {
    m_offset = clamped;
    m_dirty = true;
    m_layout_dirty = true;
  }
}

bool Scrollable::scroll_by(double delta) {
  const double before = m_offset;
  scroll_to(m_offset + delta);
  // Reports real movement, so a viewport already at its end leaves the event unhandled for an
  // enclosing one.
  return m_offset != before;
}

layout::NodeId Scrollable::build_layout(layout::LayoutContext& ctx) {
  layout::Style s;
  s.scroll = true;
  s.flex_grow = 1;
  // A zero minimum lets the viewport become shorter than its content, which is what gives it
  // something to scroll.
  s.min_height = layout::Dimension::points(0);
  const layout::NodeId node = build_children(ctx, s);
  adjust_layout_style(ctx, node);
  return node;
}

bool Scrollable::adjust_layout_style(layout::LayoutContext& ctx, layout::NodeId node) {
  (void)ctx;
  (void)node;
  return false;
}

void Scrollable::apply_layout(layout::LayoutContext& ctx, Point origin) {
  m_rect = ctx.rect_of(m_node, origin);
  m_content_height = ctx.tree.content_size(m_node).height;
  // Must follow the two lines above, since max_offset uses both. If content in a 400 high viewport
  // shrinks from 1000 to 700, an offset of 600 drops to 300 here.
  m_offset = std::clamp(m_offset, 0.0, max_offset());
  // Children are placed in window coordinates already shifted by the scroll offset, so hit
  // tests and drawing need no translation.
  for (auto& c : m_children) c->apply_layout(ctx, {m_rect.x0, m_rect.y0 - m_offset});
  m_layout_dirty = false;
}

void Scrollable::draw(const draw::DrawArgs& args) {
  cairo_t* cr = args.cr;
  cairo_save(cr);
  cairo_rectangle(cr, m_rect.x0, m_rect.y0, m_rect.width(), m_rect.height());
  cairo_clip(cr);
  draw::DrawArgs inner = args;
  // Narrows the visible area to this viewport, so nested scrollables pass an ever smaller area
  // down to their children.
  inner.visible = args.visible ? args.visible->clipped_to(m_rect) : m_rect;
  for (auto& c : m_children) c->draw_with_presence(inner, {inner.visible});
  if (max_offset() > 0 && args.theme != nullptr) {
    const double track = m_rect.height();
    // The thumb's share of the track equals the viewport's share of the content: a 400 track over
    // 1600 of content gives 100. The minimum of 24 keeps it visible for long content; the check
    // above rules out division by zero.
    const double thumb = std::max(24.0, track * track / m_content_height);
    const double y = m_rect.y0 + (track - thumb) * (m_offset / max_offset());
    surface::fill_rounded(cr, Rect::from_xywh(m_rect.x1 - kScrollbarWidth - 2, y, kScrollbarWidth, thumb), 2,
                          args.theme->text_muted.with_alpha(0.45F));
  }
  // A Tab stop people cannot see is a trap: the focused area shows the same ring as a control.
  if (m_focused && m_ring && args.theme != nullptr) {
    surface::stroke_rounded(cr, Rect{m_rect.x0 + 1, m_rect.y0 + 1, m_rect.x1 - 1, m_rect.y1 - 1}, 6, 2.0,
                            args.theme->focus);
  }
  cairo_restore(cr);
}

void Scrollable::handle_event(const Event& event, double scale, EventContext& ctx) {
  const auto inside = [&](double x, double y) { return m_rect.contains(x / scale, y / scale); };
  if (const auto* w = std::get_if<Wheel>(&event)) {
    if (!inside(w->x, w->y)) return;
    forward_event(children_mut(), event, scale, ctx);  // a nested scrollable scrolls first
    if (!ctx.handled && scroll_by(w->dy * kWheelStep)) {
      ctx.handled = true;
      ctx.needs_layout = true;
    }
    return;
  }
  if (const auto* k = std::get_if<Key>(&event)) {
    // Children see keys first, so a focused control inside can use Space or the arrows before they
    // scroll the area.
    forward_event(children_mut(), event, scale, ctx);
    if (ctx.handled || !m_focused || k->released) return;
    double delta = 0;
    switch (k->key) {
      case NamedKey::up:
        delta = -kKeyStep;
        break;
      case NamedKey::down:
        delta = kKeyStep;
        break;
      case NamedKey::page_up:
        delta = -m_rect.height() * 0.9;
        // Moving nine tenths of the height keeps some context in view: a 400 high viewport pages
        // by 360.
        break;
      case NamedKey::page_down:
      case NamedKey::space:
        delta = m_rect.height() * 0.9;
        break;
      case NamedKey::home:
        delta = -m_offset;
        break;
      case NamedKey::end:
        delta = max_offset() - m_offset;
        break;
      default:
        // Other keys stay unhandled.
        return;
    }
    if (scroll_by(delta)) {
      ctx.handled = true;
      ctx.needs_layout = true;
    }
    return;
  }
  // Pointer events outside the viewport must not reach children scrolled out of sight; moves
  // still go through (far away) so hovered children let go.
  if (const auto* m = std::get_if<PointerMove>(&event); m != nullptr && !inside(m->x, m->y)) {
    forward_event(children_mut(), PointerMove{-1e9, -1e9}, scale, ctx);
    return;
  }
  if (const auto* b = std::get_if<PointerButton>(&event); b != nullptr && !inside(b->x, b->y)) {
    // The release still has to arrive, at a point no child contains, so that a pressed control
    // drops its press without activating.
    forward_event(children_mut(), PointerButton{b->button, b->pressed, -1e9, -1e9}, scale, ctx);
    return;
  }
  if (const auto* b = std::get_if<PointerButton>(&event); b != nullptr && b->pressed && b->button == 0 && m_ring) {
    // A left press hides the ring but leaves the focus as it is, so the scrolling keys keep
    // working.
    m_ring = false;
    m_dirty = true;
  }
  forward_event(children_mut(), event, scale, ctx);
}

bool Scrollable::reveal_descendant(const Widget* target) {
  // These rectangles come from the last layout and already include the offset applied then.
  const auto found = rect_of_descendant(*this, target);
  if (!found) return false;
  // Bring the target fully into view with the least movement, with room for the focus ring
  // drawn just outside it.
  const Rect r{found->x0, found->y0 - kRevealMargin, found->x1, found->y1 + kRevealMargin};
  if (r.y0 < m_rect.y0) {
    scroll_to(m_offset - (m_rect.y0 - r.y0));
  } else if (r.y1 > m_rect.y1) {
    // The smaller distance wins so that a tall target shows its top. In a viewport from 0 to 400,
    // a padded target from 444 to 496 scrolls by 96, but one from 94 to 606 scrolls by 94, not
    // 206.
    scroll_to(m_offset + std::min(r.y1 - m_rect.y1, r.y0 - m_rect.y0));
  }
  // True means the target was found here, even if it was already in view and nothing moved.
  return true;
}

std::optional<AccessNode> Scrollable::accessibility() const {
  AccessNode n;
  n.role = Role::scroll_area;
  return n;
}

}  // namespace zorv_ui::widget::scrollable
