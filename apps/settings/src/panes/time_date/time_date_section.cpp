/*
 * Builds the Time & Date catalogue section and binds the pane's controls to its actions. The three
 * actions go through time_spec, which gives them the same operation type and device-local
 * contract, so they differ only in id, title, parameter shape and body. The bind functions build
 * the section anew on each call and look the action up there, so a control uses the same
 * definition that the catalogue shows.
 */
#include "panes/time_date/time_date_section.hpp"

#include <array>

#include "actions/encoder_bodies.hpp"
#include "records/time_date_operation.hpp"

namespace actions {
namespace {

using records::TimeDateOperation;

constexpr std::array<std::string_view, 2> kTags = {"device-local", "time-date"};

// A time-zone request without a zone is answered with UTC, so that parameter may be left out; the
// switches have no such fallback.
enum class Presence : bool { required, optional };

// Makes an action with exactly one parameter. The shape supplies both that parameter and the input
// description, and a parameter is required unless the caller says otherwise.
ActionSpec time_spec(std::string_view id, std::string_view title, const ParamShape& shape, Body body,
                     Presence presence = Presence::required) {
  std::vector<ActionParam> params;
  params.push_back(presence == Presence::optional ? make_optional_param(shape) : make_param(shape));
  return input_spec_strings(id, title, shape.input_description, kEffectOperation, TimeDateOperation::kTypeId,
                            std::move(params), std::move(body))
      .with_contract(device_local_contract(kTags));
}

}  // namespace

Resource time_date_section() {
  return Resource(section_id(Pane::TimeDate), std::string(kSectionKind), std::string(kTimeDateSectionTitle))
      .with_action(time_spec(kAutomaticTimeAction, "Set automatic time", shape::kTimeToggle,
                             body::time_switch(body::TimeSwitch::automatic_time)))
      .with_action(time_spec(kHourCycleAction, "Set 24-hour time", shape::kTimeToggle,
                             body::time_switch(body::TimeSwitch::hour_cycle)))
      .with_action(time_spec(kTimezoneAction, "Set time zone", shape::kTimeZoneChoice, body::time_zone(),
                             Presence::optional));
}

std::optional<ActionBinding<bool>> bind_time_date_action(std::string_view action_id) {
  // The id is checked first because the section also holds the time zone action, which takes a
  // text and not a bool.
  if (action_id != kAutomaticTimeAction && action_id != kHourCycleAction) return std::nullopt;
  auto binding = bind_toggle(time_date_section(), action_id);
  if (!binding) return std::nullopt;
  return std::move(*binding);
}

std::optional<ActionBinding<std::string>> bind_timezone_action(std::string_view action_id) {
  if (action_id != kTimezoneAction) return std::nullopt;
  auto binding = bind_choice(time_date_section(), action_id);
  if (!binding) return std::nullopt;
  return std::move(*binding);
}

}  // namespace actions
