#pragma once
// A horizontal bar filled to a fraction (0 to 1). With `animated` set and not paused it shows
// an indeterminate sweep and asks for animation frames.
#include "zorv_ui/widget/base.hpp"

namespace zorv_ui::widget::progress_bar {

class ProgressBar : public LeafWidget {
 public:
  explicit ProgressBar(double value);

  [[nodiscard]] double value() const { return m_value; }
  void set_value(double value);
  void set_animated(bool animated);
  void set_paused(bool paused);

  std::string_view widget_type_name() const override { return "zorv_ui::widget::progress_bar::ProgressBar"; }
  std::string_view type_name() const override { return "ProgressBar"; }
  layout::NodeId build_layout(layout::LayoutContext& ctx) override;
  void draw(const draw::DrawArgs& args) override;
  [[nodiscard]] std::optional<AccessNode> accessibility() const override;
  [[nodiscard]] bool needs_animation_frame() const override { return m_animated && !m_paused; }
  bool needs_redraw() override { return m_dirty || needs_animation_frame(); }
  void mark_drawn() override { m_dirty = false; }
  bool is_layout_dirty() override { return m_rect.is_unset(); }

 private:
  double m_value = 0;
  bool m_animated = false;
  bool m_paused = false;
  bool m_dirty = true;
  std::uint32_t m_frame = 0;
};

}  // namespace zorv_ui::widget::progress_bar

namespace zorv_ui::widget {
using progress_bar::ProgressBar;
}
