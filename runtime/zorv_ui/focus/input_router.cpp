#include "zorv_ui/focus/input_router.hpp"

#include <algorithm>
#include <utility>

namespace zorv_ui::focus {
namespace {

using widget::TreePath;
using widget::Widget;

template <typename Fn>
void walk(Widget& w, TreePath& path, Fn& fn) {
  fn(w, path);
  std::uint32_t index = 0;
  for (Widget& c : w.children_mut()) {
    path.push_back(index++);
    walk(c, path, fn);
    path.pop_back();
  }
}

template <typename Fn>
void walk_tree(Widget& root, Fn fn) {
  TreePath path;
  walk(root, path, fn);
}

bool is_tab_stop(const Widget& w) { return w.is_focusable() && w.is_enabled(); }

// The deepest (last drawn) widget under the point for which `pred` holds.
template <typename Pred>
std::optional<TreePath> deepest_at(Widget& root, double x, double y, Pred pred) {
  std::optional<TreePath> found;
  walk_tree(root, [&](Widget& w, const TreePath& path) {
    if (w.get_rect().contains(x, y) && pred(w)) found = path;
  });
  return found;
}

std::optional<Point> pointer_of(const widget::Event& event) {
  if (const auto* m = std::get_if<widget::PointerMove>(&event)) return Point{m->x, m->y};
  if (const auto* b = std::get_if<widget::PointerButton>(&event)) return Point{b->x, b->y};
  return std::nullopt;
}

}  // namespace

Widget* resolve(Widget& root, const TreePath& path) {
  Widget* at = &root;
  for (std::uint32_t want : path) {
    Widget* next = nullptr;
    std::uint32_t index = 0;
    for (Widget& c : at->children_mut()) {
      if (index++ == want) {
        next = &c;
        break;
      }
    }
    if (next == nullptr) return nullptr;
    at = next;
  }
  return at;
}

namespace {

// Appends the Tab stops at and below `w`; true when there is one. A focusable widget with Tab
// stops inside it (a scroll area holding controls) is passed over: its controls are the stops.
bool collect_tab_stops(Widget& w, TreePath& path, std::vector<TreePath>& order) {
  const std::size_t at = order.size();
  bool inside = false;
  std::uint32_t index = 0;
  for (Widget& c : w.children_mut()) {
    path.push_back(index++);
    inside = collect_tab_stops(c, path, order) || inside;
    path.pop_back();
  }
  if (inside) return true;
  if (!is_tab_stop(w)) return false;
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), path);
  return true;
}

}  // namespace

std::vector<TreePath> tab_order(Widget& root) {
  std::vector<TreePath> order;
  TreePath path;
  collect_tab_stops(root, path, order);
  return order;
}

std::optional<TreePath> find_by_control_id(Widget& root, std::string_view id) {
  std::optional<TreePath> found;
  walk_tree(root, [&](Widget& w, const TreePath& path) {
    if (!found && is_tab_stop(w) && w.control_id() == id) found = path;
  });
  return found;
}

Widget* InputRouter::focused_widget(Widget& root) const {
  if (!m_focus) return nullptr;
  Widget* w = resolve(root, *m_focus);
  if (w == nullptr || w->control_id() != m_focus_id) return nullptr;
  return w;
}

void InputRouter::set_focus(Widget& root, std::optional<TreePath> path, bool reveal) {
  Widget* old = focused_widget(root);
  Widget* next = path ? resolve(root, *path) : nullptr;
  if (old == next && next != nullptr) return;
  if (old != nullptr) old->set_focus(false);
  m_focus.reset();
  m_focus_id.reset();
  m_tab_anchor.reset();
  m_tab_place = {};
  m_focus_place = {};
  m_focus_chosen_confirmation = false;
  if (next != nullptr) {
    m_focus = std::move(path);
    m_focus_id = next->control_id();
    m_focus_chosen_confirmation = !next->inherits_focus();
    note_place(root);
    next->set_focus(true);
    // A widget reached from the keyboard may sit outside a scrolled viewport; one clicked is
    // where the pointer is, and scrolling it would move it away under the pointer.
    if (reveal && root.reveal_descendant(next)) m_reveal_pending = true;
  }
}

