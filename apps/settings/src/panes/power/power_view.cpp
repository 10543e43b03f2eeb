// What the Power pane shows: the battery (or the power source), the power devices when there are
// several, the profile, the idle timeouts and the power behaviour. Every control is bound to the
// catalogue's Power action it stands for; the view reads only the pane's state.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "panes/power/power_section.hpp"
#include "base/log.hpp"
#include "lib/bound_action.hpp"
#include "lib/ui_builders.hpp"
#include "panes/power/power_pane.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/theme/theme.hpp"
#include "zorv_ui/widget/chart.hpp"
#include "zorv_ui/widget/progress_bar.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace panes::power {

namespace w = zorv_ui::widget;

namespace {

// The title comes from preference_title, which preference_not_saved also uses, so a failed save
// names the control with the words its row shows.
std::string row_title(std::string_view control) { return std::string(preference_title(control)); }

namespace text {
// The thirty days and fifteen minutes are fixed wording, not worked out from the samples drawn
// above it, so they do not follow a change in how history is kept.
constexpr std::string_view kHistory =
    "Charge history \u00b7 last 30 days \u00b7 sampled at most every 15 minutes. Device names and serial numbers are "
    "never stored.";
constexpr std::string_view kCapStartStop =
    "The kernel exposes start and stop thresholds; Zorv adjusts the start only when required by a lower cap.";
constexpr std::string_view kCapStop =
    "The kernel exposes a hardware stop threshold. A lower cap can reduce long-term battery wear.";
constexpr std::string_view kCapConservation =
    "This laptop exposes a discrete conservation mode, so only its real hardware choices are offered.";
constexpr std::string_view kCapPaired =
    "The platform uses paired start/end thresholds; Zorv preserves a safe charging window.";
constexpr std::string_view kNoBattery =
    "This device has no battery \u2014 it runs on mains power, so charge and battery-saver settings don't apply.";
constexpr std::string_view kProfiles =
    "Only modes supported by this device are shown. Balanced trades performance for battery life; Power Saver favours "
    "runtime; Performance favours speed.";
constexpr std::string_view kCompositor = "Idle timeouts are applied by the compositor's power layer.";
constexpr std::string_view kProfileIdle =
    "The active power profile selects its own idle timeout in the compositor; changing profile never creates a second "
    "policy owner.";
}  // namespace text

using ui::bound;

// The section always publishes these actions; a missing one is a fault of the program, reported
// and left unbound rather than ending the program.
void missing(std::string_view action_id) {
  // Only logs and returns, so the caller goes on to draw the control without an action.
  base::log::warn("power pane binding missing", {.op = "bind", .error = fmt::format("{} action is published", action_id)});
}

// Copies the labels into owned strings in table order, as the dropdown takes a vector of strings.
// The text must stay exactly the table's, because parsing a choice compares whole labels.
std::vector<std::string> labels(std::span<const TimeoutEntry> table) {
  std::vector<std::string> out;
  for (const auto& e : table) out.emplace_back(e.label);
  return out;
}

// A dropdown over `options` showing and editing `control_id`, bound to the choice action.
w::WidgetBox choice(std::vector<std::string> options, std::string_view control_id, std::optional<std::string_view> widget_id,
                    std::string_view action_id, std::string_view placeholder) {
  auto dd = std::make_unique<w::Dropdown>(std::move(options));
  // The widget id is optional: the three per-profile suspend lists pass none and are known by
  // their document key alone.
  if (widget_id) dd->with_id(std::string(*widget_id));
  dd->with_document_key(std::string(control_id)).with_placeholder(std::string(placeholder));
  // The action id is looked up when the view is built. If nothing is published under it, the list
  // is still returned and drawn, and the log names the id.
  if (auto binding = actions::bind_power_choice(action_id)) {
    dd->on_action(bound(*binding));
  } else {
    missing(action_id);
  }
  return dd;
}

// The lid, power key and critical battery lists all use these options, so a label added to the
// table appears in the three of them.
std::vector<std::string> action_options() {
  std::vector<std::string> out;
  for (auto label : action_labels()) out.emplace_back(label);
  return out;
}

// Only the stop-threshold kind looks at adjusts_start. Any kind other than the two tested falls
// through to the paired wording, so a new kind needs its own branch here to get its own text.
std::string_view cap_explanation(const os_actions::battery::ChargeCapability& cap) {
  using Kind = os_actions::battery::ChargeCapKind;
  if (cap.kind == Kind::stop_threshold) return cap.adjusts_start ? text::kCapStartStop : text::kCapStop;
  if (cap.kind == Kind::conservation_mode) return text::kCapConservation;
  return text::kCapPaired;
}

}  // namespace

