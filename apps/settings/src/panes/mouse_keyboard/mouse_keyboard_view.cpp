// What the Mouse & Keyboard pane shows: six cards, every input control bound to its action in
// the catalogue's input section.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "panes/mouse_keyboard/input_section.hpp"
#include "base/log.hpp"
#include "lib/bound_action.hpp"
#include "lib/control_doc.hpp"
#include "lib/ui_builders.hpp"
#include "panes/mouse_keyboard/mouse_keyboard_pane.hpp"
#include "pane_support/status_slot.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/slider/slider.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/stack.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace panes::mouse_keyboard {

namespace w = zorv_ui::widget;

namespace {

constexpr std::string_view kMissingAction = "Mouse & Keyboard action must be published";
constexpr std::string_view kMissingSourceAction = "keyboard source action must be published";
constexpr std::string_view kSessionNote =
    "Changes apply to this user session through the compositor. With multiple sources, Alt+Shift switches "
    "temporarily; Super+Space remains global search.";
constexpr std::string_view kSpellNote =
    "Press Backspace immediately to restore the original word. Passwords are always excluded; other structured "
    "fields require an app to opt in.";
// The number is spelled out in words here, while sources_card tests actions::kMaxActiveSources: a
// change of that constant needs this text changed too.
constexpr std::string_view kLimitNote =
    "Up to four input sources can be active at once, matching the interoperable XKB group limit.";
constexpr std::string_view kPenNote =
    "Absolute pen and tablet mapping follows the selected display connector. Controls appear only when a tablet is "
    "attached; pressure curves and button mappings are stored per device.";
constexpr std::string_view kPointerSlot = "input.pointer.status";
constexpr std::string_view kButtonsSlot = "input.buttons.status";
constexpr float kSourceLabelSize = 13.0F;
constexpr float kActiveSize = 12.0F;
// Fixed widths line the arrows and Remove up in columns from row to row, whatever the length of
// the source labels.
constexpr float kArrowWidth = 36.0F;
constexpr float kRemoveWidth = 84.0F;

using ui::bind_or_report;
using ui::bound;

// The switch shows what its document key holds: the pane writes there what is in effect.
w::WidgetBox toggle(std::string_view control_id, std::string_view action, bool on) {
  auto t = std::make_unique<w::Toggle>(on);
  // The id doubles as the document key, and publish_controls writes under the same text. If the
  // two came apart, the switch would no longer follow a new reading of the preferences, because
  // take_prefs does not build a new view for a changed switch.
  t->with_id(std::string(control_id)).with_document_key(std::string(control_id));
  bind_or_report(*t, actions::bind_mouse_keyboard_action_a(action), kMissingAction);
  return t;
}

// The value is passed on unclamped, so the caller has to bring it into the slider's scale first,
// as key_repeat_view does for the repeat rate.
w::WidgetBox slider(std::string_view control_id, std::string_view action, double value) {
  auto s = std::make_unique<w::Slider>(value);
  s->with_id(std::string(control_id)).with_document_key(std::string(control_id));
  bind_or_report(*s, actions::bind_mouse_keyboard_action_b(action), kMissingAction);
  return s;
}

// A choice showing `value`; when the action is not published (no configured source is in the
// layout catalogue) the choice stays as it is, unbound and disabled.
w::WidgetBox choice(std::string_view control_id, std::string_view action, std::vector<std::string> options,
                    const std::string& value, std::string placeholder, bool required = true) {
  // The position has to be worked out before options is moved into the dropdown, since `at` points
  // into that vector. The match is on the exact label: "Menu" among the compose labels gives 2,
  // and a value that is not listed leaves nothing chosen, so the placeholder stands in.
  const auto at = std::find(options.begin(), options.end(), value);
  std::optional<std::size_t> chosen;
  if (at != options.end()) chosen = static_cast<std::size_t>(at - options.begin());
  auto d = std::make_unique<w::Dropdown>(std::move(options), chosen);
  d->with_id(std::string(control_id)).with_document_key(std::string(control_id));
  d->with_placeholder(std::move(placeholder));
  auto binding = actions::bind_mouse_keyboard_param(action);
  if (binding) {
    d->on_action(bound(*binding));
  } else if (required) {
    // A required action that is missing is logged and the choice keeps its enabled state; the
    // disabling below is for a caller that passed required as false and expects the action to be
    // absent at times.
    base::log::warn(kMissingAction, {.op = "bind"});
  } else {
    d->set_enabled(false);
  }
  return d;
}

// Builds one button of a source's row. The arrows pass a spoken name because their label is a bare
// symbol; Remove passes none, its label being a word already.
w::WidgetBox source_button(std::string id, std::string label, std::optional<std::string> name, float width,
                           bool enabled, std::string_view source, std::string_view action) {
  auto b = std::make_unique<w::Button>(std::move(id), std::move(label));
  if (name) b->with_accessible_name(std::move(*name));
  b->set_enabled(enabled);
  // A disabled button gets no action, so the first row's up arrow is not looked up and cannot be
  // reported as missing.
  if (enabled) {
    // The action is bound to the source's own text, not to its place in the list, although the
    // button's id carries the place. A changed order changes Listed::sources, so a new view renews
    // ids and bindings together.
    bind_or_report(*b, actions::bind_input_source_action(actions::input_source_item_id(source), action),
                   kMissingSourceAction);
  }
  return ui::container_with_width(width, std::move(b));
}

// One switch row: `control` is both widget id and document key, `action` the name looked up in the
// held section. The views must point at text that lives for the whole program, as the literals and
// constants used here do, because control_values hands `control` on after the array holding the
// row is gone.
struct PrefSwitch {
  std::string_view title;
  std::string_view description;
  std::string_view control;
  std::string_view action;
  bool on;
};

// The one list behind the drawn rows, the unread rows, the published keys and the outcome slot, so
// a switch added here reaches all four. The two scrolling switches fall back on the shared
// natural_scroll when they have no value of their own: with natural_scroll on, touchpad unset and
// mouse set to false, the touchpad row is on and the mouse row off.
std::array<PrefSwitch, 6> pointer_switches(const settings_app::InputPrefs& p) {
  return {{
      {"Touchpad natural scrolling", "Content tracks finger movement", "input.touchpad_natural_scroll",
       "touchpad-natural-scroll", p.touchpad_natural_scroll.value_or(p.natural_scroll)},
      {"Mouse natural scrolling", "Content moves in the wheel direction", "input.mouse_natural_scroll",
       "mouse-natural-scroll", p.mouse_natural_scroll.value_or(p.natural_scroll)},
      {"Tap to click", "Tap the touchpad to register a click", "input.tap_click", "tap-to-click", p.tap_to_click},
      {"Tap-and-drag", "Hold after a tap, then move to drag", "input.tap_drag", "tap-drag", p.tap_drag},
      {"Disable while typing", "Prevents accidental palm input", "input.disable_while_typing", "disable-while-typing",
       p.disable_while_typing},
      {"Touchpad gestures", "Three-finger navigation; app gestures still receive other gestures",
       "input.touchpad_gestures", "touchpad-gestures", p.touchpad_gestures},
  }};
}

// The order must stay that of kSwitches in the controller: unread_view pairs these rows by index
// with the flags from asked_switches, and a swap would draw the wrong switch at its asked value.
// These rows are left out of control_values, as take_prefs seeds their keys itself.
std::array<PrefSwitch, 2> spell_switches(const TextAssistance& t) {
  return {{
      {"Check spelling while typing", "Underline possible misspellings in natural-language fields",
       kCheckSpellingControl, "spell-checking", t.check_spelling},
      {"Auto-correct obvious misspellings", "Apply only high-confidence corrections after Space, punctuation, or Enter",
       kAutoCorrectControl, "auto-correct", t.auto_correct},
  }};
}

// Serves the same four uses as pointer_switches; both values are plain flags with no shared
// setting to fall back on.
std::array<PrefSwitch, 2> button_switches(const settings_app::InputPrefs& p) {
  return {{
      {"Left-handed", "Swap primary and secondary buttons", "input.left_handed", "left-handed", p.left_handed},
      {"Middle-button emulation", "Press left and right together for middle-click", "input.middle_emulation",
       "middle-emulation", p.middle_emulation},
  }};
}

// These ids are used twice, by control_values to write a value and by build_view to place the
// control that shows it. Sharing the constant keeps the two on one key.
constexpr std::string_view kKeyRepeatControl = "input.key_repeat";
constexpr std::string_view kTouchpadSpeedControl = "input.touchpad_pointer_speed";
constexpr std::string_view kMouseSpeedControl = "input.mouse_pointer_speed";
constexpr std::string_view kActiveSourceControl = "input.layout";
constexpr std::string_view kComposeControl = "input.compose_key";
constexpr std::string_view kAccelControl = "input.accel_profile";
// Titles named by both the read and the unread view are constants, so a row keeps its words when
// the preferences arrive.
constexpr std::string_view kActiveSourceTitle = "Active input source";
constexpr std::string_view kKeyRepeatTitle = "Key repeat speed";
constexpr std::string_view kComposeTitle = "Compose key";
constexpr std::string_view kTouchpadSpeedTitle = "Touchpad speed";
constexpr std::string_view kMouseSpeedTitle = "Mouse speed";
constexpr std::string_view kAccelTitle = "Acceleration";
constexpr std::string_view kAddSourceTitle = "Add a language or layout";
constexpr std::string_view kKeyboardCard = "Keyboard";
constexpr std::string_view kSpellCard = "Spell checker";
constexpr std::string_view kPointerCard = "Pointer";
constexpr std::string_view kButtonsCard = "Buttons & acceleration";
constexpr std::string_view kPenCard = "Pen & tablet";

// Goes through toggle, which binds an action, so a HeldMouseKeyboardSection has to be alive at the
// call.
w::WidgetBox described(const PrefSwitch& s) {
  return ui::setting_row_with_description(std::string(s.title), std::string(s.description),
                                          toggle(s.control, s.action, s.on));
}

// A switch whose value is not read: drawn neither on nor off, taking no press.
w::WidgetBox described_unknown(const PrefSwitch& s) {
  auto t = w::Toggle::unknown();
  // Just the id is set. With a document key the switch could pick up a value an earlier pane left
  // in the document, and without an action a press has nothing to run.
  t->with_id(std::string(s.control));
  return ui::setting_row_with_description(std::string(s.title), std::string(s.description), std::move(t));
}

// Stands in for a slider or a choice; being an info row, it carries no control id, key or action.
w::WidgetBox not_read(std::string_view title) {
  return ui::info_row(std::string(title), std::string(settings_app::kNotRead));
}

w::WidgetBox plain_card(std::string_view title, ui::WidgetList rows) {
  return ui::card_plain(std::string(title), ui::stack(std::move(rows)));
}

// Anything but "flat" reads as "Adaptive", an empty or unknown profile included. Both words must
// match the options of the acceleration choice in build_view, which finds its entry by label.
std::string accel_label(const settings_app::InputPrefs& p) { return p.accel_profile == "flat" ? "Flat" : "Adaptive"; }

// The pane's cards in their order, read or not: the sources card between the spelling and the
// pointer, the pen's note last.
w::WidgetBox pane_cards(ui::WidgetList keyboard, ui::WidgetList spell, w::WidgetBox sources, ui::WidgetList pointer,
                        ui::WidgetList buttons) {
  // The pen card depends on no preference, so it is made here once for both views instead of being
  // passed in.
  ui::WidgetList pen;
  pen.push_back(ui::text(std::string(kPenNote)));
  ui::WidgetList cards;
  cards.push_back(plain_card(kKeyboardCard, std::move(keyboard)));
  cards.push_back(plain_card(kSpellCard, std::move(spell)));
  cards.push_back(std::move(sources));
  cards.push_back(plain_card(kPointerCard, std::move(pointer)));
  cards.push_back(plain_card(kButtonsCard, std::move(buttons)));
  cards.push_back(plain_card(kPenCard, std::move(pen)));
  return ui::section_stack(std::move(cards));
}

}  // namespace

