/*
 * Draws one selectable sidebar row and turns pointer, key and accessibility input into a request
 * to open its pane. Layout runs through build_layout, measure and apply_layout: the text size
 * stored by the first feeds the second, and the rectangle stored by the last is what drawing, the
 * cursor and press tracking use. Selection is fixed at construction, so activate changes only the
 * shared cell and the row keeps its selected state until a new row replaces it.
 */
#include "sidebar/sidebar_row.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "actions/catalogue.hpp"
#include "zorv_ui/chrome/shell.hpp"
#include "zorv_ui/draw/draw_args.hpp"
#include "zorv_ui/icons/icons.hpp"
#include "zorv_ui/layout/layout_context.hpp"
#include "zorv_ui/surface/surface.hpp"
#include "zorv_ui/text_render/text_render.hpp"

namespace sidebar {

namespace w = zorv_ui::widget;
namespace layout = zorv_ui::layout;
using zorv_ui::Rect;

namespace {

// Geometry inside the row, from its left edge.
constexpr double kInnerInsetX = 8.0;
constexpr double kInnerInsetY = 4.0;
// The 18 wide icon is centred in its 20 wide slot, so it runs from 20 + (20 - 18) / 2 = 21 to 39,
// which leaves 13 before the title.
constexpr double kIconSlotLeft = 20.0;
constexpr double kIconSlotWidth = 20.0;
constexpr double kIconSize = 18.0;
constexpr double kTitleLeft = 52.0;
// Top and bottom together: a title 30 high asks for a row of 46.
constexpr double kTitleVerticalPadding = 16.0;
constexpr float kLineHeight = 1.25F;

double measured_title_height(zorv_ui::text_render::TextRenderer& renderer, std::string_view title, float size,
                             double limit) {
  return renderer.measure(title, size, limit, 1.0).height;
}

}  // namespace

std::uint64_t accessibility_numeric_id(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  // The xor has to come before the multiplication, or this would be FNV-1 and give other ids. The
  // product wraps modulo 2^64, which is well defined for unsigned integers.
  const auto mix = [&hash](std::uint8_t byte) {
    hash ^= byte;
    hash *= 1099511628211ULL;
  };
  for (const char c : text) mix(static_cast<std::uint8_t>(c));
  mix(0xFF);
  return hash;
}

SidebarRow::SidebarRow(settings_app::Pane selected, PendingPaneCell pending, settings_app::Pane pane)
    : m_pending(std::move(pending)), m_pane(pane), m_selected(selected == pane) {}

// The cell holds one byte, so a pane value above 255 would be cut short by the cast.
void SidebarRow::activate() const { (void)m_pending.set(static_cast<std::uint8_t>(m_pane)); }

// Measuring and drawing both take the size from here, so the title is drawn at the size its height
// was reserved for.
float SidebarRow::text_style(const zorv_ui::text_render::TextRenderer* renderer) const {
  zorv_ui::text_render::TextStyle style;
  style.size = m_text_size;
  style.line_height = kLineHeight;
  if (renderer == nullptr) return style.size;
  return renderer->renderer_input_style(style).size;
}

// A row 200 wide leaves 128 for the title; one of 50 gives 0, not -22.
double SidebarRow::title_width_limit(double width) { return std::max(width - kTitleInset, 0.0); }

layout::NodeId SidebarRow::build_layout(layout::LayoutContext& ctx) {
  m_text_size = ctx.text_style.size;
  layout::Style style;
  style.width = layout::Dimension::percent(100);
  style.height = layout::Dimension::automatic();
  style.min_height = layout::Dimension::points(kRowMinHeight);
  m_node = ctx.measured_leaf(*this, style);
  return m_node;
}

// A known width wins over a definite available one, and with neither the title gets the fixed
// limit. A known height replaces the computed one, even below the minimum.
zorv_ui::Size SidebarRow::measure(const layout::MeasureArgs& args) {
  double limit = kUnboundedTitleWidth;
  if (args.known_width) {
    limit = title_width_limit(*args.known_width);
  } else if (args.available_width.is_definite()) {
    limit = title_width_limit(args.available_width.value);
  }
  double title_height = 0;
  if (args.renderer != nullptr) {
    title_height = measured_title_height(*args.renderer, settings_app::title(m_pane), text_style(args.renderer), limit);
  }
  // An unknown width is reported as 0; the 100 percent width set in build_layout is what stretches
  // the row.
  const double width = args.known_width.value_or(0.0);
  const double height = args.known_height.value_or(std::max(title_height + kTitleVerticalPadding, kRowMinHeight));
  return {width, height};
}

void SidebarRow::apply_layout(layout::LayoutContext& ctx, zorv_ui::Point origin) {
  layout::NodeLayout l{};
  // If the tree does not hold the node, l keeps its default values.
  if (ctx.tree.contains(m_node)) l = ctx.tree.layout(m_node);
  m_rect = Rect{origin.x + l.x, origin.y + l.y, origin.x + l.x + l.width, origin.y + l.y + l.height};
}

void SidebarRow::draw(const zorv_ui::draw::DrawArgs& args) {
  if (args.cr == nullptr || args.theme == nullptr || args.text == nullptr) return;
  cairo_t* cr = args.cr;
  const auto& theme = *args.theme;
  const double radius = static_cast<double>(theme.corner_radius);
  const float size = text_style(args.text);
  const double limit = title_width_limit(m_rect.width());
  const std::string_view title = settings_app::title(m_pane);
  // Measured again at the final width, so the title can be centred: 18 high in a row of 40, it
  // starts 11 below the top.
  const double title_height = measured_title_height(*args.text, title, size, limit);

  const Rect inner = m_rect.inset(kInnerInsetX, kInnerInsetY);
  const double middle_y = (m_rect.y0 + m_rect.y1) / 2.0;
  const double icon_left = m_rect.x0 + kIconSlotLeft + (kIconSlotWidth - kIconSize) / 2.0;
  const Rect icon_box = Rect::from_xywh(icon_left, middle_y - kIconSize / 2.0, kIconSize, kIconSize);
  const zorv_ui::Point title_at{m_rect.x0 + kTitleLeft, m_rect.y0 + (m_rect.height() - title_height) / 2.0};

  const auto tier = zorv_ui::chrome::shell::selection_tier(theme, m_selected, m_press.hovered, m_press.pressed);
  cairo_save(cr);
  // This replaces the current matrix instead of adding to it, so args.transform has to be the
  // complete mapping; cairo_restore puts the earlier one back.
  cairo_set_matrix(cr, &args.transform);
  if (std::abs(tier.scale - 1.0) > std::numeric_limits<double>::epsilon()) {
    const double cx = (inner.x0 + inner.x1) / 2.0;
    const double cy = (inner.y0 + inner.y1) / 2.0;
    // Scales about the centre of the highlight. Cairo applies the latest call to the points first,
    // so the centre moves to the origin, is scaled and moves back.
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, tier.scale, tier.scale);
    cairo_translate(cr, -cx, -cy);
  }
  if (tier.fill.a > 0) zorv_ui::surface::fill_rounded(cr, inner, radius, tier.fill);
  if (tier.outline) {
    // The current path is not part of what cairo_save sets aside, so a leftover one would be
    // stroked along with the outline.
    cairo_new_path(cr);
    zorv_ui::surface::edge_outline(cr, inner, radius);
    cairo_set_line_width(cr, 1.0);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    zorv_ui::surface::set_color(cr, *tier.outline);
    cairo_stroke(cr);
  }
  if (tier.inner_outline) {
    // The radius shrinks by the same 1.5 as the box, which keeps the corner curves parallel, and
    // stops at 0.
    zorv_ui::surface::stroke_rounded(cr, inner.inset(1.5, 1.5), std::max(radius - 1.5, 0.0), 1.0,
                                     tier.inner_outline_color);
  }
  cairo_restore(cr);

