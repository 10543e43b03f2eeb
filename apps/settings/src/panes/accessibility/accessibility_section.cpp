/*
 * Builds the catalogue's Accessibility section and looks up single actions in it for the pane's
 * controls. Toggles come from a table of id, title and preference key; choices take their options
 * from the label tables and their current value from the stored preferences. Two probes, for the
 * speech back-end and the on-screen keyboard, decide whether the dependent actions are added at
 * all. The binders then search a finished section by action id and give none for an action that
 * was left out.
 */
#include "panes/accessibility/accessibility_section.hpp"
#include "actions/published_preferences.hpp"

#include <array>

#include "actions/encoder_bodies.hpp"
#include "actions/item_specs.hpp"
#include "lib/control_doc.hpp"
#include "panes/accessibility/accessibility_labels.hpp"
#include "pane_support/appearance_labels.hpp"

namespace actions {

namespace {

namespace labels = panes::accessibility;

constexpr std::string_view kOnOff = "On or off";

// The id is what the view passes to the binders, and the key is the preference the action writes.
// Changing an id here without changing it in the view leaves that control without its action.
struct Toggle {
  std::string_view id;
  std::string_view title;
  std::string_view key;
};
// These toggles depend on no component. The size must match the entries: a larger number would
// compile and add toggles with empty ids, titles and keys to the section.
constexpr std::array<Toggle, 9> kToggles = {{
    {"high-contrast", "Set high contrast", "a11y.high_contrast"},
    {"reduce-motion", "Set reduced motion", "a11y.reduce_motion"},
    {"large-cursor", "Set large cursor", "a11y.large_cursor"},
    {"sticky-keys", "Set sticky keys", "a11y.sticky_keys"},
    {"slow-keys", "Set slow keys", "a11y.slow_keys"},
    {"visual-alerts", "Set visual alerts", "a11y.visual_alerts"},
    {"pointer-crosshair", "Set pointer crosshair", "a11y.cursor_crosshair"},
    {"thick-text-caret", "Set thicker text cursor", "a11y.thick_text_caret"},
    {"switch-control", "Set switch control", "a11y.switch_control"},
}};
// Kept out of the table because each is added only when its component is found.
constexpr Toggle kKeyboardToggle{"on-screen-keyboard", "Set on-screen keyboard", "a11y.on_screen_keyboard"};
constexpr Toggle kReaderToggle{"screen-reader", "Set screen reader", "a11y.screen_reader"};

// A toggle takes a single parameter, the wanted state; the key travels in the request body, so one
// shape serves every toggle.
ActionSpec toggle_spec(const Toggle& t) {
  std::vector<ActionParam> params;
  params.push_back(make_param(shape::kPreferenceToggle));
  return preference_input_spec(std::string(t.id), std::string(t.title), kOnOff, false, std::move(params),
                               body::setting_bool(std::string(t.key)))
      .with_contract(setting_contract());
}

// "A, B, C": the allowed values as the input description lists them.
std::string listed(const std::vector<std::string>& values) {
  std::string out;
  for (const auto& v : values) {
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

// The current value is the stored one (the document only mirrors it), so an invocation without a
// choice changes nothing.
ActionSpec choice_spec(const collab_doc::Document* /*doc*/, std::string_view id, std::string_view title,
                       std::string_view key, std::vector<std::string> allowed, std::string fallback) {
  // The stored preferences are opened anew for each choice, so the current value is the one saved
  // at the time the section is built; the fallback is the label the caller worked out from its own
  // settings.
  StoredPreferences stored;
  const std::string current = stored_text(key, stored, fallback);
  // Built in its own statement, before the options are moved away. Within the call below the order
  // of evaluating arguments is not fixed, so listing them there could read an emptied vector.
  const std::string description = listed(allowed);
  return setting_choice_spec(id, title, key, current, std::move(allowed), description);
}

// Turns a binder's result into an optional: the error is dropped, and the caller learns only that
// there is no such binding. Value is named at the call, which also fixes the binder's signature.
template <class Value>
std::optional<ActionBinding<Value>> bind_in(
    const Resource& section, std::string_view action_id,
    std::expected<ActionBinding<Value>, ActionError> (*binder)(const Resource&, std::string_view)) {
  auto bound = binder(section, action_id);
  if (!bound) return std::nullopt;
  return std::move(*bound);
}

}  // namespace

// The speech probe runs once and its answer is kept, so the screen-reader toggle, the rate and the
// voice appear or vanish together within one section.
Resource accessibility_section(const collab_doc::Document* doc, const settings_app::LocalSettings& settings) {
  const settings_app::AccessibilityPrefs& saved = settings.accessibility;
  const bool speech = labels::speech_backend_available();
  Resource section = bare_section(Pane::Accessibility);
  // Each step moves the section into with_action and assigns the result back, so the section must
  // not be used between the move and the assignment.
  for (const auto& t : kToggles) section = std::move(section).with_action(toggle_spec(t));
  // Answers from the last listing without waiting. Until a first listing has come back the toggle
  // is missing, and a section built then does not gain it later; it has to be built again.
  if (labels::on_screen_keyboard_installed()) section = std::move(section).with_action(toggle_spec(kKeyboardToggle));
  if (speech) section = std::move(section).with_action(toggle_spec(kReaderToggle));

  // Text size belongs to the appearance preferences, so its fallback comes from there and not from
  // the accessibility record used by the choices below.
  section = std::move(section).with_action(
      choice_spec(doc, "text-size", "Set text size", "a11y.text_size", panes::appearance::text_size_options(),
                  panes::appearance::text_size_label(settings.appearance.text_scale)));
  // Options and fallback come from the same table, so the fallback is one of the options even for
  // a size between entries: 40 becomes "Large".
  section = std::move(section).with_action(choice_spec(doc, "cursor-size", "Set cursor size", "a11y.cursor_size",
                                                       labels::options_of(labels::kCursorSizes),
                                                       labels::size_label(saved.cursor_size)));
  section = std::move(section).with_action(choice_spec(doc, "colour-filter", "Set colour filter", "a11y.color_filter",
                                                       labels::options_of(labels::kColorFilters),
                                                       labels::color_filter_label(saved.color_filter)));
  section = std::move(section).with_action(choice_spec(doc, "magnifier", "Set magnifier lens", "a11y.magnifier",
                                                       labels::options_of(labels::kMagnifier),
                                                       labels::magnifier_label(saved.magnifier_zoom)));
  section = std::move(section).with_action(choice_spec(doc, "switch-keys", "Set switch keys", "a11y.switch_keys",
                                                       labels::options_of(labels::kSwitchKeys),
                                                       labels::switch_keys_label(saved.switch_key_pair)));
  section = std::move(section).with_action(choice_spec(doc, "switch-scan", "Set automatic switch scan",
                                                       "a11y.switch_scan", labels::options_of(labels::kSwitchScan),
                                                       labels::switch_scan_label(saved.switch_scan_ms)));
  if (speech) {
    section = std::move(section).with_action(choice_spec(doc, "speech-rate", "Set screen-reader speech rate",
                                                         "a11y.reader_rate", labels::options_of(labels::kReaderRates),
                                                         labels::reader_rate_label(saved.screen_reader_rate)));
    section = std::move(section).with_action(choice_spec(doc, "speech-voice", "Set screen-reader voice",
                                                         "a11y.reader_voice",
                                                         labels::options_of(labels::kReaderVoices),
                                                         labels::reader_voice_label(saved.screen_reader_voice)));
  }
  return section;
}

Resource accessibility_section(const SectionContext& context) {
  return accessibility_section(context.document, context.settings);
}

// The defaults supply only the fallback labels; choice_spec still consults the stored preferences,
// and both probes still run, so an absent component has no action here either. The local
// document's address goes no further than choice_spec, which does not read it, so the returned
// section keeps no pointer to it.
Resource accessibility_binding_section() {
  const collab_doc::Document empty;
  const settings_app::LocalSettings defaults;
  return accessibility_section(&empty, defaults);
}

std::optional<ActionBinding<bool>> bind_accessibility_toggle(const Resource& section, std::string_view action_id) {
  return bind_in<bool>(section, action_id, &bind_toggle);
}

std::optional<ActionBinding<std::string>> bind_accessibility_choice(const Resource& section,
                                                                    std::string_view action_id) {
  return bind_in<std::string>(section, action_id, &bind_choice);
}

// Builds a whole section for a single lookup, then discards it; the binding is returned by value.
std::optional<ActionBinding<bool>> bind_accessibility_toggle(std::string_view action_id) {
  return bind_accessibility_toggle(accessibility_binding_section(), action_id);
}

std::optional<ActionBinding<std::string>> bind_accessibility_choice(std::string_view action_id) {
  return bind_accessibility_choice(accessibility_binding_section(), action_id);
}

}  // namespace actions
