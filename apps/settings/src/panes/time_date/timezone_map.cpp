/*
 * Places zones on an equirectangular grid, and turns pointer, keyboard and accessibility picks
 * into emitted actions. Drawing, hit testing and the mouse cursor take their geometry from m_rect
 * through map_rect and zone_point, so a dot is hit where it is painted, and m_rect has to be set
 * before any of them. Hover and cursor are indexes into m_zones, while the selection is kept as a
 * zone name because it may be missing from the table. Each kind of pick ends in commit_selection,
 * which updates the selection and hands the name to the emitter.
 */
#include "panes/time_date/timezone_map.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <cairo.h>
#include <fmt/format.h>

#include "base/log.hpp"
#include "zorv_actions/door.hpp"
#include "zorv_ui/draw/draw_args.hpp"
#include "zorv_ui/layout/layout_context.hpp"
#include "zorv_ui/surface/surface.hpp"
#include "zorv_ui/text_render/text_render.hpp"

namespace panes::time_date {

namespace w = zorv_ui::widget;
using zorv_ui::Point;
using zorv_ui::Rect;

namespace {

constexpr double kMapInset = 10.0;
constexpr double kCaptionBand = 34.0;
constexpr double kMapHeight = 176.0;
constexpr float kSmallText = 11.0F;
constexpr double kSelectedDot = 4.5;
constexpr double kDot = 2.2;
constexpr double kRingGap = 4.0;
// Degrees sideways cost this much more than degrees forward in move_cursor, so an arrow key
// prefers a zone nearly straight ahead to a closer one far off the axis.
constexpr double kAcrossWeight = 2.5;
constexpr std::array<double, 5> kMeridians = {-120, -60, 0, 60, 120};
constexpr std::array<double, 3> kParallels = {-45, 0, 45};

constexpr std::string_view kUnavailable = "Map coordinates are unavailable; use the selector above.";
constexpr std::string_view kAccessLabel = "Time-zone map";
constexpr std::string_view kAccessDescription =
    "Installed IANA time zones with published coordinates. Use arrow keys to move and Enter to apply; the "
    "searchable selector includes aliases without coordinates.";

// Coordinates arrive as whole millionths of a degree: 13400000 becomes 13.4.
double degrees(std::int32_t micro) { return static_cast<double>(micro) / 1'000'000.0; }

bool inside(Rect r, Point p) { return p.x >= r.x0 && p.x <= r.x1 && p.y >= r.y0 && p.y <= r.y1; }

void line(cairo_t* cr, Point a, Point b) {
  cairo_move_to(cr, a.x, a.y);
  cairo_line_to(cr, b.x, b.y);
  cairo_stroke(cr);
}

void dot(cairo_t* cr, Point at, double radius, zorv_ui::theme::Color color) {
  // cairo_arc joins the arc to any current point with a straight line, so the path is cleared
  // first; otherwise a leftover point would add a wedge to the dot.
  cairo_new_path(cr);
  cairo_arc(cr, at.x, at.y, radius, 0, 2 * M_PI);
  zorv_ui::surface::set_color(cr, color);
  cairo_fill(cr);
}

void ring(cairo_t* cr, Point at, double radius, zorv_ui::theme::Color color) {
  cairo_new_path(cr);
  cairo_arc(cr, at.x, at.y, radius, 0, 2 * M_PI);
  zorv_ui::surface::set_color(cr, color);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
}

}  // namespace

// ---- TimeZoneMap -------------------------------------------------------------------------

TimeZoneMap::TimeZoneMap(std::vector<ZoneEntry> zones, std::string selected, ActionEmitter emitter)
    : m_zones(std::move(zones)), m_selected(std::move(selected)), m_emitter(std::move(emitter)) {
  // Set in the body, not the initializer list: m_cursor is declared before m_zones and m_selected,
  // so an initializer would search members that are not constructed yet.
  m_cursor = selected_index();
}

zorv_ui::layout::NodeId TimeZoneMap::build_layout(zorv_ui::layout::LayoutContext& ctx) {
  zorv_ui::layout::Style style;
  style.width = zorv_ui::layout::Dimension::percent(100);
  style.height = zorv_ui::layout::Dimension::points(kMapHeight);
  m_node = ctx.tree.new_leaf(style);
  return m_node;
}

// Leaves the inset on three sides and the caption band below: a 176-point-high widget gives a map
// 132 high. The lower bounds of 11 keep the map at least one point wide and high in a tiny widget,
// so the projection never gets a negative size.
Rect TimeZoneMap::map_rect() const {
  return Rect{m_rect.x0 + kMapInset, m_rect.y0 + kMapInset, std::max(m_rect.x1 - kMapInset, m_rect.x0 + 11),
              std::max(m_rect.y1 - kCaptionBand, m_rect.y0 + 11)};
}

// Linear projection: longitude -180 to 180 runs left to right and latitude 90 to -90 runs top to
// bottom. On a map 360 wide and 180 high, longitude 60 and latitude 45 land 240 from the left and
// 45 from the top.
Point TimeZoneMap::zone_point(std::size_t index) const {
  if (index >= m_zones.size()) return {};
  const Rect map = map_rect();
  const auto& z = m_zones[index];
  return {map.x0 + map.width() * (degrees(z.longitude) + 180.0) / 360.0,
          map.y0 + map.height() * (90.0 - degrees(z.latitude)) / 180.0};
}

double TimeZoneMap::distance_to_zone(std::size_t index, Point point) const {
  const Point at = zone_point(index);
  return std::hypot(at.x - point.x, at.y - point.y);
}

std::optional<std::size_t> TimeZoneMap::selected_index() const {
  for (std::size_t i = 0; i < m_zones.size(); ++i) {
    if (m_zones[i].zone == m_selected) return i;
  }
  return std::nullopt;
}

// Finds the nearest dot within kHitRadius, so crowded dots resolve to the closest one. The
// comparison is strict, and of two zones at the same point the earlier in the table wins.
std::optional<std::size_t> TimeZoneMap::zone_at(Point point) const {
  if (!inside(m_rect, point)) return std::nullopt;
  std::optional<std::size_t> best;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < m_zones.size(); ++i) {
    const double d = distance_to_zone(i, point);
    if (d <= kHitRadius && d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

// Moves to the best zone in the direction (dx, dy), where dy is positive downwards, so latitude
// differences are taken southwards. When nothing lies ahead the cursor stays; longitudes are not
// wrapped, so the map's left and right edges stop it.
void TimeZoneMap::move_cursor(int dx, int dy) {
  if (m_zones.empty()) return;
  const std::size_t current = m_cursor.value_or(selected_index().value_or(0));
  const double lon = degrees(m_zones[current].longitude);
  const double lat = degrees(m_zones[current].latitude);
  std::optional<std::size_t> best;
  double best_score = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < m_zones.size(); ++i) {
    if (i == current) continue;
    const double d_lon = degrees(m_zones[i].longitude) - lon;
    const double d_lat = lat - degrees(m_zones[i].latitude);
    // The dot product gives degrees ahead. Zero or less means the zone is beside or behind, which
    // also leaves out zones sharing the current coordinates.
    const double forward = d_lon * dx + d_lat * dy;
    if (forward <= 0) continue;
    // The cross product gives degrees sideways. Going right, a zone 20 east and 2 south scores 20
    // + 2.5 * 2 = 25 and beats one 10 east and 10 south, which scores 10 + 2.5 * 10 = 35.
    const double score = forward + kAcrossWeight * std::abs(d_lon * dy - dx * d_lat);
    if (score < best_score) {
      best = i;
      best_score = score;
    }
  }
  if (best) m_cursor = best;
}

void TimeZoneMap::commit_selection(std::size_t index) {
  // Picking the zone already selected emits nothing, so repeated clicks or Enter presses queue no
  // further invocation.
  if (!m_enabled || index >= m_zones.size() || m_zones[index].zone == m_selected) return;
  m_selected = m_zones[index].zone;
  m_cursor = index;
  m_emitter.emit(m_selected);
}

void TimeZoneMap::set_focus(bool focused) {
  m_focused = focused;
  // Gives the arrow keys a starting point when the selected zone is not in the table. With an
  // empty table this still stores 0, which is why readers of m_cursor compare it with the table
  // size.
  if (focused && !m_cursor) m_cursor = selected_index().value_or(0);
}

void TimeZoneMap::handle_event(const w::Event& event, double scale, w::EventContext& ctx) {
  if (const auto* move = std::get_if<w::PointerMove>(&event)) {
    // Pointer positions are divided by the scale to match m_rect's units; a scale of zero or less
    // counts as 1 to avoid a division by zero.
    const double s = scale > 0 ? scale : 1.0;
    m_pointer = {move->x / s, move->y / s};
    const auto hovered = zone_at(m_pointer);
    if (hovered != m_hovered) {
      m_hovered = hovered;
      ctx.handled = true;
    }
    return;
  }
  if (const auto* button = std::get_if<w::PointerButton>(&event)) {
    if (button->button != 0 || !button->pressed) return;
    // The press is tested at the position stored by the last PointerMove, so a move has to come
    // before it. A hit is marked handled even if commit_selection changes nothing.
    if (const auto zone = zone_at(m_pointer)) {
      commit_selection(*zone);
      ctx.handled = true;
    }
    return;
  }
  if (const auto* key = std::get_if<w::Key>(&event)) {
    if (!m_focused || key->released || key->shift || key->ctrl) return;
    switch (key->key) {
      case w::NamedKey::enter:
      case w::NamedKey::space:
        if (m_cursor) commit_selection(*m_cursor);
        ctx.handled = true;
        return;
      case w::NamedKey::down: move_cursor(0, 1); break;
      case w::NamedKey::left: move_cursor(-1, 0); break;
      case w::NamedKey::right: move_cursor(1, 0); break;
      case w::NamedKey::up: move_cursor(0, -1); break;
      default: return;
    }
    ctx.handled = true;
  }
}

std::string TimeZoneMap::caption() const {
  // Hover outranks the keyboard cursor, which counts only while focused. The fallback prints the
  // stored name, so it works for a zone the table lacks.
  std::optional<std::size_t> shown = m_hovered;
  if (!shown && m_focused) shown = m_cursor;
  if (shown && *shown < m_zones.size()) {
    return fmt::format("{} \u2014 {}", m_zones[*shown].city, m_zones[*shown].region);
  }
  return fmt::format("Selected: {}", m_selected);
}

void TimeZoneMap::draw(const zorv_ui::draw::DrawArgs& args) {
  if (args.theme == nullptr || args.cr == nullptr) return;
  cairo_t* cr = args.cr;
  const auto& theme = *args.theme;
  const auto dot_color = theme.text_muted;
  const auto selection_color = theme.accent;
  const auto focus_color = theme.focus;
  const auto caption_color = theme.text;

  cairo_save(cr);
  const double card_radius = theme.corner_radius + 4;
  zorv_ui::surface::fill_rounded(cr, m_rect, card_radius, theme.surface);
  cairo_new_path(cr);
  zorv_ui::surface::edge_outline(cr, m_rect, card_radius);
  zorv_ui::surface::set_color(cr, theme.border);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  if (m_focused) zorv_ui::surface::stroke_rounded(cr, m_rect, theme.corner_radius, 2, focus_color);

  const Rect map = map_rect();
  // Colour and width are set anew for the grid, because line() strokes with whatever pen is
  // current.
  zorv_ui::surface::set_color(cr, theme.border);
  cairo_set_line_width(cr, 1);
  for (double lon : kMeridians) {
    const double x = map.x0 + map.width() * (lon + 180.0) / 360.0;
    line(cr, {x, map.y0}, {x, map.y1});
  }
  for (double lat : kParallels) {
    const double y = map.y0 + map.height() * (90.0 - lat) / 180.0;
    line(cr, {map.x0, y}, {map.x1, y});
  }

  if (m_zones.empty()) {
    if (args.text != nullptr) {
      args.text->draw_text(cr, kUnavailable, {map.x0 + 8, (map.y0 + map.y1) / 2 - 6}, kSmallText,
                           std::max(map.width() - 16, 1.0), dot_color);
    }
    // This early return needs its own restore to balance the cairo_save above.
    cairo_restore(cr);
    return;
  }

  const auto faint = dot_color.with_alpha(dot_color.a * 2.0F / 3.0F);
  for (std::size_t i = 0; i < m_zones.size(); ++i) {
    const Point at = zone_point(i);
    const bool selected = m_zones[i].zone == m_selected;
    const double radius = selected ? kSelectedDot : kDot;
    dot(cr, at, radius, selected ? selection_color : faint);
    // The ring keeps the same gap round either dot: radius 8.5 for the selected one, 6.2 for the
    // others.
    if (m_hovered == i || (m_focused && m_cursor == i)) ring(cr, at, radius + kRingGap, focus_color);
  }
  if (args.text != nullptr) {
    args.text->draw_text(cr, caption(), {m_rect.x0 + 10, m_rect.y1 - 23}, kSmallText,
                         std::max(m_rect.width() - 20, 1.0), caption_color);
  }
  cairo_restore(cr);
}

std::optional<w::AccessNode> TimeZoneMap::accessibility() const {
  w::AccessNode node;
  node.role = w::Role::group;
  node.label = std::string(kAccessLabel);
  node.description = std::string(kAccessDescription);
  // Reports the zone under the cursor, so arrow moves are announced before anything is applied;
  // without a usable cursor it is the selection.
  node.value = (m_cursor && *m_cursor < m_zones.size()) ? m_zones[*m_cursor].zone : m_selected;
  node.string_id = std::string(kMapWidgetId);
  node.focused = m_focused;
  node.enabled = m_enabled && !m_zones.empty();
  node.actions = {w::Action::activate, w::Action::set_value};
  if (m_emitter.action()) {
    node.action_address =
        zorv_actions::door::ActionAddress{m_emitter.action()->resource, m_emitter.action()->action}.encode();
  }
  return node;
}

// True means a target was found, not that an action was emitted: commit_selection may still ignore
// it when the map is disabled or the zone is already selected. A set_value text has to equal a
// zone name exactly.
bool TimeZoneMap::perform_action(w::Action action, const w::ActionData& data, w::ActionOrigin) {
  if (action == w::Action::activate) {
    std::optional<std::size_t> target = m_cursor && *m_cursor < m_zones.size() ? m_cursor : selected_index();
    if (!target) return false;
    commit_selection(*target);
    return true;
  }
  if (action == w::Action::set_value && data.text) {
    for (std::size_t i = 0; i < m_zones.size(); ++i) {
      if (m_zones[i].zone == *data.text) {
        commit_selection(i);
        return true;
      }
    }
  }
  return false;
}

std::vector<w::ControlActionBinding> TimeZoneMap::control_action_bindings() const {
  const auto& action = m_emitter.action();
  return {w::ControlActionBinding{std::string(kMapWidgetId), action ? action->title : std::string(kAccessLabel),
                                  action}};
}

std::optional<std::string> TimeZoneMap::tooltip_text() const {
  // Shows the zone's identifier, where the caption shows its city and region.
  if (m_hovered && *m_hovered < m_zones.size()) return m_zones[*m_hovered].zone;
  return std::nullopt;
}

std::optional<w::CursorShape> TimeZoneMap::cursor_at(double x, double y) const {
  if (zone_at({x, y})) return w::kCursorPointer;
  return std::nullopt;
}

}  // namespace panes::time_date
