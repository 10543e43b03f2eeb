#pragma once
// A small pill with a short text. Its tone is a colour, or a kind: 0 positive, 1 in progress,
// 2 negative; any other kind is neutral.
#include <cstdint>
#include <string>
#include <variant>

#include "zorv_ui/widget/base.hpp"

namespace zorv_ui::widget::badge {

using Tone = std::variant<theme::Color, std::uint8_t>;

class Badge : public LeafWidget {
 public:
  std::string text;
  Tone tone = std::uint8_t{0};

  Badge() = default;
  Badge(std::string badge_text, Tone badge_tone) : text(std::move(badge_text)), tone(badge_tone) {}

  // The fill colour the tone stands for in `theme`.
  [[nodiscard]] static theme::Color tone_color(const Tone& tone, const theme::Theme& theme);
  void mark_dirty() { m_dirty = true; }

  std::string_view widget_type_name() const override { return "zorv_ui::widget::badge::Badge"; }
  std::string_view type_name() const override { return "Badge"; }
  layout::NodeId build_layout(layout::LayoutContext& ctx) override;
  Size measure(const layout::MeasureArgs& args) override;
  void draw(const draw::DrawArgs& args) override;
  [[nodiscard]] std::optional<AccessNode> accessibility() const override;
  bool needs_redraw() override { return m_dirty; }
  void mark_drawn() override { m_dirty = false; }
  bool is_layout_dirty() override { return m_rect.is_unset(); }

 private:
  bool m_dirty = true;
};

}  // namespace zorv_ui::widget::badge

namespace zorv_ui::widget {
using badge::Badge;
}
