// What the Displays pane shows: the outputs at a glance, one card per output, the staged layout or
// the running transaction, and the brightness card. Every control is bound to the catalogue's
// Displays action it stands for.
#include <cmath>

#include <fmt/format.h>

#include "panes/display/display_section.hpp"
#include "base/log.hpp"
#include "lib/bound_action.hpp"
#include "lib/ui_builders.hpp"
#include "pane_support/status_slot.hpp"
#include "panes/display/display_labels.hpp"
#include "panes/display/display_pane.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/slider/slider.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace panes::display {

namespace w = zorv_ui::widget;

namespace {

namespace text {
constexpr std::string_view kDisplays = "Displays";
constexpr std::string_view kNoDisplays = "No displays detected on this device.";
constexpr std::string_view kConnectSecond = "Connect a second display to extend or mirror your screen.";
// Stands for an output whose configuration is switched off, whether or not it is also marked
// primary; state_text tests the switch first.
constexpr std::string_view kDisabled = "Disabled";
constexpr std::string_view kActivePrimary = "Active \u00b7 primary";
constexpr std::string_view kActive = "Active";
// Takes the place of the mode dropdown when an output lists no modes, since there would be nothing
// to choose from.
constexpr std::string_view kNoModes = "Compositor capability data unavailable";
// For a feature that the hardware reports but that is not available to use; kNotSupported is for
// one that is not even reported.
constexpr std::string_view kReportedOnly = "Display support detected; compositor output support unavailable";
constexpr std::string_view kNotSupported = "Not supported by this display";
constexpr std::string_view kNoProfiles = "System default \u00b7 no valid ICC profiles detected";
// Last resort for the mode dropdown, used when neither the configuration nor the hardware names a
// mode.
constexpr std::string_view kPreferred = "Preferred";
constexpr std::string_view kApplyTitle = "Apply display changes";
constexpr std::string_view kApplyText =
    "The layout is staged, not active. Applying it starts a 15-second safety test; closing Settings cannot cancel the "
    "automatic restore.";
constexpr std::string_view kConfigTitle = "Display configuration";
// Shown when nothing is staged and no transaction is waiting, under test or rejected. A
// transaction that ended in some other way comes back to this text too.
constexpr std::string_view kNoChanges = "No unapplied display changes.";
constexpr std::string_view kApplyingTitle = "Applying display configuration";
constexpr std::string_view kApplying = "The compositor is validating and applying the output plan\u2026";
constexpr std::string_view kKeepTitle = "Keep this display configuration?";
// The braces take the whole seconds left. The text is formatted through fmt::runtime, so the
// compiler does not check it against its one argument: a second placeholder would throw when the
// card is drawn.
constexpr std::string_view kKeepText =
    "Every display should be visible. Restoring the previous layout in {} seconds unless you keep this one.";
constexpr std::string_view kRejectedTitle = "Display change was not applied";
constexpr std::string_view kRejected = "The compositor rejected this output plan.";
// The braces take the reason held in m_refusal. It is a runtime format as well, so it must keep to
// a single placeholder.
constexpr std::string_view kRefused = "Not changed: {}";
constexpr std::string_view kBrightness = "Brightness";
constexpr std::string_view kNoSensor = "No ambient-light sensor detected";
constexpr std::string_view kBrightnessText =
    "Night Light applies a whole-desktop colour transform. Automatic brightness follows the kernel ambient-light "
    "sensor with smoothing and a deadband.";
}  // namespace text

constexpr std::string_view kBindingMissing = "display pane binding missing";
constexpr std::string_view kRefusalId = "settings.display.refusal";

// Gives every control of this pane the same kBindingMissing text, so a caller only has to say
// which catalogue action it expected. The binding arrives as an optional because the catalogue
// lookup may find none.
template <class Control, class Binding>
void bind_or_report(Control& control, const std::optional<Binding>& binding, std::string_view missing_text) {
  ui::bind_or_report(control, binding, kBindingMissing, missing_text);
}

// The control id serves both as the widget's id and as its document key, so the caller must pass
// the same id under which the pane writes the value.
w::WidgetBox toggle(std::string control_id, bool value, const std::optional<actions::ActionBinding<bool>>& binding,
                    std::string_view missing_text) {
  // The switch keeps its value under its control id, where the pane writes what is in effect
  // (a refused change put back, another program's change taken over).
  auto t = std::make_unique<w::Toggle>(value);
  t->with_id(control_id).with_document_key(control_id);
  bind_or_report(*t, binding, missing_text);
  return t;
}

// Takes the options by value and moves them into the widget. A caller that moves its list in must
// therefore have built the binding from that list beforehand. The placeholder is text worked out
// by the caller, in most rows the label of the setting as configured.
w::WidgetBox dropdown(std::string control_id, std::vector<std::string> options, std::string placeholder,
                      const std::optional<actions::ActionBinding<std::string>>& binding, std::string_view missing_text) {
  auto d = std::make_unique<w::Dropdown>(std::move(options));
  d->with_id(control_id).with_document_key(control_id).with_placeholder(std::move(placeholder));
  bind_or_report(*d, binding, missing_text);
  return d;
}

// Looks up the binding itself from the action id, unlike toggle and dropdown, which are handed
// one. The action id is separate from the button's name: "Apply" and "Try again" share both name
// and action and differ only in their label.
w::WidgetBox button(std::string name, std::string label, std::string_view action_id, std::string_view missing_text) {
  auto b = std::make_unique<w::Button>(std::move(name), std::move(label));
  bind_or_report(*b, actions::bind_display_action(action_id), missing_text);
  return b;
}

// An output without a configuration is described by its place: index 0 reads as primary and the
// others as active, the same rule default_output_config follows. With a configuration, disabled is
// tested before primary, so a disabled primary display reads "Disabled".
std::string state_text(const std::optional<OutputConfig>& configured, std::size_t index) {
  if (!configured) return std::string(index == 0 ? text::kActivePrimary : text::kActive);
  if (!configured->enabled) return std::string(text::kDisabled);
  return std::string(configured->primary ? text::kActivePrimary : text::kActive);
}

}  // namespace

