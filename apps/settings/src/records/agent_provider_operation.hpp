#pragma once
// Model provider requests: add a provider for a protocol, change or remove one by id, make it the
// default, change its details. Values are judged by the root widget, not here.
#include "base/json/codec.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace records {

// The variants, one plain struct each (declared outside `AgentProviderOperation` so that their member
// initialisers count when the variant is built).
namespace agent_provider_operation {

struct Add {
  std::string protocol;
  bool operator==(const Add&) const = default;
};
struct SetProtocol {
  std::string id;
  std::string protocol;
  bool operator==(const SetProtocol&) const = default;
};
struct SetEnabled {
  std::string id;
  bool enabled = false;
  bool operator==(const SetEnabled&) const = default;
};
struct Remove {
  std::string id;
  bool operator==(const Remove&) const = default;
};
struct SetDefault {
  std::string id;
  bool operator==(const SetDefault&) const = default;
};
struct SetDetails {
  std::string id;
  std::string label;
  std::string endpoint;
  std::optional<std::string> model;
  bool operator==(const SetDetails&) const = default;
};

}  // namespace agent_provider_operation

struct AgentProviderOperation {
  static constexpr std::string_view kTypeId = "settings.agent-provider-operation";

  using Add = agent_provider_operation::Add;
  using SetProtocol = agent_provider_operation::SetProtocol;
  using SetEnabled = agent_provider_operation::SetEnabled;
  using Remove = agent_provider_operation::Remove;
  using SetDefault = agent_provider_operation::SetDefault;
  using SetDetails = agent_provider_operation::SetDetails;

  using Value = std::variant<Add, SetProtocol, SetEnabled, Remove, SetDefault, SetDetails>;
  Value value;

  // Compact JSON text (UTF-8 bytes); never fails.
  [[nodiscard]] std::string serialize() const;
  // Reads one whole payload: strict JSON, at most 1 MiB, nothing but white space after it.
  static std::expected<AgentProviderOperation, base::json::Error> from_json_slice(std::span<const std::uint8_t> bytes);
  static std::expected<AgentProviderOperation, base::json::Error> from_json_slice(std::string_view bytes);

  bool operator==(const AgentProviderOperation&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<AgentProviderOperation>);

}  // namespace records
