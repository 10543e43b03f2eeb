/*
 * Builds the catalogue section of the update actions and looks up the binding of a control by its
 * action id. Actions without a parameter carry an `UpdateOperation` written while the section is
 * built; the two switches and the schedule carry a body and one parameter instead. The bind
 * functions keep no section between calls: each builds it anew, so a binding comes from the same
 * definitions the catalogue gets. An id of another kind gives no binding.
 */
#include "panes/updates/updates_section.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "actions/encoder_bodies.hpp"
#include "records/update_operation.hpp"

namespace actions {
namespace {

using records::UpdateOperation;
namespace id = updates_action;

constexpr std::array<std::string_view, 2> kUpdatesTags = {kDeviceLocalTag, "system-update"};

// The actions without a parameter: one request each, written when the section is built.
struct UpdatesFixedAction {
  std::string_view id;
  std::string_view title;
  UpdateOperation operation;
};

// Shared by automatic updates and the metered policy, which differ only in id, title and body;
// parameter, effect and contract are the same for both.
ActionSpec switch_spec(std::string_view action_id, std::string_view title, Body body) {
  std::vector<ActionParam> params;
  params.push_back(make_param(shape::kDeviceToggle));
  return input_spec_strings(action_id, title, shape::kDeviceToggle.input_description, kEffectOperation,
                            UpdateOperation::kTypeId, std::move(params), std::move(body))
      .with_contract(device_local_contract(kUpdatesTags));
}

// The labels offered are the whole of `kUpdateSchedules`, so a change of that list reaches the
// action without an edit here.
ActionSpec schedule_spec() {
  std::vector<ActionParam> params;
  params.push_back(make_param(shape::kDeviceChoice, {kUpdateSchedules.begin(), kUpdateSchedules.end()}));
  return input_spec_strings(id::kSchedule, "Set update schedule", shape::kDeviceChoice.input_description,
                            kEffectOperation, UpdateOperation::kTypeId, std::move(params), body::update_schedule())
      .with_contract(device_local_contract(kUpdatesTags));
}

// Decides by the alternative held: restart, rollback and firmware installation are destructive,
// while a check or a firmware refresh falls through to false. A new alternative counts as not
// destructive until it is named here.
bool is_destructive(const UpdateOperation& operation) {
  return std::holds_alternative<UpdateOperation::Restart>(operation.value) ||
         std::holds_alternative<UpdateOperation::Rollback>(operation.value) ||
         std::holds_alternative<UpdateOperation::InstallFirmware>(operation.value);
}

}  // namespace

Resource updates_section() {
  const std::array<UpdatesFixedAction, 5> kFixed = {{
      {id::kCheck, "Check for updates", {UpdateOperation::Check{}}},
      {id::kRestart, "Restart into staged update", {UpdateOperation::Restart{}}},
      {id::kRollback, "Roll back to previous image", {UpdateOperation::Rollback{}}},
      {id::kRefreshFirmware, "Refresh firmware updates", {UpdateOperation::RefreshFirmware{}}},
      {id::kInstallFirmware, "Install firmware updates", {UpdateOperation::InstallFirmware{}}},
  }};
  Resource section{std::string(kUpdatesSectionId), std::string(kSectionKind), std::string(kUpdatesSectionTitle)};
  // The order of the pushes is the order in the section: automatic updates, the fixed actions, the
  // rollback review, the schedule, the metered policy.
  section.actions.push_back(switch_spec(id::kAutomatic, "Set automatic updates", body::update_automatic()));
  for (const auto& a : kFixed) {
    auto spec = operation_spec_base(std::string(a.id), std::string(a.title), kEffectOperation,
                                    UpdateOperation::kTypeId, a.operation);
    // A payload that cannot be written leaves the action out rather than publish a broken one.
    if (!spec) continue;
    ActionSpec built = std::move(*spec).with_contract(device_local_contract(kUpdatesTags));
    // `built` is moved in either branch, so it must not be used after this line. `Rollback` goes
    // in with the destructive mark, `Check` as it was built.
    section.actions.push_back(is_destructive(a.operation) ? std::move(built).destructive() : std::move(built));
  }
  // The review only opens a panel in the pane: it navigates, and no device-local contract lets
  // the runner take it for an effect.
  if (auto review = operation_spec_base(std::string(id::kReviewRollback), "Review rollback", kEffectNavigation,
                                        UpdateOperation::kTypeId, UpdateOperation{UpdateOperation::ReviewRollback{}})) {
    // Left out, like a fixed action, when its payload cannot be written.
    section.actions.push_back(std::move(*review));
  }
  section.actions.push_back(schedule_spec());
  section.actions.push_back(switch_spec(id::kMetered, "Set metered-network update policy", body::update_metered()));
  return section;
}

std::optional<ActionBinding<bool>> bind_updates_action(std::string_view action_id) {
  // Tested before the section is built, so the id of a unit action or of the schedule is turned
  // away without that work.
  if (action_id != id::kAutomatic && action_id != id::kMetered) return std::nullopt;
  auto binding = bind_toggle(updates_section(), action_id);
  if (!binding) return std::nullopt;
  return std::move(*binding);
}

// Takes no id because the schedule is the section's one choice.
std::optional<ActionBinding<std::string>> bind_updates_choice() {
  auto binding = bind_choice(updates_section(), id::kSchedule);
  if (!binding) return std::nullopt;
  return std::move(*binding);
}

std::optional<UnitBinding> bind_updates_unit_action(std::string_view action_id) {
  // The five fixed actions and the rollback review. A parameterless action added to the section
  // must be listed here too, or its control gets no binding.
  constexpr std::array<std::string_view, 6> kUnits = {id::kCheck,           id::kRestart,         id::kRollback,
                                                      id::kRefreshFirmware, id::kInstallFirmware, id::kReviewRollback};
  if (std::find(kUnits.begin(), kUnits.end(), action_id) == kUnits.end()) return std::nullopt;
  return bind_unit(updates_section(), action_id);
}

}  // namespace actions
