#pragma once
// The model-provider configuration the root widget changes for "settings.agent-provider-operation"
// requests: provider profiles and the default provider, loaded and saved through a store that the
// Agent Models layer supplies, and the removal of a provider's API key. Also the checks that keep
// a provider's API key away from any endpoint that is not TLS-protected or on this device.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/agent_provider_operation.hpp"
#include "zorv_ui/widget/types.hpp"

namespace settings_app {

inline constexpr std::string_view kProtocolAnthropic = "anthropic";
inline constexpr std::string_view kProtocolOpenAiCompatible = "openai-compatible";

struct ProviderProfile {
  std::string id;
  std::string label;
  std::string endpoint;
  std::vector<std::string> models;  // the known model names
  std::optional<std::string> selected_model;
  std::string protocol;
  bool enabled = false;

  // A new profile for a hosted service speaking `protocol`, with a fresh id not in `taken`.
  [[nodiscard]] static ProviderProfile hosted(std::string_view protocol, const std::vector<std::string>& taken);
  friend bool operator==(const ProviderProfile&, const ProviderProfile&) = default;
};

struct ProviderConfig {
  std::vector<ProviderProfile> profiles;
  std::optional<std::string> default_provider;

  [[nodiscard]] ProviderProfile* find(std::string_view id);
  // Replaces the profile with the same id, or appends it.
  void upsert(ProviderProfile profile);
  void remove(std::string_view id);
  friend bool operator==(const ProviderConfig&, const ProviderConfig&) = default;
};

class ProviderStore {
 public:
  virtual ~ProviderStore() = default;
  [[nodiscard]] virtual std::expected<ProviderConfig, std::string> load() = 0;
  virtual std::expected<void, std::string> save(const ProviderConfig& config) = 0;
  virtual std::expected<void, std::string> remove_api_key(std::string_view provider_id) = 0;
};

// Stands in until the Agent Models layer installs its store: no providers, and nothing can be
// saved.
[[nodiscard]] std::shared_ptr<ProviderStore> default_provider_store();

// "anthropic" or "openai-compatible"; the refusal "unsupported provider protocol" otherwise.
[[nodiscard]] std::expected<std::string, std::string> parse_provider_protocol(std::string_view protocol);

// Whether a provider's API key may be sent to `endpoint`: an absolute https address, or http to
// this device (localhost, 127.0.0.0/8, [::1]), with no user information. The refusal otherwise.
[[nodiscard]] std::optional<std::string> endpoint_refusal(std::string_view endpoint);

// Applies one provider request to the stored configuration: Accepted after a successful save,
// otherwise the verdict (the saved configuration then stays as it was).
[[nodiscard]] zorv_ui::widget::ValidationAnswer apply_provider_operation(ProviderStore& store,
                                                                         const records::AgentProviderOperation& op);

}  // namespace settings_app
