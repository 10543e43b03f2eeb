/*
 * Draws a QR code as black squares on a white panel, or the encoder's error text when there is no
 * code. The choice is made once, in make, and layout, measuring, drawing and the accessibility
 * node all follow it through encoded().
 */
#include "zorv_ui/qr/qr_widget.hpp"

#include <algorithm>
#include <cmath>

#include "zorv_ui/surface/surface.hpp"
#include "zorv_ui/text_render/text_render.hpp"

namespace zorv_ui::widget::qr {
namespace {

constexpr int kQuietZone = 4;  // light modules around the code, as readers expect
constexpr float kErrorTextSize = 12.0F;
constexpr double kErrorWidth = 240;

}  // namespace

// Wipes its own copy of the payload on success and failure alike, before the widget is returned.
std::unique_ptr<QrWidget> QrWidget::make(std::string payload) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<QrWidget> w(new QrWidget());
  auto encoded = zorv_ui::qr::encode(payload);
  std::fill(payload.begin(), payload.end(), '\0');
  if (encoded) {
    w->m_matrix = std::move(*encoded);
  } else {
    // A non-empty m_error is what marks the widget as not encoded.
    w->m_error = std::move(encoded.error());
  }
  return w;
}

QrWidget& QrWidget::with_id(std::string id) {
  m_id = std::move(id);
  return *this;
}

QrWidget& QrWidget::with_accessible_label(std::string label) {
  m_label = std::move(label);
  return *this;
}

// The new side reaches the layout only when build_layout runs again; the dirty flag asks for a
// redraw.
QrWidget& QrWidget::with_side(double side) {
  m_side = side;
  m_dirty = true;
  return *this;
}

// A code gets a fixed square that does not shrink, while an error text gets a leaf whose size
// comes from measure.
layout::NodeId QrWidget::build_layout(layout::LayoutContext& ctx) {
  layout::Style s;
  s.flex_shrink = 0;
  if (encoded()) {
    s.width = layout::Dimension::points(m_side);
    s.height = layout::Dimension::points(m_side);
    m_node = ctx.tree.new_leaf(s);
  } else {
    m_node = ctx.measured_leaf(*this, s);
  }
  return m_node;
}

Size QrWidget::measure(const layout::MeasureArgs& args) {
  if (encoded()) return {m_side, m_side};
  double limit = kErrorWidth;
  if (args.available_width.is_definite()) limit = std::min(limit, args.available_width.value);
  // Without a renderer the height is a guess of one line: 12 × 1.25 = 15.
  if (args.renderer == nullptr) return {limit, kErrorTextSize * 1.25};
  const Size s = args.renderer->measure(m_error, kErrorTextSize, limit);
  return {args.known_width.value_or(s.width), args.known_height.value_or(s.height)};
}

void QrWidget::draw(const draw::DrawArgs& args) {
  if (args.cr == nullptr || args.theme == nullptr) return;
  cairo_t* cr = args.cr;
  if (!encoded()) {
    if (args.text != nullptr) {
      args.text->draw_text(cr, m_error, {m_rect.x0, m_rect.y0}, kErrorTextSize, m_rect.width(), args.theme->danger);
    }
    return;
  }
  // Dark modules on white whatever the theme: scanners expect a light background.
  surface::fill_rounded(cr, m_rect, 6, theme::Color::rgb(0xFFFFFF));
  // The quiet zone counts on both sides, so a 21-module code takes 21 + 8 = 29 modules.
  const int n = m_matrix.size() + 2 * kQuietZone;
  // Whole-unit modules keep all squares equal. At side 184 and n = 29 a module is 6, the code with
  // its quiet zone takes 174, and the remaining 10 is split around it.
  const double module = std::floor(std::min(m_rect.width(), m_rect.height()) / n);
  // A rectangle under n units wide or high leaves no room for a module, so only the white panel is
  // drawn.
  if (module <= 0) return;
  const double ox = std::round(m_rect.x0 + (m_rect.width() - module * n) / 2) + module * kQuietZone;
  const double oy = std::round(m_rect.y0 + (m_rect.height() - module * n) / 2) + module * kQuietZone;
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (int y = 0; y < m_matrix.size(); ++y) {
    for (int x = 0; x < m_matrix.size(); ++x) {
      if (m_matrix.dark(x, y)) cairo_rectangle(cr, ox + x * module, oy + y * module, module, module);
    }
  }
  cairo_fill(cr);
}

std::optional<AccessNode> QrWidget::accessibility() const {
  AccessNode n;
  n.role = Role::image;
  n.label = m_label;
  n.string_id = m_id;
  // The payload may hold a password: the node never carries it. The error text holds nothing
  // of the payload and says why no code is shown.
  if (!encoded()) n.description = m_error;
  n.bounds = m_rect;
  return n;
}

}  // namespace zorv_ui::widget::qr
