#pragma once
// One icon of the toolkit's icon font, or any glyph of that font by code point.
#include <cstdint>
#include <optional>

#include "zorv_ui/icons/icons.hpp"
#include "zorv_ui/widget/base.hpp"

namespace zorv_ui::widget::icon {

class IconWidget : public LeafWidget {
 public:
  icons::Icon icon = icons::Icon::dot;
  std::optional<char32_t> glyph;  // a code point of the icon font, drawn instead of `icon`
  float size = 18.0F;
  std::optional<theme::Color> color;  // the theme's text colour when unset

  std::string_view widget_type_name() const override { return "zorv_ui::widget::icon::IconWidget"; }
  std::string_view type_name() const override { return "IconWidget"; }
  layout::NodeId build_layout(layout::LayoutContext& ctx) override;
  void draw(const draw::DrawArgs& args) override;
  bool is_layout_dirty() override { return m_rect.is_unset(); }
};

}  // namespace zorv_ui::widget::icon

namespace zorv_ui::widget {
using icon::IconWidget;
}
