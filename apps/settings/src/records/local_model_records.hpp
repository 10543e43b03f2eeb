/*
 * Holds the model manager's report as plain value types, with LocalModelSnapshot as the root that
 * owns the rest by value. States that carry different data are variants, so a phase has just the
 * members that belong to it. Optional members keep "not reported" apart from zero or empty. The
 * json_desc declarations connect the types to the codec.
 */
#pragma once
// The snapshot the local model manager prints ("zorv-model-manager snapshot --format json"): the
// device's fit for local models, the recommended package, the installed models with their phase
// and the accelerator set-up. Members a record does not name are ignored; anything else out of
// shape rejects the whole snapshot.
#include "base/json/codec.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace records {

// Zero is the best grade, so a value-initialised HardwareFit reads as excellent; holders need an
// explicit starting value.
enum class HardwareFit : std::uint8_t { excellent, good, tight, unsupported };
const base::json::EnumDesc& json_desc(base::json::Tag<HardwareFit>);

struct HardwareRecommendation {
  // Starts at the lowest grade, so a record nobody filled in does not promise a fit.
  HardwareFit fit = HardwareFit::unsupported;
  std::uint16_t memory_gib = 0;
  std::string accelerator;
  // No value means no figure was given, which is not the same as 0 GiB.
  std::optional<std::uint16_t> accelerator_memory_gib;
  std::optional<std::uint16_t> free_storage_gib;
  std::string reason;
  bool operator==(const HardwareRecommendation&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<HardwareRecommendation>);

struct LocalModelPackage {
  std::string id;  // the manager's --model argument
  std::string name;
  std::string description;
  std::string source;
  std::string revision;  // the manager's --revision argument
  std::string license;
  std::string license_url;
  // Needs 64 bits: a 32-bit count would overflow at 4 GiB.
  std::uint64_t download_bytes = 0;
  std::uint64_t installed_bytes = 0;
  // Also the value used when the snapshot leaves the flag out.
  bool vision = false;
  bool face_recognition = false;
  bool operator==(const LocalModelPackage&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<LocalModelPackage>);

struct LocalModelEndpoint {
  std::string url;
  std::string model_id;
  bool operator==(const LocalModelEndpoint&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<LocalModelEndpoint>);

namespace local_model_phase {
// Both counts start at 0 and total_bytes can be 0, so test it before dividing to get a progress
// ratio.
struct Downloading {
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool operator==(const Downloading&) const = default;
};
struct Installing {
  // No value means progress is unknown, while 0 is a reported figure. The type admits 0 to 255 and
  // does not stop at 100.
  std::optional<std::uint8_t> percent;
  std::string message;
  bool operator==(const Installing&) const = default;
};
// The type does not tie the two members together: a model can be ready but not running, and
// running does not guarantee an endpoint.
struct Ready {
  bool running = false;
  std::optional<LocalModelEndpoint> endpoint;
  bool operator==(const Ready&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
}  // namespace local_model_phase

// Internally tagged: {"state":"ready","running":true,...}; the tag may stand anywhere.
struct LocalModelPhase {
  using Downloading = local_model_phase::Downloading;
  using Installing = local_model_phase::Installing;
  using Ready = local_model_phase::Ready;
  using Error = local_model_phase::Error;
  // Default-built, this is Downloading with both counts 0, not an empty state. The order must
  // match the rows of kPhases.
  std::variant<Downloading, Installing, Ready, Error> value;
  bool operator==(const LocalModelPhase&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<LocalModelPhase>);

// Carries a full copy of the package, so an installed model can be shown even when it is not the
// recommended one.
struct InstalledLocalModel {
  LocalModelPackage package;
  LocalModelPhase phase;
  bool operator==(const InstalledLocalModel&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<InstalledLocalModel>);

namespace accelerator_setup_state {
// This state and the four after it have no members: the type is the whole message, and two values
// of one type are equal.
struct Available {
  bool operator==(const Available&) const = default;
};
struct Queued {
  bool operator==(const Queued&) const = default;
};
struct Staging {
  bool operator==(const Staging&) const = default;
};
struct RestartRequired {
  bool operator==(const RestartRequired&) const = default;
};
struct Active {
  bool operator==(const Active&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
}  // namespace accelerator_setup_state

// Internally tagged by "state": "available", "queued", "staging", "restart_required", "active",
// "error" (with "message").
struct AcceleratorSetupState {
  using Available = accelerator_setup_state::Available;
  using Queued = accelerator_setup_state::Queued;
  using Staging = accelerator_setup_state::Staging;
  using RestartRequired = accelerator_setup_state::RestartRequired;
  using Active = accelerator_setup_state::Active;
  using Error = accelerator_setup_state::Error;
  // Default-built, this is Available. Absence of any set-up is expressed one level up, by the
  // empty optional in LocalModelSnapshot.
  std::variant<Available, Queued, Staging, RestartRequired, Active, Error> value;
  bool operator==(const AcceleratorSetupState&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<AcceleratorSetupState>);

struct AcceleratorSetup {
  std::string boot_pack_id;
  AcceleratorSetupState status;
  bool operator==(const AcceleratorSetup&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<AcceleratorSetup>);

// An empty recommendation or accelerator_setup means the snapshot gave none, so check both before
// reading them.
struct LocalModelSnapshot {
  HardwareRecommendation hardware;
  std::optional<LocalModelPackage> recommendation;
  std::vector<InstalledLocalModel> models;
  std::optional<AcceleratorSetup> accelerator_setup;
  bool operator==(const LocalModelSnapshot&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<LocalModelSnapshot>);

}  // namespace records
