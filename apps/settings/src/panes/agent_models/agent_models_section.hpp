#pragma once
// The Agent Models pane's section "settings.section:agent_models": adding a model provider, one
// item per hosted or private-network provider with its commands, the accelerator set-up, the
// recommended local model with its install command and one item per local model with its
// lifecycle commands. Provider commands are carried out by the application itself; model
// commands go to the pane through the device-local runner.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "actions/catalogue.hpp"
#include "agent_provider_config/config.hpp"
#include "records/local_model_records.hpp"

namespace actions {

inline constexpr std::string_view kAgentModelsSectionId = "settings.section:agent_models";
inline constexpr std::string_view kAgentModelsKind = "settings.agent-models";
inline constexpr std::string_view kAgentModelsTitle = "Agent Models";
inline constexpr std::string_view kAgentProviderKind = "settings.agent-provider";
inline constexpr std::string_view kAgentModelKind = "settings.agent-model";
inline constexpr std::string_view kAgentRecommendationPrefix = "settings.agent-model-recommendation";
inline constexpr std::string_view kAgentPackageKind = "settings.agent-model-package";
inline constexpr std::size_t kMaxAgentItems = 256;
// In place of the provider items when the stored provider file could not be read, its title
// saying why: "Providers could not be read: agent-providers.json: <why>".
inline constexpr std::string_view kAgentProviderStoreId = "settings.agent-provider-store";
inline constexpr std::string_view kAgentProviderStoreKind = "settings.unread";
inline constexpr std::string_view kProvidersUnread = "Providers could not be read: ";

// From the stored provider configuration and the local model snapshot the catalogue keeps
// (refreshed off the UI thread).
[[nodiscard]] Resource agent_models_section();
// From the given configuration and snapshot; a failed snapshot leaves out the accelerator command
// and every model item.
[[nodiscard]] Resource agent_models_section_from(
    const agent_provider_config::ProviderConfig& config,
    const std::expected<records::LocalModelSnapshot, std::string>& snapshot);
// As above from a reading of the provider file; one that failed lists no provider but says why.
[[nodiscard]] Resource agent_models_section_from(
    const std::expected<agent_provider_config::ProviderConfig, std::string>& read,
    const std::expected<records::LocalModelSnapshot, std::string>& snapshot);

// The provider action on the section the caller built: on the section itself without a provider
// id, else on that provider's item. None when the section does not publish it.
[[nodiscard]] std::optional<UnitBinding> bind_agent_provider_action(const Resource& section,
                                                                    std::optional<std::string_view> provider_id,
                                                                    std::string_view action_id);

}  // namespace actions
