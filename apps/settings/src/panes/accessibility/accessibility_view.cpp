// The Accessibility pane's view: five cards (vision, pointer, typing, more assistive technology,
// and a note on who applies the settings). Every control is bound to the catalogue's
// Accessibility action of the same setting; the speech back-end is probed on every build and the
// on-screen keyboard is the pane's part, and controls for a missing component give way to a line
// saying so.
#include <fmt/format.h>

#include "lib/bound_action.hpp"
#include "panes/accessibility/accessibility_section.hpp"
#include "lib/ui_builders.hpp"
#include "panes/accessibility/accessibility_labels.hpp"
#include "panes/accessibility/accessibility_pane.hpp"
#include "pane_support/appearance_labels.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace panes::accessibility {

namespace w = zorv_ui::widget;

namespace {

namespace text {
constexpr std::string_view kVision = "Vision";
constexpr std::string_view kPointer = "Pointer";
constexpr std::string_view kTyping = "Typing";
constexpr std::string_view kMore = "More assistive technology";
constexpr std::string_view kShared = "Shared with your apps";
constexpr std::string_view kSharedNote =
    "Vision comforts are the same settings the Appearance pane offers — changing them here or there updates one "
    "shared value. Pointer sizing, sticky keys and slow keys are applied by the compositor's input layer. Colour "
    "filters, the magnifier and pointer guides are final-scene compositor effects. Text-caret width is owned by the "
    "shared toolkit. The screen reader reloads in every Zorv app and visual alerts are rendered by shell chrome. The "
    "on-screen keyboard is a sandboxed system service: the compositor starts it on a private input-method socket and "
    "keeps its surface out of workspace tiles. Unsupported capabilities are identified explicitly instead of being "
    "stored as inert toggles.";
}  // namespace text

using ui::bound;

// The control key becomes the widget's id, while the action id selects the binding. If the section
// has no such action, the row is still built and shows its state, but no action is attached to it
// here.
w::WidgetBox toggle_row(const actions::Resource& bindings, std::string_view title, std::string_view description,
                        std::string_view control_key, std::string_view action_id, bool on) {
  auto t = std::make_unique<w::Toggle>(on);
  t->with_id(std::string(control_key));
  if (auto binding = actions::bind_accessibility_toggle(bindings, action_id)) t->on_action(bound(*binding));
  return ui::setting_row_with_description(std::string(title), std::string(description), std::move(t));
}

// The control key serves both as the document key and as the widget's id. The current label is
// given as the placeholder, so a stored value outside the table still shows as its label: a zoom
// of 5 as "Off".
w::WidgetBox dropdown_row(const actions::Resource& bindings, std::string_view title, std::vector<std::string> options,
                          std::string_view control_key, std::string_view action_id, std::string current) {
  auto dd = std::make_unique<w::Dropdown>(std::move(options));
  dd->with_document_key(std::string(control_key));
  if (auto binding = actions::bind_accessibility_choice(bindings, action_id)) dd->on_action(bound(*binding));
  dd->with_id(std::string(control_key)).with_placeholder(std::move(current));
  return ui::setting_row(std::string(title), std::move(dd));
}

}  // namespace

