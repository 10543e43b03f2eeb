/*
 * Shows the chosen entry in a closed control and, while open, a scrolling list with a search line.
 * `m_model` decides what is open, highlighted and chosen: events and accessibility actions go to
 * it, and `apply` turns its `Outcome` into scrolling, pointer capture, the bound state and an
 * invocation that `take_control_invocation` hands on. `sync` works the other way, bringing values
 * from the state or the document into the model. The list's geometry starts at `list_rect`, which
 * relies on the width stored by `measure` and the bounds stored by the last `draw_overlay`.
 */
#include "zorv_ui/dropdown/dropdown.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "zorv_ui/icons/icons.hpp"
#include "zorv_ui/surface/surface.hpp"
#include "zorv_ui/text_render/text_render.hpp"
#include "zorv_ui/widget/ui_clock.hpp"
#include "zorv_ui/widgets_input/doc_values.hpp"

namespace zorv_ui::widget::dropdown {
namespace {

using zorv_ui::dropdown::Outcome;

constexpr double kHeight = 32;
constexpr double kMinWidth = 120;
constexpr double kGap = 4;
constexpr double kListPad = 4;
constexpr double kChevron = 16;
constexpr double kWheelStep = 48;  // what one notch of the wheel scrolls, as in every scroll area
constexpr double kEdgeMargin = 4;   // kept between the open list and the window's edge
constexpr double kScrollbarWidth = 4;

// What the search line says, per search state; the typed text goes between the quotation marks.
constexpr std::string_view kSearching = "Search: \u201c{}\u201d";
constexpr std::string_view kSearchingAgain = "New search: \u201c{}\u201d";
constexpr std::string_view kNoMatch = "No match for \u201c{}\u201d";
constexpr std::string_view kNoMatchAgain = "New search: no match for \u201c{}\u201d";
// What a line too narrow for the sentence says: the typed text alone, its colour telling whether
// it matched. Losing the typed text to the ellipsis would leave the person guessing what was read.
constexpr std::string_view kTypedOnly = "\u201c{}\u201d";
constexpr std::string_view kTypedTail = "\u201c\u2026{}\u201d";

// `text` without its first code point.
std::string_view drop_first_code_point(std::string_view text) {
  if (text.empty()) return text;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so all three bytes of an ellipsis go
  // together and no broken character is left in front.
  std::size_t i = 1;
  while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0U) == 0x80U) ++i;
  return text.substr(i);
}

}  // namespace

Dropdown::Dropdown(std::vector<std::string> options, std::optional<std::size_t> chosen)
    : m_model(std::move(options), chosen) {}

std::unique_ptr<Dropdown> Dropdown::from_state(std::vector<std::string> options,
                                               local_state::LocalStateHandle<std::string> state) {
  auto d = std::make_unique<Dropdown>(std::move(options));
  d->m_model.choose_text(state.get());
  // Noted beside the value, so `sync` chooses again only after a later change. The handle is moved
  // last because both lines read it.
  d->m_state_version = state.version();
  d->m_state = std::move(state);
  return d;
}

Dropdown& Dropdown::with_id(std::string id) {
  m_id = std::move(id);
  return *this;
}

Dropdown& Dropdown::with_placeholder(std::string placeholder) {
  m_placeholder = std::move(placeholder);
  // The placeholder counts towards the widest face, so the stored widths are dropped and `measure`
  // works them out again.
  m_widest_by = nullptr;
  return *this;
}

// The tail runs from the last occurrence of `separator` to the end. With " - ", the entry "Text
// Editor - zorv.TextEditor" gives up letters of "Text Editor" first when `draw_face` lacks room.
Dropdown& Dropdown::with_kept_tail(std::string separator) {
  m_kept_tail = std::move(separator);
  return *this;
}

Dropdown& Dropdown::with_document_key(std::string key) {
  m_document_key = std::move(key);
  return *this;
}

