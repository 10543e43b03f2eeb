// The Appearance pane's published preferences: the theme, text size and UI scale by their labels,
// and the high-contrast and reduced-motion switches, each also published under its "a11y." twin.
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "pane_support/appearance_labels.hpp"
#include "panes/appearance/appearance_section.hpp"

namespace actions {

namespace {

// The limit is absolute and the comparison strict: between 1 and 2, neighbouring doubles lie
// exactly one epsilon apart and still count as equal, while 1.0 against 1.15 counts as different.
// A NaN on either side gives false, so it never replaces a stored scale.
bool appearance_scale_differs(double a, double b) { return std::fabs(a - b) > std::numeric_limits<double>::epsilon(); }

}  // namespace

// Builds eight rows: one each for theme and UI scale, two for text size and two for each switch.
// In a doubled pair only the key order differs, and both rows read and write the same field.
std::vector<PublishedRow> appearance_published_rows() {
  namespace look = panes::appearance;
  using settings_app::AppearancePrefs;
  using settings_app::LocalSettings;
  std::vector<PublishedRow> rows;
  rows.push_back(settings_label_row<std::string>(
      {"appearance.theme"}, [](const LocalSettings& s) { return s.appearance.theme; },
      [](std::string_view t) -> std::optional<std::string> {
        // Text outside the theme table yields no value, the same answer the pane's own check
        // gives. An accepted name is copied, since the view does not own its characters.
        if (!look::is_theme_name(t)) return std::nullopt;
        return std::string(t);
      },
      [](LocalSettings& s, std::string t) { s.appearance.theme = std::move(t); }));
  rows.back().title = "Theme";
  // Shared builder for the two text size rows, so their reader, parser and setter cannot drift
  // apart. The caller chooses only which key comes first.
  const auto text_size = [](std::vector<std::string> keys) {
    PublishedRow row = settings_label_row<double>(
        std::move(keys), [](const LocalSettings& s) { return look::text_size_label(s.appearance.text_scale); },
        &look::parse_text_size,
        [](LocalSettings& s, double v) {
          // A label that parses to the scale already held leaves the stored number untouched, bit
          // for bit.
          if (appearance_scale_differs(v, s.appearance.text_scale)) s.appearance.text_scale = v;
        });
    row.title = "Text size";
    return row;
  };
  rows.push_back(text_size({"appearance.text_size", "a11y.text_size"}));
  rows.push_back(text_size({"a11y.text_size", "appearance.text_size"}));
  rows.push_back(settings_label_row<double>(
      {"appearance.ui_scale"}, [](const LocalSettings& s) { return look::ui_scale_label(s.appearance.ui_scale); },
      &look::parse_ui_scale,
      [](LocalSettings& s, double v) {
        if (appearance_scale_differs(v, s.appearance.ui_scale)) s.appearance.ui_scale = v;
      }));
  rows.back().title = "UI scale";
  // The member pointer selects the switch. For "high_contrast" the loop makes
  // "appearance.high_contrast" and "a11y.high_contrast", then pushes a row led by each. A title
  // must be set before the next push, because back() then means another row.
  for (auto [name, title, field] :
       {std::tuple{std::string_view("high_contrast"), std::string_view("High contrast"), &AppearancePrefs::high_contrast},
        std::tuple{std::string_view("reduce_motion"), std::string_view("Reduce motion"), &AppearancePrefs::reduce_motion}}) {
    const std::string own = fmt::format("appearance.{}", name);
    const std::string twin = fmt::format("a11y.{}", name);
    rows.push_back(settings_bool_row<AppearancePrefs>({own, twin}, &LocalSettings::appearance, field));
    rows.back().title = title;
    rows.push_back(settings_bool_row<AppearancePrefs>({twin, own}, &LocalSettings::appearance, field));
    rows.back().title = title;
  }
  return rows;
}

}  // namespace actions
