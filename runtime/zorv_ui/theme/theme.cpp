/*
 * Builds the colour themes and adjusts their borders, tracks, muted text and accent text for
 * contrast. Each builder fills in its colours and finishes with `readable`, which compares them
 * with the theme's fills, so text, fills and accent must be set before that call. The high
 * contrast and derived themes start from a finished dark or light theme and run the adjustment
 * again after replacing colours. Lookup by name chooses the builder, and the configured theme goes
 * through that same lookup.
 */
#include "zorv_ui/theme/theme.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "base/environment.hpp"

namespace zorv_ui::theme {

namespace {

// Thresholds people with low vision need: text against what is behind it, and the edges that
// show a control's shape (a switch's track, a field's border, a card's edge) against theirs.
constexpr double kTextContrast = 4.5;
constexpr double kBoundaryContrast = 3.0;

// WCAG relative luminance: channels are made linear, then weighted. The weights add up to 1, so
// black gives 0 and white 1. Alpha is ignored.
double luminance(Color c) {
  const auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

// The lighter colour goes on top, so argument order does not matter. Equal colours give 1, black
// and white 1.05 / 0.05 = 21.
double contrast(Color a, Color b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The result is opaque whatever the alpha of the inputs.
Color mix(Color a, Color b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1.0F};
}

// `from`, moved towards `to` just far enough to stand out at `ratio` against each of `behind`.
Color standing_out(Color from, Color to, std::initializer_list<Color> behind, double ratio) {
  constexpr int kSteps = 64;
  // Step 0 is `from` itself, so an opaque colour that already passes is kept; otherwise the first
  // passing step of 1/64 wins.
  for (int i = 0; i <= kSteps; ++i) {
    const Color c = mix(from, to, static_cast<float>(i) / kSteps);
    if (std::all_of(behind.begin(), behind.end(), [&](Color b) { return contrast(c, b) >= ratio; })) return c;
  }
  // Reached when no step passes, `to` included; the ratio is then not met.
  return to;
}

// Every theme's edges and muted text are brought to the thresholds against the fills they sit on.
Theme readable(Theme t) {
  // Moving towards the text colour lightens edges in a dark theme and darkens them in a light one.
  const Color toward = t.text;
  t.border = standing_out(t.border, toward, {t.background, t.surface}, kBoundaryContrast);
  t.track = standing_out(t.track, toward, {t.background, t.surface}, kBoundaryContrast);
  t.text_muted = standing_out(t.text_muted, toward, {t.background, t.surface, t.surface_raised}, kTextContrast);
  const Color black = Color::rgb(0x000000);
  const Color white = Color::rgb(0xFFFFFF);
  // The two contrasts multiply to 21, so the larger is at least the square root of 21, about 4.58.
  // The 4.5 asked for below can therefore be reached for any accent.
  const Color extreme = contrast(black, t.accent) > contrast(white, t.accent) ? black : white;
  t.accent_text = standing_out(t.accent_text, extreme, {t.accent}, kTextContrast);
  return t;
}

}  // namespace

Theme Theme::dark() {
  Theme t;
  t.name = "Dark";
  t.is_dark = true;
  t.background = Color::rgb(0x16181D);
  t.surface = Color::rgb(0x1F2228);
  t.surface_raised = Color::rgb(0x2A2E36);
  // A starting value: at about 1.4:1 on the surface it is below 3:1, so `readable` lightens it.
  t.border = Color::rgb(0x353A44);
  t.text = Color::rgb(0xE8EAED);
  t.text_muted = Color::rgb(0x9AA0AA);
  t.accent = Color::rgb(0x5B9DFF);
  t.accent_text = Color::rgb(0x0B1220);
  t.focus = Color::rgb(0x8AB8FF);
  t.track = Color::rgb(0x3A3F4A);
  t.success = Color::rgb(0x4CC38A);
  t.warning = Color::rgb(0xE5B449);
  t.danger = Color::rgb(0xF06A6A);
  t.selection = Color::rgb(0x2D4B7A);
  // In the order of PaletteEntry, whose values index this array.
  t.palette = {Color::rgb(0x5B9DFF), Color::rgb(0x4CC38A), Color::rgb(0xE5B449), Color::rgb(0xF06A6A),
               Color::rgb(0xB38CFF), Color::rgb(0x3CC8C8), Color::rgb(0xF07AC0), Color::rgb(0x8A94A6)};
  return readable(t);
}

Theme Theme::light() {
  Theme t;
  t.name = "Light";
  t.is_dark = false;
  t.background = Color::rgb(0xF3F4F6);
  t.surface = Color::rgb(0xFFFFFF);
  t.surface_raised = Color::rgb(0xE9EBEF);
  // About 1.4:1 on the white surface, so `readable` darkens it towards the text.
  t.border = Color::rgb(0xD5D9E0);
  t.text = Color::rgb(0x1B1F24);
  t.text_muted = Color::rgb(0x5F6773);
  t.accent = Color::rgb(0x2563EB);
  t.accent_text = Color::rgb(0xFFFFFF);
  t.focus = Color::rgb(0x1D4ED8);
  t.track = Color::rgb(0xCBD0D8);
  t.success = Color::rgb(0x16A34A);
  t.warning = Color::rgb(0xB7791F);
  t.danger = Color::rgb(0xDC2626);
  t.selection = Color::rgb(0xD6E4FF);
  t.palette = {Color::rgb(0x2563EB), Color::rgb(0x16A34A), Color::rgb(0xB7791F), Color::rgb(0xDC2626),
               Color::rgb(0x7C3AED), Color::rgb(0x0E9F9F), Color::rgb(0xDB2777), Color::rgb(0x64748B)};
  return readable(t);
}

Theme Theme::high_contrast() {
  // The status colours and the whole palette stay those of the dark theme.
  Theme t = dark();
  t.name = "High Contrast";
  t.background = Color::rgb(0x000000);
  t.surface = Color::rgb(0x000000);
  t.surface_raised = Color::rgb(0x1A1A1A);
  t.border = Color::rgb(0xFFFFFF);
  t.text = Color::rgb(0xFFFFFF);
  t.text_muted = Color::rgb(0xE0E0E0);
  t.accent = Color::rgb(0xFFD400);
  t.accent_text = Color::rgb(0x000000);
  t.focus = Color::rgb(0xFFD400);
  // About 3.04:1 on black, just enough to be left as it is.
  t.track = Color::rgb(0x5A5A5A);
  t.selection = Color::rgb(0x003A8C);
  return readable(t);
}

namespace {

// "High Contrast" is not offered here although `named` accepts it. A name added here needs its own
// branch in `named`.
constexpr std::array<std::string_view, 12> kNames = {"Dark",    "Light",  "Zorv Blue",     "Catppuccin Mocha",
                                                      "Catppuccin Latte", "Dracula", "Nord", "Gruvbox",
                                                      "Gruvbox Light",    "Solarized", "OLED", "Beige"};

// A theme from a few base colours; the rest follow from the dark or light theme.
Theme derived(std::string_view name, bool dark, std::uint32_t background, std::uint32_t surface,
              std::uint32_t raised, std::uint32_t text, std::uint32_t muted, std::uint32_t accent) {
  // Status colours, the other palette entries and the initial accent text come from this base;
  // `readable` then fits the accent text to the new accent.
  Theme t = dark ? Theme::dark() : Theme::light();
  t.name = std::string(name);
  t.background = Color::rgb(background);
  t.surface = Color::rgb(surface);
  t.surface_raised = Color::rgb(raised);
  // Starts equal to the raised fill and gets its contrast from `readable`.
  t.border = Color::rgb(raised).with_alpha(1.0F);
  t.text = Color::rgb(text);
  t.text_muted = Color::rgb(muted);
  t.accent = Color::rgb(accent);
  t.focus = Color::rgb(accent);
  // Partly transparent, so the fill behind a selected row shows through.
  t.selection = Color::rgb(accent, dark ? 0.35F : 0.25F);
  // This is the slot of PaletteEntry::blue, which thus returns the accent whatever its hue: yellow
  // for Gruvbox.
  t.palette[0] = Color::rgb(accent);
  return readable(t);
}

}  // namespace

std::span<const std::string_view> Theme::names() { return kNames; }

// The match is exact, including case: "dark" finds nothing.
std::optional<Theme> Theme::named(std::string_view name) {
  if (name == "Dark") return dark();
  if (name == "Light") return light();
  if (name == "High Contrast") return high_contrast();
  if (name == "Zorv Blue") return derived(name, true, 0x0F1A2B, 0x152338, 0x1F3250, 0xE6EEF8, 0x93A6C0, 0x4F9CFF);
  if (name == "Catppuccin Mocha") return derived(name, true, 0x1E1E2E, 0x181825, 0x313244, 0xCDD6F4, 0xA6ADC8, 0x89B4FA);
  if (name == "Catppuccin Latte") return derived(name, false, 0xEFF1F5, 0xE6E9EF, 0xCCD0DA, 0x4C4F69, 0x6C6F85, 0x1E66F5);
  if (name == "Dracula") return derived(name, true, 0x282A36, 0x21222C, 0x44475A, 0xF8F8F2, 0xB0B3C6, 0xBD93F9);
  if (name == "Nord") return derived(name, true, 0x2E3440, 0x3B4252, 0x434C5E, 0xECEFF4, 0xB6BDCA, 0x88C0D0);
  if (name == "Gruvbox") return derived(name, true, 0x282828, 0x32302F, 0x504945, 0xEBDBB2, 0xBDAE93, 0xFABD2F);
  if (name == "Gruvbox Light") return derived(name, false, 0xFBF1C7, 0xF2E5BC, 0xD5C4A1, 0x3C3836, 0x665C54, 0xB57614);
  if (name == "Solarized") return derived(name, true, 0x002B36, 0x073642, 0x0E4B5A, 0xEEE8D5, 0x93A1A1, 0x268BD2);
  if (name == "OLED") return derived(name, true, 0x000000, 0x0A0A0A, 0x1C1C1C, 0xF2F2F2, 0xA0A0A0, 0x5B9DFF);
  if (name == "Beige") return derived(name, false, 0xF5EFE3, 0xFBF7EF, 0xE6DCC8, 0x3B3326, 0x6F6452, 0xA8702A);
  return std::nullopt;
}

// An unset variable and an unknown name both end at the dark theme.
Theme Theme::configured() {
  if (const auto name = base::environment::value("ZORV_THEME")) {
    if (auto t = named(*name)) return *t;
  }
  return dark();
}

// Replaces the scale rather than multiplying it: setting 1.5 twice leaves 1.5.
Theme Theme::with_ui_scale(float scale) const {
  Theme t = *this;
  t.ui_scale = scale;
  return t;
}

Theme Theme::with_text_scale(float scale) const {
  Theme t = *this;
  t.text_scale = scale;
  return t;
}

}  // namespace zorv_ui::theme
