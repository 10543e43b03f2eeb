#include "panes/power/power_labels.hpp"
#include "panes/power/power_section.hpp"

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "actions/encoder_bodies.hpp"
#include "records/power_operation.hpp"

namespace actions {
namespace {

using records::PowerOperation;

constexpr std::array<std::string_view, 2> kPowerSectionTags = {"device-local", "power"};
constexpr std::array<std::string_view, 2> kPowerHardwareTags = {"device-local", "hardware"};

// The labels of the pane's tables, which the runner checks against the same tables.
template <std::size_t N>
constexpr std::array<std::string_view, N> delay_labels(const std::array<panes::power::TimeoutEntry, N>& table) {
  std::array<std::string_view, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = table[i].label;
  return out;
}
constexpr auto kProfiles = panes::power::kProfileLabels;
constexpr auto kSuspendDelays = delay_labels(panes::power::kSuspendDelays);
constexpr auto kScreenDelays = delay_labels(panes::power::kScreenDelays);
constexpr auto kActions = panes::power::kActionLabels;

// The choices that pick one slot of the preferences: the slot word chooses the variant
// ("active" the profile, "blank", "lock", or the suspend profile's name).
struct SlotChoice {
  std::string_view id;
  std::string_view title;
  std::span<const std::string_view> choices;
  std::string_view slot;
};
const std::array<SlotChoice, 7> kSlotChoices = {{
    {"profile", "Set power profile", kProfiles, "active"},
    {"suspend-after", "Set idle suspend delay", kSuspendDelays, "default"},
    {"blank-after", "Set screen blank delay", kScreenDelays, "blank"},
    {"lock-after", "Set automatic lock delay", kScreenDelays, "lock"},
    {"saver-suspend", "Set Power Saver suspend delay", kSuspendDelays, "saver"},
    {"balanced-suspend", "Set Balanced suspend delay", kSuspendDelays, "balanced"},
    {"performance-suspend", "Set Performance suspend delay", kSuspendDelays, "performance"},
}};

struct ActionChoice {
  std::string_view id;
  std::string_view title;
  std::string_view kind;
};
const std::array<ActionChoice, 3> kActionChoices = {{
    {"lid", "Set lid-close action", "lid"},
    {"power_key", "Set power-key action", "power-key"},
    {"critical", "Set critical-battery action", "critical"},
}};

constexpr std::string_view kAutoSuspend = "auto_suspend";

std::vector<std::string> strings_of(std::span<const std::string_view> labels) {
  return {labels.begin(), labels.end()};
}

ActionSpec typed_spec(std::string_view id, std::string_view title, const ParamShape& shape,
                      std::vector<std::string> allowed, Body body, std::span<const std::string_view> tags) {
  std::vector<ActionParam> params;
  params.push_back(make_param(shape, std::move(allowed)));
  return input_spec_strings(id, title, shape.input_description, kEffectOperation, PowerOperation::kTypeId,
                            std::move(params), std::move(body))
      .with_contract(device_local_contract(tags));
}

ActionSpec auto_suspend_spec() {
  return typed_spec(kAutoSuspend, "Set automatic suspend", shape::kDeviceToggle, {}, body::power_auto_suspend(),
                    kPowerSectionTags);
}

ActionSpec slot_spec(const SlotChoice& c) {
  return typed_spec(c.id, c.title, shape::kDeviceChoice, strings_of(c.choices),
                    body::power_slot_choice(std::string(c.slot)), kPowerSectionTags);
}

ActionSpec action_spec(const ActionChoice& c) {
  return typed_spec(c.id, c.title, shape::kDeviceChoice, strings_of(kActions),
                    body::power_action_choice(std::string(c.kind)), kPowerSectionTags);
}

// The action spec of a choice action by id, or none.
std::optional<ActionSpec> choice_spec(std::string_view id) {
  for (const auto& c : kSlotChoices) {
    if (c.id == id) return slot_spec(c);
  }
  for (const auto& c : kActionChoices) {
    if (c.id == id) return action_spec(c);
  }
  return std::nullopt;
}

Resource empty_power_section() {
  return Resource(std::string(kPowerSectionId), std::string(kSectionKind), std::string(kPowerSectionTitle));
}

}  // namespace

ActionSpec charge_cap_spec(std::span<const std::uint32_t> supported, std::uint32_t fallback) {
  // A choice of the supported caps in the battery's order. "80" and "80%" name the same cap: the
  // check reads the text as the encoder does, and text that names no supported cap is refused
  // before anything changes. Left out, the cap stays where it is (the encoder's fallback).
  std::vector<std::string> caps;
  caps.reserve(supported.size());
  for (const std::uint32_t percent : supported) caps.push_back(charge_cap_label(percent));
  ActionParam percent = make_optional_param(shape::kChargePercent, std::move(caps));
  percent.read_choice = charge_cap_choice;
  std::vector<ActionParam> params;
  params.push_back(std::move(percent));
  return input_spec_strings(kChargeCapAction, "Set battery charge cap", shape::kChargePercent.input_description,
                            kEffectOperation, PowerOperation::kTypeId, std::move(params),
                            body::power_charge_limit(fallback))
      .with_contract(device_local_contract(kPowerHardwareTags))
      .privileged();
}

Resource power_section_from(const std::optional<os_actions::battery::ChargeCapability>& capability) {
  Resource section = empty_power_section();
  section.actions.push_back(auto_suspend_spec());
  for (const auto& c : kSlotChoices) section.actions.push_back(slot_spec(c));
  for (const auto& c : kActionChoices) section.actions.push_back(action_spec(c));
  if (capability) section.actions.push_back(charge_cap_spec(capability->supported_caps, capability->current_cap));
  return section;
}

Resource power_section() { return power_section_from(os_actions::battery::charge_capability()); }

// The switch and the choices do not depend on the battery, and the view binds them on the
// interface thread: their section is made without asking the battery's service.
std::optional<ActionBinding<bool>> bind_power_action(std::string_view action_id) {
  if (action_id != kAutoSuspend) return std::nullopt;
  auto binding = bind_toggle(power_section_from(std::nullopt), action_id);
  if (!binding) return std::nullopt;
  return std::move(*binding);
}

std::optional<ActionBinding<std::string>> bind_power_choice(std::string_view action_id) {
  if (!choice_spec(action_id)) return std::nullopt;
  auto binding = bind_choice(power_section_from(std::nullopt), action_id);
  if (!binding) return std::nullopt;
  return std::move(*binding);
}

std::optional<ActionBinding<std::string>> power_section_with_charge_cap(std::span<const std::uint32_t> supported,
                                                                        std::uint32_t fallback) {
  auto binding = bind_percent(empty_power_section().with_action(charge_cap_spec(supported, fallback)), kChargeCapAction);
  if (!binding) return std::nullopt;
  return std::move(*binding);
}

}  // namespace actions
