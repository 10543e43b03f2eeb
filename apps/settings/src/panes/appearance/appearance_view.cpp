// The Appearance pane's view: the theme and scale choices, the two comfort toggles, a summary of
// the theme the choices resolve to, and a note on who reads them.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "lib/ui_builders.hpp"
#include "pane_support/appearance_labels.hpp"
#include "panes/appearance/appearance_pane.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace panes::appearance {

namespace w = zorv_ui::widget;

namespace {

namespace text {
constexpr std::string_view kThemeCard = "Theme";
// The key namespace uses some of these same names: text::kTheme is the wording shown, key::kTheme
// the setting's address. Keep the qualifier when using either.
constexpr std::string_view kTheme = "Theme";
constexpr std::string_view kUiScale = "UI scale";
constexpr std::string_view kTextSize = "Text size";
constexpr std::string_view kAccessibilityCard = "Accessibility";
constexpr std::string_view kHighContrast = "High contrast";
constexpr std::string_view kHighContrastHint = "Maximise contrast for low-vision comfort";
constexpr std::string_view kReduceMotion = "Reduce motion";
constexpr std::string_view kReduceMotionHint = "Skip animations and transitions";
constexpr std::string_view kSummaryCard = "Applied theme";
constexpr std::string_view kActiveTheme = "Active theme";
constexpr std::string_view kTextScale = "Text scale";
constexpr std::string_view kReducedMotion = "Reduced motion";
constexpr std::string_view kSharedCard = "Shared with your apps";
constexpr std::string_view kShared =
    "Your theme, contrast, motion, UI-scale, and text-size choices are read by the compositor and every Zorv app, "
    "so the whole system follows the look you pick here. UI scale grows the entire interface and composes with "
    "each display's own fractional scale; text size adjusts type on top.";
}  // namespace text

// The placeholder does two jobs: it is the option to preselect and the text to fall back on. With
// options A, B, C and placeholder B, chosen is 1; a text not in the list leaves chosen empty and
// is still handed over as placeholder.
w::WidgetBox dropdown(std::vector<std::string> options, std::string_view setting_key, std::string placeholder) {
  const auto at = std::find(options.begin(), options.end(), placeholder);
  std::optional<std::size_t> chosen;
  // The index has to be taken before the options are moved into the widget, as the iterators
  // cannot be used on the vector afterwards.
  if (at != options.end()) chosen = static_cast<std::size_t>(at - options.begin());
  auto dd = std::make_unique<w::Dropdown>(std::move(options), chosen);
  // The control id is the plain setting key, but edits go to the edit key, such as
  // "appearance.theme.edit". take_own_input accepts a list's edit by that key's "appearance."
  // prefix and edit suffix.
  dd->with_id(std::string(setting_key)).with_document_key(edit_key(setting_key)).with_placeholder(std::move(placeholder));
  return dd;
}

// No document key is set here, so take_own_input recognises a toggle by its control id alone. A
// further toggle needs its own branch there, or its flips are not recorded.
w::WidgetBox toggle(std::string_view control_id, bool on) {
  auto t = std::make_unique<w::Toggle>(on);
  t->with_id(std::string(control_id));
  return t;
}

// "<n>%": the scale as a whole percentage.
std::string percent(float scale) { return fmt::format("{}%", std::lround(static_cast<double>(scale) * 100.0)); }

}  // namespace

// Builds the whole tree from m_prefs and never reads the document. That is why sync updates
// m_prefs before it asks for a rebuild.
w::WidgetBox AppearancePane::build_view() {
  // The theme list is given the resolved theme's name, while the scale lists get labels made from
  // m_prefs. If that name is not among the options, the list starts with nothing chosen and shows
  // the name as its placeholder.
  const zorv_ui::theme::Theme resolved = apply_theme(m_prefs);

  ui::WidgetList theme_rows;
  theme_rows.push_back(ui::setting_row(std::string(text::kTheme), dropdown(theme_options(), key::kTheme, resolved.name)));
  theme_rows.push_back(ui::setting_row(std::string(text::kUiScale),
                                       dropdown(ui_scale_options(), key::kUiScale, ui_scale_label(m_prefs.ui_scale))));
  theme_rows.push_back(ui::setting_row(
      std::string(text::kTextSize), dropdown(text_size_options(), key::kTextSize, text_size_label(m_prefs.text_scale))));

  ui::WidgetList comfort_rows;
  comfort_rows.push_back(ui::setting_row_with_description(std::string(text::kHighContrast),
                                                          std::string(text::kHighContrastHint),
                                                          toggle(kHighContrastControl, m_prefs.high_contrast)));
  comfort_rows.push_back(ui::setting_row_with_description(std::string(text::kReduceMotion),
                                                          std::string(text::kReduceMotionHint),
                                                          toggle(kReduceMotionControl, m_prefs.reduce_motion)));

  // The summary reports the resolved theme's own fields, not the stored record, so it shows what
  // the choices lead to.
  const zorv_ui::theme::Theme summary = apply_theme(m_prefs);
  ui::WidgetList summary_rows;
  summary_rows.push_back(ui::info_row(std::string(text::kActiveTheme), summary.name));
  summary_rows.push_back(ui::info_row(std::string(text::kUiScale), percent(summary.ui_scale)));
  // Rounding matters here: 1.15 held as a float is slightly below 1.15, so cutting off the
  // fraction would show 114% where percent gives 115%.
  summary_rows.push_back(ui::info_row(std::string(text::kTextScale), percent(summary.text_scale)));
  summary_rows.push_back(ui::info_row(std::string(text::kReducedMotion), summary.reduced_motion ? "On" : "Off"));

  ui::WidgetList shared;
  auto note = ui::styled_text(std::string(text::kShared), ui::kTextNormal, ui::TextStyle::body);
  // Wrapping is set while note still owns the text; the pointer is empty once it has been moved
  // into the list.
  note->set_wrap(true);
  shared.push_back(std::move(note));

  ui::WidgetList cards;
  // Each row list is moved into its card, so all its rows must have been added by this point.
  cards.push_back(ui::card_plain(std::string(text::kThemeCard), ui::stack(std::move(theme_rows))));
  cards.push_back(ui::card_plain(std::string(text::kAccessibilityCard), ui::stack(std::move(comfort_rows))));
  cards.push_back(ui::card_plain(std::string(text::kSummaryCard), ui::stack(std::move(summary_rows))));
  cards.push_back(ui::card_plain(std::string(text::kSharedCard), ui::stack(std::move(shared))));
  return ui::section_stack(std::move(cards));
}

}  // namespace panes::appearance