Dropdown& Dropdown::on_action(BoundAction action) {
  m_action = std::move(action);
  return *this;
}

void Dropdown::set_enabled(bool enabled) {
  m_enabled = enabled;
  if (!enabled) m_model.close();
}

// Availability matters only with an action bound; without one the control's own flag decides.
bool Dropdown::is_enabled() const { return m_enabled && (!m_action || m_action_available); }

void Dropdown::set_focus(bool focused) {
  m_focused = focused;
  if (!focused) m_model.close();
}

void Dropdown::set_interaction_environment(const InteractionEnvironment& env) {
  if (env.interaction_reset) {
    m_hovered = false;
    m_model.close();
  }
}

void Dropdown::sync(SyncContext& ctx) {
  if (m_state) {
    const std::uint64_t v = m_state->version();
    // `apply` records the version of its own writes, so a choice made here does not come back as a
    // change from outside.
    if (v != m_state_version) {
      m_state_version = v;
      m_model.choose_text(m_state->get());
    }
  }
  if (ctx.document == nullptr || !m_document_key) return;
  auto value = widgets_input::doc_text(*ctx.document, *m_document_key);
  if (!value) return;
  // Bound to an action, a choice is only a request: the document holds what is in effect.
  if (const std::string* chosen = m_model.chosen_text(); m_action && (!chosen || *chosen != *value)) {
    m_doc_seen = value;
    m_model.choose_text(*value);
    return;
  }
  // With no action bound, only a change in the document counts. If it says "A" and the person
  // picks "B", "B" stays while the document repeats "A"; with an action, the branch above goes
  // back to "A".
  if (value == m_doc_seen) return;
  m_doc_seen = value;
  m_model.choose_text(*value);
}

Rect Dropdown::list_rect() const {
  const double rows = static_cast<double>(m_model.options().size()) * kRowHeight;
  // At most `kMaxRows` rows are shown at once; the search line and the padding above and below
  // come on top of that.
  double h = std::min(rows, static_cast<double>(kMaxRows) * kRowHeight) + kSearchLineHeight + 2 * kListPad;
  // As wide as the longest entry needs (never narrower than the control), within the window:
  // moved left before it is cut at the right edge.
  double w = std::max(m_rect.width(), m_list_width);
  double x0 = m_rect.x0;
  // Before the first `draw_overlay` the window is unknown, so the list simply hangs below the
  // control.
  if (!m_bounds) return {x0, m_rect.y1 + kGap, x0 + w, m_rect.y1 + kGap + h};
  w = std::min(w, m_bounds->width());
  // In a window from 0 to 640, a 200 wide list under a control at x 500 moves left to 440.
  x0 = std::max(m_bounds->x0, std::min(x0, m_bounds->x1 - w));
  // Below the control when it fits, else above; when neither has room for all of it, on the
  // roomier side, shortened to what is there: every row stays reachable by scrolling.
  const double below = m_bounds->y1 - kEdgeMargin - (m_rect.y1 + kGap);
  const double above = (m_rect.y0 - kGap) - (m_bounds->y0 + kEdgeMargin);
  // For a list 300 high with 120 below and 250 above, neither side fits, so it opens upwards and
  // is cut to 250. With 400 above it would open upwards in full.
  const bool down = h <= below || (h > above && below >= above);
  // The room is negative when the control sits at or past the window's edge, hence the floor of
  // zero.
  h = std::max(0.0, std::min(h, down ? below : above));
  if (down) return {x0, m_rect.y1 + kGap, x0 + w, m_rect.y1 + kGap + h};
  return {x0, m_rect.y0 - kGap - h, x0 + w, m_rect.y0 - kGap};
}

Rect Dropdown::face_rect() const {
  // What is taken off here (padding, chevron and a gap of 4) must match what `measure` adds to the
  // widest text, or an entry that was measured to fit would be cut.
  return Rect::from_xywh(m_rect.x0 + kPadX, m_rect.y0, std::max(0.0, m_rect.width() - 2 * kPadX - kChevron - 4),
                         m_rect.height());
}

