#pragma once
// A run of text. Two options tell the text styles apart: `wrap` (break lines at the available
// width; otherwise one line, cut with an ellipsis) and `muted` (the theme's secondary colour).
#include <array>
#include <optional>
#include <string>

#include "zorv_ui/text_render/text_style.hpp"
#include "zorv_ui/widget/base.hpp"

namespace zorv_ui::widget::text {

class Text : public LeafWidget {
 public:
  explicit Text(std::string text);

  [[nodiscard]] const std::string& text() const { return m_text; }
  void set_text(std::string text);
  // Size in pixels; unset means the layout's text style.
  void set_size(float size);
  [[nodiscard]] std::optional<float> size() const { return m_size; }
  void set_wrap(bool wrap);
  [[nodiscard]] bool wrap() const { return m_wrap; }
  void set_muted(bool muted);
  [[nodiscard]] bool muted() const { return m_muted; }
  void set_weight(text_render::Weight weight);
  void set_color(std::optional<theme::Color> color);
  void set_id(std::optional<std::string> id) { m_id = std::move(id); }
  // Asks for the text to be measured and drawn anew.
  void mark_dirty();

  std::string_view widget_type_name() const override { return "zorv_ui::widget::text::Text"; }
  std::string_view type_name() const override { return "Text"; }
  layout::NodeId build_layout(layout::LayoutContext& ctx) override;
  Size measure(const layout::MeasureArgs& args) override;
  void apply_layout(layout::LayoutContext& ctx, Point origin) override;
  void draw(const draw::DrawArgs& args) override;
  [[nodiscard]] std::optional<AccessNode> accessibility() const override;
  [[nodiscard]] std::optional<std::string> control_id() const override { return m_id; }
  bool needs_redraw() override { return m_content_dirty || m_style_dirty; }
  bool is_layout_dirty() override { return m_layout_dirty; }
  void mark_drawn() override {
    m_content_dirty = false;
    m_style_dirty = false;
  }

 private:
  [[nodiscard]] text_render::TextStyle style() const;
  Size natural_size(text_render::TextRenderer& renderer, const text_render::TextStyle& st, std::optional<double> limit);

  // A size the renderer gave for this text, with everything else it was asked with. A layout pass
  // asks each text at a few widths; a list of a thousand rows would otherwise look every one of
  // them up in the renderer again at each pass.
  struct Measured {
    const text_render::TextRenderer* renderer = nullptr;
    text_render::TextStyle style;
    std::optional<double> limit;
    Size size;
  };
  static constexpr std::size_t kMeasuredKept = 4;

  std::string m_text;
  std::array<Measured, kMeasuredKept> m_measured{};  // forgotten when the text changes
  std::size_t m_measured_next = 0;
  std::optional<std::string> m_id;
  std::optional<float> m_size;
  float m_layout_size = 14.0F;  // the layout's text style, for texts without a size of their own
  bool m_wrap = false;
  bool m_muted = false;
  text_render::Weight m_weight = text_render::Weight::regular;
  std::optional<theme::Color> m_color;
  bool m_content_dirty = true;
  bool m_style_dirty = true;
  bool m_layout_dirty = true;
};

}  // namespace zorv_ui::widget::text

namespace zorv_ui::widget {
using text::Text;
}
