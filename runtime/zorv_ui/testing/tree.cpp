/*
 * Searches a widget tree, reads its texts, sends it synthetic input and measures drawn text for
 * tests. The lookups by id and type are built on walk and return raw pointers into the tree, so a
 * result lasts only as long as its widget. press calls the target's perform_action directly,
 * whereas click sends its events in at the root and leaves it to the tree to route them. Harness
 * owns the root and hands its document to sync only after use_action_document.
 */
#include "zorv_ui/testing/tree.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "zorv_ui/text_render/text_render.hpp"
#include "zorv_ui/widget/card.hpp"

namespace zorv_ui::testing {

void walk(widget::Widget& root, const std::function<void(widget::Widget&)>& visit) {
  visit(root);
  for (widget::Widget& c : root.children_mut()) walk(c, visit);
}

widget::Widget* find_by_control_id(widget::Widget& root, std::string_view control_id) {
  widget::Widget* found = nullptr;
  walk(root, [&](widget::Widget& w) {
    // walk cannot stop early, so the null check is what keeps the first match in tree order.
    if (found == nullptr && w.control_id() == control_id) found = &w;
  });
  return found;
}

std::vector<widget::Widget*> find_by_type(widget::Widget& root, std::string_view type_name) {
  std::vector<widget::Widget*> out;
  walk(root, [&](widget::Widget& w) {
    if (w.type_name() == type_name) out.push_back(&w);
  });
  return out;
}

std::vector<std::string> texts(widget::Widget& root) {
  std::vector<std::string> out;
  walk(root, [&](widget::Widget& w) {
    // A titled card gives its title and skips the accessibility label, so it adds one text; an
    // untitled card falls through to the label.
    if (const auto* card = dynamic_cast<const widget::Card*>(&w); card != nullptr && !card->title().empty()) {
      out.push_back(card->title());
      return;
    }
    if (auto node = w.accessibility(); node && node->label && !node->label->empty()) out.push_back(*node->label);
  });
  return out;
}

bool contains_text(widget::Widget& root, std::string_view needle) {
  for (const auto& t : texts(root)) {
    if (t.find(needle) != std::string::npos) return true;
  }
  return false;
}

bool press(widget::Widget& target) {
  return target.perform_action(widget::Action::activate, {}, widget::ActionOrigin::test);
}

bool press(widget::Widget& root, std::string_view control_id) {
  widget::Widget* w = find_by_control_id(root, control_id);
  return w != nullptr && press(*w);
}

void click(widget::Widget& root, widget::Widget& target) {
  const Rect r = target.get_rect();
  const double x = (r.x0 + r.x1) / 2;
  const double y = (r.y0 + r.y1) / 2;
  // Each event gets a fresh context, so nothing one handler records there carries over to the
  // next.
  widget::EventContext move;
  root.handle_event(widget::PointerMove{x, y}, 1.0, move);
  widget::EventContext down;
  root.handle_event(widget::PointerButton{0, true, x, y}, 1.0, down);
  widget::EventContext up;
  root.handle_event(widget::PointerButton{0, false, x, y}, 1.0, up);
}

bool type_into(widget::Widget& target, std::string_view text) {
  target.set_focus(true);
  widget::EventContext ctx;
  target.handle_event(widget::TextEntry{std::string(text)}, 1.0, ctx);
  return ctx.handled;
}

Harness::Harness(widget::WidgetBox root, Size window) : m_root(std::move(root)), m_window(window) {}

void Harness::sync() {
  widget::SyncContext ctx;
  if (m_pass_document) ctx.document = &m_document;
  m_root->sync(ctx);
}

int first_letter_rows(cairo_surface_t* frame, Rect area, Point ground) {
  // Pending cairo drawing must reach the pixel memory before it is read directly.
  cairo_surface_flush(frame);
  const auto* data = cairo_image_surface_get_data(frame);
  const int stride = cairo_image_surface_get_stride(frame);
  // Reads four bytes per pixel, so the frame must be a 32-bit image surface and (x, y) must lie
  // inside it.
  const auto px = [&](int x, int y) { return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4); };
  const std::uint32_t fill = px(static_cast<int>(ground.x), static_cast<int>(ground.y));
  const auto ink = [&](int x, int y) {
    const std::uint32_t p = px(x, y);
    int d = 0;
    for (int shift : {0, 8, 16}) d += std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((fill >> shift) & 0xFF));
    // The sum over three 8-bit channels runs from 0 to 765. White on a 0xC0C0C0 fill differs by 63
    // in each, 189 in all, and counts as ink; fainter edge pixels do not.
    return d > 150;
  };
  const int x0 = static_cast<int>(area.x0);
  const int x1 = static_cast<int>(area.x1);
  const int y0 = static_cast<int>(area.y0);
  const int y1 = static_cast<int>(area.y1);
  int first = -1;
  // Going column by column makes first the leftmost column with ink, whatever its row.
  for (int x = x0; x < x1 && first < 0; ++x) {
    for (int y = y0; y < y1; ++y) {
      if (ink(x, y)) {
        first = x;
        break;
      }
    }
  }
  if (first < 0) return 0;
  constexpr int kLetterColumns = 5;
  // Both bounds start outside the area so that the first ink pixel sets them; column first is
  // known to hold one.
  int top = y1;
  int bottom = y0 - 1;
  for (int x = first; x < std::min(first + kLetterColumns, x1); ++x) {
    for (int y = y0; y < y1; ++y) {
      if (!ink(x, y)) continue;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // Both end rows count: ink from row 12 to row 20 gives 9.
  return bottom - top + 1;
}

void Harness::layout() { m_frame.layout(*m_root, m_window); }

draw::Surface Harness::render(const theme::Theme& theme) { return m_frame.render(*m_root, m_window, theme); }

}  // namespace zorv_ui::testing