Rect Dropdown::rows_rect() const {
  const Rect list = list_rect();
  // A list shortened to less than its search line and padding gets rows of zero height, not an
  // upside-down rectangle.
  return {list.x0, list.y0 + kListPad, list.x1, std::max(list.y0 + kListPad, list.y1 - kListPad - kSearchLineHeight)};
}

Rect Dropdown::search_line_rect() const {
  const Rect list = list_rect();
  const Rect rows = rows_rect();
  // Takes what the rows leave at the bottom. In a very short list the height can come out
  // negative, which `draw_search_line` checks for.
  return {list.x0 + kListPad, rows.y1, list.x1 - kListPad, list.y1 - kListPad};
}

std::string Dropdown::search_line() const {
  using zorv_ui::dropdown::SearchState;
  const std::string& typed = m_model.search();
  const bool again = m_model.search_restarted();
  switch (m_model.search_state()) {
    case SearchState::idle:
      return std::string(kSearchHint);
    case SearchState::matching:
      // The format is picked at run time, so it needs `fmt::runtime`. The typed text goes in as an
      // argument, so braces in it stay plain characters.
      return fmt::format(fmt::runtime(again ? kSearchingAgain : kSearching), typed);
    case SearchState::no_match:
      return fmt::format(fmt::runtime(again ? kNoMatchAgain : kNoMatch), typed);
  }
  return {};
}

Rect Dropdown::option_rect(std::size_t index) const {
  const Rect list = list_rect();
  // The scroll offset is taken off, so a row that is scrolled away lies outside `rows_rect`;
  // callers must clip or test against that.
  return Rect::from_xywh(list.x0 + kListPad, list.y0 + kListPad + static_cast<double>(index) * kRowHeight - m_scroll,
                         list.width() - 2 * kListPad, kRowHeight);
}

// Depends on the list's current height, so the limit changes when the window does and a stored
// offset may have to be clamped again.
double Dropdown::max_scroll() const {
  const double rows = static_cast<double>(m_model.options().size()) * kRowHeight;
  return std::max(0.0, rows - rows_rect().height());
}

void Dropdown::scroll_to(double offset) { m_scroll = std::clamp(offset, 0.0, max_scroll()); }

void Dropdown::reveal_highlight(bool centre) {
  const auto at = m_model.highlighted();
  if (!at) return;
  const double view = rows_rect().height();
  const double top = static_cast<double>(*at) * kRowHeight;
  // Centring is for a list that has just opened. Otherwise the view moves as little as it can:
  // with five rows in view from the top, going to index 5 scrolls by one row.
  if (centre) {
    scroll_to(top - (view - kRowHeight) / 2);
  } else if (top < m_scroll) {
    scroll_to(top);
  } else if (top + kRowHeight > m_scroll + view) {
    scroll_to(top + kRowHeight - view);
  }
}

std::optional<std::size_t> Dropdown::option_at(double x, double y) const {
  const Rect rows = rows_rect();
  // Leaves out the search line, the padding above the rows and rows that are scrolled out of view.
  if (!rows.contains(x, y)) return std::nullopt;
  const double row = (y - rows.y0 + m_scroll) / kRowHeight;
  // Checked before the cast, because a negative number cannot be turned into an unsigned index.
  if (row < 0) return std::nullopt;
  const auto index = static_cast<std::size_t>(row);
  if (index >= m_model.options().size()) return std::nullopt;
  return index;
}

std::optional<Rect> Dropdown::ime_cursor_rect() const {
  if (!m_model.is_open()) return std::nullopt;
  return list_rect();
}