// take_prefs compares this with m_listed to decide on a new view. It holds what has no document
// key to follow: the source rows, the "Active" mark and the line under the repeat slider. A rate
// going from 30 to 35 changes that line and so rebuilds, while a changed pointer speed just moves
// its slider through its key.
MouseKeyboardPane::Listed MouseKeyboardPane::listed() const {
  return Listed{actions::configured_sources(m_prefs), m_prefs.keyboard_layout, key_repeat_view(m_prefs).text};
}

// Besides feeding publish_controls, this list tells keep_asked which controls can hold an asked
// value; a control left out is neither published nor kept. The kind of each value has to suit its
// widget: a number for a slider, a label for a choice, a flag for a switch.
std::vector<std::pair<std::string_view, collab_doc::ScalarValue>> MouseKeyboardPane::control_values() const {
  const auto& p = m_prefs;
  // Choices are published by label, not by stored value, since their options are labels: "ralt"
  // goes out as "Right Alt". With a delay stored, a repeat rate of 30 gives the level (30 - 10) /
  // 40 = 0.5. A speed without its own value takes the shared pointer_speed.
  std::vector<std::pair<std::string_view, collab_doc::ScalarValue>> values = {
      {kKeyRepeatControl, collab_doc::ScalarValue(key_repeat_view(p).level)},
      {kTouchpadSpeedControl, collab_doc::ScalarValue(p.touchpad_pointer_speed.value_or(p.pointer_speed))},
      {kMouseSpeedControl, collab_doc::ScalarValue(p.mouse_pointer_speed.value_or(p.pointer_speed))},
      {kActiveSourceControl, collab_doc::ScalarValue(source_label(m_layouts, p.keyboard_layout))},
      {kComposeControl, collab_doc::ScalarValue(compose_label(p.compose_key))},
      {kAccelControl, collab_doc::ScalarValue(accel_label(p))},
  };
  for (const PrefSwitch& s : pointer_switches(p)) values.emplace_back(s.control, collab_doc::ScalarValue(s.on));
  for (const PrefSwitch& s : button_switches(p)) values.emplace_back(s.control, collab_doc::ScalarValue(s.on));
  return values;
}

