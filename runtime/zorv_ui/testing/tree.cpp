#include "zorv_ui/testing/tree.hpp"

#include "zorv_ui/widget/card.hpp"

namespace zorv_ui::testing {

void walk(widget::Widget& root, const std::function<void(widget::Widget&)>& visit) {
  visit(root);
  for (widget::Widget& c : root.children_mut()) walk(c, visit);
}

widget::Widget* find_by_control_id(widget::Widget& root, std::string_view control_id) {
  widget::Widget* found = nullptr;
  walk(root, [&](widget::Widget& w) {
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

void Harness::layout() { m_frame.layout(*m_root, m_window); }

draw::Surface Harness::render(const theme::Theme& theme) { return m_frame.render(*m_root, m_window, theme); }

}  // namespace zorv_ui::testing