// Carries out what the model reports. `ctx` is null when the call comes from `perform_action`; the
// choice is still published, but pointer capture is left alone.
void Dropdown::apply(Outcome outcome, EventContext* ctx) {
  if (outcome == Outcome::opened) {
    // `reveal_highlight` returns early without a highlight, so the offset of the previous opening
    // is cleared first.
    m_scroll = 0;
    reveal_highlight(true);
    if (ctx != nullptr) ctx->capture_pointer();
  }
  if ((outcome == Outcome::closed || outcome == Outcome::chosen) && ctx != nullptr) ctx->release_capture = true;
  if (outcome != Outcome::chosen) return;
  const std::string* text = m_model.chosen_text();
  if (text == nullptr) return;
  if (m_state) {
    const auto pub = m_state->set(*text);
    // Remembering the version keeps the next `sync` from reading this write as news.
    if (pub.published) m_state_version = pub.version;
  }
  // One invocation is held at a time: a second choice made before it is taken replaces the first.
  // `control_id` has to yield an id here.
  m_pending = ControlInvocation{*control_id(), m_document_key, m_action, ControlValue{*text}, nullptr};
}

layout::NodeId Dropdown::build_layout(layout::LayoutContext& ctx) {
  layout::Style s;
  // The height is fixed and the width left open above a minimum, so the layout asks `measure` for
  // it.
  s.height = layout::Dimension::points(kHeight);
  s.min_width = layout::Dimension::points(kMinWidth);
  m_node = ctx.measured_leaf(*this, s);
  return m_node;
}

Size Dropdown::measure(const layout::MeasureArgs& args) {
  double natural = kMinWidth;
  if (args.renderer != nullptr) {
    // Measuring all the entries is the costly part, so the widths are kept and worked out again
    // when the renderer or its text scale differs, or after `with_placeholder`.
    if (m_widest_by != args.renderer || m_widest_scale != args.renderer->text_scale()) {
      const auto style = args.renderer->renderer_input_style({.size = kTextSize, .wrap = false});
      // The chosen entry is bold in the open list, so the list is measured bold.
      const auto bold =
          args.renderer->renderer_input_style({.size = kTextSize, .weight = text_render::Weight::bold, .wrap = false});
      m_widest = args.renderer->measure(m_placeholder, style, std::nullopt).width;
      // Starts at zero rather than at the placeholder's width, because the placeholder is shown in
      // the closed control and is not a row of the list.
      m_widest_bold = 0;
      for (const auto& o : m_model.options()) {
        m_widest = std::max(m_widest, args.renderer->measure(o, style, std::nullopt).width);
        m_widest_bold = std::max(m_widest_bold, args.renderer->measure(o, bold, std::nullopt).width);
      }
      m_widest_by = args.renderer;
      m_widest_scale = args.renderer->text_scale();
    }
    // Whole pixels, with one to spare, so the widest face fits the room left for it after rounding.
    natural = std::max(natural, std::ceil(m_widest + 2 * kPadX + kChevron + 4) + 1);
    // Kept for `list_rect`: room for the row's inner padding and the list's own padding on both
    // sides, which can make the list wider than the control.
    m_list_width = m_widest_bold + 2 * kPadX + 2 * kListPad + 2;
  }
  double width = natural;
  // A width set by the layout wins. Otherwise the control takes its natural width, cut to the room
  // available: with a natural 180 it is 150 in a space of 150 and still 180 in one of 400.
  if (args.known_width) {
    width = *args.known_width;
  } else if (args.available_width.is_definite()) {
    width = std::min(natural, args.available_width.value);
  }
  return {width, args.known_height.value_or(kHeight)};
}

