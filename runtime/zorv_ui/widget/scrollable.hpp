#pragma once
// A viewport that scrolls one child vertically: by the wheel, and by the arrow, page, Home and
// End keys while it has focus. It is a Tab stop only while its content holds none (the focus
// chain skips it otherwise: Tab goes to its controls, which it scrolls into view). A press on it
// focuses it for those keys without a focus ring: the ring marks a focus reached by the keyboard.
#include "zorv_ui/widget/base.hpp"

namespace zorv_ui::widget::scrollable {

class Scrollable : public ContainerWidget {
 public:
  static std::unique_ptr<Scrollable> with_child(WidgetBox child);

  [[nodiscard]] double offset() const { return m_offset; }
  [[nodiscard]] double max_offset() const { return std::max(0.0, m_content_height - m_rect.height()); }
  // Scrolls to `offset`, clamped to the content; takes effect at the next layout.
  void scroll_to(double offset);
  // Starts a viewport built anew at the offset its predecessor had; clamped once its content is
  // laid out (before that the content's height is not known).
  void keep_offset(double offset) {
    m_offset = std::max(0.0, offset);
    m_layout_dirty = true;
  }

  std::string_view widget_type_name() const override { return "zorv_ui::widget::scrollable::Scrollable"; }
  std::string_view type_name() const override { return "Scrollable"; }
  layout::NodeId build_layout(layout::LayoutContext& ctx) override;
  bool adjust_layout_style(layout::LayoutContext& ctx, layout::NodeId node) override;
  void apply_layout(layout::LayoutContext& ctx, Point origin) override;
  void draw(const draw::DrawArgs& args) override;
  void handle_event(const Event& event, double scale, EventContext& ctx) override;
  bool reveal_descendant(const Widget* target) override;
  [[nodiscard]] std::optional<Rect> child_clip_rect() const override { return m_rect; }
  [[nodiscard]] bool is_focusable() const override { return true; }
  void set_focus(bool focused) override {
    m_focused = focused;
    m_ring = focused;
    m_dirty = true;
  }
  [[nodiscard]] bool has_focus() const override { return m_focused; }
  [[nodiscard]] std::optional<AccessNode> accessibility() const override;
  std::optional<ConcreteRef> as_concrete() override { return ConcreteRef{typeid(Scrollable), this}; }
  bool needs_redraw() override { return own_or_children_need_redraw(); }
  bool is_layout_dirty() override { return own_or_children_layout_dirty(); }
  bool layout_needs_measure() override { return own_or_children_layout_dirty(); }
  bool needs_animation_frame() const override { return false; }
  std::optional<Deadline> next_wake_deadline() const override { return Widget::next_wake_deadline(); }

 private:
  bool scroll_by(double delta);

  double m_offset = 0;
  double m_content_height = 0;
  bool m_focused = false;
  bool m_ring = false;  // the focus came from the keyboard, not from a press
};

}  // namespace zorv_ui::widget::scrollable

namespace zorv_ui::widget {
using scrollable::Scrollable;
}
