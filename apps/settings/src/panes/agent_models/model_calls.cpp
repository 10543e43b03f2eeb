/*
 * Puts calls to the model manager and changes of the provider file into a work place, as keyed
 * changes that take their turn in lanes. A ModelCall describes one manager call; start_model_call
 * splits it into a job, which asks the service, and a finish, which reports the end on a card's
 * line and to the pane if one is there. perform_model_request stands before it for requests: it
 * marks the call to be judged and turns it away when a different call is under way. ModelsShared,
 * kept in the place through shared_of, supplies the service and counts the ended calls. Provider
 * requests use a lane of their own and need no pane.
 */
#include "panes/agent_models/model_calls.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "pane_support/file_writers.hpp"
#include "panes/agent_models/agent_models_pane.hpp"

namespace panes::agent_models {

namespace {

using Op = AgentModelOperation;

// Starts the key of each manager call made here, which is how call_under_way tells them from the
// place's other changes.
constexpr std::string_view kCallPrefix = "agent_models.call:";

// What the place of Agent Models keeps; the shared part is made at first use.
struct ModelsKept {
  std::shared_ptr<ModelsShared> shared;
};

// The phase in the reading decides, so a model that changed phase after the request was made may
// no longer offer the action.
bool offers(const InstalledLocalModel& model, LifecycleAction action) {
  const auto actions = offered_actions(model.phase);
  return std::ranges::find(actions, action) != actions.end();
}

// Install and StageAccelerator would also come out as start, so ask this for the four lifecycle
// operations alone, as judge and model_call do in their last branches.
LifecycleAction action_of(const Op& operation) {
  if (std::holds_alternative<Op::Stop>(operation.value)) return LifecycleAction::stop;
  if (std::holds_alternative<Op::Remove>(operation.value)) return LifecycleAction::remove;
  if (std::holds_alternative<Op::Retry>(operation.value)) return LifecycleAction::retry;
  return LifecycleAction::start;
}

// The package the request names as the manager offers it now; why not, when it does not.
std::expected<std::optional<LocalModelPackage>, std::string> judge(const Op& operation,
                                                                   const records::LocalModelSnapshot& snapshot) {
  using Judged = std::expected<std::optional<LocalModelPackage>, std::string>;
  return std::visit(
      [&](const auto& v) -> Judged {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Op::StageAccelerator>) {
          // An empty package inside a success: there is nothing to check or name for the
          // accelerator. A refusal is the unexpected side.
          return std::nullopt;
        } else if constexpr (std::is_same_v<V, Op::Install>) {
          const auto& rec = snapshot.recommendation;
          // Both id and revision must match, so a request for a package whose revision has moved
          // on is refused rather than installing something the asker did not name.
          if (!rec || rec->id != v.id || rec->revision != v.revision) {
            return std::unexpected(std::string(text::kRecommendationChanged));
          }
          return *rec;
        } else {
          const auto found = std::ranges::find_if(snapshot.models,
                                                  [&](const InstalledLocalModel& m) { return m.package.id == v.id; });
          if (found == snapshot.models.end()) return std::unexpected(std::string(text::kModelGone));
          // Among the lifecycle operations the revision is compared for a retry alone, since a
          // retry installs a package again; the others go by id.
          if constexpr (std::is_same_v<V, Op::Retry>) {
            if (v.revision != found->package.revision) return std::unexpected(std::string(text::kModelChanged));
          }
          if (!offers(*found, action_of(operation))) return std::unexpected(std::string(text::kModelChanged));
          return found->package;
        }
      },
      operation.value);
}

ServiceResult call_manager(LocalModelService& service, const Op& operation, const std::optional<LocalModelPackage>& package) {
  return std::visit(
      [&](const auto& v) -> ServiceResult {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Op::StageAccelerator>) {
          return service.stage_accelerator();
        } else if constexpr (std::is_same_v<V, Op::Install> || std::is_same_v<V, Op::Retry>) {
          // Install and retry both end in the service's install, which needs a whole package. A
          // press that brought none stops here, as no judgement fills it in.
          if (!package) return std::unexpected(std::string(text::kModelGone));
          return service.install(*package);
        } else if constexpr (std::is_same_v<V, Op::Start>) {
          return service.start(v.id);
        } else if constexpr (std::is_same_v<V, Op::Stop>) {
          return service.stop(v.id);
        } else {
          return service.remove(v.id);
        }
      },
      operation.value);
}