// Rounds up, so the count reaches 0 only when the deadline has come: 14,001 ms left gives 15,
// 14,000 gives 14 and 1 gives 1. Both times must come from the same clock. The test for a passed
// deadline has to precede the subtraction, which is unsigned and would wrap to a huge number.
std::uint64_t remaining_seconds(const DisplayTransaction& transaction, std::uint64_t now_ms) {
  if (!transaction.deadline_ms || *transaction.deadline_ms <= now_ms) return 0;
  return (*transaction.deadline_ms - now_ms + 999) / 1000;
}

// Tells how long to wait before the transaction needs looking at again. An ended one needs no
// further look and gives nullopt; a running countdown gives the time to its next change of number;
// any other case gives the fixed kTransactionLook.
std::optional<std::chrono::milliseconds> next_look(const DisplayTransaction& transaction, std::uint64_t now_ms) {
  if (transaction.ended()) return std::nullopt;
  // Without a deadline still ahead there is no second to wait for. This also guarantees that the
  // time left below is at least 1 ms, so the subtraction cannot wrap and the seconds shown are at
  // least 1.
  if (transaction.state != TransactionState::under_test || !transaction.deadline_ms ||
      *transaction.deadline_ms <= now_ms) {
    return kTransactionLook;
  }
  // The seconds shown go down by one each time the time left passes a whole second.
  const std::uint64_t left = *transaction.deadline_ms - now_ms;
  // Uses the same rounding as the card, so the look falls exactly when the drawn number goes
  // stale. With 14,300 ms left the card shows 15 and the wait is 14,300 - 14,000 = 300 ms, after
  // which 14,000 ms are left and it shows 14. With exactly 14,000 ms left the wait is a full 1,000
  // ms, so the result lies between 1 and 1,000.
  const std::uint64_t shown = remaining_seconds(transaction, now_ms);
  return std::chrono::milliseconds(left - (shown - 1) * 1000);
}