bool InputRouter::focus_path(Widget& root, const TreePath& path) {
  Widget* w = resolve(root, path);
  if (w == nullptr || !is_tab_stop(*w)) return false;
  set_focus(root, path);
  return true;
}

void InputRouter::clear_focus(Widget& root) { set_focus(root, std::nullopt); }

bool InputRouter::focus_next(Widget& root, bool backwards) {
  const auto order = tab_order(root);
  if (order.empty()) {
    clear_focus(root);
    return false;
  }
  std::size_t next = backwards ? order.size() - 1 : 0;
  if (focused_widget(root) == nullptr && m_tab_anchor) {
    // The first stop now standing where the focus was (or after it), or the last before it.
    const std::size_t from = after_place(root, order);
    if (!backwards && from < order.size()) next = from;
    if (backwards && from > 0) next = from - 1;
  } else if (focused_widget(root) != nullptr) {
    const auto it = std::find(order.begin(), order.end(), *m_focus);
    if (it != order.end()) {
      const auto at = static_cast<std::size_t>(it - order.begin());
      next = backwards ? (at + order.size() - 1) % order.size() : (at + 1) % order.size();
    } else {
      // Focused without being a stop (a scroll area pressed on): the stops after it in tree
      // order (a path sorts after its parent's), or before it going back.
      const auto after = std::upper_bound(order.begin(), order.end(), *m_focus);
      if (!backwards && after != order.end()) next = static_cast<std::size_t>(after - order.begin());
      if (backwards && after != order.begin()) next = static_cast<std::size_t>(after - order.begin()) - 1;
    }
  }
  set_focus(root, order[next], true);
  return true;
}

void InputRouter::revalidate(Widget& root) {
  if (!m_focus) return;
  Widget* w = resolve(root, *m_focus);
  // A destructive confirmation put where the focused control was (the same control asking its
  // question) does not take the focus over: an Enter meant for the control before it would
  // carry out the removal.
  const auto takes_over = [&](const Widget& successor) {
    return successor.inherits_focus() || m_focus_chosen_confirmation;
  };
  if (w != nullptr && w->control_id() == m_focus_id && is_tab_stop(*w)) {
    if (!takes_over(*w)) {
      lose_focus_keeping_place();
      return;
    }
    // A rebuilt tree puts a new widget for the same control at the same place; it is told it holds
    // the focus, or it would take no key and draw no focus ring while the router sends it keys.
    if (!w->has_focus()) w->set_focus(true);
    note_place(root);
    return;
  }
  // The widget that had the focus is gone; its successor (same control id) takes it over
  // without a blur/focus pair, since for the person nothing moved.
  std::optional<TreePath> moved = m_focus_id ? find_by_control_id(root, *m_focus_id) : std::nullopt;
  Widget* successor = moved ? resolve(root, *moved) : nullptr;
  if (successor == nullptr || !takes_over(*successor)) {
    lose_focus_keeping_place();
    return;
  }
  m_focus = std::move(moved);
  successor->set_focus(true);
  note_place(root);
}

void InputRouter::lose_focus_keeping_place() {
  m_tab_anchor = std::exchange(m_focus, std::nullopt);
  m_tab_place = std::exchange(m_focus_place, {});
  m_focus_id.reset();
  m_focus_chosen_confirmation = false;
}

void InputRouter::note_place(Widget& root) {
  m_focus_place = {};
  const auto order = tab_order(root);
  const auto at = std::find(order.begin(), order.end(), *m_focus);
  if (at == order.end()) return;  // focused without being a stop: its path tells the place
  m_focus_place.first = at == order.begin();
  for (auto before = std::make_reverse_iterator(at); before != order.rend(); ++before) {
    const Widget* w = resolve(root, *before);
    if (w == nullptr) continue;
    if (auto id = w->control_id()) m_focus_place.after.push_back(std::move(*id));
  }
}

