#include "zorv_ui/theme/theme.hpp"

namespace zorv_ui::theme {

Theme Theme::dark() {
  Theme t;
  t.name = "Dark";
  t.is_dark = true;
  t.background = Color::rgb(0x16181D);
  t.surface = Color::rgb(0x1F2228);
  t.surface_raised = Color::rgb(0x2A2E36);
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
  t.palette = {Color::rgb(0x5B9DFF), Color::rgb(0x4CC38A), Color::rgb(0xE5B449), Color::rgb(0xF06A6A),
               Color::rgb(0xB38CFF), Color::rgb(0x3CC8C8), Color::rgb(0xF07AC0), Color::rgb(0x8A94A6)};
  return t;
}

Theme Theme::light() {
  Theme t;
  t.name = "Light";
  t.is_dark = false;
  t.background = Color::rgb(0xF3F4F6);
  t.surface = Color::rgb(0xFFFFFF);
  t.surface_raised = Color::rgb(0xE9EBEF);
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
  return t;
}

Theme Theme::high_contrast() {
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
  t.track = Color::rgb(0x5A5A5A);
  t.selection = Color::rgb(0x003A8C);
  return t;
}

std::optional<Theme> Theme::named(std::string_view name) {
  if (name == "Dark") return dark();
  if (name == "Light") return light();
  if (name == "High Contrast") return high_contrast();
  return std::nullopt;
}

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