void MouseKeyboardPane::publish_controls(collab_doc::Document& doc) const {
  // A control whose change was asked keeps the value asked until a reading of the preferences
  // taken after that change ended (`take_prefs`); what was read before it would undo it.
  for (auto& [control, value] : control_values()) {
    if (m_asked.contains(control)) continue;
    control_doc::put(doc, control, std::move(value));
  }
}

// Made afresh for each view from the pane's members, not from the document. The layouts go into
// it, which is one more reason why take_layouts must ask for a new view: the old bindings were
// made without them.
actions::Resource MouseKeyboardPane::binding_section() const {
  return actions::mouse_keyboard_section_from(nullptr, m_prefs, m_layouts, m_saved);
}

// Serves both views. It binds buttons and the picker, so the caller must hold a binding section
// across the call.
w::WidgetBox MouseKeyboardPane::sources_card() {
  const bool read = prefs_read();
  // Before the first reading m_prefs holds just its initial values; taking sources from it then
  // would list them as if they were configured.
  const auto sources = read ? actions::configured_sources(m_prefs) : std::vector<std::string>{};
  const std::size_t n = sources.size();
  ui::WidgetList rows;
  if (!read) rows.push_back(ui::text(std::string(settings_app::kNotRead)));
  for (std::size_t i = 0; i < n; ++i) {
    auto row = std::make_unique<w::Row>();
    row->gap_horizontal = ui::kStackGap;
    row->push(ui::styled_text(source_label(m_layouts, sources[i]), kSourceLabelSize, ui::TextStyle::label));
    row->push(std::make_unique<w::Spacer>());
    // Compares source texts, not labels, because source_label may return either a catalogue label
    // or the source text itself.
    if (sources[i] == m_prefs.keyboard_layout) row->push(ui::styled_text("Active", kActiveSize, ui::TextStyle::value));
    // With three sources the up arrow is off at i = 0 and the down arrow off at i = 2, where i + 1
    // equals n. A single source has both off.
    row->push(source_button(fmt::format("input.source.{}.up", i), "\u2191", "Move input source up", kArrowWidth, i > 0,
                            sources[i], "move-up"));
    row->push(source_button(fmt::format("input.source.{}.down", i), "\u2193", "Move input source down", kArrowWidth,
                            i + 1 < n, sources[i], "move-down"));
    // Removing takes at least two sources, so the last one cannot be removed from here.
    row->push(source_button(fmt::format("input.source.{}.remove", i), "Remove", std::nullopt, kRemoveWidth, n >= 2,
                            sources[i], "remove"));
    rows.push_back(std::move(row));
  }
  // Sources already configured are left out, so the picker cannot offer one a second time. The
  // test is on the source text, while the label is what goes into the list.
  std::vector<std::string> available;
  for (const auto& option : m_layouts) {
    if (std::find(sources.begin(), sources.end(), option.source.to_string()) == sources.end()) {
      available.push_back(option.label);
    }
  }
  // This test comes before the one on `available`: with the layouts unread that list is empty too,
  // and the card would fall through to the limit note. At the limit the layouts do not matter, so
  // the note is shown without waiting for them.
  if (!read || (n < actions::kMaxActiveSources && !layouts_read())) {
    // No layout can be offered before the sources and the rules are read: the picker says so and
    // takes no press.
    auto picker = std::make_unique<w::Dropdown>(std::vector<std::string>{}, std::nullopt);
    picker->with_id("input.source.add_picker");
    picker->with_placeholder(std::string(settings_app::kNotRead));
    picker->set_enabled(false);
    rows.push_back(ui::setting_row(std::string(kAddSourceTitle), std::move(picker)));
  } else if (n < actions::kMaxActiveSources && !available.empty()) {
    // Nothing is chosen: a list showing an entry as chosen could not add that entry, since
    // choosing what is shown changes nothing.
    rows.push_back(ui::setting_row(std::string(kAddSourceTitle),
                                   choice("input.source.add_picker", "add-source", std::move(available), std::string(),
                                          "Choose a source")));
  } else {
    rows.push_back(ui::text(std::string(kLimitNote)));
  }
  // Independent of the preferences: the layouts are a part of their own, and their line stays
  // until they are read, even at the source limit where no picker is shown.
  if (!layouts_read()) rows.push_back(part_line(kLayoutsPart));
  return ui::card_plain("Input sources", ui::stack(std::move(rows)));
}

