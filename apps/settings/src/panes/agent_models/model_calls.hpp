#pragma once
// The Agent Models pane's work in its work place, which outlives every instance of the pane: the
// calls to the local model manager, the key store's changes, "Save details" and the provider
// requests of other programs. Each is a change of the place; its end says what it came to on the
// line of the card it concerns, logs a failure and answers the request that waited on it, whether
// or not an instance of the pane is shown then. What an instance alone keeps (the snapshot it
// draws) it takes only when one is there; the next one reads afresh.
//
// The manager is asked one call at a time, in the order asked (`kManagerLane`); a call of a model
// asked while another call of that model waits its turn replaces it. A request of another program
// is judged on a reading taken inside its job, never on what an instance last read, and meets the
// calls under way by one rule: the same call already asked answers it; any other refuses it at
// once, naming the call under way.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "panes/agent_models/memory_fit.hpp"
#include "panes/agent_models/model_service.hpp"
#include "panes/agent_models/provider_config.hpp"
#include "panes/agent_models/providers.hpp"
#include "pane_support/work_place.hpp"
#include "records/agent_model_operation.hpp"
#include "records/agent_provider_operation.hpp"

namespace panes::agent_models {

using records::AgentModelOperation;

// Where the pane and the requests it carries out reach the manager and the key store.
struct ModelSources {
  std::shared_ptr<LocalModelService> service;
  // Keep the local model's provider profile in step with the manager (the shipped pane only).
  bool manage_local_provider = false;
  std::function<MemoryFit()> memory;
  KeyStoreCalls keys;

  // The shipped program's: the manager's command line, the Zorv vault, the device's memory.
  [[nodiscard]] static ModelSources shipped();
};

// What the pane's place keeps between its instances.
struct ModelsShared {
  ModelSources sources;
  // What was typed in the providers' forms: a form whose save runs is the one the next instance
  // shows, so a save that ends after the person came back leaves its field as it saved it.
  std::shared_ptr<ProviderBuffers> buffers = std::make_shared<ProviderBuffers>();
  // The key change under way (every key button waits for it) and the provider whose details are
  // being saved (its "Save details" says so).
  std::optional<KeyChange> key_change;
  std::optional<std::string> details_saving;
  // Counts the manager calls that ended: an instance that did not take one reads the manager again.
  std::uint64_t calls_ended = 0;
  // Counts the key changes and "Save details" that ended: the shown instance, which the end may
  // have missed (taken between its passes), draws its buttons again and reads the key store again.
  std::uint64_t provider_changes_ended = 0;
};

// The shared part of the place of Agent Models; made with `sources` (the shipped ones when none)
// the first time.
[[nodiscard]] const std::shared_ptr<ModelsShared>& shared_of(settings_app::WorkPlace& work,
                                                             std::optional<ModelSources> sources = std::nullopt);

inline constexpr std::string_view kManagerLane = "agent_models.manager";
inline constexpr std::string_view kKeysLane = "agent_models.keys";
// "Save details" and the provider requests of other programs: one change of the provider file at
// a time, in the order asked.
inline constexpr std::string_view kProvidersLane = "agent_models.providers";
inline constexpr std::string_view kProviderSaved = "Provider settings saved.";

// One manager call as asked, by a press or a request.
struct ModelCall {
  AgentModelOperation operation;
  // Its key in the place: a model's card, the recommendation or the accelerator.
  std::string key;
  // The call in a person's words ("stopping llama-3"); the same call asked twice has the same.
  std::string words;
  // The line it is said on until it ended, then what it came to.
  std::string slot;
  std::string success;
  std::string failure_prefix;
  // A press of the pane names the package it saw (install, retry); a request's is read in its job.
  std::optional<LocalModelPackage> package;
  // A request: judged on a reading taken in the job before the call.
  bool judge = false;
};

// The call an operation asks for; `package` the one a press saw.
[[nodiscard]] ModelCall model_call(const AgentModelOperation& operation,
                                   std::optional<LocalModelPackage> package = std::nullopt);

// What one call's job brings back.
struct CallDone {
  // Judged on the fresh reading, the request was not carried out: why.
  std::optional<std::string> refused;
  std::optional<ServiceResult> call;
  std::optional<SnapshotResult> reading;
};

// Starts the call in the place, or keeps it until the calls before it ended; `request_key`
// names the request it answers. A press of a call already asked joins it and starts nothing.
void start_model_call(settings_app::WorkPlace& work, ModelCall call, std::optional<std::string> request_key = {});

// Carries out another program's request in the place, whether or not the pane is shown: the
// performer hook of the pane's registration, and the shown instance's for a request left in its
// own intent cell.
void perform_model_request(settings_app::WorkPlace& work, const AgentModelOperation& operation,
                           const settings_app::StatusCell& status);

// Another program's provider request ("settings.agent-provider-operation"), the `number`th the
// root took: a change of the provider file in the place, in turn with "Save details" and the
// others before it. A failure is said on the line of the provider it names (on the providers
// card's title line for an addition) and logged; `answer` hears of its end. Its key in the place,
// under which it waits its turn.
using ProviderAnswer = std::function<void(bool succeeded, std::string message)>;
std::string start_provider_request(settings_app::WorkPlace& work, std::shared_ptr<settings_app::ProviderStore> store,
                                   records::AgentProviderOperation operation, std::uint64_t number,
                                   ProviderAnswer answer);

}  // namespace panes::agent_models
