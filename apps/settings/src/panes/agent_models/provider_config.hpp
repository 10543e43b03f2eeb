#pragma once
// The model-provider configuration the root widget changes for "settings.agent-provider-operation"
// requests: the desktop's provider profiles and default provider, loaded and saved through a
// store, and the removal of a provider's API key. Also the checks that keep a provider's API key
// away from any endpoint that is not TLS-protected or on this device.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent_provider_config/config.hpp"
#include "panes/agent_models/providers.hpp"
#include "records/agent_provider_operation.hpp"
#include "zorv_ui/widget/types.hpp"

namespace settings_app {

using agent_provider_config::ProviderConfig;
using agent_provider_config::ProviderProfile;
using agent_provider_config::ProviderProtocol;
using panes::agent_models::kProtocolAnthropic;
using panes::agent_models::kProtocolOpenAiCompatible;
using panes::agent_models::parse_provider_protocol;

class ProviderStore {
 public:
  virtual ~ProviderStore() = default;
  // Reads the stored configuration, applies `change` and writes it when that asks for it, as one
  // step no other writer comes between. True when it wrote.
  virtual std::expected<bool, std::string> update(const agent_provider_config::ConfigChange& change) = 0;
  virtual std::expected<void, std::string> remove_api_key(std::string_view provider_id) = 0;
};

// The desktop's provider configuration file and the API key store beside the credential vault.
[[nodiscard]] std::shared_ptr<ProviderStore> default_provider_store();

// Whether a provider's API key may be sent to `endpoint`: an absolute https address, or http to
// this device (localhost, 127.0.0.0/8, [::1]), with no user information. The refusal otherwise.
[[nodiscard]] inline std::optional<std::string> endpoint_refusal(std::string_view endpoint) {
  return agent_provider_config::endpoint_refusal(endpoint);
}

// Applies one provider request to the stored configuration: Accepted after a successful save,
// otherwise the verdict (the saved configuration then stays as it was).
[[nodiscard]] zorv_ui::widget::ValidationAnswer apply_provider_operation(ProviderStore& store,
                                                                         const records::AgentProviderOperation& op);

}  // namespace settings_app