w::WidgetBox MouseKeyboardPane::unread_view() {
  // Every card that shows preferences names its controls with nothing claimed. The part's line,
  // with its Refresh, is kept once, in the first of them: a control id is one control.
  const settings_app::InputPrefs none;
  ui::WidgetList keyboard;
  for (const auto title : {kActiveSourceTitle, kKeyRepeatTitle}) keyboard.push_back(not_read(title));
  keyboard.push_back(ui::text(std::string(kSessionNote)));
  keyboard.push_back(not_read(kComposeTitle));
  keyboard.push_back(part_line(kPrefsPart));

  // A switch whose save is queued or runs is drawn at the value asked, which its key holds: that
  // is what the person or another program asked, not a value taken for stored.
  m_asked_drawn = asked_switches();
  // Needed even in this view, because a switch with a save under way is drawn by `described`,
  // which binds its action.
  const actions::HeldMouseKeyboardSection binding_from(binding_section());
  ui::WidgetList spell;
  // Default values serve here, since described_unknown ignores `on`, and a switch drawn at its
  // asked value follows its document key.
  const auto switches = spell_switches({});
  for (std::size_t i = 0; i < switches.size(); ++i) {
    // The flags come from the m_asked_drawn stored just above, not from a second call, so that
    // what sync later compares is exactly what was drawn. When a save starts or ends before the
    // first reading, the two differ and sync asks for a new view.
    spell.push_back(m_asked_drawn[i] ? described(switches[i]) : described_unknown(switches[i]));
  }
  spell.push_back(ui::text(std::string(kSpellNote)));

  ui::WidgetList pointer;
  for (const auto title : {kTouchpadSpeedTitle, kMouseSpeedTitle}) pointer.push_back(not_read(title));
  // `none` supplies nothing but the titles, descriptions and ids; its flags are dropped by
  // described_unknown.
  for (const auto& s : pointer_switches(none)) pointer.push_back(described_unknown(s));

  ui::WidgetList buttons;
  for (const auto& s : button_switches(none)) buttons.push_back(described_unknown(s));
  buttons.push_back(not_read(kAccelTitle));

  return pane_cards(std::move(keyboard), std::move(spell), sources_card(), std::move(pointer), std::move(buttons));
}