  // Starting again from the plain transform leaves the tier's scale behind: the focus ring, icon
  // and title keep their size while the highlight changes.
  cairo_save(cr);
  cairo_set_matrix(cr, &args.transform);
  if (m_focused) zorv_ui::surface::stroke_rounded(cr, inner, radius, 2.0, theme.focus);
  zorv_ui::icons::draw_number(settings_app::icon(m_pane), cr, *args.text, icon_box, theme.text);
  args.text->draw_text(cr, title, title_at, size, limit, theme.text, 1.0);
  cairo_restore(cr);
}

void SidebarRow::handle_event(const w::Event& event, double scale, w::EventContext& ctx) {
  // Hover and press follow where each pointer event is, not the last motion: a row built anew
  // under a resting pointer (the sidebar is rebuilt at every selection, another program's
  // included) has seen no motion, and a click there without moving the mouse must still open its
  // pane.
  if (m_press.handle(event, scale > 0 ? scale : 1.0, m_rect, m_focused, ctx)) activate();
}

std::optional<std::string> SidebarRow::control_id() const { return std::string(settings_app::title(m_pane)); }

std::optional<w::CursorShape> SidebarRow::cursor_at(double x, double y) const {
  if (m_rect.contains(x, y)) return w::kCursorPointer;
  return std::nullopt;
}

std::optional<w::AccessNode> SidebarRow::accessibility() const {
  // One address serves as action target, string id and hash input, so the ids follow the pane and
  // stay the same when the row is rebuilt.
  const std::string address = actions::open_pane_address(m_pane).encode();
  w::AccessNode node;
  node.role = w::Role::list_item;
  node.label = std::string(settings_app::title(m_pane));
  node.action_address = address;
  node.string_id = address;
  node.numeric_id = accessibility_numeric_id(address);
  node.focused = m_focused;
  node.enabled = true;
  node.selected = m_selected;
  node.selection_state = m_selected;
  return node;
}

// Takes the same route as a click or key press; other actions return false and leave the cell
// alone.
bool SidebarRow::perform_action(w::Action action, const w::ActionData& data, w::ActionOrigin origin) {
  (void)data;
  (void)origin;
  if (action != w::Action::activate) return false;
  activate();
  return true;
}

std::optional<std::string> SidebarRow::get_state() const {
  return std::string(m_selected ? "active" : "inactive");
}

}  // namespace sidebar
