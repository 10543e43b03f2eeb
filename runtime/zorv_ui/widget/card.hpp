#pragma once
// A titled surface: the title (with an optional header widget at its right) above the content.
#include <memory>
#include <string>

#include "zorv_ui/widget/base.hpp"

namespace zorv_ui::widget::card {

class Card : public Widget {
 public:
  Card(std::string title, WidgetBox header, WidgetBox content);

  [[nodiscard]] const std::string& title() const { return m_title; }

  std::string_view widget_type_name() const override { return "zorv_ui::widget::card::Card"; }
  std::string_view type_name() const override { return "Card"; }
  layout::NodeId build_layout(layout::LayoutContext& ctx) override;
  Size measure(const layout::MeasureArgs& args) override;
  void apply_layout(layout::LayoutContext& ctx, Point origin) override;
  void draw(const draw::DrawArgs& args) override;
  void handle_event(const Event& event, double scale, EventContext& ctx) override;
  void sync(SyncContext& ctx) override;
  [[nodiscard]] ChildList children() const override { return {m_header.get(), m_content.get()}; }
  ChildListMut children_mut() override { return {m_header.get(), m_content.get()}; }
  [[nodiscard]] Rect get_rect() const override { return m_rect; }

 private:
  std::string m_title;
  WidgetBox m_header;
  WidgetBox m_content;
  Rect m_rect;
  Rect m_title_rect;
  layout::NodeId m_node = layout::kNoNode;
  layout::NodeId m_title_node = layout::kNoNode;
};

// A card with a title, an optional header widget (a button, toggle or short text) and content.
std::unique_ptr<Card> surface(std::string title, WidgetBox header, WidgetBox content);

}  // namespace zorv_ui::widget::card

namespace zorv_ui::widget {
using card::Card;
}
