#pragma once
// The frames the headless program writes (ZORV_HEADLESS_FRAMES): the last one, and how two of
// them differ.
#include <cairo.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <thread>

#include "serving.hpp"

namespace e2e {

// A part of a frame, in pixels: x0 and y0 inside, x1 and y1 just outside.
struct FrameBox {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
};

// The last frame written into `dir`; empty while there is none.
inline std::filesystem::path last_frame(const std::filesystem::path& dir) {
  std::filesystem::path last;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".png" && entry.path().filename() > last.filename()) last = entry.path();
  }
  return last;
}

// The last frame the headless program wrote into `dir` once it has written none for a second.
inline std::filesystem::path settled_frame(const std::filesystem::path& dir) {
  using namespace std::chrono_literals;
  std::size_t seen = frames_in(dir);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(1s);
    const std::size_t now = frames_in(dir);
    if (now == seen && now > 0) break;
    seen = now;
  }
  return last_frame(dir);
}

// How many pixels two frames of the same size differ in, within `part` when given; every pixel
// when they cannot be compared.
inline std::size_t differing(const std::filesystem::path& a, const std::filesystem::path& b,
                             std::optional<FrameBox> part = std::nullopt) {
  cairo_surface_t* one = cairo_image_surface_create_from_png(a.c_str());
  cairo_surface_t* two = cairo_image_surface_create_from_png(b.c_str());
  std::size_t count = SIZE_MAX;
  const int w = cairo_image_surface_get_width(one);
  const int h = cairo_image_surface_get_height(one);
  if (cairo_surface_status(one) == CAIRO_STATUS_SUCCESS && cairo_surface_status(two) == CAIRO_STATUS_SUCCESS &&
      w == cairo_image_surface_get_width(two) && h == cairo_image_surface_get_height(two)) {
    const FrameBox box = part.value_or(FrameBox{0, 0, w, h});
    count = 0;
    const int stride_one = cairo_image_surface_get_stride(one);
    const int stride_two = cairo_image_surface_get_stride(two);
    for (int y = std::max(box.y0, 0); y < std::min(box.y1, h); ++y) {
      const auto* row_one = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(one) + y * stride_one);
      const auto* row_two = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(two) + y * stride_two);
      for (int x = std::max(box.x0, 0); x < std::min(box.x1, w); ++x) count += row_one[x] != row_two[x] ? 1 : 0;
    }
  }
  cairo_surface_destroy(one);
  cairo_surface_destroy(two);
  return count;
}

}  // namespace e2e
