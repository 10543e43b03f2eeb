#pragma once
// A QR code on screen (a hotspot join code, a pairing link). The text is encoded when the widget
// is made and not kept: a join code carries a password, and only the module matrix is needed to
// draw. When the text cannot be encoded, the widget shows the encoder's error text instead.
#include <memory>
#include <string>

#include "zorv_ui/qr/qr_code.hpp"
#include "zorv_ui/widget/base.hpp"

namespace zorv_ui::widget::qr {

class QrWidget : public LeafWidget {
 public:
  static constexpr double kDefaultSide = 184;
  static constexpr std::string_view kDefaultId = "qr_widget";
  static constexpr std::string_view kDefaultLabel = "QR code";

  // Encodes `payload` (wiped afterwards) at error-correction level M.
  static std::unique_ptr<QrWidget> make(std::string payload);

  QrWidget& with_id(std::string id);
  QrWidget& with_accessible_label(std::string label);
  QrWidget& with_side(double side);

  [[nodiscard]] bool encoded() const { return m_error.empty(); }
  [[nodiscard]] const std::string& error_text() const { return m_error; }
  [[nodiscard]] const zorv_ui::qr::QrMatrix& matrix() const { return m_matrix; }

  std::string_view widget_type_name() const override { return "zorv_ui::widget::qr::QrWidget"; }
  std::string_view type_name() const override { return "QrWidget"; }
  layout::NodeId build_layout(layout::LayoutContext& ctx) override;
  Size measure(const layout::MeasureArgs& args) override;
  void draw(const draw::DrawArgs& args) override;
  [[nodiscard]] std::optional<AccessNode> accessibility() const override;
  [[nodiscard]] std::optional<std::string> control_id() const override { return m_id; }
  bool needs_redraw() override { return m_dirty; }
  void mark_drawn() override { m_dirty = false; }

 private:
  QrWidget() = default;

  zorv_ui::qr::QrMatrix m_matrix;
  std::string m_error;
  std::string m_id{kDefaultId};
  std::string m_label{kDefaultLabel};
  double m_side = kDefaultSide;
  bool m_dirty = true;
};

}  // namespace zorv_ui::widget::qr

namespace zorv_ui::widget {
using qr::QrWidget;
}