void Dropdown::draw(const draw::DrawArgs& args) {
  if (args.theme == nullptr || args.cr == nullptr) return;
  const auto& t = *args.theme;
  const bool enabled = is_enabled();
  // Never more than half the height, so the corner arcs cannot overlap.
  const double r = std::min<double>(t.corner_radius, m_rect.height() / 2);
  surface::fill_rounded(args.cr, m_rect, r, m_hovered && enabled ? t.surface_raised : t.background);
  surface::stroke_rounded(args.cr, m_rect, r, m_focused ? 2 : 1, m_focused ? t.focus : t.border);
  // The box is drawn without a text renderer too; the label and the chevron need one.
  if (args.text == nullptr) return;
  const std::string* chosen = m_model.chosen_text();
  const std::string& label = chosen != nullptr ? *chosen : m_placeholder;
  const double chevron = kChevron;
  const auto style = args.text->renderer_input_style({.size = kTextSize, .wrap = false});
  const theme::Color color = chosen != nullptr && enabled ? t.text : t.text_muted;
  draw_face(args, label, face_rect(), style, color);
  const Rect icon = Rect::from_xywh(m_rect.x1 - kPadX - chevron, m_rect.y0 + (m_rect.height() - chevron) / 2,
                                    chevron, chevron);
  icons::draw(icons::Icon::chevron_down, args.cr, *args.text, icon, t.text_muted);
}