// The words of the manager call under way, to name it to a request it cannot answer.
std::string call_under_way(const settings_app::WorkPlace& work) {
  // Keys of other work, such as "agent_models.provider-request:7", lack the prefix and are passed
  // over. A call whose words cannot be found is passed over too, and the general wording below
  // serves when none is left.
  for (const std::string& key : work.ledger().running_keys()) {
    if (key.starts_with(kCallPrefix)) {
      if (auto words = work.words_of(key)) return *words;
    }
  }
  return "another local model request";
}

// What the call came to, on its card's line, in the log, and for the request that waited on it.
settings_app::ChangeOutcome end_call(settings_app::WorkPlace& work, const std::shared_ptr<ModelsShared>& shared,
                                     const ModelCall& call, std::expected<CallDone, std::string> result,
                                     AgentModelsPane* pane, collab_doc::Document* doc) {
  // Counted on failure as well as success and with or without a pane, before a shown pane takes
  // the result.
  ++shared->calls_ended;
  // A job that itself failed is recast as a failed manager call, so the code below has one shape
  // to deal with and its error gets the call's prefix as well.
  CallDone done = result ? std::move(*result) : CallDone{.call = ServiceResult(std::unexpected(result.error()))};
  std::optional<std::string> failure;
  // A refusal is a full message already and goes out without the prefix. For the call there are
  // two questions: whether it was made at all, and whether it succeeded.
  if (done.refused) {
    failure = *done.refused;
  } else if (done.call && !*done.call) {
    failure = call.failure_prefix + done.call->error();
  }
  const auto& lines = work.lines();
  if (failure) {
    base::log::warn("local model request failed", {.op = call.key, .error = *failure});
    lines->put(call.slot, settings_app::StatusLine::error(*failure));
  } else if (!work.queued(call.key)) {
    // A later call of the same card waiting its turn keeps saying "Checking…".
    lines->clear(call.slot);
  }
  // What another program lists of the models follows what the call did. The listing reads the
  // shipped manager, so only a pane over that manager (the one keeping the local profile) asks it:
  // a pane over another service would leave a reading of the shipped manager running unasked.
  if (shared->sources.manage_local_provider) refresh_snapshot_for_actions();
  // The pane gets `done` after the failure text has been taken from it, and before `failure` is
  // moved into the outcome below.
  if (pane != nullptr && doc != nullptr) pane->take_call(call, done, failure.has_value(), *doc);
  if (failure) return {false, std::move(*failure)};
  return {true, call.success};
}

}  // namespace

ModelSources ModelSources::shipped() {
  return ModelSources{.service = command_model_service(),
                      .manage_local_provider = true,
                      .memory = [] { return memory_fit(); },
                      .keys = vault_key_store()};
}

const std::shared_ptr<ModelsShared>& shared_of(settings_app::WorkPlace& work, std::optional<ModelSources> sources) {
  ModelsKept& kept = work.kept<ModelsKept>();
  // `sources` counts on the first call for a place; later calls get the part already made and what
  // they pass is ignored. A caller with its own service must therefore come first.
  if (!kept.shared) {
    kept.shared = std::make_shared<ModelsShared>();
    kept.shared->sources = sources ? std::move(*sources) : ModelSources::shipped();
  }
  return kept.shared;
}

