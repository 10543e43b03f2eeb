/*
 * Builds a titled panel out of layout nodes and cairo drawing. build_layout makes a padded root
 * node that holds an optional header row and then the content; apply_layout turns the computed
 * nodes into rectangles, and draw and the child calls work from those. The nodes stored while
 * building are read back when the layout is applied, so the two must run in that order for the
 * same tree.
 */
#include "zorv_ui/widget/card.hpp"

#include <cmath>

#include "zorv_ui/surface/surface.hpp"
#include "zorv_ui/text_render/text_render.hpp"

namespace zorv_ui::widget::card {

namespace {

constexpr double kPadding = 16;
constexpr double kGap = 12;
constexpr float kTitleSize = 15.0F;

// Both measure and draw take their style from here, so the title is laid out with the size, weight
// and wrapping it was measured with.
text_render::TextStyle title_style() {
  text_render::TextStyle s;
  s.size = kTitleSize;
  s.weight = text_render::Weight::bold;
  s.wrap = true;
  return s;
}

}  // namespace

Card::Card(std::string title, WidgetBox header, WidgetBox content)
    : m_title(std::move(title)), m_header(std::move(header)), m_content(std::move(content)) {}

std::unique_ptr<Card> surface(std::string title, WidgetBox header, WidgetBox content) {
  return std::make_unique<Card>(std::move(title), std::move(header), std::move(content));
}

layout::NodeId Card::build_layout(layout::LayoutContext& ctx) {
  layout::Style s;
  s.padding = layout::Edges::all(kPadding);
  s.gap = kGap;
  s.width = layout::Dimension::percent(100);
  m_node = ctx.tree.new_node(s);
  // Reset on each build so that a card without a title row cannot keep a node id from an earlier
  // tree.
  m_title_node = layout::kNoNode;
  if (!m_title.empty() || m_header) {
    layout::Style hs;
    hs.direction = layout::Direction::row;
    hs.align_items = layout::Align::center;
    hs.gap = 8;
    const layout::NodeId header_row = ctx.tree.new_node(hs);
    layout::Style ts;
    ts.flex_grow = 1;
    // The title leaf is made even for an empty title: it measures as zero but grows, which pushes
    // a lone header widget to the right end of the row.
    m_title_node = ctx.measured_leaf(*this, ts);
    ctx.tree.add_child(header_row, m_title_node);
    if (m_header) ctx.tree.add_child(header_row, m_header->build_layout(ctx));
    ctx.tree.add_child(m_node, header_row);
  }
  if (m_content) ctx.tree.add_child(m_node, m_content->build_layout(ctx));
  return m_node;
}

Size Card::measure(const layout::MeasureArgs& args) {
  if (args.renderer == nullptr || m_title.empty()) return {};
  std::optional<double> limit = args.known_width;
  // A width already fixed by the layout wins over the available width; with neither, the text is
  // measured without a wrapping limit.
  if (!limit && args.available_width.is_definite()) limit = args.available_width.value;
  const Size t = args.renderer->measure(m_title, args.renderer->renderer_input_style(title_style()), limit);
  // Rounded up so the leaf is not shorter than its text: a height of 17.2 becomes 18.
  return {std::ceil(args.known_width.value_or(t.width)), std::ceil(t.height)};
}

void Card::apply_layout(layout::LayoutContext& ctx, Point origin) {
  m_rect = ctx.rect_of(m_node, origin);
  const Point inner{m_rect.x0, m_rect.y0};
  if (m_title_node != layout::kNoNode) {
    // The title and header share a row node under the card.
    const auto& kids = ctx.tree.children_of(m_node);
    // The header row is the first child because build_layout adds it before the content. Changing
    // that order would place the title and header by the wrong row.
    const Rect row = ctx.rect_of(kids.front(), inner);
    m_title_rect = ctx.rect_of(m_title_node, {row.x0, row.y0});
    if (m_header) m_header->apply_layout(ctx, {row.x0, row.y0});
  }
  if (m_content) m_content->apply_layout(ctx, inner);
}

void Card::draw(const draw::DrawArgs& args) {
  if (args.theme != nullptr) {
    const double r = args.theme->corner_radius + 4;
    surface::fill_rounded(args.cr, m_rect, r, args.theme->surface);
    // Cairo keeps its current path between calls; clearing it keeps leftover shapes out of the
    // border stroke.
    cairo_new_path(args.cr);
    surface::edge_outline(args.cr, m_rect, r);
    surface::set_color(args.cr, args.theme->border);
    cairo_set_line_width(args.cr, 1);
    cairo_stroke(args.cr);
    if (args.text != nullptr && !m_title.empty()) {
      args.text->draw_text(args.cr, m_title, {m_title_rect.x0, m_title_rect.y0},
                           args.text->renderer_input_style(title_style()), m_title_rect.width(), args.theme->text);
    }
  }
  const PresenceContext presence{args.visible};
  // Children are drawn even when there is no theme and the card's own surface is skipped.
  for (Widget& c : children_mut()) c.draw_with_presence(args, presence);
}

void Card::sync(SyncContext& ctx) {
  for (Widget& c : children_mut()) c.sync(ctx);
}

void Card::handle_event(const Event& event, double scale, EventContext& ctx) {
  forward_event(children_mut(), event, scale, ctx);
}

}  // namespace zorv_ui::widget::card