namespace {

// The end of `text` that fits `width` behind an ellipsis ("…zorv.TextEditor"); the whole text
// when it fits as it is.
std::string front_cut(text_render::TextRenderer& renderer, std::string_view text, const text_render::TextStyle& style,
                      double width) {
  if (renderer.measure(text, style, std::nullopt).width <= width) return std::string(text);
  std::vector<std::size_t> starts;  // where each character begins
  // Starts at 1 because the whole text has just proved too wide, so at least the first character
  // must go.
  for (std::size_t i = 1; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  const auto cut_at = [&](std::size_t start) { return "\u2026" + std::string(text.substr(start)); };
  // The earliest start whose rest fits; a later start only ever makes it narrower.
  std::size_t lo = 0;
  std::size_t hi = starts.size();
  // Halves the range until `lo` is the first start that fits. For "abcdef" where three letters
  // fit, it tries "…def" (fits), then "…cdef" (too wide), and settles on "…def".
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (renderer.measure(cut_at(starts[mid]), style, std::nullopt).width <= width) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  // When not even the last character fits, `lo` has reached the end and the ellipsis stands alone.
  return lo < starts.size() ? cut_at(starts[lo]) : std::string("\u2026");
}

}  // namespace

void Dropdown::draw_face(const draw::DrawArgs& args, const std::string& text, Rect box,
                         const text_render::TextStyle& style, theme::Color color) const {
  const double max_w = box.width();
  const auto at_height = [&](const Size& sz) { return box.y0 + (box.height() - sz.height) / 2; };
  // The last separator counts, so a name that contains the separator itself is still split before
  // its tail.
  const std::size_t split = m_kept_tail ? text.rfind(*m_kept_tail) : std::string::npos;
  if (split != std::string::npos && split > 0 && args.text->measure(text, style, std::nullopt).width > max_w) {
    // Too wide: the tail (an application's id) is what tells such entries apart, so the name
    // gives way first, and the tail is cut only when it alone is too wide, from its front.
    const std::string_view name(text.data(), split);
    // Includes the separator, which is therefore drawn together with the tail.
    const std::string_view tail(text.data() + split, text.size() - split);
    const Size tail_size = args.text->measure(tail, style, std::nullopt);
    // Strictly less, so the name is left with some width.
    if (tail_size.width < max_w) {
      const double name_w = max_w - tail_size.width;
      const Size name_size = args.text->measure(name, style, name_w);
      args.text->draw_text(args.cr, name, {box.x0, at_height(name_size)}, style, name_w, color);
      // The tail follows the name directly. In a box of 200 a tail of 120 leaves the name 80; if
      // the name measures 76 there, the tail starts at 76. The minimum keeps it from being pushed
      // out of the box.
      args.text->draw_text(args.cr, tail, {box.x0 + std::min(name_size.width, name_w), at_height(tail_size)}, style,
                           std::nullopt, color);
      return;
    }
    // There is no room for a name, so the separator is dropped as well and the rest is cut from
    // its front.
    const std::string id = front_cut(*args.text, tail.substr(m_kept_tail->size()), style, max_w);
    const Size id_size = args.text->measure(id, style, std::nullopt);
    args.text->draw_text(args.cr, id, {box.x0, at_height(id_size)}, style, max_w, color);
    return;
  }
  const Size sz = args.text->measure(text, style, max_w);
  args.text->draw_text(args.cr, text, {box.x0, at_height(sz)}, style, max_w, color);
}

std::string Dropdown::search_line_as_drawn(text_render::TextRenderer& text) const {
  std::string full = search_line();
  if (m_model.search_state() == zorv_ui::dropdown::SearchState::idle) return full;
  const auto style = text.renderer_input_style({.size = kSearchTextSize, .wrap = false});
  // Must equal the width `draw_search_line` draws into, or text that fits here would be cut there.
  const double room = std::max(0.0, search_line_rect().width() - 2 * (kPadX - kListPad));
  const auto fits = [&](const std::string& s) { return text.measure(s, style, std::nullopt).width <= room; };
  if (fits(full)) return full;
  const std::string& typed = m_model.search();
  std::string shown = fmt::format(fmt::runtime(kTypedOnly), typed);
  if (fits(shown)) return shown;
  // The end of what was typed is what the person just pressed; keep it.
  std::string_view tail = typed;
  // Drops one character per round, so "network" is tried as "…etwork", then "…twork". If nothing
  // fits, the form with an empty tail is returned.
  while (!tail.empty()) {
    tail = drop_first_code_point(tail);
    shown = fmt::format(fmt::runtime(kTypedTail), tail);
    if (fits(shown)) return shown;
  }
  return shown;
}

void Dropdown::draw_search_line(const draw::DrawArgs& args) const {
  if (args.text == nullptr) return;
  const auto& t = *args.theme;
  const Rect line = search_line_rect();
  // A list cut short by the window may have no room for this line.
  if (line.height() <= 0) return;
  cairo_save(args.cr);
  cairo_set_source_rgba(args.cr, t.border.r, t.border.g, t.border.b, t.border.a);
  cairo_set_line_width(args.cr, 1);
  // Half a pixel down puts the one pixel stroke in the middle of a pixel row at scale 1, so it
  // does not blur over two.
  cairo_move_to(args.cr, line.x0, line.y0 + 0.5);
  cairo_line_to(args.cr, line.x1, line.y0 + 0.5);
  cairo_stroke(args.cr);
  cairo_restore(args.cr);
  const bool missed = m_model.search_state() == zorv_ui::dropdown::SearchState::no_match;
  const bool idle = m_model.search_state() == zorv_ui::dropdown::SearchState::idle;
  const auto style = args.text->renderer_input_style({.size = kSearchTextSize, .wrap = false});
  const std::string text = search_line_as_drawn(*args.text);
  const double max_w = std::max(0.0, line.width() - 2 * (kPadX - kListPad));
  const Size sz = args.text->measure(text, style, max_w);
  // The line's rectangle is already inset by `kListPad`, so the rest of `kPadX` puts the text as
  // far from the list's edge as the label is from the control's.
  args.text->draw_text(args.cr, text, {line.x0 + kPadX - kListPad, line.y0 + (line.height() - sz.height) / 2}, style,
                       max_w, missed ? t.danger : (idle ? t.text_muted : t.text));
}

void Dropdown::draw_overlay(const draw::DrawArgs& args, Rect rect) {
  // Stored even while closed, so `list_rect` already knows the window when the list opens and has
  // to be scrolled or hit before its first drawing.
  m_bounds = rect;
  if (!m_model.is_open() || args.theme == nullptr || args.cr == nullptr) return;
  const auto& t = *args.theme;
  const Rect list = list_rect();
  // The window may have shrunk since the list was scrolled.
  m_scroll = std::clamp(m_scroll, 0.0, max_scroll());
  surface::fill_rounded(args.cr, list, t.corner_radius, t.surface);
  surface::stroke_rounded(args.cr, list, t.corner_radius, 1, t.border);
  draw_search_line(args);
  const Rect rows = rows_rect();
  // Rows at the top and bottom may be partly scrolled out; the clip keeps them off the search line
  // and the list's border.
  cairo_save(args.cr);
  cairo_rectangle(args.cr, rows.x0, rows.y0, rows.width(), rows.height());
  cairo_clip(args.cr);
  const auto highlighted = m_model.highlighted();
  const auto chosen = m_model.chosen();
  const std::size_t n = m_model.options().size();
  // Rounded down: scrolled by two and a half rows, drawing begins with the half-hidden row at
  // index 2.
  const auto first = static_cast<std::size_t>(m_scroll / kRowHeight);
  const bool scrolls = max_scroll() > 0;
  for (std::size_t i = first; i < n; ++i) {
    Rect row = option_rect(i);
    if (row.y0 >= rows.y1) break;
    if (scrolls) row.x1 -= kScrollbarWidth + 2;
    if (highlighted == i) surface::fill_rounded(args.cr, row, t.corner_radius / 2, t.selection);
    if (args.text == nullptr) continue;
    text_render::TextStyle base{.size = kTextSize, .wrap = false};
    if (chosen == i) base.weight = text_render::Weight::bold;
    const auto style = args.text->renderer_input_style(base);
    draw_face(args, m_model.options()[i],
              Rect{row.x0 + kPadX, row.y0, std::max(row.x0 + kPadX, row.x1 - kPadX), row.y1}, style, t.text);
  }
  if (scrolls) {
    // Where the view stands in the whole list.
    const double content = static_cast<double>(n) * kRowHeight;
    // The thumb's share of the track is the view's share of the list, but at least 16 pixels. With
    // 200 of 800 in view it is 50 high, and at half the scroll range it stands 75 down.
    const double thumb = std::max(16.0, rows.height() * rows.height() / content);
    const double y = rows.y0 + (rows.height() - thumb) * (m_scroll / max_scroll());
    surface::fill_rounded(args.cr, Rect::from_xywh(rows.x1 - kScrollbarWidth - 2, y, kScrollbarWidth, thumb), 2,
                          t.text_muted.with_alpha(0.45F));
  }
  cairo_restore(args.cr);
}

void Dropdown::handle_event(const Event& event, double scale, EventContext& ctx) {
  // Events carry device pixels while the rectangles are logical: x 300 at scale 2 is 150. A scale
  // of zero or less counts as 1, which keeps the divisions valid.
  const double s = scale > 0 ? scale : 1.0;
  if (const auto* m = std::get_if<PointerMove>(&event)) {
    const double x = m->x / s;
    const double y = m->y / s;
    m_hovered = m_rect.contains(x, y);
    if (m_model.is_open()) {
      if (auto i = option_at(x, y)) m_model.hover(*i);
      ctx.handled = true;
    }
    return;
  }
  if (const auto* wheel = std::get_if<Wheel>(&event)) {
    // While open, the wheel scrolls the list under the pointer and nothing under the list.
    if (!m_model.is_open()) return;
    ctx.handled = true;
    if (!list_rect().contains(wheel->x / s, wheel->y / s)) return;
    scroll_to(m_scroll + wheel->dy * kWheelStep);
    // The rows moved under a pointer that stood still, so the highlight goes to the one now
    // beneath it.
    if (auto i = option_at(wheel->x / s, wheel->y / s)) m_model.hover(*i);
    return;
  }
  if (const auto* typed = std::get_if<TextEntry>(&event)) {
    // Typed text searches the open list; a closed control leaves it unhandled.
    if (!m_model.is_open() || !m_focused) return;
    ctx.handled = true;
    if (m_model.type(typed->text, ui_clock::now()) == Outcome::moved) {
      reveal_highlight(false);
    }
    return;
  }
  if (const auto* b = std::get_if<PointerButton>(&event)) {
    if (b->button != 0) return;
    const double x = b->x / s;
    const double y = b->y / s;
    if (m_model.is_open()) {
      // The release of the click that opened the list, or any release, changes nothing; the
      // next press decides.
      ctx.handled = true;
      if (!b->pressed) return;
      // A press on the control closes its open list. Anywhere else the model gets the row under
      // the pointer, or none when the press missed the rows.
      if (m_rect.contains(x, y)) {
        apply(m_model.close(), &ctx);
      } else {
        apply(m_model.click(option_at(x, y)), &ctx);
      }
      return;
    }
    if (b->pressed && m_rect.contains(x, y) && is_enabled()) {
      // Keys and typed text are ignored without focus, so the click that opens the list asks for
      // it too.
      ctx.focus_request = ctx.path;
      apply(m_model.open(), &ctx);
      ctx.handled = true;
    }
    return;
  }
  if (const auto* k = std::get_if<Key>(&event)) {
    if (!m_focused || k->released || !is_enabled()) return;
    // Typed characters arrive as text (with the shift and layout applied); the key itself only
    // belongs to the open list.
    const Outcome outcome = m_model.handle_key(k->key);
    // An open list takes every key it knows, and Escape, even when nothing moved.
    const bool open_key = m_model.is_open() || outcome != Outcome::none;
    apply(outcome, &ctx);
    // `apply` has already centred the highlight when the key opened the list; a plain move scrolls
    // just far enough.
    if (outcome == Outcome::moved) reveal_highlight(false);
    // Tab stays unhandled so that it can still move the focus on.
    if (open_key && k->key != NamedKey::tab) ctx.handled = true;
  }
}

std::optional<AccessNode> Dropdown::accessibility() const {
  AccessNode n;
  n.role = Role::combo_box;
  n.string_id = control_id();
  n.label = m_action ? std::optional(m_action->title) : std::nullopt;
  const std::string* chosen = m_model.chosen_text();
  n.value = chosen != nullptr ? *chosen : m_placeholder;
  // Gives the whole sentence, not the shortened form that `search_line_as_drawn` may put on
  // screen.
  if (m_model.is_open() && m_model.search_state() != zorv_ui::dropdown::SearchState::idle) n.description = search_line();
  if (m_action) n.action_address = encode_action_address(*m_action);
  n.actions = {Action::activate, Action::show_menu, Action::set_value};
  n.focused = m_focused;
  n.enabled = is_enabled();
  n.bounds = m_rect;
  return n;
}

bool Dropdown::perform_action(Action action, const ActionData& data, ActionOrigin origin) {
  (void)origin;
  if (!is_enabled()) return false;
  switch (action) {
    case Action::activate:
    case Action::show_menu:
      apply(m_model.toggle(), nullptr);
      return true;
    case Action::set_value: {
      if (!data.text) return false;
      const auto& options = m_model.options();
      // The text must match an entry exactly; of two equal entries the first is taken.
      const auto it = std::find(options.begin(), options.end(), *data.text);
      if (it == options.end()) return false;
      // The action counts as done even when `choose` returns false, but then nothing is published.
      if (m_model.choose(static_cast<std::size_t>(it - options.begin()))) apply(Outcome::chosen, nullptr);
      return true;
    }
    default:
      return false;
  }
}

// Leaves the slot empty, so an invocation is handed out once.
std::optional<ControlInvocation> Dropdown::take_control_invocation() { return std::exchange(m_pending, std::nullopt); }

std::vector<ControlActionBinding> Dropdown::control_action_bindings() const {
  return {ControlActionBinding{*control_id(), m_action ? m_action->title : *control_id(), m_action}};
}

void Dropdown::refresh_control_action_availability(const ActionAvailability& availability) {
  // Updated before `is_enabled` is asked, since that reads it: losing the action closes an open
  // list.
  m_action_available = !m_action || availability.is_available(*m_action);
  if (!is_enabled()) m_model.close();
}

}  // namespace zorv_ui::widget::dropdown
