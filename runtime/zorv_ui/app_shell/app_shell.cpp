/*
 * Lays out, draws and routes input for a window frame made of navigation, content and an optional
 * search part. A wide frame has a sidebar beside the content; a narrow one has a top bar with a
 * menu button, and its body shows the navigation while the sidebar is open. build_layout creates
 * the nodes, and apply_layout then turns them into the rectangles that draw and handle_event rely
 * on. apply_layout also picks the form from the width it was given and requests another layout
 * when that changes. Changed parts or sidebar state raise a flag that take_structure_dirty hands
 * over.
 */
#include "zorv_ui/app_shell/app_shell.hpp"

#include <utility>

#include "zorv_ui/draw/draw_args.hpp"
#include "zorv_ui/icons/icons.hpp"
#include "zorv_ui/layout/layout_context.hpp"
#include "zorv_ui/surface/surface.hpp"
#include "zorv_ui/widget/base.hpp"

namespace zorv_ui::widget::app_shell {
namespace {

constexpr double kSidePad = 12;
constexpr double kSideGap = 12;
constexpr double kTopPad = 8;
constexpr double kMenuSize = 36;

// A part that fills what is left along its parent's main axis and may shrink below its content;
// what it holds spans its width (the navigation and the content fill their areas).
void fill(layout::LayoutContext& ctx, layout::NodeId node) {
  auto& s = ctx.tree.style(node);
  s.align_items = layout::Align::stretch;
  s.flex_grow = 1;
  s.flex_shrink = 1;
  // A zero minimum is what allows the shrinking: a flex item's automatic minimum is otherwise its
  // content size, and a long list would push the frame beyond the window.
  s.min_height = layout::Dimension::points(0);
  s.min_width = layout::Dimension::points(0);
}

Point top_left(const Rect& r) { return {r.x0, r.y0}; }

}  // namespace

std::unique_ptr<AppShell> AppShell::create(WidgetBox nav, WidgetBox content) {
  std::unique_ptr<AppShell> shell(new AppShell());
  shell->m_nav = std::move(nav);
  shell->m_content = std::move(content);
  return shell;
}

AppShell& AppShell::with_search(WidgetBox search) {
  m_search = std::move(search);
  m_structure_dirty = true;
  return *this;
}

AppShell& AppShell::with_narrow_screen(double breakpoint, double sidebar_width, bool sidebar_open) {
  m_breakpoint = breakpoint;
  m_sidebar_width = sidebar_width;
  m_sidebar_open = sidebar_open;
  m_structure_dirty = true;
  return *this;
}

AppShell& AppShell::with_id(std::string id) {
  m_id = std::move(id);
  return *this;
}

void AppShell::set_nav(WidgetBox nav) {
  m_nav = std::move(nav);
  m_structure_dirty = true;
}

void AppShell::set_content(WidgetBox content) {
  m_content = std::move(content);
  m_structure_dirty = true;
}

WidgetBox AppShell::swap_content(WidgetBox content) {
  // The old content is moved out before set_content assigns the new one, since that assignment
  // would otherwise destroy it. The caller then owns it and can put it back later.
  WidgetBox before = std::move(m_content);
  set_content(std::move(content));
  return before;
}

void AppShell::notify_selection() {
  // Choosing an entry closes the sidebar only in the narrow form, where it covers the content. In
  // the wide form both are on view and nothing needs a new layout.
  if (m_narrow && m_sidebar_open) {
    m_sidebar_open = false;
    m_structure_dirty = true;
  }
}

void AppShell::toggle_sidebar() {
  m_sidebar_open = !m_sidebar_open;
  m_structure_dirty = true;
}

ChildList AppShell::children() const {
  // A part that is not on view is given as null, which keeps events and other tree walks away from
  // it. Code that must reach hidden parts goes through the members instead, as sync does.
  return ChildList{m_search.get(), nav_visible() ? m_nav.get() : nullptr,
                   content_visible() ? m_content.get() : nullptr};
}

ChildListMut AppShell::children_mut() {
  return ChildListMut{m_search.get(), nav_visible() ? m_nav.get() : nullptr,
                      content_visible() ? m_content.get() : nullptr};
}

void AppShell::sync(SyncContext& ctx) {
  // Hidden parts keep their state current too, so they are right when they show again.
  for (Widget* w : {m_search.get(), m_nav.get(), m_content.get()}) {
    if (w != nullptr) w->sync(ctx);
  }
}

layout::NodeId AppShell::build_layout(layout::LayoutContext& ctx) {
  // All ids are cleared first because the two forms create different nodes. apply_layout takes
  // kNoNode to mean that a part was not built this time, and an id from an earlier layout would
  // mislead it.
  m_side_node = m_body_node = m_menu_node = m_search_node = m_nav_node = m_content_node = layout::kNoNode;
  layout::Style root;
  root.width = layout::Dimension::percent(100);
  root.height = layout::Dimension::percent(100);
  root.align_items = layout::Align::stretch;
  if (!m_narrow) {
    root.direction = layout::Direction::row;
    m_node = ctx.tree.new_node(root);
    layout::Style side;
    side.direction = layout::Direction::column;
    side.width = layout::Dimension::points(m_sidebar_width);
    side.flex_shrink = 0;
    side.padding = layout::Edges::all(kSidePad);
    side.gap = kSideGap;
    side.align_items = layout::Align::stretch;
    // m_side_node has two roles: the sidebar column here, the top bar in the narrow form.
    // apply_layout tells them apart by m_narrow.
    m_side_node = ctx.tree.new_node(side);
    ctx.tree.add_child(m_node, m_side_node);
    if (m_search) {
      m_search_node = m_search->build_layout(ctx);
      // The search part keeps its own height, and the navigation below it takes up the rest of the
      // column and does the shrinking.
      ctx.tree.style(m_search_node).flex_shrink = 0;
      ctx.tree.add_child(m_side_node, m_search_node);
    }
    if (m_nav) {
      m_nav_node = m_nav->build_layout(ctx);
      fill(ctx, m_nav_node);
      ctx.tree.add_child(m_side_node, m_nav_node);
    }
  } else {
    root.direction = layout::Direction::column;
    m_node = ctx.tree.new_node(root);
    layout::Style top;
    top.direction = layout::Direction::row;
    top.height = layout::Dimension::points(kTopBarHeight);
    top.flex_shrink = 0;
    top.padding = layout::Edges::symmetric(kTopPad, kTopPad);
    top.gap = kTopPad;
    top.align_items = layout::Align::center;
    m_side_node = ctx.tree.new_node(top);
    ctx.tree.add_child(m_node, m_side_node);
    layout::Style menu;
    menu.width = layout::Dimension::points(kMenuSize);
    menu.height = layout::Dimension::points(kMenuSize);
    menu.flex_shrink = 0;
    m_menu_node = ctx.tree.new_leaf(menu);
    ctx.tree.add_child(m_side_node, m_menu_node);
    if (m_search) {
      m_search_node = m_search->build_layout(ctx);
      // In the top bar the main axis is horizontal, so here the search part grows in width, beside
      // the fixed menu button.
      fill(ctx, m_search_node);
      ctx.tree.add_child(m_side_node, m_search_node);
    }
  }
  layout::Style body;
  body.direction = layout::Direction::column;
  body.align_items = layout::Align::stretch;
  if (m_narrow && m_sidebar_open) body.padding = layout::Edges::all(kSidePad);
  m_body_node = ctx.tree.new_node(body);
  fill(ctx, m_body_node);
  ctx.tree.add_child(m_node, m_body_node);
  // Navigation and content share the one body node, and at most one of them is built into it. The
  // wide form always takes the second branch, as its navigation already sits in the sidebar.
  if (m_narrow && m_sidebar_open && m_nav) {
    m_nav_node = m_nav->build_layout(ctx);
    fill(ctx, m_nav_node);
    ctx.tree.add_child(m_body_node, m_nav_node);
  } else if (content_visible() && m_content) {
    m_content_node = m_content->build_layout(ctx);
    fill(ctx, m_content_node);
    ctx.tree.add_child(m_body_node, m_content_node);
  }
  return m_node;
}

void AppShell::apply_layout(layout::LayoutContext& ctx, Point origin) {
  m_rect = ctx.rect_of(m_node, origin);
  // Node rectangles are relative to their parent, so each call passes the parent's top left corner
  // as origin. The menu button lies inside the top bar and therefore starts from side, not from
  // m_rect.
  const Rect side = ctx.rect_of(m_side_node, top_left(m_rect));
  const Rect body = ctx.rect_of(m_body_node, top_left(m_rect));
  // Rectangles of areas that are not on view are left empty. An open narrow sidebar takes the
  // whole body, so it gets the same rectangle the content would have had.
  m_sidebar_rect = m_narrow ? (m_sidebar_open ? body : Rect{}) : side;
  m_topbar_rect = m_narrow ? side : Rect{};
  m_menu_rect = m_narrow ? ctx.rect_of(m_menu_node, top_left(side)) : Rect{};
  m_content_rect = content_visible() ? body : Rect{};
  if (m_search) m_search->apply_layout(ctx, top_left(side));
  if (m_nav_node != layout::kNoNode) m_nav->apply_layout(ctx, top_left(m_narrow ? body : side));
  if (m_content_node != layout::kNoNode) m_content->apply_layout(ctx, top_left(body));

  // The form follows the width the shell was actually given; a change takes one more layout.
  const bool want_narrow = m_rect.width() > 0 && m_rect.width() < m_breakpoint;
  m_relayout = false;
  // The form changes only after all rectangles are read, because the nodes were built for the old
  // one. The next layout builds the new form; if the width is unchanged, the two then agree and
  // m_relayout stays false, which ends the repetition.
  if (!m_rect.is_unset() && want_narrow != m_narrow) {
    m_narrow = want_narrow;
    m_relayout = true;
    m_structure_dirty = true;
  }
}

// Open lists (a dropdown's) are drawn last, over the whole shell: a list near the bottom of a
// scrolled pane may reach past the pane's viewport.
void AppShell::draw(const draw::DrawArgs& args) {
  if (args.cr == nullptr || args.theme == nullptr) return;
  const auto& t = *args.theme;
  cairo_t* cr = args.cr;
  const auto draw_child = [&](Widget* w, const Rect& clip) {
    if (w == nullptr) return;
    Rect c = clip;
    // A child may draw only where its area and the visible part passed in overlap.
    if (args.visible) c = c.clipped_to(*args.visible);
    w->draw_with_presence(args, PresenceContext{c});
  };
  if (!m_narrow) {
    surface::set_color(cr, t.surface);
    cairo_rectangle(cr, m_sidebar_rect.x0, m_sidebar_rect.y0, m_sidebar_rect.width(), m_sidebar_rect.height());
    cairo_fill(cr);
    surface::set_color(cr, t.border);
    // The one-unit border lies inside the sidebar's right edge: for a sidebar from 0 to 240 it
    // covers 239 to 240, so it takes nothing from the content.
    cairo_rectangle(cr, m_sidebar_rect.x1 - 1, m_sidebar_rect.y0, 1, m_sidebar_rect.height());
    cairo_fill(cr);
    draw_child(m_search.get(), m_sidebar_rect);
    draw_child(m_nav.get(), m_sidebar_rect);
    draw_child(m_content.get(), m_content_rect);
    return;
  }
  surface::set_color(cr, t.surface);
  cairo_rectangle(cr, m_topbar_rect.x0, m_topbar_rect.y0, m_topbar_rect.width(), m_topbar_rect.height());
  cairo_fill(cr);
  surface::set_color(cr, t.border);
  cairo_rectangle(cr, m_topbar_rect.x0, m_topbar_rect.y1 - 1, m_topbar_rect.width(), 1);
  cairo_fill(cr);
  if (m_menu_hovered || m_sidebar_open) surface::fill_rounded(cr, m_menu_rect, t.corner_radius, t.surface_raised);
  if (args.text != nullptr) {
    // The inset of 8 on each side leaves a 20 by 20 icon in the 36 by 36 button.
    icons::draw(m_sidebar_open ? icons::Icon::close : icons::Icon::menu, cr, *args.text, m_menu_rect.inset(8, 8),
                t.text);
  }
  draw_child(m_search.get(), m_topbar_rect);
  if (m_sidebar_open) {
    surface::set_color(cr, t.surface);
    cairo_rectangle(cr, m_sidebar_rect.x0, m_sidebar_rect.y0, m_sidebar_rect.width(), m_sidebar_rect.height());
    cairo_fill(cr);
    draw_child(m_nav.get(), m_sidebar_rect);
  } else {
    draw_child(m_content.get(), m_content_rect);
  }
}

void AppShell::handle_event(const Event& event, double scale, EventContext& ctx) {
  // Pointer positions are divided by the scale to match the layout rectangles: 72 at scale 2
  // becomes 36. A scale of zero or less is treated as 1, which avoids dividing by zero.
  const double s = scale > 0 ? scale : 1.0;
  if (m_narrow) {
    if (const auto* m = std::get_if<PointerMove>(&event)) {
      // Moves only update the hover state and are not marked handled, so the children still
      // receive them below.
      m_menu_hovered = m_menu_rect.contains(m->x / s, m->y / s);
    } else if (const auto* b = std::get_if<PointerButton>(&event); b != nullptr && b->button == 0) {
      const bool inside = m_menu_rect.contains(b->x / s, b->y / s);
      if (b->pressed && inside) {
        m_menu_pressed = true;
        ctx.handled = true;
        return;
      }
      // After a press on the button, the matching release belongs to it wherever it happens, and
      // the children do not see it. Only a release inside toggles, so dragging off the button
      // cancels the click.
      if (!b->pressed && m_menu_pressed) {
        m_menu_pressed = false;
        if (inside) {
          toggle_sidebar();
          ctx.needs_layout = true;
        }
        ctx.handled = true;
        return;
      }
    }
  }
  forward_event(children_mut(), event, scale, ctx);
  // Escape closes the sidebar only after the children have had the key, so one that uses Escape
  // itself, and marks it handled, keeps the sidebar open.
  if (const auto* k = std::get_if<Key>(&event); k != nullptr && !ctx.handled && !k->released && m_narrow &&
                                                 m_sidebar_open && k->key == NamedKey::escape) {
    toggle_sidebar();
    ctx.needs_layout = true;
    ctx.handled = true;
  }
}

std::optional<CursorShape> AppShell::cursor_at(double x, double y) const {
  if (m_narrow && m_menu_rect.contains(x, y)) return kCursorPointer;
  return std::nullopt;
}

bool AppShell::needs_idle_sync() const {
  // Hidden parts are asked too, in line with sync, which updates them as well.
  for (const Widget* w : {m_search.get(), m_nav.get(), m_content.get()}) {
    if (w != nullptr && w->needs_idle_sync()) return true;
  }
  return false;
}

bool AppShell::needs_animation_frame() const { return m_relayout || Widget::needs_animation_frame(); }

bool AppShell::take_structure_dirty() {
  bool dirty = std::exchange(m_structure_dirty, false);
  for (Widget* w : {m_search.get(), m_nav.get(), m_content.get()}) {
    // There is no early return here: taking the flag also resets it, so every part has to be
    // asked, or a leftover flag would cause another rebuild later.
    if (w != nullptr && w->take_structure_dirty()) dirty = true;
  }
  return dirty;
}

// A pending change of form, or a shell that has not been placed yet, forces a measured layout
// whatever the base class would answer.
bool AppShell::layout_needs_measure() { return m_relayout || m_rect.is_unset() || Widget::layout_needs_measure(); }

}  // namespace zorv_ui::widget::app_shell
