/*
 * Builds the catalogue entry through which other callers can change the appearance settings. It
 * starts from a bare section and adds five actions: three choices and two toggles. Each action
 * carries its setting key and a current value, looked up by that key with the matching field of
 * the context's settings as fallback. Scales are turned into labels first, so that the current
 * value has the same form as the options offered.
 */
#include "panes/appearance/appearance_section.hpp"
#include "actions/published_preferences.hpp"

#include <array>

#include "actions/item_specs.hpp"
#include "lib/control_doc.hpp"
#include "pane_support/appearance_labels.hpp"

namespace actions {

namespace {

// These three lists are written by hand, apart from the option functions used below, so a changed
// option has to be changed here too.
constexpr std::string_view kThemeDescription = "Dark, Light, Dracula, Nord, Gruvbox, Solarized";
constexpr std::string_view kTextSizeDescription = "Small, Default, Large, Larger";
constexpr std::string_view kUiScaleDescription = "90%, 100%, 110%, 125%, 150%";

// The stored values: the document only mirrors them.
std::string current_text(StoredPreferences& stored, std::string_view key, std::string fallback) {
  return stored_text(key, stored, fallback);
}

bool current_bool(StoredPreferences& stored, std::string_view key, bool fallback) {
  return stored_bool(key, stored, fallback);
}

}  // namespace

Resource appearance_section(const SectionContext& context) {
  namespace labels = panes::appearance;
  const settings_app::AppearancePrefs& saved = context.settings.appearance;
  // One object serves all five lookups of this call and is dropped when the function returns.
  StoredPreferences doc;
  Resource section = bare_section(Pane::Appearance);
  // with_action consumes the section and its result is assigned back, so each step must go through
  // this same variable.
  section = std::move(section).with_action(setting_choice_spec("theme", "Set theme", "appearance.theme",
                                                               current_text(doc, "appearance.theme", saved.theme),
                                                               labels::theme_options(), kThemeDescription));
  section = std::move(section).with_action(setting_toggle_spec(
      "high_contrast", "appearance.high_contrast",
      current_bool(doc, "appearance.high_contrast", saved.high_contrast), "high contrast"));
  section = std::move(section).with_action(setting_toggle_spec(
      "reduce_motion", "appearance.reduce_motion",
      current_bool(doc, "appearance.reduce_motion", saved.reduce_motion), "reduced motion"));
  // The record holds a number, for example 1.15, while the action deals in labels, here "Large".
  section = std::move(section).with_action(
      setting_choice_spec("text_size", "Set text size", "appearance.text_size",
                          current_text(doc, "appearance.text_size", labels::text_size_label(saved.text_scale)),
                          labels::text_size_options(), kTextSizeDescription));
  // An invocation without a choice keeps the stored scale instead of resetting it to 100%.
  section = std::move(section).with_action(
      setting_choice_spec("ui_scale", "Set UI scale", "appearance.ui_scale",
                          current_text(doc, "appearance.ui_scale", labels::ui_scale_label(saved.ui_scale)),
                          labels::ui_scale_options(), kUiScaleDescription));
  return section;
}

}  // namespace actions