// Builds the whole widget tree from the pane's fields. The section supplies only the actions; the
// values shown come from m_appearance and m_prefs, so those must be up to date before a build. One
// section serves all rows, and each card's rows are collected in a list that is moved into the
// card at the end.
w::WidgetBox AccessibilityPane::build_view() {
  const actions::Resource bindings = actions::accessibility_binding_section();
  // Keeps the engine's name and not just whether there is one, because a row below shows it.
  const std::optional<std::string> speech = speech_backend();

  ui::WidgetList vision;
  // High contrast, reduced motion and text size read m_appearance, the record shared with the
  // Appearance pane; the rows after them read m_prefs.
  vision.push_back(toggle_row(bindings, "High contrast", "Maximise contrast for low-vision comfort", key::kHighContrast,
                              "high-contrast", m_appearance.high_contrast));
  vision.push_back(toggle_row(bindings, "Reduce motion", "Skip animations and transitions", key::kReduceMotion, "reduce-motion",
                              m_appearance.reduce_motion));
  vision.push_back(dropdown_row(bindings, "Text size", panes::appearance::text_size_options(), key::kTextSize, "text-size",
                                panes::appearance::text_size_label(m_appearance.text_scale)));
  vision.push_back(dropdown_row(bindings, "Colour filter", options_of(kColorFilters), key::kColorFilter, "colour-filter",
                                color_filter_label(m_prefs.color_filter)));
  vision.push_back(dropdown_row(bindings, "Magnifier lens", options_of(kMagnifier), key::kMagnifier, "magnifier",
                                magnifier_label(m_prefs.magnifier_zoom)));

  ui::WidgetList pointer;
  pointer.push_back(toggle_row(bindings, "Large cursor", "Enlarge the mouse pointer so it is easy to find", key::kLargeCursor,
                               "large-cursor", m_prefs.large_cursor));
  // Shows the nearest size, the earlier one on a tie: a stored 30 lies 6 from both 24 and 36 and
  // shows as "Default". Showing it changes nothing in the stored size.
  pointer.push_back(dropdown_row(bindings, "Cursor size", options_of(kCursorSizes), key::kCursorSize, "cursor-size",
                                 size_label(m_prefs.cursor_size)));
  pointer.push_back(toggle_row(bindings, "Pointer crosshair", "Draw high-contrast guide lines through the pointer",
                               key::kCursorCrosshair, "pointer-crosshair", m_prefs.cursor_crosshair));
  pointer.push_back(toggle_row(bindings, "Thicker text cursor", "Use a wider insertion caret in Zorv applications",
                               key::kThickTextCaret, "thick-text-caret", m_prefs.thick_text_caret));

  ui::WidgetList typing;
  typing.push_back(toggle_row(bindings, "Sticky keys", "Type shortcuts one key at a time instead of holding a chord",
                              key::kStickyKeys, "sticky-keys", m_prefs.sticky_keys));
  typing.push_back(toggle_row(bindings, "Slow keys", "Ignore brief, accidental key presses", key::kSlowKeys, "slow-keys",
                              m_prefs.slow_keys));
  // Three states: not read yet, found, and not found. The empty case must be tested first, since
  // reading through an empty optional is undefined. Treating it as "not found" would tell the user
  // to install a package that may be there already.
  if (!m_keyboard) {
    typing.push_back(ui::info_row("On-screen keyboard", std::string(settings_app::kNotRead)));
    typing.push_back(part_line(kKeyboardPart));
  } else if (*m_keyboard) {
    // The switch shows the saved preference, which is separate from whether the service is
    // installed; a saved "on" is kept in m_prefs while the other two branches hide the switch.
    typing.push_back(toggle_row(bindings, "On-screen keyboard", "Show the keyboard automatically for focused text fields",
                                key::kOnScreenKeyboard, "on-screen-keyboard", m_prefs.on_screen_keyboard));
  } else {
    // Names the package from the same constant the probe compares with, so the advice and the
    // check cannot drift apart.
    typing.push_back(ui::info_row("On-screen keyboard", fmt::format("Not installed — add the signed {} system package",
                                                                    kOnScreenKeyboardPackage)));
  }
  typing.push_back(toggle_row(bindings, "Switch control", "Translate a hardware switch pair into standard Tab and Enter actions",
                              key::kSwitchControl, "switch-control", m_prefs.switch_control));
  // The key pair and the scan time are offered even while switch control is off, so they can be
  // set before it is turned on.
  typing.push_back(dropdown_row(bindings, "Switch keys (next / activate)", options_of(kSwitchKeys), key::kSwitchKeys,
                                "switch-keys", switch_keys_label(m_prefs.switch_key_pair)));
  // Only exact table values have a label of their own: 2000 shows "2 seconds", while 1500 shows
  // "Manual".
  typing.push_back(dropdown_row(bindings, "Automatic scan", options_of(kSwitchScan), key::kSwitchScan, "switch-scan",
                                switch_scan_label(m_prefs.switch_scan_ms)));

  ui::WidgetList more;
  // With an engine there are four rows: switch, engine name, rate and voice. Without one a single
  // line takes their place, and the saved reader preferences stay as they are in m_prefs.
  if (speech) {
    more.push_back(toggle_row(bindings, "Screen reader", "Read focused controls and live announcements aloud",
                              key::kScreenReader, "screen-reader", m_prefs.screen_reader));
    // With both engines on the search path this reads "Speech Dispatcher", which is looked for
    // first.
    more.push_back(ui::info_row("Speech engine", *speech));
    // The label comes from a band of rates, so a stored rate that is not in the table still shows
    // one of the four names.
    more.push_back(dropdown_row(bindings, "Speech rate", options_of(kReaderRates), key::kReaderRate, "speech-rate",
                                reader_rate_label(m_prefs.screen_reader_rate)));
    more.push_back(dropdown_row(bindings, "Voice", options_of(kReaderVoices), key::kReaderVoice, "speech-voice",
                                reader_voice_label(m_prefs.screen_reader_voice)));
  } else {
    more.push_back(ui::info_row("Screen reader", "Unavailable — install Speech Dispatcher or eSpeak NG"));
  }
  // Placed after the branch because visual alerts need no speech engine.
  more.push_back(toggle_row(bindings, "Visual alerts", "Flash a clear screen-edge alert when a notification arrives",
                            key::kVisualAlerts, "visual-alerts", m_prefs.visual_alerts));
  // This line and the next are fixed texts: no probe stands behind them, so they read the same on
  // every device and must be edited by hand if that support arrives.
  more.push_back(ui::info_row("Application focus highlight", "Not yet available for non-Zorv applications"));
  more.push_back(ui::info_row("Live captions", "Unavailable — no local speech-to-text engine is installed"));

  ui::WidgetList shared;
  auto note = ui::styled_text(std::string(text::kSharedNote), ui::kTextNormal, ui::TextStyle::body);
  // Wrapping has to be set before the note is moved into the list; after the move the pointer is
  // null.
  note->set_wrap(true);
  shared.push_back(std::move(note));

  // The order of the pushes is the order of the cards. Each list is emptied by its move, so rows
  // have to be added above this point.
  ui::WidgetList cards;
  cards.push_back(ui::card_plain(std::string(text::kVision), ui::stack(std::move(vision))));
  cards.push_back(ui::card_plain(std::string(text::kPointer), ui::stack(std::move(pointer))));
  cards.push_back(ui::card_plain(std::string(text::kTyping), ui::stack(std::move(typing))));
  cards.push_back(ui::card_plain(std::string(text::kMore), ui::stack(std::move(more))));
  cards.push_back(ui::card_plain(std::string(text::kShared), ui::stack(std::move(shared))));
  return ui::section_stack(std::move(cards));
}

}  // namespace panes::accessibility
