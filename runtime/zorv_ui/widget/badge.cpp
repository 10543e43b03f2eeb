/*
 * Sizes and paints a one-line pill. Layout calls measure for the leaf that build_layout registers,
 * the resulting rectangle lands in m_rect, and draw fills, outlines and labels that rectangle.
 * Both steps build the same text style and use the same padding, so a change to one has to be made
 * in the other.
 */
#include "zorv_ui/widget/badge.hpp"

#include <cmath>

#include "zorv_ui/surface/surface.hpp"
#include "zorv_ui/text_render/text_render.hpp"

namespace zorv_ui::widget::badge {

namespace {

constexpr float kTextSize = 11.0F;
constexpr double kPadX = 8;
constexpr double kPadY = 2;

}  // namespace

theme::Color Badge::tone_color(const Tone& tone, const theme::Theme& theme) {
  // An explicit colour wins over the theme; the kinds below are looked up in the theme at each
  // draw.
  if (const auto* c = std::get_if<theme::Color>(&tone)) return *c;
  switch (std::get<std::uint8_t>(tone)) {
    case 0:
      return theme.success;
    case 1:
      return theme.warning;
    case 2:
      return theme.danger;
    default:
      return theme.text_muted;
  }
}

layout::NodeId Badge::build_layout(layout::LayoutContext& ctx) {
  layout::Style s;
  s.flex_shrink = 0;
  m_node = ctx.measured_leaf(*this, s);
  return m_node;
}

Size Badge::measure(const layout::MeasureArgs& args) {
  if (args.renderer == nullptr) return {};
  text_render::TextStyle st;
  st.size = kTextSize;
  st.weight = text_render::Weight::bold;
  st.wrap = false;
  const Size t = args.renderer->measure(text, args.renderer->renderer_input_style(st), std::nullopt);
  // Padding counts on both sides and the sum is rounded up, so the text keeps its room: 30.2 by
  // 13.5 becomes 47 by 18.
  return {std::ceil(t.width + 2 * kPadX), std::ceil(t.height + 2 * kPadY)};
}

void Badge::draw(const draw::DrawArgs& args) {
  if (args.theme == nullptr || args.text == nullptr) return;
  const theme::Color c = tone_color(tone, *args.theme);
  // A tinted pill with the text in the full tone reads on both dark and light themes.
  surface::fill_rounded(args.cr, m_rect, m_rect.height() / 2, c.with_alpha(0.18F));
  surface::stroke_rounded(args.cr, m_rect, m_rect.height() / 2, 1, c.with_alpha(0.55F));
  text_render::TextStyle st;
  st.size = kTextSize;
  st.weight = text_render::Weight::bold;
  st.wrap = false;
  args.text->draw_text(args.cr, text, {m_rect.x0 + kPadX, m_rect.y0 + kPadY}, args.text->renderer_input_style(st),
                       std::nullopt, c);
}

std::optional<AccessNode> Badge::accessibility() const {
  AccessNode n;
  n.role = Role::badge;
  n.label = text;
  n.bounds = m_rect;
  return n;
}

}  // namespace zorv_ui::widget::badge
