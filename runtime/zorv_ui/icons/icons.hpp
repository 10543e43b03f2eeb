#pragma once
// The toolkit's icons: glyphs of the Material Design Icons font, named by a small number that
// callers store (pane tables, search entries). Numbers without a glyph of their own draw a dot.
#include <cairo.h>

#include <cstdint>
#include <string>

#include "zorv_ui/geometry.hpp"
#include "zorv_ui/theme/theme.hpp"

namespace zorv_ui::text_render {
class TextRenderer;
}

namespace zorv_ui::icons {

enum class Icon : std::uint16_t {
  apps = 0,
  mouse = 1,
  keyboard = 2,
  keyboard_shortcuts = 3,
  users = 4,
  printer = 5,
  globe = 6,
  wifi = 7,
  bluetooth = 8,
  display = 9,
  battery = 10,
  shield_lock = 11,
  check = 12,
  close = 13,
  chevron_right = 14,
  chevron_down = 15,
  search = 16,
  settings = 17,
  lock = 18,
  lock_open = 19,
  alert = 20,
  sync = 21,
  download = 22,
  wired = 23,
  vpn = 24,
  laptop = 25,
  account = 26,
  power_plug = 27,
  cloud_sync = 28,
  night = 29,
  chevron_left = 30,
  plus = 31,
  minus = 32,
  edit = 33,
  remove = 34,
  refresh = 35,
  show = 36,
  hide = 37,
  copy = 38,
  qr_code = 39,
  speaker = 40,
  microphone = 41,
  headphones = 42,
  brightness = 43,
  theme = 44,
  phone = 45,
  server = 46,
  cloud = 47,
  folder = 48,
  file = 49,
  key = 50,
  calendar_clock = 51,
  location = 52,
  home = 53,
  wifi_off = 54,
  bluetooth_off = 55,
  storage = 56,
  power = 57,
  more = 58,
  menu = 59,
  info = 60,
  alert_circle = 61,
  check_circle = 62,
  close_circle = 63,
  help = 64,
  dot = 65,
  appearance = 66,
  accessibility = 67,
  about = 70,
  devices = 71,
  notifications = 73,
  updates = 76,
  clock = 85,
  sound = 89,
};

inline constexpr std::uint16_t kIconCount = 96;

// The font glyph of an icon number; numbers without a glyph of their own answer a dot.
char32_t codepoint(std::uint16_t icon_number);
inline char32_t codepoint(Icon icon) { return codepoint(static_cast<std::uint16_t>(icon)); }

// The icon's glyph as UTF-8, for text that mixes icons and words (drawn from the icon font).
std::string glyph_text(Icon icon);

// Draws the icon centred in `box` (sized to its shorter side) in `color`.
void draw(Icon icon, cairo_t* cr, text_render::TextRenderer& renderer, Rect box, theme::Color color);
void draw_number(std::uint16_t icon_number, cairo_t* cr, text_render::TextRenderer& renderer, Rect box,
                 theme::Color color);

}  // namespace zorv_ui::icons
