#pragma once
// Shared plumbing of the toolkit's widgets: leaves that keep the rectangle of their layout node,
// and containers that own a list of children, lay them out in one flex node and forward events.
#include <string>
#include <string_view>
#include <vector>

#include "zorv_ui/draw/draw_args.hpp"
#include "zorv_ui/layout/layout_context.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace zorv_ui::widget {

class LeafWidget : public Widget {
 public:
  [[nodiscard]] Rect get_rect() const override { return m_rect; }
  void apply_layout(layout::LayoutContext& ctx, Point origin) override { m_rect = ctx.rect_of(m_node, origin); }

 protected:
  Rect m_rect;
  layout::NodeId m_node = layout::kNoNode;
};

class ContainerWidget : public Widget {
 public:
  void push(WidgetBox child);
  [[nodiscard]] std::size_t child_count() const { return m_children.size(); }

  [[nodiscard]] ChildList children() const override { return ChildList(std::span<const WidgetBox>(m_children)); }
  ChildListMut children_mut() override { return ChildListMut(std::span<const WidgetBox>(m_children)); }
  [[nodiscard]] Rect get_rect() const override { return m_rect; }
  void apply_layout(layout::LayoutContext& ctx, Point origin) override;
  void draw(const draw::DrawArgs& args) override;
  void handle_event(const Event& event, double scale, EventContext& ctx) override;
  // Containers pass the controller step on, so bound controls pick up their cells.
  void sync(SyncContext& ctx) override;
  void mark_drawn() override;

 protected:
  // Creates the node with `style` and the children's nodes under it.
  layout::NodeId build_children(layout::LayoutContext& ctx, const layout::Style& style);
  void draw_children(const draw::DrawArgs& args);
  // Answers for the types that track their own dirtiness (rows, columns, scrollables); the other
  // containers keep the interface's defaults.
  bool own_or_children_need_redraw();
  bool own_or_children_layout_dirty();

  std::vector<WidgetBox> m_children;
  Rect m_rect;
  layout::NodeId m_node = layout::kNoNode;
  bool m_dirty = true;         // drawn state changed since the last frame
  bool m_layout_dirty = true;  // children changed since the last layout
};

// Hands an event to each child in order, with the child's tree path in the context. Pointer
// moves reach every child (each one tracks its own hover); other events stop once handled.
void forward_event(ChildListMut children, const Event& event, double scale, EventContext& ctx);

// A JSON string literal for a text (control ids as operation payloads).
std::string json_quote(std::string_view text);

}  // namespace zorv_ui::widget
