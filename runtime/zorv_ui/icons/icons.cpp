/*
 * Maps icon numbers to glyphs of the icon font and hands them out as a code point, as UTF-8 text
 * or as a drawing. A table filled at compile time is indexed by the icon number, and text and
 * drawing both go through the same lookup, so a number without a glyph becomes a dot in either.
 * The table is constant, so no setup call is needed first.
 */
#include "zorv_ui/icons/icons.hpp"

#include <array>

#include "base/text.hpp"
#include "zorv_ui/text_render/text_render.hpp"

namespace zorv_ui::icons {

namespace {

// Serves both as the glyph of the dot icon and as the fallback of the lookup.
constexpr char32_t kDot = 0xF09DE;

// The array starts zeroed, and a slot left at 0 means the number has no glyph; 68 and 69, which no
// enumerator uses, stay that way. A new icon needs a line here as well as its enumerator, or it
// draws as a dot.
constexpr std::array<char32_t, kIconCount> make_table() {
  std::array<char32_t, kIconCount> t{};
  const auto set = [&t](Icon i, char32_t cp) { t[static_cast<std::size_t>(i)] = cp; };
  set(Icon::apps, 0xF003B);
  set(Icon::mouse, 0xF037D);
  set(Icon::keyboard, 0xF030C);
  set(Icon::keyboard_shortcuts, 0xF097B);
  set(Icon::users, 0xF000E);
  set(Icon::printer, 0xF042A);
  set(Icon::globe, 0xF01E7);
  set(Icon::wifi, 0xF05A9);
  set(Icon::bluetooth, 0xF00AF);
  set(Icon::display, 0xF0379);
  set(Icon::battery, 0xF0084);
  set(Icon::shield_lock, 0xF099D);
  set(Icon::check, 0xF012C);
  set(Icon::close, 0xF0156);
  set(Icon::chevron_right, 0xF0142);
  set(Icon::chevron_down, 0xF0140);
  set(Icon::search, 0xF0349);
  set(Icon::settings, 0xF0493);
  set(Icon::lock, 0xF033E);
  set(Icon::lock_open, 0xF0FC6);
  set(Icon::alert, 0xF0026);
  set(Icon::sync, 0xF04E6);
  set(Icon::download, 0xF01DA);
  set(Icon::wired, 0xF0317);
  set(Icon::vpn, 0xF0582);
  set(Icon::laptop, 0xF0322);
  set(Icon::account, 0xF0009);
  set(Icon::power_plug, 0xF06A5);
  set(Icon::cloud_sync, 0xF063F);
  set(Icon::night, 0xF0594);
  set(Icon::chevron_left, 0xF0141);
  set(Icon::plus, 0xF0415);
  set(Icon::minus, 0xF0374);
  set(Icon::edit, 0xF03EB);
  set(Icon::remove, 0xF01B4);
  set(Icon::refresh, 0xF0450);
  set(Icon::show, 0xF0208);
  set(Icon::hide, 0xF0209);
  set(Icon::copy, 0xF018F);
  set(Icon::qr_code, 0xF0432);
  set(Icon::speaker, 0xF04C3);
  set(Icon::microphone, 0xF036C);
  set(Icon::headphones, 0xF02CB);
  set(Icon::brightness, 0xF00DF);
  set(Icon::theme, 0xF050E);
  set(Icon::phone, 0xF011C);
  set(Icon::server, 0xF048B);
  set(Icon::cloud, 0xF015F);
  set(Icon::folder, 0xF024B);
  set(Icon::file, 0xF0219);
  set(Icon::key, 0xF0306);
  set(Icon::calendar_clock, 0xF00F0);
  set(Icon::location, 0xF034E);
  set(Icon::home, 0xF02DC);
  set(Icon::wifi_off, 0xF05AA);
  set(Icon::bluetooth_off, 0xF00B2);
  set(Icon::storage, 0xF02CA);
  set(Icon::power, 0xF0425);
  set(Icon::more, 0xF01D9);
  set(Icon::menu, 0xF035C);
  set(Icon::info, 0xF02FC);
  set(Icon::alert_circle, 0xF0028);
  set(Icon::check_circle, 0xF05E0);
  set(Icon::close_circle, 0xF0159);
  set(Icon::help, 0xF0625);
  set(Icon::dot, kDot);
  set(Icon::appearance, 0xF03D8);
  set(Icon::accessibility, 0xF05A4);
  set(Icon::about, 0xF02FD);
  set(Icon::devices, 0xF0FB0);
  set(Icon::notifications, 0xF009A);
  set(Icon::updates, 0xF06B0);
  set(Icon::clock, 0xF0150);
  set(Icon::sound, 0xF057E);
  return t;
}

// Because this is evaluated at compile time, an enumerator at or above kIconCount would index past
// the array and fail the build instead of corrupting memory.
constexpr auto kTable = make_table();

}  // namespace

char32_t codepoint(std::uint16_t icon_number) {
  // The range test must come first, since callers may pass any 16-bit number: 96 stops at the
  // range test, while 68 is in range but finds an empty slot. Both answer the dot.
  if (icon_number >= kTable.size() || kTable[icon_number] == 0) return kDot;
  return kTable[icon_number];
}

std::string glyph_text(Icon icon) { return base::text::utf8_of(codepoint(icon)); }

void draw(Icon icon, cairo_t* cr, text_render::TextRenderer& renderer, Rect box, theme::Color color) {
  // Goes through the numbered form, so named icons and stored numbers draw alike.
  draw_number(static_cast<std::uint16_t>(icon), cr, renderer, box, color);
}

void draw_number(std::uint16_t icon_number, cairo_t* cr, text_render::TextRenderer& renderer, Rect box,
                 theme::Color color) {
  renderer.draw_icon_glyph(cr, codepoint(icon_number), box, color);
}

}  // namespace zorv_ui::icons
