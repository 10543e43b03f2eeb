/*
 * Builds the catalogue section for agent models and finds provider commands in it again. The
 * provider file and the local model snapshot are read separately, and each may fail without hiding
 * what the other gave. Every item offers only the commands that fit its current state, so the
 * section has to be rebuilt after a change for its commands to match. Each command carries its
 * operation with the ids already filled in, and the binding function looks up ids formed by the
 * same helper that made them.
 */
#include "panes/agent_models/agent_models_section.hpp"

#include <array>

#include "actions/encoder_bodies.hpp"
#include "actions/item_specs.hpp"
#include "panes/agent_models/model_service.hpp"
#include "panes/agent_models/providers.hpp"
#include "records/agent_model_operation.hpp"
#include "records/agent_provider_operation.hpp"

namespace actions {
namespace {

using agent_provider_config::ProviderKind;
using agent_provider_config::ProviderProfile;
using agent_provider_config::ProviderProtocol;
using records::AgentModelOperation;
using records::AgentProviderOperation;
using records::LocalModelPhase;
using ModelOp = AgentModelOperation;
using ProviderOp = AgentProviderOperation;

constexpr std::array<std::string_view, 3> kAcceleratorTags = {kDeviceLocalTag, "agent-models", "live-accelerator"};
constexpr std::array<std::string_view, 3> kPackageTags = {kDeviceLocalTag, "agent-models", "signed-package"};
constexpr std::array<std::string_view, 3> kModelTags = {kDeviceLocalTag, "agent-models", "live-model"};
constexpr std::array<std::string_view, 4> kRemoveTags = {kDeviceLocalTag, "agent-models", "live-model", "destructive"};

// Kind "settings.agent-model" and id "m1" give "settings.agent-model:m1". The pane's registered
// prefixes and the provider lookup below both depend on this form.
std::string item_id(std::string_view kind, std::string_view id) {
  std::string out(kind);
  out += ':';
  out += id;
  return out;
}

// An empty spec is skipped, so that command is simply absent from the resource.
void add(Resource& resource, std::optional<ActionSpec> spec) {
  if (spec) resource.actions.push_back(std::move(*spec));
}

// Unlike the other provider commands, this one takes typed input, so it is built from parameters
// and a body that already holds the profile id.
ActionSpec details_spec(const std::string& profile_id) {
  std::vector<ActionParam> params;
  params.push_back(make_param(shape::kProviderLabel));
  params.push_back(make_param(shape::kProviderEndpoint));
  // Left out, the model stays as it is.
  params.push_back(make_optional_param(shape::kProviderModel));
  return input_spec_strings("set-details", "Update provider details", "Provider name", kEffectOperation,
                            ProviderOp::kTypeId, std::move(params), body::provider_details(profile_id))
      .with_contract(agent_provider_contract());
}

Resource provider_item(const ProviderProfile& p) {
  Resource item(item_id(kAgentProviderKind, p.id), std::string(kAgentProviderKind), p.display_label());
  // The switch offers the protocol the profile does not use yet.
  const ProviderProtocol other =
      p.protocol == ProviderProtocol::anthropic ? ProviderProtocol::openai_compatible : ProviderProtocol::anthropic;
  const std::string other_name(panes::agent_models::protocol_name(other));
  // The action id is the same in both directions; only the label and the operation's protocol
  // change. A profile on the Anthropic protocol is offered the compatible one, and any other is
  // offered Anthropic.
  add(item, agent_provider_item_spec("set-protocol", "Use " + other_name + " protocol",
                                     ProviderOp{ProviderOp::SetProtocol{p.id, other_name}}));
  if (p.enabled) {
    add(item, agent_provider_item_spec("disable", "Disable provider", ProviderOp{ProviderOp::SetEnabled{p.id, false}}));
  } else {
    add(item, agent_provider_item_spec("enable", "Enable provider", ProviderOp{ProviderOp::SetEnabled{p.id, true}}));
  }
  // Not passed through add(), because the spec must be marked destructive before it is stored.
  if (auto remove = agent_provider_item_spec("remove", "Remove provider", ProviderOp{ProviderOp::Remove{p.id}})) {
    item.actions.push_back(std::move(*remove).destructive());
  }
  item.actions.push_back(details_spec(p.id));
  // A provider with no model selected cannot be offered as the default.
  if (p.selected_model) {
    add(item, agent_provider_item_spec("set-default", "Use by default", ProviderOp{ProviderOp::SetDefault{p.id}}));
  }
  return item;
}

// Unsupported hardware always refuses. Otherwise a snapshot without accelerator set-up allows the
// install, and one with it allows the install only once the set-up is Active: Queued, Staging or
// RestartRequired still refuse.
bool install_allowed(const records::LocalModelSnapshot& s) {
  if (s.hardware.fit == records::HardwareFit::unsupported) return false;
  return !s.accelerator_setup ||
         std::holds_alternative<records::AcceleratorSetupState::Active>(s.accelerator_setup->status.value);
}

// The phase decides the commands: Ready gives stop or start plus remove, Error gives retry plus
// remove. A model that is downloading or installing is listed with no commands, so it cannot be
// removed from here midway. The pane's offered_actions() makes the same choice for its buttons, so
// change both together.
Resource model_item(const records::InstalledLocalModel& m) {
  const auto& pkg = m.package;
  Resource item(item_id(kAgentModelKind, pkg.id), std::string(kAgentModelKind), pkg.name);
  bool removable = false;
  if (const auto* ready = std::get_if<LocalModelPhase::Ready>(&m.phase.value)) {
    if (ready->running) {
      add(item, agent_model_item_spec("stop", "Stop local model", ModelOp{ModelOp::Stop{pkg.id}}, kModelTags));
    } else {
      add(item, agent_model_item_spec("start", "Start local model", ModelOp{ModelOp::Start{pkg.id}}, kModelTags));
    }
    removable = true;
  } else if (std::holds_alternative<LocalModelPhase::Error>(m.phase.value)) {
    // Retry names the package revision as well as its id, as install does; start, stop and remove
    // need only the id.
    add(item, agent_model_item_spec("retry", "Retry model installation", ModelOp{ModelOp::Retry{pkg.id, pkg.revision}},
                                    kModelTags));
    removable = true;
  }
  if (removable) {
    if (auto remove = agent_model_item_spec("remove", "Remove local model", ModelOp{ModelOp::Remove{pkg.id}},
                                            kRemoveTags)) {
      item.actions.push_back(std::move(*remove).destructive());
    }
  }
  return item;
}

}  // namespace

Resource agent_models_section_from(const agent_provider_config::ProviderConfig& config,
                                   const std::expected<records::LocalModelSnapshot, std::string>& snapshot) {
  // The explicit std::expected picks the other overload; passing config as it is would call this
  // function again without end.
  return agent_models_section_from(std::expected<agent_provider_config::ProviderConfig, std::string>(config), snapshot);
}

Resource agent_models_section_from(const std::expected<agent_provider_config::ProviderConfig, std::string>& read,
                                   const std::expected<records::LocalModelSnapshot, std::string>& snapshot) {
  Resource section{std::string(kAgentModelsSectionId), std::string(kAgentModelsKind), std::string(kAgentModelsTitle)};
  // Both add commands go in before either reading is looked at, so they are offered even when both
  // failed.
  add(section, agent_provider_item_spec("add-anthropic", "Add Anthropic provider",
                                        ProviderOp{ProviderOp::Add{std::string(panes::agent_models::kProtocolAnthropic)}}));
  add(section,
      agent_provider_item_spec("add-openai-compatible", "Add compatible API provider",
                               ProviderOp{ProviderOp::Add{std::string(panes::agent_models::kProtocolOpenAiCompatible)}}));

  if (read) {
    std::size_t providers = 0;
    for (const ProviderProfile& p : read->profiles) {
      if (p.kind == ProviderKind::local) continue;  // the local model's profile follows the manager
      // Local profiles are skipped before the count, so they use up no place. With 256 hosted
      // providers listed, the count is 256 when the next one arrives and the loop ends.
      if (providers++ == kMaxAgentItems) break;
      section.children.push_back(provider_item(p));
    }
  } else {
    // Never an empty list: the providers stored were not seen.
    section.children.emplace_back(std::string(kAgentProviderStoreId), std::string(kAgentProviderStoreKind),
                                  std::string(kProvidersUnread) + read.error());
  }

  if (!snapshot) return section;
  const records::LocalModelSnapshot& s = *snapshot;
  if (s.accelerator_setup) {
    const auto& state = s.accelerator_setup->status.value;
    // Set-up is offered when it has not begun or has failed; in the other states, such as Queued
    // or Active, the command is left out.
    if (std::holds_alternative<records::AcceleratorSetupState::Available>(state) ||
        std::holds_alternative<records::AcceleratorSetupState::Error>(state)) {
      add(section, agent_model_item_spec("stage-accelerator", "Set up accelerator support",
                                         ModelOp{ModelOp::StageAccelerator{}}, kAcceleratorTags));
    }
  }
  if (s.recommendation) {
    const auto& pkg = *s.recommendation;
    // The id prefix differs from the item's kind here, so a package that is both recommended and
    // installed gets two distinct ids. The item is listed even when installing is not allowed,
    // just without its command.
    Resource item(item_id(kAgentRecommendationPrefix, pkg.id), std::string(kAgentPackageKind), pkg.name);
    if (install_allowed(s)) {
      add(item, agent_model_item_spec("install", "Accept license and install on this device",
                                      ModelOp{ModelOp::Install{pkg.id, pkg.revision}}, kPackageTags));
    }
    section.children.push_back(std::move(item));
  }
  // Models have their own limit, separate from the providers': of 300 models the first 256 are
  // listed, however many providers came before.
  const std::size_t n = std::min(s.models.size(), kMaxAgentItems);
  for (std::size_t i = 0; i < n; ++i) section.children.push_back(model_item(s.models[i]));
  return section;
}

Resource agent_models_section() {
  return agent_models_section_from(agent_provider_config::ProviderConfig::read(),
                                   panes::agent_models::snapshot_for_actions());
}

std::optional<UnitBinding> bind_agent_provider_action(const Resource& section,
                                                      std::optional<std::string_view> provider_id,
                                                      std::string_view action_id) {
  if (!provider_id) return bind_unit(section, action_id);
  // Ids are compared whole, prefix included, so a model item with the same bare id never matches.
  // When the provider file could not be read there are no provider items, and any provider id ends
  // in nullopt.
  const std::string wanted = item_id(kAgentProviderKind, *provider_id);
  for (const Resource& child : section.children) {
    if (child.id == wanted) return bind_unit(child, action_id);
  }
  return std::nullopt;
}

}  // namespace actions