// Builds the cards afresh from the pane's members. The take_ methods fill those members and then
// request a rebuild, which is how a finished read reaches the screen.
w::WidgetBox PowerPane::build_view() {
  ui::WidgetList cards;
  // This test has to come before the look at present: read_battery returns a default BatteryInfo
  // for a machine without a battery, so present alone cannot tell "no battery" from "not read
  // yet".
  if (!battery_read()) {
    cards.push_back(unread_card("Battery", kBatteryPart, {"Charge", "Status", "Charge cap"}));
  } else {
    cards.push_back(m_battery.present ? battery_card() : source_card());
  }
  // With a single device the list would only repeat the battery card, so it takes two to show it.
  // take_battery fills m_devices, so the card cannot appear before that part is read.
  if (m_devices.size() >= 2) cards.push_back(devices_card());
  // These three cards are added whatever has been read. Each one checks its own part and draws a
  // stand-by form until then, so a slow profile service does not hold back the preferences.
  cards.push_back(profile_card());
  cards.push_back(saving_card());
  cards.push_back(behaviour_card());
  return ui::section_stack(std::move(cards));
}

// Called only once the battery part is read and a battery is present, so the percentage and status
// here are real readings.
w::WidgetBox PowerPane::battery_card() {
  ui::WidgetList rows;
  // The bar takes a fraction where the reading is in percent: 55 becomes 0.55, while the row below
  // prints 55%.
  rows.push_back(std::make_unique<w::ProgressBar>(static_cast<double>(m_battery.percentage) / 100.0));
  rows.push_back(ui::info_row("Charge", fmt::format("{}%", m_battery.percentage)));
  rows.push_back(ui::info_row("Status", m_battery.summary()));
  // Without a cycle count the row is left out, unlike health below, which keeps its row and says
  // that the device does not report it.
  if (m_battery.cycle_count) rows.push_back(ui::info_row("Charge cycles", std::to_string(*m_battery.cycle_count)));
  if (auto health = m_battery.health_percent()) {
    rows.push_back(ui::info_row("Battery health", fmt::format("{}%", *health)));
    rows.push_back(ui::text(m_battery.health_explanation()));
  } else {
    rows.push_back(ui::info_row("Battery health", "Not reported by this device"));
  }
  // A line needs two points. With fewer samples both the chart and its caption are left out, so
  // the caption never stands under nothing.
  if (m_history.size() >= 2) {
    auto spark = std::make_unique<w::Sparkline>();
    for (const auto& sample : m_history) spark->values.push_back(static_cast<double>(sample.percentage));
    // The samples are percentages, so the scale ends at 100 and not at the highest sample: a
    // history between 40 and 50 is not drawn as if it reached full charge.
    spark->max = 100.0;
    spark->width = 320.0F;
    spark->height = 56.0F;
    spark->color = zorv_ui::theme::Theme::dark().accent;
    rows.push_back(std::move(spark));
    rows.push_back(ui::text(std::string(text::kHistory)));
  }
  if (m_capability) {
    std::vector<std::string> options;
    // The options use the same "{}%" form that take_battery writes under kChargeLimit, so a cap of
    // 80 is "80%" in both places and the value in force matches its option. parse_charge_text
    // expects this form too.
    for (const std::uint32_t cap : m_capability->supported_caps) options.push_back(fmt::format("{}%", cap));
    auto dd = std::make_unique<w::Dropdown>(std::move(options));
    dd->with_id(std::string(control::kChargeLimit))
        .with_document_key(std::string(control::kChargeLimit))
        .with_placeholder(fmt::format("{}%", m_capability->current_cap));
    // Unlike the fixed lists, this binding is made from the caps the hardware supports and the one
    // in force, so it must be rebuilt whenever m_capability changes; the rebuild requested by
    // take_battery does that.
    if (auto binding = actions::power_section_with_charge_cap(m_capability->supported_caps, m_capability->current_cap)) {
      dd->on_action(bound(*binding));
    } else {
      missing(actions::kChargeCapAction);
    }
    rows.push_back(ui::setting_row("Charge cap", std::move(dd)));
    rows.push_back(ui::text(std::string(cap_explanation(*m_capability))));
  } else {
    // Without a capability there are no caps to offer, so a plain row replaces the list and
    // nothing can be chosen.
    rows.push_back(ui::info_row("Charge cap", "Not supported by this hardware"));
  }
  // On a line kept whether it says something or not: what the last cap change came to.
  rows.push_back(settings_app::outcome_slot(outcomes(), std::string(kChargeSlot), {std::string(control::kChargeLimit)},
                                            "power.charge.status"));
  return ui::card_plain("Battery", ui::stack(std::move(rows)));
}

