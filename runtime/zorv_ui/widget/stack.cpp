/*
 * Translates the public options of the row, column, container and spacer widgets into layout
 * styles. The first three hand their style to build_children, which takes care of the child
 * widgets, while the spacer makes a bare leaf. Nothing is positioned or drawn here; unset options
 * keep the layout's defaults or become zero.
 */
#include "zorv_ui/widget/stack.hpp"

namespace zorv_ui::widget {

namespace {

layout::Edges edges(const std::optional<Padding>& p) {
  if (!p) return {};
  return layout::Edges::symmetric(p->horizontal, p->vertical);
}

}  // namespace

namespace row {

layout::NodeId Row::build_layout(layout::LayoutContext& ctx) {
  layout::Style s;
  s.direction = layout::Direction::row;
  s.gap = gap_horizontal.value_or(0);
  s.padding = edges(padding);
  // Rows centre their children across the row unless told otherwise, which lines up controls of
  // different heights.
  s.align_items = align_start ? layout::Align::start : layout::Align::center;
  if (fill_width) s.width = layout::Dimension::percent(100);
  return build_children(ctx, s);
}

}  // namespace row

namespace column {

layout::NodeId Column::build_layout(layout::LayoutContext& ctx) {
  layout::Style s;
  s.direction = layout::Direction::column;
  s.gap = gap_vertical.value_or(0);
  s.padding = edges(padding);
  // Stretched children take the column's full width; otherwise they keep their own and sit at the
  // start edge.
  s.align_items = stretch_children ? layout::Align::stretch : layout::Align::start;
  if (fill_width) s.width = layout::Dimension::percent(100);
  return build_children(ctx, s);
}

}  // namespace column

namespace container {

std::unique_ptr<Container> Container::with_child(WidgetBox child) {
  auto c = std::make_unique<Container>();
  c->push(std::move(child));
  return c;
}

layout::NodeId Container::build_layout(layout::LayoutContext& ctx) {
  layout::Style s;
  s.padding = edges(padding);
  if (width) {
    s.width = layout::Dimension::points(*width);
    if (fixed_width) {
      // A width alone can still give way to flex shrinking; pinning both limits and turning
      // shrinking off makes it rigid.
      s.min_width = s.width;
      s.max_width = s.width;
      s.flex_shrink = 0;
    }
  }
  // A set width takes precedence, and the minimum is then ignored.
  if (min_width && !width) s.min_width = layout::Dimension::points(*min_width);
  if (height) s.height = layout::Dimension::points(*height);
  if (max_width) {
    // A width limit, not a width: narrower parents shrink the box and its child with it.
    if (!width) s.width = layout::Dimension::percent(100);
    // This replaces the upper limit a fixed width set above. Without a width, a limit of 600 gives
    // 600 in a parent 900 wide and 400 in one 400 wide.
    s.max_width = layout::Dimension::points(*max_width);
    s.align_items = layout::Align::stretch;
    s.justify = layout::Justify::start;
    return build_children(ctx, s);
  }
  // A control box holds its control at its own size against the right edge.
  s.align_items = layout::Align::end;
  s.justify = layout::Justify::center;
  return build_children(ctx, s);
}

}  // namespace container

namespace spacer {

layout::NodeId Spacer::build_layout(layout::LayoutContext& ctx) {
  layout::Style s;
  if (width) s.width = layout::Dimension::points(*width);
  if (height) s.height = layout::Dimension::points(*height);
  // Growth takes up free space in the parent, while zero shrink keeps a sized gap from collapsing
  // when space is short.
  s.flex_grow = grow;
  s.flex_shrink = 0;
  m_node = ctx.tree.new_leaf(s);
  return m_node;
}

}  // namespace spacer

}  // namespace zorv_ui::widget
