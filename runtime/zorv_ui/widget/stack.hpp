#pragma once
// Rows and columns: records the program fills in (gaps, padding, options), then `push`es
// children into, in display order.
#include <optional>

#include "zorv_ui/widget/base.hpp"

namespace zorv_ui::widget {

struct Padding {
  float horizontal = 0;
  float vertical = 0;
};

namespace row {

class Row : public ContainerWidget {
 public:
  std::optional<float> gap_horizontal;  // space between consecutive children
  std::optional<float> gap_vertical;
  std::optional<Padding> padding;
  bool fill_width = false;  // take the parent's whole width
  bool align_start = false;  // children at the top instead of centred vertically

  std::string_view widget_type_name() const override { return "zorv_ui::widget::row::Row"; }
  std::string_view type_name() const override { return "Row"; }
  layout::NodeId build_layout(layout::LayoutContext& ctx) override;
  bool needs_redraw() override { return own_or_children_need_redraw(); }
  bool is_layout_dirty() override { return own_or_children_layout_dirty(); }
};

}  // namespace row

namespace column {

class Column : public ContainerWidget {
 public:
  std::optional<float> gap_horizontal;
  std::optional<float> gap_vertical;  // space between consecutive children
  std::optional<Padding> padding;
  bool fill_width = false;        // take the parent's whole width
  bool stretch_children = false;  // children span the column's width (otherwise their own)

  std::string_view widget_type_name() const override { return "zorv_ui::widget::column::Column"; }
  std::string_view type_name() const override { return "Column"; }
  layout::NodeId build_layout(layout::LayoutContext& ctx) override;
  bool needs_redraw() override { return own_or_children_need_redraw(); }
  bool is_layout_dirty() override { return own_or_children_layout_dirty(); }
};

}  // namespace column

namespace container {

// One child in a box of its own; with `fixed_width` set the width is exact (never grown or
// shrunk by the parent). With `max_width` set the box takes its parent's width up to that many
// pixels and holds its child at the start. With `min_width` set (and no width) the box is at
// least that wide and otherwise as wide as its child, as far as its parent allows.
class Container : public ContainerWidget {
 public:
  static std::unique_ptr<Container> with_child(WidgetBox child);

  std::optional<float> width;
  std::optional<float> max_width;
  std::optional<float> min_width;
  std::optional<float> height;
  std::optional<Padding> padding;
  bool fixed_width = false;

  std::string_view widget_type_name() const override { return "zorv_ui::widget::container::Container"; }
  std::string_view type_name() const override { return "Container"; }
  layout::NodeId build_layout(layout::LayoutContext& ctx) override;
  [[nodiscard]] bool container_flag() const override { return fixed_width; }
};

}  // namespace container

namespace spacer {

// Empty space; by default it takes the free space of its row or column.
class Spacer : public LeafWidget {
 public:
  std::optional<float> width;
  std::optional<float> height;
  float grow = 1.0F;

  std::string_view widget_type_name() const override { return "zorv_ui::widget::spacer::Spacer"; }
  std::string_view type_name() const override { return "Spacer"; }
  layout::NodeId build_layout(layout::LayoutContext& ctx) override;
  void apply_layout(layout::LayoutContext& ctx, Point origin) override {
    LeafWidget::apply_layout(ctx, origin);
    m_laid_out = true;
  }
  void draw(const draw::DrawArgs&) override {}
  bool is_layout_dirty() override { return !m_laid_out; }
  bool needs_redraw() override { return false; }

 private:
  bool m_laid_out = false;
};

}  // namespace spacer

using column::Column;
using container::Container;
using row::Row;
using spacer::Spacer;

}  // namespace zorv_ui::widget
