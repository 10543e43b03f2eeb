#pragma once
// The frames the headless program writes (ZORV_HEADLESS_FRAMES): the one it rests on, and how far
// two of them differ. Two programs that show the same thing draw the same pixels, so a frame of
// the program under test is judged against one drawn where the outcome is known.
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "serving.hpp"

namespace e2e {

// A part of a frame, in pixels: x0 and y0 inside, x1 and y1 just outside.
struct FrameBox {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  [[nodiscard]] std::size_t size() const {
    return static_cast<std::size_t>(x1 - x0) * static_cast<std::size_t>(y1 - y0);
  }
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

// How bright a frame is, from 0 (black) to 1 (white): the mean of its pixels' red, green and blue.
// None while it cannot be read (the program is still writing it).
inline std::optional<double> brightness(const std::filesystem::path& frame) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(frame.c_str());
  std::optional<double> mean;
  const int w = cairo_image_surface_get_width(image);
  const int h = cairo_image_surface_get_height(image);
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS && w > 0 && h > 0) {
    const int stride = cairo_image_surface_get_stride(image);
    double sum = 0;
    for (int y = 0; y < h; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(image) + y * stride);
      for (int x = 0; x < w; ++x) sum += ((row[x] >> 16) & 0xFF) + ((row[x] >> 8) & 0xFF) + (row[x] & 0xFF);
    }
    mean = sum / (3.0 * 255.0 * static_cast<double>(w) * static_cast<double>(h));
  }
  cairo_surface_destroy(image);
  return mean;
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

// How many pixels two frames differ in from column `from_x` on; every pixel when they cannot be
// compared.
inline std::size_t differing(const std::filesystem::path& a, const std::filesystem::path& b, int from_x) {
  return differing(a, b, FrameBox{from_x, 0, INT_MAX, INT_MAX});
}

// How many pixels of each row two frames of the same size differ in, counting from column
// `from_x` on; none when they cannot be compared.
inline std::optional<std::vector<std::size_t>> differing_by_row(const std::filesystem::path& a,
                                                                const std::filesystem::path& b, int from_x = 0) {
  cairo_surface_t* one = cairo_image_surface_create_from_png(a.c_str());
  cairo_surface_t* two = cairo_image_surface_create_from_png(b.c_str());
  std::optional<std::vector<std::size_t>> rows;
  const int w = cairo_image_surface_get_width(one);
  const int h = cairo_image_surface_get_height(one);
  if (cairo_surface_status(one) == CAIRO_STATUS_SUCCESS && cairo_surface_status(two) == CAIRO_STATUS_SUCCESS &&
      w == cairo_image_surface_get_width(two) && h == cairo_image_surface_get_height(two)) {
    rows.emplace(static_cast<std::size_t>(h), 0);
    const int stride_one = cairo_image_surface_get_stride(one);
    const int stride_two = cairo_image_surface_get_stride(two);
    for (int y = 0; y < h; ++y) {
      const auto* row_one = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(one) + y * stride_one);
      const auto* row_two = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(two) + y * stride_two);
      for (int x = std::max(from_x, 0); x < w; ++x) (*rows)[static_cast<std::size_t>(y)] += row_one[x] != row_two[x] ? 1 : 0;
    }
  }
  cairo_surface_destroy(one);
  cairo_surface_destroy(two);
  return rows;
}

// The rows two frames differ in, top to bottom; none when they cannot be compared.
inline std::optional<std::vector<int>> rows_differing(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto rows = differing_by_row(a, b);
  if (!rows) return std::nullopt;
  std::vector<int> out;
  for (std::size_t y = 0; y < rows->size(); ++y) {
    if ((*rows)[y] > 0) out.push_back(static_cast<int>(y));
  }
  return out;
}

// How many pixels of a frame, from column `from_x` on, are drawn in a red like the dark theme's
// danger colour (a failure's line); none when the frame cannot be read.
inline std::optional<std::size_t> danger_pixels(const std::filesystem::path& frame, int from_x) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(frame.c_str());
  std::optional<std::size_t> count;
  const int w = cairo_image_surface_get_width(image);
  const int h = cairo_image_surface_get_height(image);
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS && w > 0 && h > 0) {
    count = 0;
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < h; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(image) + y * stride);
      for (int x = from_x; x < w; ++x) {
        const int r = static_cast<int>((row[x] >> 16) & 0xFF);
        const int g = static_cast<int>((row[x] >> 8) & 0xFF);
        const int b = static_cast<int>(row[x] & 0xFF);
        if (r > 150 && r > g + 70 && r > b + 70) ++*count;
      }
    }
  }
  cairo_surface_destroy(image);
  return count;
}

}  // namespace e2e