// Shown when the battery part was read and found no battery. That is a normal result, so the card
// has neither a failure line nor a Refresh.
w::WidgetBox PowerPane::source_card() {
  ui::WidgetList rows;
  rows.push_back(ui::info_row("Source", "AC power"));
  rows.push_back(ui::text(std::string(text::kNoBattery)));
  return ui::card_plain("Power source", ui::stack(std::move(rows)));
}

w::WidgetBox PowerPane::devices_card() {
  ui::WidgetList rows;
  for (const auto& d : m_devices) {
    // The model is preferred and the device name is used when there is none. Kind 0 is labelled a
    // battery and any other kind a UPS, giving for example "Battery · 55% · " followed by the
    // state.
    rows.push_back(ui::info_row(d.model.value_or(d.name),
                                fmt::format("{} \u00b7 {}% \u00b7 {}", d.kind == 0 ? "Battery" : "UPS", d.percentage, d.state)));
  }
  return ui::card_plain("Power devices", ui::stack(std::move(rows)));
}

// The card has three forms: not read, read with profiles to choose from, and read with an empty
// list. The outcome line and the explanation are added in all three.
w::WidgetBox PowerPane::profile_card() {
  ui::WidgetList rows;
  const settings_app::PartState& profiles = part(kProfilesPart);
  if (!profiles.read) {
    // Never read: no profile is drawn as active. The part's line says why, with its Refresh.
    rows.push_back(ui::info_row("Profile", std::string(profiles.failure ? kProfilesUnavailable : kChecking)));
    // The line is added only after a failure. During the first check the row says so by itself,
    // and there is no failure to explain yet.
    if (profiles.failure) rows.push_back(part_line(kProfilesPart));
  } else if (!m_available.empty()) {
    // take_reading appends the active profile when the service's list lacks it, so the placeholder
    // passed below is also one of the options.
    std::vector<std::string> options;
    // profile_label also produces the text that the profiles part stores under kProfile, so the
    // stored value and the option agree exactly.
    for (const auto p : m_available) options.emplace_back(profile_label(p));
    rows.push_back(ui::setting_row("Profile", choice(std::move(options), control::kProfile, control::kProfile, "profile",
                                                     profile_label(m_active))));
  } else {
    rows.push_back(ui::info_row("Profile", std::string(kProfilesUnavailable)));
  }
  // Under the list, on a line kept whether it says something or not: "Checking…", the profile
  // now active or why the change was refused comes there without moving the next card.
  rows.push_back(settings_app::outcome_slot(outcomes(), std::string(kProfileSlot), {std::string(control::kProfile)},
                                            "power.profile.status"));
  rows.push_back(ui::text(std::string(text::kProfiles)));
  return ui::card_plain("Power profile", ui::stack(std::move(rows)));
}

w::WidgetBox PowerPane::unread_card(std::string title, std::string_view part_id, std::vector<std::string> rows_named) {
  // Nothing of the part is known: each row says so, and the part's line says why with its Refresh.
  ui::WidgetList rows;
  // The rows are plain text rather than controls, so nothing can be edited while its present value
  // is unknown. The names were passed by value, so they can be moved out here.
  for (auto& name : rows_named) rows.push_back(ui::info_row(std::move(name), std::string(settings_app::kNotRead)));
  rows.push_back(part_line(part_id));
  return ui::card_plain(std::move(title), ui::stack(std::move(rows)));
}