std::size_t InputRouter::after_place(Widget& root, const std::vector<TreePath>& order) const {
  if (m_tab_place.first) return 0;
  if (!m_tab_place.after.empty()) {
    std::vector<std::optional<std::string>> ids;
    ids.reserve(order.size());
    for (const auto& path : order) {
      const Widget* w = resolve(root, path);
      ids.push_back(w != nullptr ? w->control_id() : std::nullopt);
    }
    for (const std::string& named : m_tab_place.after) {
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == named) return i + 1;
      }
    }
  }
  return static_cast<std::size_t>(std::lower_bound(order.begin(), order.end(), *m_tab_anchor) - order.begin());
}

void InputRouter::pointer_left(Widget& root) {
  m_pointer_inside = false;
  m_tooltip_armed = false;
  // The widgets drop their press here too: a release that comes back later is no click.
  m_press.reset();
  m_press_id.reset();
  root.set_interaction_environment(widget::InteractionEnvironment{.interaction_reset = true});
}

void InputRouter::deliver(Widget& target, const TreePath& path, const widget::Event& event, double scale,
                          widget::EventContext& ctx) {
  ctx.path = path;
  target.handle_event(event, scale, ctx);
}

std::optional<TreePath> InputRouter::held_press(Widget& root) const {
  if (!m_press) return std::nullopt;
  const Widget* w = resolve(root, *m_press);
  if (w == nullptr || w->control_id() != m_press_id || !w->is_enabled()) return std::nullopt;
  return m_press;
}

void InputRouter::note_press(Widget& root, const widget::Event& event, const widget::EventContext& ctx) {
  const auto* button = std::get_if<widget::PointerButton>(&event);
  if (button == nullptr || button->button != 0) return;
  m_press.reset();
  m_press_id.reset();
  if (!button->pressed || !ctx.pointer_capture) return;
  if (const Widget* w = resolve(root, *ctx.pointer_capture)) {
    m_press = ctx.pointer_capture;
    m_press_id = w->control_id();
  }
}

void InputRouter::after(Widget& root, const widget::Event& event, widget::EventContext& ctx, Result& result) {
  result.handled = result.handled || ctx.handled;
  result.needs_layout = result.needs_layout || ctx.needs_layout;
  note_press(root, event, ctx);
  if (ctx.pointer_capture) {
    Widget* w = resolve(root, *ctx.pointer_capture);
    if (w != nullptr) {
      m_capture = ctx.pointer_capture;
      m_capture_id = w->control_id();
    }
  }
  if (m_capture) {
    Widget* w = resolve(root, *m_capture);
    const auto* button = std::get_if<widget::PointerButton>(&event);
    const bool released = button != nullptr && !button->pressed;
    if (w == nullptr || w->control_id() != m_capture_id || ctx.release_capture ||
        (released && !w->wants_pointer_capture()) ||
        (!released && !ctx.pointer_capture && !w->wants_pointer_capture() && button != nullptr)) {
      m_capture.reset();
      m_capture_id.reset();
    }
  }
  if (ctx.focus_request) focus_path(root, *ctx.focus_request);
  if (std::exchange(m_reveal_pending, false)) result.needs_layout = true;
}