// Fills in all that is said and keyed about a call. Stopping "llama-3" gets the key
// "agent_models.call:model:llama-3" and the words "stopping llama-3". Starting it gets the same
// key with other words, so the key tells which card is busy and the words tell whether two calls
// are the same.
ModelCall model_call(const Op& operation, std::optional<LocalModelPackage> package) {
  ModelCall call{.operation = operation, .package = std::move(package)};
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Op::StageAccelerator>) {
          call.key = std::string(kCallPrefix) + "accelerator";
          call.words = "setting up the accelerator";
          call.slot = std::string(slot::kAccelerator);
          call.success = std::string(text::kStageAccepted);
          call.failure_prefix = std::string(text::kStageFailed);
        } else if constexpr (std::is_same_v<V, Op::Install>) {
          // One key for all packages, as they share the recommendation card; the words, which
          // carry the id, tell two installations apart.
          call.key = std::string(kCallPrefix) + "install";
          call.words = fmt::format("installing {}", v.id);
          call.slot = std::string(slot::kRecommendation);
          call.success = std::string(text::kInstallAccepted);
          call.failure_prefix = std::string(text::kInstallFailed);
        } else {
          const LifecycleAction action = action_of(operation);
          // Indexed by the value of the action, so the order must follow the enumerators of
          // LifecycleAction; a new enumerator needs an entry here.
          static constexpr std::string_view kDoing[] = {"starting", "stopping", "removing", "retrying the installation of"};
          call.key = fmt::format("{}model:{}", kCallPrefix, v.id);
          call.words = fmt::format("{} {}", kDoing[static_cast<std::size_t>(action)], v.id);
          call.slot = slot::model(v.id);
          const std::string_view label = lifecycle_action_label(action);
          call.success = fmt::format("{}{}", label, text::kAcceptedSuffix);
          call.failure_prefix = fmt::format("{}{}", label, text::kFailedInfix);
        }
      },
      operation.value);
  return call;
}

void start_model_call(settings_app::WorkPlace& work, ModelCall call, std::optional<std::string> request_key) {
  // The same call asked again while it runs or waits is that call: it starts nothing of its own.
  if (work.lane_busy(kManagerLane) && work.words_of(call.key) == call.words) {
    // The request is tied to the call already there and answered by its end. A press has no
    // request key and simply returns.
    if (request_key) (void)work.wait(call.key, std::move(*request_key));
    return;
  }
  const std::shared_ptr<ModelsShared> shared = shared_of(work);
  // Said on the card the call concerns until it has ended.
  work.lines()->keep(call.slot, settings_app::StatusLine::info(std::string(text::kChecking)));
  // Key and words are copied out first because `call` is moved into the finish, while both are
  // still needed for the change and the wait.
  const std::string key = call.key;
  std::string words = call.words;
  // The job holds copies of the sources, operation and package rather than `shared`, whose fields
  // change as calls end. The copied sources also keep the service alive while the job runs.
  auto job = [sources = shared->sources, operation = call.operation, package = call.package,
              judged = call.judge]() -> std::expected<CallDone, std::string> {
    CallDone done;
    std::optional<LocalModelPackage> asked = package;
    if (judged) {
      // A request is judged against this reading, taken when its turn has come, so the calls
      // before it in the lane have already had their effect.
      auto fresh = sources.service->snapshot();
      if (!fresh) {
        done.refused = std::string(text::kRefreshFailed) + fresh.error();
        return done;
      }
      auto judgement = judge(operation, *fresh);
      if (!judgement) {
        done.refused = std::move(judgement.error());
        // The reading that led to the refusal goes back too, so a shown pane can take the state
        // that explains it.
        done.reading = std::move(fresh);
        return done;
      }
      // Install and retry now use the package as the manager just reported it, in place of the one
      // the call came with.
      asked = std::move(*judgement);
    }
    done.call = call_manager(*sources.service, operation, asked);
    // After a failed call there is no second reading; `reading` stays empty and the provider
    // profile is left as it was.
    if (!*done.call) return done;
    // A failure of this reading does not fail the call: end_call looks at `refused` and `call` for
    // that. The sync below is skipped then, as there are no models to go by.
    done.reading = sources.service->snapshot();
    if (sources.manage_local_provider && *done.reading) (void)sync_local_provider(done.reading->value().models);
    return done;
  };
  // The finish runs inside this place's `take_results`, so the place outlives it.
  auto finish = [place = &work, shared, call = std::move(call)](std::expected<CallDone, std::string> result,
                                                               AgentModelsPane* pane, collab_doc::Document* doc) {
    return end_call(*place, shared, call, std::move(result), pane, doc);
  };
  (void)work.change<AgentModelsPane>(key, std::move(job), std::move(finish), std::move(words), std::string(kManagerLane));
  if (request_key) (void)work.wait(key, std::move(*request_key));
}

