/*
 * Lays out a fixed square leaf and draws one icon font glyph in it, taking the explicit code point
 * and colour when set and the icon's and theme's otherwise.
 */
#include "zorv_ui/widget/icon.hpp"

#include "zorv_ui/text_render/text_render.hpp"

namespace zorv_ui::widget::icon {

layout::NodeId IconWidget::build_layout(layout::LayoutContext& ctx) {
  layout::Style s;
  s.width = layout::Dimension::points(size);
  s.height = layout::Dimension::points(size);
  // Keeps the icon square when a row runs short of space.
  s.flex_shrink = 0;
  m_node = ctx.tree.new_leaf(s);
  return m_node;
}

void IconWidget::draw(const draw::DrawArgs& args) {
  if (args.text == nullptr || args.theme == nullptr) return;
  const theme::Color c = color.value_or(args.theme->text);
  args.text->draw_icon_glyph(args.cr, glyph.value_or(icons::codepoint(icon)), m_rect, c);
}

}  // namespace zorv_ui::widget::icon
