/*
 * Implements the container half of the widget tree: layout, drawing, events and sync go to the
 * children in insertion order. Two flags carry change upwards: push sets both, apply_layout clears
 * the layout flag and mark_drawn the drawing flag.
 */
#include "zorv_ui/widget/base.hpp"

#include "base/json/writer.hpp"

#include <fmt/format.h>

namespace zorv_ui::widget {

void ContainerWidget::push(WidgetBox child) {
  // An empty box is dropped here, which lets the loops below dereference children without
  // checking.
  if (!child) return;
  m_children.push_back(std::move(child));
  m_layout_dirty = true;
  m_dirty = true;
}

layout::NodeId ContainerWidget::build_children(layout::LayoutContext& ctx, const layout::Style& style) {
  m_node = ctx.tree.new_node(style);
  for (auto& c : m_children) {
    const layout::NodeId child = c->build_layout(ctx);
    ctx.tree.add_child(m_node, child);
  }
  return m_node;
}

// The container's own rectangle comes first because its top-left corner is the origin the children
// are placed from.
void ContainerWidget::apply_layout(layout::LayoutContext& ctx, Point origin) {
  m_rect = ctx.rect_of(m_node, origin);
  for (auto& c : m_children) c->apply_layout(ctx, {m_rect.x0, m_rect.y0});
  m_layout_dirty = false;
}

void ContainerWidget::draw_children(const draw::DrawArgs& args) {
  const PresenceContext presence{args.visible};
  for (auto& c : m_children) c->draw_with_presence(args, presence);
}

void ContainerWidget::draw(const draw::DrawArgs& args) { draw_children(args); }

void ContainerWidget::handle_event(const Event& event, double scale, EventContext& ctx) {
  forward_event(children_mut(), event, scale, ctx);
}

bool ContainerWidget::own_or_children_need_redraw() {
  if (m_dirty) return true;
  for (auto& c : m_children) {
    if (c->needs_redraw()) return true;
  }
  return false;
}

bool ContainerWidget::own_or_children_layout_dirty() {
  if (m_layout_dirty) return true;
  for (auto& c : m_children) {
    if (c->is_layout_dirty()) return true;
  }
  return false;
}

void ContainerWidget::sync(SyncContext& ctx) {
  for (auto& c : m_children) c->sync(ctx);
}

void ContainerWidget::mark_drawn() {
  m_dirty = false;
  Widget::mark_drawn();
}

// While a child handles the event, the path ends in its index, 1 for the second child; the pop
// restores it for the next sibling.
void forward_event(ChildListMut children, const Event& event, double scale, EventContext& ctx) {
  const bool is_move = std::holds_alternative<PointerMove>(event);
  std::uint32_t index = 0;
  for (Widget& c : children) {
    // Tested before each child, so an event that arrives already handled reaches none of them,
    // unless it is a move.
    if (ctx.handled && !is_move) break;
    ctx.path.push_back(index++);
    c.handle_event(event, scale, ctx);
    ctx.path.pop_back();
  }
}

std::string json_quote(std::string_view text) {
  // The one compact writer, so a control-invoke payload matches the action layer's byte for byte.
  base::json::Writer w;
  w.string(text);
  return w.take();
}

}  // namespace zorv_ui::widget
