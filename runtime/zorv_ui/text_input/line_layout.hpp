#pragma once
// One line of text set with Pango for a text field: where each caret stop sits, which stop a
// pointer position lands on, and drawing. The field keeps its own layout rather than the shared
// renderer's cache because it asks for positions inside the text, and because a concealed
// field's bullets should not linger in a shared cache.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zorv_ui/geometry.hpp"
#include "zorv_ui/theme/theme.hpp"

namespace zorv_ui::text_edit {

// The Pango font map and context every text field shares; released with the last field.
struct SharedPango;

class LineLayout {
 public:
  LineLayout() = default;
  ~LineLayout();
  LineLayout(const LineLayout&) = delete;
  LineLayout& operator=(const LineLayout&) = delete;

  // Sets `text` at `pixel_size` for drawing on `cr`; `stops` are the byte offsets of the caret
  // stops (0 and the end included) whose x positions are wanted.
  void set(cairo_t* cr, std::string_view text, double pixel_size, const std::vector<std::size_t>& stops);
  [[nodiscard]] bool ready() const { return m_layout != nullptr; }
  [[nodiscard]] double width() const { return m_width; }
  [[nodiscard]] double height() const { return m_height; }
  // x of caret stop number `i` (clamped to the last).
  [[nodiscard]] double stop_x(std::size_t i) const;
  // The caret stop nearest to `x`.
  [[nodiscard]] std::size_t stop_at(double x) const;
  [[nodiscard]] std::size_t stop_count() const { return m_stop_x.size(); }
  // Draws the line with its top-left corner at `origin`.
  void draw(cairo_t* cr, Point origin, theme::Color color) const;

 private:
  std::shared_ptr<SharedPango> m_pango;
  PangoLayout* m_layout = nullptr;
  std::vector<double> m_stop_x;
  double m_width = 0;
  double m_height = 0;
};

}  // namespace zorv_ui::text_edit
