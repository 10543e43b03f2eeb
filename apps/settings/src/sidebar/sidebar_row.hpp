#pragma once
// One entry of the sidebar: the pane's icon and title in a rounded highlight that follows the
// row's state. A primary click, Enter or Space while focused, or the plain activation action
// publishes the row's pane into the pending-pane cell; the root widget selects it on its next
// sync.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pane_support/pane.hpp"
#include "zorv_ui/local_state/local_state.hpp"
#include "zorv_ui/layout/layout_context.hpp"
#include "zorv_ui/widget/press.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace sidebar {

using PendingPaneCell = zorv_ui::local_state::LocalStateHandle<std::uint8_t>;

inline constexpr double kRowMinHeight = 40.0;
inline constexpr double kTitleInset = 72.0;            // icon slot, gaps and the inner margins
inline constexpr double kUnboundedTitleWidth = 184.0;  // title limit for content-size queries
inline constexpr float kDefaultTextSize = 14.0F;

class SidebarRow final : public zorv_ui::widget::Widget {
 public:
  SidebarRow(settings_app::Pane selected, PendingPaneCell pending, settings_app::Pane pane);
  [[nodiscard]] static std::unique_ptr<SidebarRow> make(settings_app::Pane selected, PendingPaneCell pending,
                                                        settings_app::Pane pane) {
    return std::make_unique<SidebarRow>(selected, std::move(pending), pane);
  }

  // Publishes the row's pane into the pending-pane cell; a refused publication is not retried.
  void activate() const;

  [[nodiscard]] settings_app::Pane pane() const { return m_pane; }
  [[nodiscard]] bool selected() const { return m_selected; }
  [[nodiscard]] bool hovered() const { return m_press.hovered; }
  [[nodiscard]] bool pressed() const { return m_press.pressed; }
  // The title size as the renderer sets it (text scale applied); the raw size without one.
  [[nodiscard]] float text_style(const zorv_ui::text_render::TextRenderer* renderer) const;
  // The title's width limit for a row `width` wide.
  [[nodiscard]] static double title_width_limit(double width);

  // Widget
  std::string_view widget_type_name() const override { return "settings::sidebar::SidebarRow"; }
  std::string_view type_name() const override { return "SidebarRow"; }
  zorv_ui::layout::NodeId build_layout(zorv_ui::layout::LayoutContext& ctx) override;
  zorv_ui::Size measure(const zorv_ui::layout::MeasureArgs& args) override;
  void apply_layout(zorv_ui::layout::LayoutContext& ctx, zorv_ui::Point origin) override;
  void draw(const zorv_ui::draw::DrawArgs& args) override;
  void handle_event(const zorv_ui::widget::Event& event, double scale,
                    zorv_ui::widget::EventContext& ctx) override;
  [[nodiscard]] std::optional<std::string> control_id() const override;
  [[nodiscard]] zorv_ui::Rect get_rect() const override { return m_rect; }
  [[nodiscard]] std::optional<zorv_ui::widget::CursorShape> cursor_at(double x, double y) const override;
  [[nodiscard]] bool is_focusable() const override { return true; }
  void set_focus(bool focused) override { m_focused = focused; }
  [[nodiscard]] bool has_focus() const override { return m_focused; }
  [[nodiscard]] std::optional<zorv_ui::widget::AccessNode> accessibility() const override;
  bool perform_action(zorv_ui::widget::Action action, const zorv_ui::widget::ActionData& data,
                      zorv_ui::widget::ActionOrigin origin) override;
  [[nodiscard]] std::optional<std::string> get_state() const override;

 private:
  zorv_ui::Rect m_rect;
  PendingPaneCell m_pending;
  float m_text_size = kDefaultTextSize;
  settings_app::Pane m_pane;
  bool m_selected = false;
  zorv_ui::widget::PressTracker m_press;
  bool m_focused = false;
  zorv_ui::layout::NodeId m_node = UINT32_MAX;
};

// The 64-bit FNV-1a hash of the text's bytes followed by one 0xFF byte: a row's numeric
// accessibility id.
[[nodiscard]] std::uint64_t accessibility_numeric_id(std::string_view text);

}  // namespace sidebar
