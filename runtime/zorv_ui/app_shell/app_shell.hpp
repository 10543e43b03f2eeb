#pragma once
// The window's frame: a search field and the navigation in a sidebar at the left, the content
// area at the right. Below the narrow breakpoint the sidebar gives way to a top bar holding a
// menu button and the search field, and the body shows either the navigation (while the sidebar
// is shown) or the content; choosing an entry (`notify_selection`) goes back to the content.
//
// Only the visible parts are children, so hidden navigation rows take no focus and no input.
#include <optional>
#include <string>

#include "zorv_ui/layout/flex.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace zorv_ui::widget::app_shell {

class AppShell final : public Widget {
 public:
  static constexpr double kDefaultBreakpoint = 720;
  static constexpr double kDefaultSidebarWidth = 264;
  static constexpr double kTopBarHeight = 52;

  static std::unique_ptr<AppShell> create(WidgetBox nav, WidgetBox content);
  AppShell& with_search(WidgetBox search);
  // Narrow below `breakpoint` logical pixels; the sidebar is `sidebar_width` wide; in the narrow
  // form the sidebar starts shown when `sidebar_open`.
  AppShell& with_narrow_screen(double breakpoint, double sidebar_width, bool sidebar_open);
  AppShell& with_id(std::string id);

  void set_nav(WidgetBox nav);
  void set_content(WidgetBox content);
  // Installs `content` and hands back the content it replaces.
  [[nodiscard]] WidgetBox swap_content(WidgetBox content);
  // A navigation entry was chosen: the narrow form shows the content again.
  void notify_selection();
  // The menu button: shows or hides the navigation in the narrow form.
  void toggle_sidebar();

  [[nodiscard]] bool is_narrow() const { return m_narrow; }
  // True while the navigation is on screen (always in the wide form).
  [[nodiscard]] bool sidebar_shown() const { return !m_narrow || m_sidebar_open; }
  // The content area as last laid out; all zero before the first layout or while hidden.
  [[nodiscard]] Rect content_rect() const { return m_content_rect; }
  [[nodiscard]] Rect sidebar_rect() const { return m_sidebar_rect; }
  [[nodiscard]] Widget* search() { return m_search.get(); }
  [[nodiscard]] Widget* nav() { return m_nav.get(); }
  [[nodiscard]] Widget* content() { return m_content.get(); }

  // ---- Widget ----
  std::string_view widget_type_name() const override { return "zorv_ui::widget::app_shell::AppShell"; }
  std::string_view type_name() const override { return "AppShell"; }
  [[nodiscard]] std::optional<std::string> control_id() const override { return m_id; }
  void sync(SyncContext& ctx) override;
  layout::NodeId build_layout(layout::LayoutContext& ctx) override;
  void apply_layout(layout::LayoutContext& ctx, Point origin) override;
  void draw(const draw::DrawArgs& args) override;
  void handle_event(const Event& event, double scale, EventContext& ctx) override;
  [[nodiscard]] Rect get_rect() const override { return m_rect; }
  [[nodiscard]] ChildList children() const override;
  ChildListMut children_mut() override;
  [[nodiscard]] bool needs_idle_sync() const override;
  [[nodiscard]] bool needs_animation_frame() const override;
  bool take_structure_dirty() override;
  bool layout_needs_measure() override;
  [[nodiscard]] std::optional<CursorShape> cursor_at(double x, double y) const override;

 private:
  AppShell() = default;
  [[nodiscard]] bool nav_visible() const { return !m_narrow || m_sidebar_open; }
  [[nodiscard]] bool content_visible() const { return !m_narrow || !m_sidebar_open; }

  WidgetBox m_search;
  WidgetBox m_nav;
  WidgetBox m_content;
  std::optional<std::string> m_id;
  double m_breakpoint = kDefaultBreakpoint;
  double m_sidebar_width = kDefaultSidebarWidth;
  bool m_sidebar_open = true;
  bool m_narrow = false;
  bool m_form_decided = false;  // the form was chosen from a real width at least once
  bool m_relayout = false;      // the last layout used the wrong form; the next frame fixes it
  bool m_structure_dirty = false;
  bool m_menu_hovered = false;
  bool m_menu_pressed = false;

  Rect m_rect;
  Rect m_sidebar_rect;
  Rect m_content_rect;
  Rect m_topbar_rect;
  Rect m_menu_rect;
  layout::NodeId m_node = layout::kNoNode;
  layout::NodeId m_side_node = layout::kNoNode;
  layout::NodeId m_body_node = layout::kNoNode;
  layout::NodeId m_menu_node = layout::kNoNode;
  layout::NodeId m_search_node = layout::kNoNode;
  layout::NodeId m_nav_node = layout::kNoNode;
  layout::NodeId m_content_node = layout::kNoNode;
};

}  // namespace zorv_ui::widget::app_shell

namespace zorv_ui::widget {
using app_shell::AppShell;
}
