#pragma once
// What `build_layout`, `measure` and `apply_layout` receive: the layout tree being built, the
// text renderer for measuring, the text style in effect, and the table from measured leaves back
// to their widgets.
#include <optional>
#include <vector>

#include "zorv_ui/geometry.hpp"
#include "zorv_ui/layout/flex.hpp"
#include "zorv_ui/text_render/text_style.hpp"

namespace zorv_ui::text_render {
class TextRenderer;
}
namespace zorv_ui::widget {
class Widget;
}

namespace zorv_ui::layout {

struct MeasureArgs {
  std::optional<double> known_width;
  std::optional<double> known_height;
  AvailableSpace available_width;
  AvailableSpace available_height;
  text_render::TextRenderer* renderer = nullptr;
};

struct LayoutContext {
  explicit LayoutContext(LayoutTree& layout_tree, text_render::TextRenderer* text_renderer = nullptr);
  LayoutContext(const LayoutContext&) = delete;
  LayoutContext& operator=(const LayoutContext&) = delete;

  // A leaf whose size the widget's `measure` answers.
  NodeId measured_leaf(widget::Widget& widget, const Style& style);
  void register_measure(NodeId node, widget::Widget& widget);

  // Absolute rectangle of a node whose parent's top-left corner is `origin`.
  [[nodiscard]] Rect rect_of(NodeId node, Point origin) const;

  LayoutTree& tree;
  text_render::TextRenderer* renderer = nullptr;
  text_render::TextStyle text_style;
  // The interface scale the window is laid out for (1.0 is the designed size); widgets that build
  // scale-dependent trees compare it with the scale they were built for.
  float ui_scale = 1.0F;
  std::vector<widget::Widget*> measured;  // indexed by node; valid for one pass only
};

// One full pass over a widget tree: build the nodes, compute them in `window`, apply the result.
void run_layout(widget::Widget& root, LayoutContext& ctx, Size window);

}  // namespace zorv_ui::layout
