/*
 * Shows one run of text as a leaf of the layout tree. Setters store a value and raise the flags
 * for content, style or layout that it affects. During layout, build_layout registers the leaf and
 * takes over the context's text size, measure answers size queries through a small cache of
 * renderer results, and draw paints into the rectangle that layout assigned.
 */
#include "zorv_ui/widget/text.hpp"

#include <cmath>

#include "zorv_ui/text_render/text_render.hpp"

namespace zorv_ui::widget::text {

Text::Text(std::string text) : m_text(std::move(text)) {}

void Text::set_text(std::string text) {
  if (text == m_text) return;
  m_text = std::move(text);
  // The cache key leaves out the text, so old entries would otherwise match and return the
  // previous text's size.
  m_measured = {};
  m_content_dirty = true;
  m_layout_dirty = true;
}

void Text::set_size(float size) {
  m_size = size;
  mark_dirty();
}

void Text::set_wrap(bool wrap) {
  m_wrap = wrap;
  mark_dirty();
}

void Text::set_muted(bool muted) {
  m_muted = muted;
  // Colour has no effect on size, so a redraw is enough and layout stays valid.
  m_style_dirty = true;
}

void Text::set_weight(text_render::Weight weight) {
  m_weight = weight;
  mark_dirty();
}

void Text::set_color(std::optional<theme::Color> color) {
  m_color = color;
  m_style_dirty = true;
}

void Text::mark_dirty() {
  m_content_dirty = true;
  m_style_dirty = true;
  m_layout_dirty = true;
}

text_render::TextStyle Text::style() const {
  text_render::TextStyle s;
  s.size = m_size.value_or(m_layout_size);
  s.weight = m_weight;
  s.wrap = m_wrap;
  return s;
}

layout::NodeId Text::build_layout(layout::LayoutContext& ctx) {
  m_layout_size = ctx.text_style.size;
  layout::Style s;
  s.flex_shrink = 1;
  m_node = ctx.measured_leaf(*this, s);
  return m_node;
}

Size Text::natural_size(text_render::TextRenderer& renderer, const text_render::TextStyle& st,
                        std::optional<double> limit) {
  // Unused slots hold a null renderer and so never match.
  const auto same = [&](const Measured& m) {
    return m.renderer == &renderer && m.limit == limit && m.style.size == st.size &&
           m.style.line_height == st.line_height && m.style.weight == st.weight && m.style.wrap == st.wrap &&
           m.style.monospace == st.monospace;
  };
  for (const Measured& m : m_measured) {
    if (same(m)) return m.size;
  }
  const Size size = renderer.measure(m_text, st, limit, 1.0);
  m_measured[m_measured_next] = Measured{&renderer, st, limit, size};
  // Slots are reused in turn: the fifth distinct query overwrites the first.
  m_measured_next = (m_measured_next + 1) % kMeasuredKept;
  return size;
}

Size Text::measure(const layout::MeasureArgs& args) {
  if (args.renderer == nullptr) return {};
  const auto st = args.renderer->renderer_input_style(style());
  std::optional<double> limit = args.known_width;
  if (!limit && args.available_width.is_definite()) limit = args.available_width.value;
  // A single-line text reports its natural width; the ellipsis only appears when drawn narrower.
  const Size natural = natural_size(*args.renderer, st, m_wrap ? limit : std::nullopt);
  double width = args.known_width.value_or(natural.width);
  // With a natural width of 120.3 and 100 available, an unwrapped text reports 100; with no limit
  // it reports 121 after rounding up.
  if (!args.known_width && limit) width = std::min(width, *limit);
  return {std::ceil(width), args.known_height.value_or(std::ceil(natural.height))};
}

void Text::apply_layout(layout::LayoutContext& ctx, Point origin) {
  LeafWidget::apply_layout(ctx, origin);
  m_layout_dirty = false;
}

void Text::draw(const draw::DrawArgs& args) {
  if (args.text == nullptr || args.theme == nullptr || m_rect.width() <= 0) return;
  const auto st = args.text->renderer_input_style(style());
  const theme::Color color = m_color.value_or(m_muted ? args.theme->text_muted : args.theme->text);
  // The extra half unit lets a line of 100.3 still fit a box of 100.
  args.text->draw_text(args.cr, m_text, {m_rect.x0, m_rect.y0}, st, m_rect.width() + 0.5, color, 1.0);
}

std::optional<AccessNode> Text::accessibility() const {
  AccessNode n;
  n.role = Role::text;
  n.label = m_text;
  n.string_id = m_id;
  n.bounds = m_rect;
  return n;
}

}  // namespace zorv_ui::widget::text
