#pragma once
// Text measuring and drawing through Pango. Text is set in "DejaVu Sans" with a line height of
// 1.25 times the size; icons in the Material Design Icons font, loaded privately into this
// process's fontconfig. Sizes, layouts and font descriptions are cached, so measuring the same
// text at the same size and width again costs one hash lookup.
#include <cairo.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorv_ui/geometry.hpp"
#include "zorv_ui/text_render/text_style.hpp"
#include "zorv_ui/theme/theme.hpp"

namespace zorv_ui::text_render {

inline constexpr std::string_view kTextFamily = "DejaVu Sans";
inline constexpr std::string_view kMonoFamily = "DejaVu Sans Mono";
inline constexpr std::string_view kIconFamily = "Material Design Icons";

// Path of the icon font: $ZORV_ICON_FONT, else the copy installed with the sources.
std::string icon_font_path();

class TextRenderer {
 public:
  TextRenderer();
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  // The style as the renderer sets it: the size multiplied by the text scale.
  [[nodiscard]] TextStyle renderer_input_style(const TextStyle& style) const;
  void set_text_scale(float scale) { m_text_scale = scale; }
  [[nodiscard]] float text_scale() const { return m_text_scale; }

  // Size of `text` set at `size` pixels, wrapped (or, for a style that does not wrap, cut) at
  // `max_width` when given. `scale` multiplies every length (device pixels per logical pixel).
  Size measure(std::string_view text, float size, std::optional<double> max_width, double scale = 1.0);
  Size measure(std::string_view text, const TextStyle& style, std::optional<double> max_width, double scale = 1.0);

  // Draws with the top-left corner of the first line's box at `origin`.
  void draw_text(cairo_t* cr, std::string_view text, Point origin, float size, std::optional<double> max_width,
                 theme::Color color, double scale = 1.0);
  void draw_text(cairo_t* cr, std::string_view text, Point origin, const TextStyle& style,
                 std::optional<double> max_width, theme::Color color, double scale = 1.0);

  // One glyph of the icon font centred in `box`, sized to its shorter side.
  void draw_icon_glyph(cairo_t* cr, char32_t codepoint, Rect box, theme::Color color);
  // Characters of `text` that no available font can show (drawn as boxes).
  [[nodiscard]] int missing_glyphs(std::string_view text);
  // True when the icon font was found and loaded.
  [[nodiscard]] bool icon_font_loaded() const;

  // Number of cached layouts (for tests and benchmarks).
  [[nodiscard]] std::size_t cached_layouts() const;
  // Number of layouts Pango has built since the renderer was made (for tests and benchmarks).
  [[nodiscard]] std::size_t shaped_texts() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  float m_text_scale = 1.0F;
};

}  // namespace zorv_ui::text_render
