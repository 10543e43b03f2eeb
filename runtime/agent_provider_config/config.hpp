#pragma once
// The desktop's model providers: the hosted services, compatible endpoints and the model served
// on this device that agent tasks may talk to, in the order the person arranged them, and the
// provider new tasks use by default. Kept in "agent-providers.json" in the desktop's
// configuration folder, owner-only. API keys are never part of it (see zorv_model_gateway).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

namespace agent_provider_config {

inline constexpr std::string_view kConfigFile = "agent-providers.json";

enum class ProviderProtocol : std::uint8_t { openai_compatible, anthropic };
const base::json::EnumDesc& json_desc(base::json::Tag<ProviderProtocol>);

// Where the provider's model runs.
enum class ProviderKind : std::uint8_t { hosted, local, private_network };
const base::json::EnumDesc& json_desc(base::json::Tag<ProviderKind>);

// "OpenAI-compatible" or "Anthropic".
[[nodiscard]] std::string_view protocol_text(ProviderProtocol protocol);
// "Hosted provider", "This device (local)" or "Private network".
[[nodiscard]] std::string_view kind_text(ProviderKind kind);

struct ModelDescriptor {
  std::string id;
  std::string display_name;
  std::optional<std::string> revision;
  std::optional<std::uint32_t> context_window;
  bool vision = false;
  bool face_recognition = false;
  // Whether agent tasks may hand the model tools; every model offered here can take them.
  bool tool_use = true;
  bool operator==(const ModelDescriptor&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<ModelDescriptor>);

struct ProviderProfile {
  std::string id;
  std::string display_name;
  std::string endpoint;  // the base URL
  std::vector<ModelDescriptor> models;
  std::optional<std::string> selected_model;
  ProviderProtocol protocol = ProviderProtocol::openai_compatible;
  bool enabled = false;
  ProviderKind kind = ProviderKind::hosted;

  // A new, enabled hosted profile for the protocol's own service, its id one not in `taken`.
  [[nodiscard]] static ProviderProfile hosted(ProviderProtocol protocol, const std::vector<std::string>& taken = {});
  // A new, disabled profile for the model served on this device.
  [[nodiscard]] static ProviderProfile local_vllm();
  // Whether this is the profile of the model served on this device.
  [[nodiscard]] bool is_local_vllm_candidate() const;
  // The name shown: the display name, or the protocol's service when it is blank.
  [[nodiscard]] std::string display_label() const;
  bool operator==(const ProviderProfile&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<ProviderProfile>);

// One problem of a configuration, for the person to mend.
struct ValidationError {
  std::string profile_id;  // empty for a problem of the whole configuration
  std::string message;
  bool operator==(const ValidationError&) const = default;
};

// Whether a provider's API key may be sent to `endpoint`: an absolute https address, or http to
// this device (localhost, 127.0.0.0/8, [::1]), with no user information. The refusal otherwise.
[[nodiscard]] std::optional<std::string> endpoint_refusal(std::string_view endpoint);

struct ProviderConfig {
  std::vector<ProviderProfile> profiles;
  std::optional<std::string> default_provider;

  // The stored configuration: empty when there is none; "agent-providers.json: <why>" when the
  // file cannot be read or does not parse.
  [[nodiscard]] static std::expected<ProviderConfig, std::string> read();
  [[nodiscard]] static std::expected<ProviderConfig, std::string> read_from(const std::filesystem::path& path);
  // As `read`, empty when it fails (logged): for a caller that only looks up what is there.
  [[nodiscard]] static ProviderConfig load();
  [[nodiscard]] static ProviderConfig load_from(const std::filesystem::path& path);
  // Replaces the stored file atomically (mode 0600). A file there that cannot be read or does not
  // parse fails the save and is left as it is, so a configuration that failed to load never
  // replaces profiles it could not see, and nothing is put out of sight by a save.
  [[nodiscard]] std::expected<void, std::string> save() const;
  [[nodiscard]] std::expected<void, std::string> save_to(const std::filesystem::path& path) const;

  [[nodiscard]] ProviderProfile* find(std::string_view id);
  [[nodiscard]] const ProviderProfile* find(std::string_view id) const;
  // Replaces the profile with the same id, or appends it.
  void upsert(ProviderProfile profile);
  // Removes the profile, and the default when it named it.
  void remove(std::string_view id);
  // Blank names or endpoints, endpoints a key may not be sent to, a default naming no profile.
  [[nodiscard]] std::vector<ValidationError> validation_errors() const;

  bool operator==(const ProviderConfig&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<ProviderConfig>);

// The stored file: config_path("agent-providers.json"); none without a configuration folder.
[[nodiscard]] std::optional<std::filesystem::path> config_file();

// A change of the stored configuration; false when it leaves nothing to write.
using ConfigChange = std::function<bool(ProviderConfig& config)>;

// The one way a writer changes the stored file. Under an exclusive lock on "<file>.lock" beside
// it it reads the file, applies `change` and, when that asks for it, replaces
// the file as `save_to` does; so writers in other threads or programs, each loading and saving
// the whole file, never lose each other's changes. A file that exists but cannot be read or does
// not parse fails before `change` runs ("the stored providers could not be read:
// agent-providers.json: <why>; the file was left as it is") and nothing is written. The lock is waited for at most base::kSharedFileLockLimit; a holder
// that keeps it longer fails the change with "agent-providers.json is in use by another program"
// and nothing is written. True when the file was written.
[[nodiscard]] std::expected<bool, std::string> update_config(const ConfigChange& change);
[[nodiscard]] std::expected<bool, std::string> update_config_at(const std::filesystem::path& path,
                                                                const ConfigChange& change);

}  // namespace agent_provider_config
