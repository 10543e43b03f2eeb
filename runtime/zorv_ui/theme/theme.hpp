#pragma once
// The look of the toolkit: colours, corner radius and scales. Plain data; drawing code reads it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorv_ui::theme {

struct Color {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 1;

  static constexpr Color rgb(std::uint32_t hex, float alpha = 1.0F) {
    return {static_cast<float>((hex >> 16) & 0xFF) / 255.0F, static_cast<float>((hex >> 8) & 0xFF) / 255.0F,
            static_cast<float>(hex & 0xFF) / 255.0F, alpha};
  }
  [[nodiscard]] constexpr Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
  friend bool operator==(const Color&, const Color&) = default;
};

// Accent entries that callers pick by meaning (badge tones, status colours, chart lines).
enum class PaletteEntry : std::uint8_t {
  blue,
  green,
  amber,
  red,
  purple,
  teal,
  pink,
  slate,
};
inline constexpr std::size_t kPaletteSize = 8;

struct Theme {
  std::string name;
  bool is_dark = true;
  Color background;      // window background
  Color surface;         // cards, sidebar
  Color surface_raised;  // hovered rows, button face
  Color border;
  Color text;
  Color text_muted;
  Color accent;
  Color accent_text;  // text on an accent fill
  Color focus;
  Color track;  // unfilled part of toggles, sliders and progress bars
  Color success;
  Color warning;
  Color danger;
  Color selection;  // selected sidebar row
  std::array<Color, kPaletteSize> palette{};
  float corner_radius = 8.0F;
  float ui_scale = 1.0F;
  float text_scale = 1.0F;
  bool reduced_motion = false;

  static Theme dark();
  static Theme light();
  static Theme high_contrast();
  // A theme by its display name (one of `names()` or "High Contrast"); none for an unknown name.
  static std::optional<Theme> named(std::string_view name);
  // The display names of the selectable themes, in the order they are offered.
  static std::span<const std::string_view> names();
  // The desktop's configured theme: $ZORV_THEME when it names a theme, else the dark theme.
  static Theme configured();

  [[nodiscard]] Theme with_ui_scale(float scale) const;
  [[nodiscard]] Theme with_text_scale(float scale) const;
  [[nodiscard]] Color palette_color(PaletteEntry entry) const { return palette[static_cast<std::size_t>(entry)]; }
};

}  // namespace zorv_ui::theme
