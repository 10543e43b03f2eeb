/*
 * Runs a layout pass by sending the tree's measure callback through a node-indexed table to the
 * widget behind each leaf. The root builds its nodes into an emptied tree and table, the tree is
 * computed, and the widgets then read their placements back.
 */
#include "zorv_ui/layout/layout_context.hpp"

#include "zorv_ui/widget/widget.hpp"

namespace zorv_ui::layout {

LayoutContext::LayoutContext(LayoutTree& layout_tree, text_render::TextRenderer* text_renderer)
    : tree(layout_tree), renderer(text_renderer) {
  // The callback captures this context, so the context must outlive every compute that uses it.
  tree.set_measure([this](NodeId node, const MeasureQuery& q) -> Size {
    if (node >= measured.size() || measured[node] == nullptr) return {};
    return measured[node]->measure(
        MeasureArgs{q.known_width, q.known_height, q.available_width, q.available_height, renderer});
  });
}

NodeId LayoutContext::measured_leaf(widget::Widget& widget, const Style& style) {
  const NodeId node = tree.new_leaf(style, true);
  register_measure(node, widget);
  return node;
}

void LayoutContext::register_measure(NodeId node, widget::Widget& widget) {
  // Registering node 5 in an empty table grows it to six entries, the gaps null.
  if (measured.size() <= node) measured.resize(node + 1, nullptr);
  measured[node] = &widget;
}

Rect LayoutContext::rect_of(NodeId node, Point origin) const {
  if (!tree.contains(node)) return {};
  const NodeLayout l = tree.layout(node);
  return Rect::from_xywh(origin.x + l.x, origin.y + l.y, l.width, l.height);
}

void run_layout(widget::Widget& root, LayoutContext& ctx, Size window) {
  ctx.tree.clear();
  ctx.measured.clear();
  const NodeId node = root.build_layout(ctx);
  ctx.tree.compute(node, window);
  root.apply_layout(ctx, {0, 0});
}

}  // namespace zorv_ui::layout