w::WidgetBox PowerPane::saving_card() {
  // Until the record is read, m_prefs holds nothing that came from the store. Drawing the controls
  // now would present those values as the user's saved choices.
  if (!prefs_read()) {
    std::vector<std::string> names;
    // The same controls in the same order as the rows built below, so the card keeps its shape
    // when the read completes. A row added there belongs in this list too.
    for (const auto control : {control::kAutoSuspend, control::kSuspend, control::kBlank, control::kLock,
                               control::kSaverSuspend, control::kBalancedSuspend, control::kPerformanceSuspend}) {
      names.push_back(row_title(control));
    }
    return unread_card("Automatic power saving", kPrefsPart, std::move(names));
  }
  // Each list is built once and copied into every dropdown that uses it: the suspend delays serve
  // four controls and the screen delays two.
  const auto suspend = labels(suspend_timeouts());
  const auto screen = labels(blank_lock_timeouts());
  ui::WidgetList rows;
  auto toggle = std::make_unique<w::Toggle>(m_prefs.auto_suspend);
  // Bound to its document key, the switch shows the value in effect after a revert or a failed save.
  toggle->with_id(std::string(control::kAutoSuspend)).with_document_key(std::string(control::kAutoSuspend));
  // A switch has no option label to send, so it uses the plain action binding and not the choice
  // binding of the lists. If it is absent the switch is still drawn.
  if (auto binding = actions::bind_power_action("auto_suspend")) {
    toggle->on_action(bound(*binding));
  } else {
    missing("auto_suspend");
  }
  rows.push_back(ui::labelled_row(row_title(control::kAutoSuspend), std::move(toggle)));
  // The last argument is the placeholder, taken from the pane's record. Minutes that no table row
  // has come out as "15 minutes" here, the fallback of suspend_label.
  rows.push_back(ui::setting_row(row_title(control::kSuspend), choice(suspend, control::kSuspend, control::kSuspend, "suspend-after",
                                                         suspend_label(m_prefs.suspend_minutes))));
  rows.push_back(ui::setting_row(row_title(control::kBlank), choice(screen, control::kBlank, control::kBlank, "blank-after",
                                                                  blank_label(m_prefs.blank_minutes))));
  // Blank and lock share their options but not their fallback: for minutes outside the table this
  // one says "5 minutes", the row above "10 minutes".
  rows.push_back(ui::setting_row(row_title(control::kLock), choice(screen, control::kLock, control::kLock, "lock-after",
                                                      lock_label(m_prefs.lock_minutes))));
  rows.push_back(ui::text(std::string(text::kCompositor)));
  // This and the next two lists hold one suspend delay per power profile, each in its own field of
  // the record, separate from the general suspend_minutes above.
  rows.push_back(ui::setting_row(row_title(control::kSaverSuspend),
                                 choice(suspend, control::kSaverSuspend, std::nullopt, "saver-suspend",
                                        suspend_label(m_prefs.saver_suspend_minutes))));
  rows.push_back(ui::setting_row(row_title(control::kBalancedSuspend),
                                 choice(suspend, control::kBalancedSuspend, std::nullopt, "balanced-suspend",
                                        suspend_label(m_prefs.balanced_suspend_minutes))));
  rows.push_back(ui::setting_row(row_title(control::kPerformanceSuspend),
                                 choice(suspend, control::kPerformanceSuspend, std::nullopt, "performance-suspend",
                                        suspend_label(m_prefs.performance_suspend_minutes))));
  rows.push_back(ui::text(std::string(text::kProfileIdle)));
  // What the last save of one of the card's preferences came to, on the title's line.
  return ui::card("Automatic power saving",
                  settings_app::outcome_header(outcomes(), std::string(kSavingSlot),
                                               {std::string(control::kAutoSuspend), std::string(control::kSuspend),
                                                std::string(control::kBlank), std::string(control::kLock),
                                                std::string(control::kSaverSuspend), std::string(control::kBalancedSuspend),
                                                std::string(control::kPerformanceSuspend)},
                                               "power.saving.status"),
                  ui::stack(std::move(rows)));
}

// Depends on the same part as saving_card, so both cards leave their unread form together, and a
// failed read of the preferences is explained on both.
w::WidgetBox PowerPane::behaviour_card() {
  if (!prefs_read()) {
    return unread_card("Power behaviour", kPrefsPart,
                       {row_title(control::kLid), row_title(control::kPowerKey), row_title(control::kCritical)});
  }
  ui::WidgetList rows;
  // The label comes from the PowerAction value by index, and parse_action turns it back the same
  // way, so the order of the label table decides which action a choice means.
  rows.push_back(ui::setting_row(row_title(control::kLid), choice(action_options(), control::kLid, control::kLid, "lid",
                                                                  action_label(m_prefs.lid_close_action))));
  rows.push_back(ui::setting_row(row_title(control::kPowerKey),
                                 choice(action_options(), control::kPowerKey, control::kPowerKey, "power_key",
                                        action_label(m_prefs.power_key_action))));
  rows.push_back(ui::setting_row(row_title(control::kCritical),
                                 choice(action_options(), control::kCritical, control::kCritical, "critical",
                                        action_label(m_prefs.critical_action))));
  // Both percentages come from the preference record and are only reported here; none of this
  // card's three controls changes them.
  rows.push_back(ui::text(fmt::format("You'll be warned at {}% and this action runs at {}%.", m_prefs.low_battery_percent,
                                      m_prefs.critical_battery_percent)));
  // The header is given the ids of the three controls above and a slot apart from the saving
  // card's, so the two cards keep separate outcome lines although they save to one record.
  return ui::card("Power behaviour",
                  settings_app::outcome_header(outcomes(), std::string(kBehaviourSlot),
                                               {std::string(control::kLid), std::string(control::kPowerKey),
                                                std::string(control::kCritical)},
                                               "power.behaviour.status"),
                  ui::stack(std::move(rows)));
}

}  // namespace panes::power
