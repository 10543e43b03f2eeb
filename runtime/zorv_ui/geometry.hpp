#pragma once
// Plain geometry values shared by layout, drawing and event handling. Coordinates are window
// coordinates in logical pixels, y growing downwards.
#include <algorithm>
#include <cmath>

namespace zorv_ui {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A half-open rectangle: left and top edges belong to it, right and bottom edges do not.
// All four numbers zero means "not laid out yet".
struct Rect {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;

  static constexpr Rect from_xywh(double x, double y, double w, double h) { return {x, y, x + w, y + h}; }

  [[nodiscard]] constexpr double width() const { return x1 - x0; }
  [[nodiscard]] constexpr double height() const { return y1 - y0; }
  [[nodiscard]] constexpr bool contains(double x, double y) const {
    return x0 <= x && x < x1 && y0 <= y && y < y1;
  }
  [[nodiscard]] constexpr bool is_unset() const { return x0 == 0 && y0 == 0 && x1 == 0 && y1 == 0; }
  [[nodiscard]] constexpr double area() const { return width() * height(); }
  [[nodiscard]] constexpr Rect inset(double dx, double dy) const { return {x0 + dx, y0 + dy, x1 - dx, y1 - dy}; }

  // Intersection used for clipping. The far edges never cross the near ones, so an empty result
  // has zero area rather than a negative one; a NaN on one side yields the other side's value.
  [[nodiscard]] Rect clipped_to(const Rect& clip) const {
    const auto larger = [](double a, double b) {
      if (std::isnan(a)) return b;
      if (std::isnan(b)) return a;
      return std::max(a, b);
    };
    const auto smaller = [](double a, double b) {
      if (std::isnan(a)) return b;
      if (std::isnan(b)) return a;
      return std::min(a, b);
    };
    Rect r;
    r.x0 = larger(x0, clip.x0);
    r.y0 = larger(y0, clip.y0);
    r.x1 = larger(smaller(x1, clip.x1), r.x0);
    r.y1 = larger(smaller(y1, clip.y1), r.y0);
    return r;
  }

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace zorv_ui