// The comparison below is by words, not by key. While "starting llama-3" runs, a request to stop
// llama-3 has the same key but other words and is refused with "starting llama-3 is still
// running"; a second request to start it passes and joins the first in start_model_call.
void perform_model_request(settings_app::WorkPlace& work, const Op& operation, const settings_app::StatusCell& status) {
  const std::string request_key = actions::agent_model_operation_key(operation);
  // A request no longer running (withdrawn meanwhile) is not carried out.
  if (!local_state::get_status(status).is_running(request_key)) return;
  ModelCall call = model_call(operation);
  // No package was given above, so the judgement in the job has to supply it for an install or
  // retry.
  call.judge = true;
  // Any other call under way refuses it now, naming that call, rather than keeping it waiting.
  if (work.lane_busy(kManagerLane) && work.words_of(call.key) != call.words) {
    (void)local_state::publish_outcome(status, request_key, false,
                                       fmt::format("{} is still running", call_under_way(work)));
    return;
  }
  start_model_call(work, std::move(call), request_key);
}

std::string start_provider_request(settings_app::WorkPlace& work, std::shared_ptr<settings_app::ProviderStore> store,
                                   records::AgentProviderOperation operation, std::uint64_t number,
                                   ProviderAnswer answer) {
  using Provider = records::AgentProviderOperation;
  // The provider the request names: its line says how the request ended.
  const std::string slot = std::visit(
      [](const auto& v) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Provider::Add>) {
          return std::string(slot::kProviders);
        } else {
          return slot::provider(v.id);
        }
      },
      operation.value);
  // The number gives each request its own key, such as "agent_models.provider-request:7", so two
  // requests do not count as the same change. The slot was worked out above because `operation` is
  // moved into the job below.
  std::string key = fmt::format("agent_models.provider-request:{}", number);
  (void)work.change<settings_app::PaneWidget>(
      key,
      [store = std::move(store), operation = std::move(operation)]() -> std::expected<void, std::string> {
        // In turn with the program's other changes of the provider file.
        return settings_app::file_writers::through(
            settings_app::file_writers::SharedFile::agent_providers, [&]() -> std::expected<void, std::string> {
              // A Verdict among the possible answers means the operation was refused, and its
              // message becomes the job's error; any other answer counts as success.
              const auto answer = settings_app::apply_provider_operation(*store, operation);
              if (const auto* refused = std::get_if<zorv_ui::widget::Verdict>(&answer)) {
                return std::unexpected(refused->message);
              }
              return {};
            });
      },
      [lines = work.lines(), slot, key, answer = std::move(answer)](std::expected<void, std::string> done,
                                                                    settings_app::PaneWidget*, collab_doc::Document*) {
        if (!done) {
          base::log::warn("provider request failed", {.op = key, .error = done.error()});
          lines->put(slot, settings_app::StatusLine::error(settings_app::as_sentence(done.error())));
          // The error is moved out last, after the log and the card's line have used it. The asker
          // gets the raw text, the line gets it as a sentence.
          answer(false, std::move(done.error()));
          return;
        }
        answer(true, std::string(kProviderSaved));
      },
      "changing the provider settings", std::string(kProvidersLane));
  // The pane type is the general PaneWidget and the finish ignores the instance, so the end is the
  // same whichever pane is shown.
  return key;
}

}  // namespace panes::agent_models