InputRouter::Result InputRouter::dispatch(Widget& root, const widget::Event& event, double scale,
                                          Clock::time_point now) {
  Result result;
  widget::EventContext ctx;
  if (const auto p = pointer_of(event)) {
    const double s = scale > 0 ? scale : 1.0;
    m_pointer = {p->x / s, p->y / s};
    m_pointer_inside = true;
    if (std::holds_alternative<widget::PointerMove>(event)) {
      m_last_move = now;
      m_tooltip_armed = true;
    }
    ctx.held_press = held_press(root);
    Widget* captured = m_capture ? resolve(root, *m_capture) : nullptr;
    if (captured != nullptr && captured->control_id() == m_capture_id) {
      deliver(*captured, *m_capture, event, scale, ctx);
      after(root, event, ctx, result);
      return result;
    }
    m_capture.reset();
    if (const auto* b = std::get_if<widget::PointerButton>(&event); b != nullptr && b->pressed && b->button == 0) {
      m_tooltip_armed = false;
      auto target = deepest_at(root, m_pointer.x, m_pointer.y, is_tab_stop);
      Widget* pressed = target ? resolve(root, *target) : nullptr;
      if (pressed == nullptr || !pressed->refuses_press(event, scale)) set_focus(root, std::move(target));
    }
    deliver(root, {}, event, scale, ctx);
    after(root, event, ctx, result);
    return result;
  }

  if (std::holds_alternative<widget::Wheel>(event)) {
    // A widget holding the pointer (an open list) is asked first: what lies under it must not
    // scroll away beneath it.
    Widget* captured = m_capture ? resolve(root, *m_capture) : nullptr;
    if (captured != nullptr && captured->control_id() == m_capture_id) {
      deliver(*captured, *m_capture, event, scale, ctx);
      if (ctx.handled) {
        after(root, event, ctx, result);
        return result;
      }
    }
    deliver(root, {}, event, scale, ctx);
    after(root, event, ctx, result);
    return result;
  }

  Widget* focused = focused_widget(root);
  if (const auto* text = std::get_if<widget::TextEntry>(&event)) {
    (void)text;
    if (focused != nullptr) deliver(*focused, *m_focus, event, scale, ctx);
    after(root, event, ctx, result);
    return result;
  }

  const auto& key = std::get<widget::Key>(event);
  // Alt+Tab and Super+Tab go to the focused control first: a shortcut recorder that records
  // takes them as the chord; any other control leaves them to move the focus as Tab does.
  if (key.key == widget::NamedKey::tab && !key.ctrl && (key.alt || key.super) && focused != nullptr) {
    deliver(*focused, *m_focus, event, scale, ctx);
    if (ctx.handled) {
      after(root, event, ctx, result);
      return result;
    }
  }
  if (key.key == widget::NamedKey::tab && !key.ctrl) {
    if (!key.released) focus_next(root, key.shift);
    result.handled = true;
    result.needs_layout = std::exchange(m_reveal_pending, false);
    return result;
  }
  if (focused != nullptr) deliver(*focused, *m_focus, event, scale, ctx);
  if (!ctx.handled) deliver(root, {}, event, scale, ctx);
  focused = focused_widget(root);
  if (!ctx.handled && !key.released && focused != nullptr &&
      (key.key == widget::NamedKey::enter || key.key == widget::NamedKey::space)) {
    ctx.handled = focused->perform_action(widget::Action::activate, {}, widget::ActionOrigin::keyboard);
  }
  after(root, event, ctx, result);
  return result;
}

std::optional<widget::CursorShape> InputRouter::cursor(Widget& root) const {
  if (!m_pointer_inside) return std::nullopt;
  std::optional<widget::CursorShape> shape;
  walk_tree(root, [&](Widget& w, const TreePath&) {
    if (auto s = w.cursor_at(m_pointer.x, m_pointer.y)) shape = s;
  });
  return shape;
}

std::optional<widget::Tooltip> InputRouter::tooltip(Widget& root, Clock::time_point now) const {
  if (!m_pointer_inside || !m_tooltip_armed || now < m_last_move + kTooltipDelay) return std::nullopt;
  std::optional<widget::Tooltip> tip;
  walk_tree(root, [&](Widget& w, const TreePath&) {
    if (auto t = w.tooltip_at(m_pointer.x, m_pointer.y)) tip = std::move(t);
  });
  return tip;
}

std::optional<InputRouter::Clock::time_point> InputRouter::tooltip_deadline(Clock::time_point now) const {
  if (!m_pointer_inside || !m_tooltip_armed || now >= m_last_move + kTooltipDelay) return std::nullopt;
  return m_last_move + kTooltipDelay;
}

bool InputRouter::wants_text_input(Widget& root) const {
  Widget* w = focused_widget(root);
  return w != nullptr && w->text_entry_flag();
}

std::optional<Rect> InputRouter::ime_rect(Widget& root) const {
  Widget* w = focused_widget(root);
  return w != nullptr ? w->ime_cursor_rect() : std::nullopt;
}

}  // namespace zorv_ui::focus
