#pragma once
// Local model requests of the Agent Models pane: stage the accelerator set-up, and install, start,
// stop, retry and remove one model.
#include "base/json/codec.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace records {

// The variants, one plain struct each (declared outside `AgentModelOperation` so that their member
// initialisers count when the variant is built).
namespace agent_model_operation {

struct StageAccelerator {
  bool operator==(const StageAccelerator&) const = default;
};
struct Install {
  std::string id;
  std::string revision;
  bool operator==(const Install&) const = default;
};
struct Start {
  std::string id;
  bool operator==(const Start&) const = default;
};
struct Stop {
  std::string id;
  bool operator==(const Stop&) const = default;
};
struct Retry {
  std::string id;
  std::string revision;
  bool operator==(const Retry&) const = default;
};
struct Remove {
  std::string id;
  bool operator==(const Remove&) const = default;
};

}  // namespace agent_model_operation

struct AgentModelOperation {
  static constexpr std::string_view kTypeId = "settings.agent-model-operation";

  using StageAccelerator = agent_model_operation::StageAccelerator;
  using Install = agent_model_operation::Install;
  using Start = agent_model_operation::Start;
  using Stop = agent_model_operation::Stop;
  using Retry = agent_model_operation::Retry;
  using Remove = agent_model_operation::Remove;

  using Value = std::variant<StageAccelerator, Install, Start, Stop, Retry, Remove>;
  Value value;

  // Compact JSON text (UTF-8 bytes); never fails.
  [[nodiscard]] std::string serialize() const;
  // Reads one whole payload: strict JSON, at most 1 MiB, nothing but white space after it.
  static std::expected<AgentModelOperation, base::json::Error> from_json_slice(std::span<const std::uint8_t> bytes);
  static std::expected<AgentModelOperation, base::json::Error> from_json_slice(std::string_view bytes);

  bool operator==(const AgentModelOperation&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<AgentModelOperation>);

}  // namespace records