// The refusal is drawn on the card's title line, which has room for it whether it shows or not,
// so nothing in or below the card moves when it appears.
w::WidgetBox transaction_card(const std::optional<DisplayTransaction>& transaction, bool staged, std::uint64_t now_ms,
                              const std::optional<std::string>& refusal) {
  // An empty optional compares unequal to every state, so without a transaction the chain below
  // falls through to the staged and idle cases. The branches that read through the transaction are
  // entered only when there is one.
  const auto state = transaction ? std::optional(transaction->state) : std::nullopt;
  ui::WidgetList rows;
  std::string title;
  // These three states are requests still waiting for an answer, so the card offers no button. The
  // transaction's own message, when it has one, replaces the general text.
  if (state == TransactionState::requested || state == TransactionState::confirmation_requested ||
      state == TransactionState::revert_requested) {
    title = text::kApplyingTitle;
    rows.push_back(ui::text(transaction->message.value_or(std::string(text::kApplying))));
  } else if (state == TransactionState::under_test) {
    // A layout under test comes before a staged one: while the test runs the card offers Keep and
    // Revert, and Apply does not appear even if further edits are staged.
    title = text::kKeepTitle;
    const auto seconds = remaining_seconds(*transaction, now_ms);
    rows.push_back(ui::text(fmt::format(fmt::runtime(text::kKeepText), seconds)));
    rows.push_back(ui::labelled_row("Everything looks correct",
                                    button("settings.display.keep", "Keep", "confirm",
                                           "display confirm action is published")));
    rows.push_back(ui::labelled_row("Something is wrong",
                                    button("settings.display.revert", "Revert now", "revert",
                                           "display revert action is published")));
  } else if (state == TransactionState::rejected) {
    title = text::kRejectedTitle;
    rows.push_back(ui::text(transaction->message.value_or(std::string(text::kRejected))));
    // A retry needs something to send. When nothing is staged any more, the card only says why the
    // last plan was turned down.
    if (staged) {
      rows.push_back(ui::labelled_row("Test the newly edited layout",
                                      button("settings.display.apply", "Try again", "apply",
                                             "display apply action is published")));
    }
  } else if (staged) {
    // Reached with no transaction, or with one whose state matches none of the cases above, such
    // as an old one that has ended. Its outcome does not stand in the way of applying a new
    // layout.
    title = text::kApplyTitle;
    rows.push_back(ui::text(std::string(text::kApplyText)));
    rows.push_back(ui::labelled_row("Test staged layout", button("settings.display.apply", "Apply", "apply",
                                                                 "display apply action is published")));
  } else {
    title = text::kConfigTitle;
    rows.push_back(ui::text(std::string(text::kNoChanges)));
  }
  std::optional<settings_app::StatusLine> line;
  // The line stays empty when there is no refusal, but the header is built in either case, which
  // is what keeps its room on the title line.
  if (refusal) line = settings_app::StatusLine::error(fmt::format(fmt::runtime(text::kRefused), *refusal));
  return ui::card(std::move(title), settings_app::status_header(line, std::string(kRefusalId)), ui::stack(std::move(rows)));
}

