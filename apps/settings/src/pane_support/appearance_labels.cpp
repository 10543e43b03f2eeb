/*
 * Translates between stored appearance preferences, the labels offered for them, and the themes
 * they lead to. A number finds its label by the nearest entry, so a scale between two steps still
 * shows one, whereas a label finds its number only by an exact match. The option lists come from
 * the same tables as the parsers, so every label offered can be read back.
 */
#include "pane_support/appearance_labels.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace panes::appearance {

PrefsStore PrefsStore::real() { return PrefsStore{}; }

namespace {

// With entries at 1.0 and 1.25, say, a scale of 1.1 lies 0.1 and 0.15 away and takes the first
// label; 1.125 is a tie and takes the first as well. The fallback is used only for an empty table.
// A NaN scale gets the first entry, since no later distance compares as nearer.
std::string nearest_label(std::span<const ScaleEntry> table, double scale, std::string_view fallback) {
  const ScaleEntry* best = nullptr;
  double best_distance = 0.0;
  for (const ScaleEntry& entry : table) {
    const double distance = std::fabs(entry.scale - scale);
    // Strictly nearer only, so the earlier entry keeps a tie.
    if (best == nullptr || distance < best_distance) {
      best = &entry;
      best_distance = distance;
    }
  }
  return std::string(best ? best->label : fallback);
}

// The comparison is case-sensitive and trims nothing; an unknown label gives no value rather than
// a default.
std::optional<double> exact_scale(std::span<const ScaleEntry> table, std::string_view label) {
  for (const ScaleEntry& entry : table) {
    if (entry.label == label) return entry.scale;
  }
  return std::nullopt;
}

template <class Table>
std::vector<std::string> labels_of(const Table& table) {
  std::vector<std::string> out;
  out.reserve(table.size());
  for (const auto& entry : table) out.emplace_back(entry.label);
  return out;
}

}  // namespace

std::string text_size_label(double scale) { return nearest_label(kTextSizes, scale, "Default"); }
std::string ui_scale_label(double scale) { return nearest_label(kUiScales, scale, "100%"); }
std::optional<double> parse_text_size(std::string_view label) { return exact_scale(kTextSizes, label); }
std::optional<double> parse_ui_scale(std::string_view label) { return exact_scale(kUiScales, label); }

bool is_theme_name(std::string_view name) {
  return std::find(kThemeNames.begin(), kThemeNames.end(), name) != kThemeNames.end();
}

std::vector<std::string> theme_options() {
  return std::vector<std::string>(kThemeNames.begin(), kThemeNames.end());
}
std::vector<std::string> text_size_options() { return labels_of(kTextSizes); }
std::vector<std::string> ui_scale_options() { return labels_of(kUiScales); }

zorv_ui::theme::Theme theme_from_name(std::string_view name) {
  using zorv_ui::theme::Theme;
  // Tested before the lookup by name. What follows the prefix is not used: every such name leads
  // to the one configured theme.
  if (name.starts_with(kCustomThemePrefix)) return Theme::configured();
  // A name that is not known falls back to dark, so a stale preference still gives a theme.
  return Theme::named(name).value_or(Theme::dark());
}

zorv_ui::theme::Theme apply_theme(const settings_app::AppearancePrefs& prefs) {
  using zorv_ui::theme::Theme;
  // High contrast replaces the chosen theme altogether; the scales and reduced motion below still
  // apply on top of it.
  const Theme base = prefs.high_contrast ? Theme::high_contrast() : theme_from_name(prefs.theme);
  Theme theme = base.with_ui_scale(static_cast<float>(prefs.ui_scale)).with_text_scale(static_cast<float>(prefs.text_scale));
  theme.reduced_motion = prefs.reduce_motion;
  return theme;
}

zorv_ui::widget::ThemeOverride theme_override_for(const settings_app::AppearancePrefs& prefs) {
  // The text scale comes before the interface scale, the reverse of `apply_theme`; both are
  // floats, so a swap would compile unnoticed. High contrast is passed on as a flag beside the
  // named theme, not resolved here.
  return zorv_ui::widget::ThemeOverride{theme_from_name(prefs.theme), static_cast<float>(prefs.text_scale),
                                        static_cast<float>(prefs.ui_scale), prefs.high_contrast, prefs.reduce_motion};
}

}  // namespace panes::appearance