// Draws the cards from m_prefs and m_saved through the same helpers that control_values uses, so a
// control's starting value agrees with the one published under its key.
w::WidgetBox MouseKeyboardPane::build_view() {
  if (!prefs_read()) return unread_view();
  // Not named again below, yet it must stay: the bind calls take no section as argument and rely
  // on the one held here. It has to exist before the first bound control and last until
  // sources_card has run in the return statement.
  const actions::HeldMouseKeyboardSection binding_from(binding_section());
  const auto& p = m_prefs;
  const auto sources = actions::configured_sources(p);
  std::vector<std::string> source_labels;
  // Labels keep the order of the sources. The active one is then found among them by its label, so
  // both must come from source_label with the same layouts.
  for (const auto& s : sources) source_labels.push_back(source_label(m_layouts, s));
  const std::string active = source_label(m_layouts, p.keyboard_layout);
  const KeyRepeatView repeat = key_repeat_view(p);
  const std::string compose = compose_label(p.compose_key);
  const std::string accel = accel_label(p);
  // Records what this view is built with for the comparison in take_prefs. The unread view need
  // not set it, as the first reading rebuilds in any case.
  m_listed = listed();

  ui::WidgetList keyboard;
  // The active label is also the placeholder, so it still shows when it is not among the
  // configured sources. The final false marks the action as one that may be absent without a
  // warning.
  keyboard.push_back(ui::setting_row(std::string(kActiveSourceTitle),
                                     choice(kActiveSourceControl, "active-source", std::move(source_labels), active,
                                            active, false)));
  keyboard.push_back(ui::setting_row_with_description(std::string(kKeyRepeatTitle), repeat.text,
                                                      slider(kKeyRepeatControl, "key-repeat", repeat.level)));
  keyboard.push_back(ui::text(std::string(kSessionNote)));
  // These options must repeat the labels of kComposeNames plus "Disabled", letter for letter. A
  // stored "caps" becomes "Caps Lock" and selects index 3; a key compose_label does not know
  // selects "Disabled" at 0.
  keyboard.push_back(ui::setting_row(
      std::string(kComposeTitle), choice(kComposeControl, "compose-key",
                                         {"Disabled", "Right Alt", "Menu", "Caps Lock", "Right Super", "Left Super"},
                                         compose, compose)));

  ui::WidgetList spell;
  // Drawn from m_saved, which show_switch updates before it asks for the new view; the other order
  // of those two would not matter to a later build, but a missing update would draw the old value.
  for (const auto& s : spell_switches(m_saved)) spell.push_back(described(s));
  spell.push_back(ui::text(std::string(kSpellNote)));

  ui::WidgetList pointer;
  pointer.push_back(ui::labelled_row(std::string(kTouchpadSpeedTitle),
                                     slider(kTouchpadSpeedControl, "touchpad-speed",
                                            p.touchpad_pointer_speed.value_or(p.pointer_speed))));
  pointer.push_back(ui::labelled_row(std::string(kMouseSpeedTitle),
                                     slider(kMouseSpeedControl, "mouse-speed",
                                            p.mouse_pointer_speed.value_or(p.pointer_speed))));
  // Under a card's switches, a line kept whether it says something or not: why a switch's change
  // was refused comes there, by the switch, without moving the card below.
  const auto switches_slot = [this](std::string slot, auto switches) {
    // The ids are copied into strings of their own, and they tell the slot which controls'
    // outcomes belong to it.
    std::vector<std::string> controls;
    for (const PrefSwitch& s : switches) controls.emplace_back(s.control);
    // Copied before `slot` is moved from in the call below; the same text is passed as both slot
    // and id.
    std::string id = slot;
    return settings_app::outcome_slot(outcomes(), std::move(slot), std::move(controls), std::move(id));
  };
  for (const auto& s : pointer_switches(p)) pointer.push_back(described(s));
  pointer.push_back(switches_slot(std::string(kPointerSlot), pointer_switches(p)));
  ui::WidgetList buttons;
  for (const auto& s : button_switches(p)) buttons.push_back(described(s));
  // The slot comes straight after the switches and before the acceleration choice, which is not
  // among the controls it covers.
  buttons.push_back(switches_slot(std::string(kButtonsSlot), button_switches(p)));
  buttons.push_back(ui::setting_row(std::string(kAccelTitle),
                                    choice(kAccelControl, "acceleration-profile", {"Adaptive", "Flat"}, accel, accel)));

  // The lists are moved in while sources_card runs as another argument. Their order of evaluation
  // is not fixed, which does no harm as sources_card reads members and none of these lists.
  return pane_cards(std::move(keyboard), std::move(spell), sources_card(), std::move(pointer), std::move(buttons));
}

}  // namespace panes::mouse_keyboard