// Builds the whole section anew from what the take functions stored in the members; the device is
// not read here. Rows depend on which parts have been read, so a part that is missing or has
// failed changes its own rows and leaves the rest usable. The one member assigned here is
// m_drawn_seconds, which records the countdown this drawing shows.
w::WidgetBox DisplayPane::build_view() {
  ui::WidgetList cards;

  // At a glance.
  const settings_app::PartState& displays = part(kDisplaysPart);
  {
    ui::WidgetList rows;
    // The line also appears when a later reading fails after an earlier one succeeded. The outputs
    // already known are then still listed below it.
    if (!displays.read || displays.failure) rows.push_back(part_line(kDisplaysPart));
    if (!displays.read) {
      // Kept apart from the empty list below: an unread device must not be reported as having no
      // displays.
      rows.push_back(ui::text(std::string(settings_app::kNotRead)));
    } else if (m_outputs.empty()) {
      rows.push_back(ui::text(std::string(text::kNoDisplays)));
    } else {
      for (std::size_t i = 0; i < m_outputs.size(); ++i) {
        // Looks in the working layout, not the staged one, so an edit that has not been applied
        // does not change the state given here, although the output's own card already shows it.
        auto it = m_working.outputs.find(m_outputs[i].connector());
        std::optional<OutputConfig> configured;
        // Left empty when the layout lacks this connector, which makes state_text go by the
        // output's position in the list.
        if (it != m_working.outputs.end()) configured = it->second;
        rows.push_back(ui::info_row(m_outputs[i].display_name, state_text(configured, i)));
      }
      // The hint is for a person with one screen; with two or more it would be wrong.
      if (m_outputs.size() == 1) rows.push_back(ui::text(std::string(text::kConnectSecond)));
    }
    cards.push_back(ui::card_plain(std::string(text::kDisplays), ui::stack(std::move(rows))));
  }

  // One card per output, showing the staged edits where there are any.
  const DisplayConfig shown = m_staged.value_or(m_working);
  for (std::size_t i = 0; i < m_outputs.size(); ++i) {
    const DisplayOutput& out = m_outputs[i];
    // The connector is the key for everything on this card: the layout lookup, the control ids and
    // the resource the actions are bound to. The display name is only for reading.
    const std::string& c = out.connector();
    auto it = shown.outputs.find(c);
    const OutputConfig cfg = it != shown.outputs.end() ? it->second : default_output_config(i);
    ui::WidgetList rows;
    rows.push_back(ui::labelled_row("Use this display",
                                    toggle(output_control_id(c, field::kEnabled), cfg.enabled,
                                           actions::display_output_toggle_specs("enabled", c),
                                           "output enabled action is part of the resource contract")));
    rows.push_back(ui::labelled_row("Primary display",
                                    toggle(output_control_id(c, field::kPrimary), cfg.primary,
                                           actions::display_output_toggle_specs("primary", c),
                                           "primary output action is part of the resource contract")));
    auto scales = labels_of(kScaleLabels);
    // The binding is made in a statement of its own because the next one moves the list away.
    // Inside a single call the order in which arguments are evaluated is not fixed, and the
    // binding could see an emptied list. The other dropdowns fed from a local list follow the same
    // order.
    auto scale_binding = actions::display_output_choice_spec("scale", c, scales);
    rows.push_back(ui::setting_row("Scale", dropdown(output_control_id(c, field::kScale), std::move(scales),
                                                     scale_label(cfg.scale), scale_binding,
                                                     "output scale action is part of the resource contract")));
    // Both lists start with the choice that involves no other display. Each other output then adds
    // one position for every direction and one mirror choice, so with three outputs the mirror
    // list has 1 + 2 = 3 entries, and with a single output both lists hold just their first entry.
    std::vector<std::string> positions{std::string(kAutomaticPosition)};
    std::vector<std::string> mirrors{std::string(kExtendWorkspace)};
    // Stays at the extend label unless the mirror target is found among the other outputs, so a
    // target that is no longer connected is shown as extending.
    std::string mirror_shown(kExtendWorkspace);
    for (const auto& other : m_outputs) {
      // An output can be neither placed beside itself nor made to mirror itself.
      if (other.connector() == c) continue;
      for (auto direction : kDirections) positions.push_back(position_label(direction, other.display_name));
      mirrors.push_back(mirror_label(other.display_name));
      // The target is matched by connector, which is what the configuration stores, and only then
      // turned into the label the list uses.
      if (cfg.mirror_target == other.connector()) mirror_shown = mirror_label(other.display_name);
    }
    auto position_binding = actions::display_output_choice_spec("position", c, positions);
    rows.push_back(ui::setting_row("Position", dropdown(output_control_id(c, field::kPosition), std::move(positions),
                                                        std::string(kAutomaticPosition), position_binding,
                                                        "output position action is part of the resource contract")));
    auto mirror_binding = actions::display_output_choice_spec("mirror", c, mirrors);
    rows.push_back(ui::setting_row("Mirroring", dropdown(output_control_id(c, field::kMirror), std::move(mirrors),
                                                         mirror_shown, mirror_binding,
                                                         "output mirror action is part of the resource contract")));
    if (out.hw.modes.empty()) {
      rows.push_back(ui::info_row("Resolution & refresh rate", std::string(text::kNoModes)));
    } else {
      std::vector<std::string> modes;
      for (const auto& m : out.hw.modes) modes.push_back(m.label());
      // The configured mode comes first, since it may be a staged edit; then the mode the hardware
      // reports as current; then the general "Preferred".
      std::string mode_shown = cfg.mode ? cfg.mode->label()
                                        : (out.hw.current_mode ? out.hw.current_mode->label() : std::string(text::kPreferred));
      auto mode_binding = actions::display_output_choice_spec("mode", c, modes);
      rows.push_back(ui::setting_row("Resolution & refresh rate",
                                     dropdown(output_control_id(c, field::kMode), std::move(modes), std::move(mode_shown),
                                              mode_binding, "output mode action is part of the resource contract")));
    }
    auto transforms = transform_labels();
    auto transform_binding = actions::display_output_choice_spec("transform", c, transforms);
    rows.push_back(ui::setting_row("Rotation", dropdown(output_control_id(c, field::kTransform), std::move(transforms),
                                                        transform_label(cfg.transform), transform_binding,
                                                        "output transform action is part of the resource contract")));
    // Chooses among three rows: a switch when the feature is available, otherwise plain text that
    // tells a reported feature from an unsupported one. The configured value is used only for the
    // switch, so a layout that asks for HDR on a display without it still shows the text. It
    // captures the rows and the connector by reference and must not outlive this pass of the loop.
    auto capability_row = [&](std::string_view label, bool available, bool reported, bool on, std::string_view action,
                              std::string_view f, std::string_view missing_text) {
      if (available) {
        rows.push_back(ui::labelled_row(std::string(label),
                                        toggle(output_control_id(c, f), on,
                                               actions::display_output_toggle_specs(action, c), missing_text)));
      } else {
        rows.push_back(ui::info_row(std::string(label), std::string(reported ? text::kReportedOnly : text::kNotSupported)));
      }
    };
    capability_row("HDR", out.hw.hdr_available, out.hw.hdr_reported, cfg.hdr, "hdr", field::kHdr,
                   "HDR action is part of the resource contract");
    capability_row("Variable refresh rate", out.hw.vrr_available, out.hw.vrr_reported, cfg.vrr, "vrr", field::kVrr,
                   "VRR action is part of the resource contract");
    if (out.hw.color_profiles.empty()) {
      rows.push_back(ui::info_row("Colour profile", std::string(text::kNoProfiles)));
    } else {
      // The choices are limited by kMaxProfileChoices. The label shown is worked out from the
      // configuration rather than picked from this list, so it does not depend on the configured
      // profile being among the choices.
      auto profiles = profile_labels(out.hw, kMaxProfileChoices);
      const std::string shown_profile =
          cfg.color_profile ? profile_label(out.hw, *cfg.color_profile) : std::string(kSystemDefaultProfile);
      auto profile_binding = actions::display_output_choice_spec("color-profile", c, profiles);
      rows.push_back(ui::setting_row("Colour profile",
                                     dropdown(output_control_id(c, field::kColorProfile), std::move(profiles),
                                              std::move(shown_profile), profile_binding,
                                              "colour profile action is part of the resource contract")));
    }
    cards.push_back(ui::card_plain(out.display_name, ui::stack(std::move(rows))));
  }

  // The staged layout and its transaction.
  // The transaction as the pane last followed it, with the seconds it has left now.
  const std::uint64_t now_ms = settings_store::hardware::unix_ms();
  // Cleared on every build, so that the seconds of a finished test do not remain once no countdown
  // is drawn.
  m_drawn_seconds.reset();
  if (m_transaction && m_transaction->state == TransactionState::under_test) {
    // Worked out from the same now_ms that the card is given below, so the recorded number is
    // exactly the one drawn. A second reading of the clock could fall on the other side of a whole
    // second.
    m_drawn_seconds = remaining_seconds(*m_transaction, now_ms);
  }
  // Nothing is said of a transaction before the displays are read.
  if (displays.read) cards.push_back(transaction_card(m_transaction, m_staged.has_value(), now_ms, m_refusal));

  // Brightness and Night Light: each part says on its own line what could not be read; a control
  // whose part is not read says so in its place and takes no press.
  {
    ui::WidgetList rows;
    const settings_app::PartState& backlight = part(kBacklightPart);
    const settings_app::PartState& preferences = part(kPreferencesPart);
    // The backlight and the preferences are read separately and can fail separately, so both lines
    // may stand here at once.
    if (!backlight.read || backlight.failure) rows.push_back(part_line(kBacklightPart));
    if (!preferences.read || preferences.failure) rows.push_back(part_line(kPreferencesPart));
    const auto not_read = [](std::string label) {
      return ui::info_row(std::move(label), std::string(settings_app::kNotRead));
    };
    // Tested before the part's read state: without a backlight the default probe still succeeds,
    // because it looks for the light sensor, and it returns kUnknownBrightness as the level. Going
    // by the read state alone would put a slider at that value.
    if (m_no_backlight) {
      // No level was ever read: no slider stands at an invented one.
      rows.push_back(ui::text(*m_no_backlight));
    } else if (!backlight.read) {
      rows.push_back(not_read("Brightness"));
    } else {
      // The starting value comes from shown_brightness() instead of straight from the last probe,
      // because a change that is still pending keeps the level it asked for.
      auto slider = std::make_unique<w::Slider>(static_cast<double>(shown_brightness()));
      slider->with_id(std::string(control::kBrightness)).with_document_key(std::string(control::kBrightness));
      bind_or_report(*slider, actions::brightness_spec("brightness"),
                     "brightness is part of the static resource contract");
      rows.push_back(ui::labelled_row("Brightness", std::move(slider)));
    }
    // This row needs both parts: the backlight probe tells whether there is a sensor, and the
    // preferences hold the switch. If either is unread, neither a switch nor "no sensor" could be
    // stated truthfully.
    if (!backlight.read || !preferences.read) {
      rows.push_back(not_read("Automatic brightness"));
    } else if (m_sensor) {
      rows.push_back(ui::labelled_row("Automatic brightness",
                                      toggle(std::string(control::kAutoBrightness), m_committed.auto_brightness,
                                             actions::display_toggle_specs("auto_brightness"),
                                             "automatic brightness is part of the static resource contract")));
    } else {
      rows.push_back(ui::info_row("Automatic brightness", std::string(text::kNoSensor)));
    }
    // Night Light depends on the preferences alone, so both of its rows stay usable when there is
    // no backlight or its probe has failed.
    if (!preferences.read) {
      rows.push_back(not_read("Night light"));
      rows.push_back(not_read("Night light warmth"));
    } else {
      rows.push_back(ui::labelled_row("Night light", toggle(std::string(control::kNightLight), m_committed.night_light,
                                                            actions::display_toggle_specs("night_light"),
                                                            "Night Light is part of the static resource contract")));
      rows.push_back(ui::setting_row("Night light warmth",
                                     dropdown(std::string(control::kNightLightTemperature), labels_of(kNightLightLabels),
                                              night_light_label(m_prefs.night_light_temperature),
                                              actions::night_light_warmth_spec("night_light_temperature"),
                                              "Night Light warmth is part of the static resource contract")));
    }
    rows.push_back(ui::text(std::string(text::kBrightnessText)));
    cards.push_back(ui::card_plain(std::string(text::kBrightness), ui::stack(std::move(rows))));
  }

  return ui::section_stack(std::move(cards));
}

}  // namespace panes::display
