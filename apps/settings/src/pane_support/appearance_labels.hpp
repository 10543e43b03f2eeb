#pragma once
// The label tables of the Appearance pane's three choices (theme, text size, UI scale), the
// theme the chosen preferences resolve to, and where the appearance preferences are read. The
// Appearance and Accessibility panes edit the same stored values and the shell draws with them,
// so every place names a scale the same way and reads one record.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/desktop_prefs.hpp"
#include "records/local_settings.hpp"
#include "zorv_ui/theme/theme.hpp"
#include "zorv_ui/widget/types.hpp"

namespace panes::appearance {

// Where the preference record comes from; tests give stand-ins. Changes travel as
// "settings.action", whose writer saves them.
struct PrefsStore {
  std::function<settings_app::LocalSettings()> load = &settings_app::load_local_settings;

  // The local settings document at the settings path.
  [[nodiscard]] static PrefsStore real();
};

struct ScaleEntry {
  std::string_view label;
  double scale;
};

// The selectable themes, in the order they are offered.
inline constexpr std::array<std::string_view, 12> kThemeNames = {
    "Dark",     "Light",   "Zorv Blue", "Catppuccin Mocha", "Catppuccin Latte", "Dracula",
    "Nord",     "Gruvbox", "Gruvbox Light", "Solarized",    "OLED",             "Beige"};

inline constexpr std::array<ScaleEntry, 4> kTextSizes = {
    {{"Small", 0.85}, {"Default", 1.0}, {"Large", 1.15}, {"Larger", 1.3}}};

inline constexpr std::array<ScaleEntry, 5> kUiScales = {
    {{"90%", 0.9}, {"100%", 1.0}, {"110%", 1.1}, {"125%", 1.25}, {"150%", 1.5}}};

// A stored theme beginning with this names the desktop's configured theme.
inline constexpr std::string_view kCustomThemePrefix = "custom:";

// The nearest entry's label; the earlier entry wins a tie.
[[nodiscard]] std::string text_size_label(double scale);
[[nodiscard]] std::string ui_scale_label(double scale);
// The scale of the entry whose label is exactly `label`.
[[nodiscard]] std::optional<double> parse_text_size(std::string_view label);
[[nodiscard]] std::optional<double> parse_ui_scale(std::string_view label);
[[nodiscard]] bool is_theme_name(std::string_view name);

// The option lists of the three dropdowns, in table order.
[[nodiscard]] std::vector<std::string> theme_options();
[[nodiscard]] std::vector<std::string> text_size_options();
[[nodiscard]] std::vector<std::string> ui_scale_options();

// "custom:..." is the configured theme whatever follows; an unknown name is the dark theme.
[[nodiscard]] zorv_ui::theme::Theme theme_from_name(std::string_view name);
// The look the preferences ask for: high contrast replaces the named theme; the scales and the
// reduced-motion flag are applied on top.
[[nodiscard]] zorv_ui::theme::Theme apply_theme(const settings_app::AppearancePrefs& prefs);
// What the window draws with for these preferences: the toolkit's theme override.
[[nodiscard]] zorv_ui::widget::ThemeOverride theme_override_for(const settings_app::AppearancePrefs& prefs);

}  // namespace panes::appearance
