#pragma once
// A small line chart of a series of values, without axes.
#include <optional>
#include <vector>

#include "zorv_ui/widget/base.hpp"

namespace zorv_ui::widget::chart {

class Sparkline : public LeafWidget {
 public:
  std::vector<double> values;
  std::optional<double> min;  // the values' own minimum when unset
  std::optional<double> max;  // the values' own maximum when unset
  float width = 320.0F;
  float height = 56.0F;
  std::optional<theme::Color> color;  // the theme's accent when unset
  float line_width = 2.0F;

  std::string_view widget_type_name() const override { return "zorv_ui::widget::chart::Sparkline"; }
  std::string_view type_name() const override { return "Sparkline"; }
  layout::NodeId build_layout(layout::LayoutContext& ctx) override;
  void draw(const draw::DrawArgs& args) override;
  bool is_layout_dirty() override { return m_rect.is_unset(); }
};

}  // namespace zorv_ui::widget::chart

namespace zorv_ui::widget {
using chart::Sparkline;
}
