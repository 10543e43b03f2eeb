// The Agent Models pane's state: loading, the attachments to the application's cells, the worker
// that makes every manager call one at a time, taking its answers up, the periodic refresh while
// work is under way, and the helpers the controller and the view share.
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "lib/control_doc.hpp"
#include "pane_support/file_writers.hpp"
#include "panes/agent_models/agent_models_pane.hpp"
#include "base/log.hpp"

namespace panes::agent_models {

namespace {

using records::AcceleratorSetupState;
using records::HardwareFit;

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// One "_" for each character that is not an ASCII letter or digit, however many bytes it takes.
std::string key_base(std::string_view id) {
  std::string key;
  key.reserve(id.size());
  for (const char c : id) {
    if ((static_cast<unsigned char>(c) & 0xC0U) == 0x80U) continue;  // the rest of a UTF-8 character
    key.push_back(is_key_char(c) ? c : '_');
  }
  return key;
}

}  // namespace

// ---- helpers -------------------------------------------------------------------------------------

std::string_view lifecycle_action_id(LifecycleAction action) {
  switch (action) {
    case LifecycleAction::start: return "start";
    case LifecycleAction::stop: return "stop";
    case LifecycleAction::remove: return "remove";
    case LifecycleAction::retry: return "retry";
  }
  return "start";
}

std::string_view lifecycle_action_label(LifecycleAction action) {
  switch (action) {
    case LifecycleAction::start: return "Start";
    case LifecycleAction::stop: return "Stop";
    case LifecycleAction::remove: return "Remove\u2026";
    case LifecycleAction::retry: return "Retry install";
  }
  return "Start";
}

std::vector<LifecycleAction> offered_actions(const LocalModelPhase& phase) {
  if (const auto* ready = std::get_if<LocalModelPhase::Ready>(&phase.value)) {
    if (ready->running) return {LifecycleAction::stop, LifecycleAction::remove};
    return {LifecycleAction::start, LifecycleAction::remove};
  }
  if (std::holds_alternative<LocalModelPhase::Error>(phase.value)) return {LifecycleAction::retry, LifecycleAction::remove};
  return {};
}

std::string_view phase_label(const LocalModelPhase& phase) {
  return std::visit(
      [](const auto& v) -> std::string_view {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, LocalModelPhase::Downloading>) return "Downloading";
        if constexpr (std::is_same_v<V, LocalModelPhase::Installing>) return "Installing";
        if constexpr (std::is_same_v<V, LocalModelPhase::Ready>) return v.running ? "Running" : "Ready";
        return "Needs attention";
      },
      phase.value);
}

std::optional<double> phase_progress(const LocalModelPhase& phase) {
  if (const auto* d = std::get_if<LocalModelPhase::Downloading>(&phase.value)) {
    if (d->total_bytes == 0) return std::nullopt;
    return std::clamp(static_cast<double>(d->downloaded_bytes) / static_cast<double>(d->total_bytes), 0.0, 1.0);
  }
  if (const auto* i = std::get_if<LocalModelPhase::Installing>(&phase.value); i != nullptr && i->percent) {
    return std::clamp(static_cast<double>(*i->percent) / 100.0, 0.0, 1.0);
  }
  return std::nullopt;
}

std::string_view fit_label(HardwareFit fit) {
  switch (fit) {
    case HardwareFit::excellent: return "Excellent fit";
    case HardwareFit::good: return "Good fit";
    case HardwareFit::tight: return "Will run, with limits";
    case HardwareFit::unsupported: return "Not enough memory";
  }
  return "Not enough memory";
}

std::string_view accelerator_status_label(const AcceleratorSetupState& state) {
  return std::visit(
      [](const auto& v) -> std::string_view {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, AcceleratorSetupState::Available>) return "Ready to set up";
        if constexpr (std::is_same_v<V, AcceleratorSetupState::Queued>) return "Queued";
        if constexpr (std::is_same_v<V, AcceleratorSetupState::Staging>) return "Staging";
        if constexpr (std::is_same_v<V, AcceleratorSetupState::RestartRequired>) return "Restart required";
        if constexpr (std::is_same_v<V, AcceleratorSetupState::Active>) return "Active";
        return "Needs attention";
      },
      state.value);
}

std::string gib_text(std::uint64_t bytes) {
  return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / static_cast<double>(1ULL << 30));
}

bool has_transient_work(const records::LocalModelSnapshot& snapshot) {
  const bool model_busy = std::any_of(snapshot.models.begin(), snapshot.models.end(), [](const InstalledLocalModel& m) {
    return std::holds_alternative<LocalModelPhase::Downloading>(m.phase.value) ||
           std::holds_alternative<LocalModelPhase::Installing>(m.phase.value);
  });
  if (model_busy) return true;
  if (!snapshot.accelerator_setup) return false;
  const auto& state = snapshot.accelerator_setup->status.value;
  return std::holds_alternative<AcceleratorSetupState::Queued>(state) ||
         std::holds_alternative<AcceleratorSetupState::Staging>(state);
}

std::vector<std::string> model_keys(const std::vector<InstalledLocalModel>& models) {
  std::vector<std::string> bases;
  bases.reserve(models.size());
  for (const auto& m : models) bases.push_back(key_base(m.package.id));
  // A suffixed key never takes another model's plain key, so a model whose key is unique keeps it.
  const std::set<std::string, std::less<>> plain(bases.begin(), bases.end());
  std::set<std::string, std::less<>> taken;
  std::vector<std::string> keys;
  keys.reserve(models.size());
  for (const std::string& base : bases) {
    std::string key = base;
    for (std::size_t n = 2; taken.contains(key); ++n) {
      key = fmt::format("{}_{}", base, n);
      if (plain.contains(key)) key = base;  // try the next suffix
    }
    taken.insert(key);
    keys.push_back(std::move(key));
  }
  return keys;
}

std::string model_control(std::string_view key, LifecycleAction action) {
  return fmt::format("{}{}.{}", control::kModelPrefix, key, lifecycle_action_id(action));
}

std::string cancel_removal_control(std::string_view key) {
  return model_control(key, LifecycleAction::remove) + ".cancel";
}

std::string provider_config_stamp() {
  const auto path = agent_provider_config::config_file();
  struct stat st {};
  if (!path || ::stat(path->c_str(), &st) != 0) return {};
  return fmt::format("{}:{}:{}.{}", st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// ---- the pane ------------------------------------------------------------------------------------

AgentModelsPane::AgentModelsPane(std::shared_ptr<LocalModelService> service, PaneOptions options)
    : m_options(std::move(options)),
      m_doc(control_doc::new_document()),
      m_status(local_state::new_status()),
      m_intent(local_state::new_intent()),
      m_key_presses(KeyPressCell::create(std::nullopt)),
      m_details_presses(DetailsPressCell::create(std::nullopt)),
      m_removal_question(RemovalQuestionCell::create(std::nullopt)) {
  if (!m_options.clock) m_options.clock = [] { return std::chrono::steady_clock::now(); };
  if (!m_options.memory) m_options.memory = [] { return memory_fit(); };
  const KeyStoreCalls vault = vault_key_store();
  if (!m_options.keys.stored) m_options.keys.stored = vault.stored;
  if (!m_options.keys.save) m_options.keys.save = vault.save;
  if (!m_options.keys.remove) m_options.keys.remove = vault.remove;
  // The place keeps what its first instance reached the manager through: the requests it carries
  // out with no instance go to the same manager.
  m_shared = shared_of(work(), ModelSources{.service = std::move(service),
                                            .manage_local_provider = m_options.manage_local_provider,
                                            .memory = m_options.memory,
                                            .keys = m_options.keys});
  // A form whose save still runs is shown as it is being saved; the others as the file holds them.
  std::set<std::string, std::less<>> saving;
  if (m_shared->details_saving) saving.insert(*m_shared->details_saving);
  m_shared->buffers->forget_forms_except(saving);
  m_calls_seen = m_shared->calls_ended;
  m_snapshot = fallback_snapshot(fit_for_memory(kFallbackMemoryGib));
  parts().set_clock(m_options.clock);
  add_part<AgentModelsPane>(
      settings_app::PartSpec{.id = std::string(text::kManagerPart), .what = std::string(text::kManagerWhat)},
      [sources = m_shared->sources, taken = m_manager_taken]() -> std::expected<ManagerReading, std::string> {
        const bool first = !taken->load();
        ManagerReading done{sources.service->snapshot(), std::nullopt};
        if (first && !done.reading) done.fallback = fallback_snapshot(sources.memory());
        if (sources.manage_local_provider && (done.reading || first)) {
          (void)sync_local_provider(done.reading ? done.reading->models : std::vector<InstalledLocalModel>{});
        }
        return done;
      },
      [](ManagerReading done, AgentModelsPane& pane, collab_doc::Document* doc) {
        const bool drawn = pane.take_reading(std::move(done));
        // The buttons of the first reading's cards are written before any press of them is read:
        // here when taken at the pane's pass, else at the start of the next.
        if (doc != nullptr) pane.seed(*doc, true);
        return drawn;
      });
  // Which providers have a key stored: read again once a provider is added, and after a key change
  // (whose own reading comes first).
  add_part<AgentModelsPane>(
      settings_app::PartSpec{.id = std::string(text::kKeysPart), .what = std::string(text::kKeysWhat)},
      [query = m_shared->sources.keys.stored]() -> std::expected<KeysReading, std::string> {
        // The version first, as for the provider file itself.
        std::string stamp = provider_config_stamp();
        return KeysReading{ask_stored_keys(query), std::move(stamp)};
      },
      [](KeysReading read, AgentModelsPane& pane, collab_doc::Document&) {
        pane.m_keys_stamp = std::move(read.stamp);
        pane.take_stored_keys(std::move(read.stored));
        // Asked about another version of the file than the one drawn: asked again.
        if (pane.part(text::kProvidersPart).read && pane.m_keys_stamp != pane.m_config_stamp) pane.read_stored_keys();
      });
  add_part<AgentModelsPane>(
      settings_app::PartSpec{.id = std::string(text::kProvidersPart), .what = std::string(text::kProvidersWhat)},
      []() -> std::expected<ProvidersReading, std::string> {
        // The version first: a change written meanwhile then differs from it and is read again.
        std::string stamp = provider_config_stamp();
        auto config = ProviderConfig::read();
        if (!config) return std::unexpected(std::move(config.error()));
        return ProvidersReading{std::move(*config), std::move(stamp)};
      },
      [](ProvidersReading read, AgentModelsPane& pane, collab_doc::Document&) {
        pane.m_config = std::move(read.config);
        pane.m_config_stamp = std::move(read.stamp);
        // A provider added since may have a key stored already. A reading of the keys that runs
        // brings the version it asked about, and is judged when it is taken.
        if (!pane.part(text::kKeysPart).reading && pane.m_keys_stamp != pane.m_config_stamp) pane.read_stored_keys();
      });
}

AgentModelsPane::~AgentModelsPane() {
  // No typed key outlives the pane in memory, whoever else still holds a handle on its buffer.
  m_shared->buffers->wipe_keys();
  if (auto press = m_key_presses.get()) press->key.zero();
  // A question asks only while its buttons are drawn: the next instance asks nothing.
  if (m_pending_removal) outcomes()->clear(slot::model(*m_pending_removal));
  if (m_asked_provider_removal) outcomes()->clear(slot::provider(*m_asked_provider_removal));
}

std::unique_ptr<AgentModelsPane> AgentModelsPane::load() {
  return std::make_unique<AgentModelsPane>(command_model_service(), PaneOptions{.manage_local_provider = true});
}

std::unique_ptr<AgentModelsPane> load_attached(settings_app::IntentCell intent, settings_app::StatusCell status) {
  auto pane = AgentModelsPane::load();
  pane->attach_app_wake_slot(std::move(intent));
  pane->attach_app_operation_slot(std::move(status));
  return pane;
}

void AgentModelsPane::attach_app_wake_slot(settings_app::IntentCell cell) {
  m_intent = std::move(cell);
  m_intent_attached = true;
}

void AgentModelsPane::attach_app_operation_slot(settings_app::StatusCell cell) {
  m_status = cell;
  work().publish_into(std::move(cell));
}

bool AgentModelsPane::operation_in_progress(const AgentModelOperation& operation) const {
  return local_state::get_status(m_status).is_running(actions::agent_model_operation_key(operation));
}

bool AgentModelsPane::checking() const { return work().lane_busy(kManagerLane); }

std::optional<std::string> AgentModelsPane::slot_line(std::string_view id) const {
  auto line = outcomes()->line(id);
  if (!line) return std::nullopt;
  return std::move(line->text);
}

void AgentModelsPane::say_failed(const std::string& slot, std::string text) {
  outcomes()->put(slot, settings_app::StatusLine::error(std::move(text)));
  request_rebuild();
}

void AgentModelsPane::ask_removal(const InstalledLocalModel* model) {
  if (m_pending_removal) outcomes()->clear(slot::model(*m_pending_removal));
  if (model == nullptr) {
    m_pending_removal.reset();
    return;
  }
  m_pending_removal = model->package.id;
  // Asked in the model's own card, beside "Confirm remove"; it stays until the removal is
  // confirmed or another is asked for.
  outcomes()->keep(slot::model(model->package.id),
                   settings_app::StatusLine::info(fmt::format(
                       "Remove {}? This deletes its {} local snapshot. Tasks and workspace data are unchanged.",
                       model->package.name, gib_text(model->package.installed_bytes))));
  request_rebuild();
}

void AgentModelsPane::set_provider_notice(std::string text) {
  m_provider_notice = text;
  outcomes()->put(std::string(slot::kProviders), settings_app::StatusLine::info(std::move(text)));
  request_rebuild();
}

void AgentModelsPane::take_removal_question(const std::function<bool(std::string_view)>& listed) {
  auto asked = m_removal_question.get();
  if (asked && !listed(*asked)) {
    asked.reset();
    (void)m_removal_question.set(std::nullopt);
  }
  if (asked == m_asked_provider_removal) return;
  if (m_asked_provider_removal) outcomes()->clear(slot::provider(*m_asked_provider_removal));
  m_asked_provider_removal = asked;
  if (asked) outcomes()->keep(slot::provider(*asked), settings_app::StatusLine::info(std::string(text::kRemoveProviderQuestion)));
  request_rebuild();
}

void AgentModelsPane::set_provider_outcome(const std::string& profile_id, std::string text, bool refused) {
  // What a provider's button came to answers its removal question too: the question goes, so
  // "Confirm remove" is never left armed under another line.
  if (m_asked_provider_removal == profile_id) {
    m_asked_provider_removal.reset();
    (void)m_removal_question.set(std::nullopt);
  }
  m_provider_notice = text;
  outcomes()->clear(slot::kProviders);
  outcomes()->put(slot::provider(profile_id), refused ? settings_app::StatusLine::error(std::move(text))
                                                      : settings_app::StatusLine::info(std::move(text)));
  request_rebuild();
}

// ---- the readings --------------------------------------------------------------------------------

bool AgentModelsPane::take_reading(ManagerReading done) {
  // The ledger let it through: no manager call ran or ended while it was read.
  m_calls_seen = m_shared->calls_ended;
  m_manager_taken->store(true);
  return apply_reading(std::move(done.reading), std::move(done.fallback));
}

bool AgentModelsPane::apply_reading(SnapshotResult reading, std::optional<records::LocalModelSnapshot> fallback) {
  const bool first = loading();
  // Not read, the manager is asked again 5 s after this reading; read, every interval while work
  // is under way that it reports.
  const auto ask_again = [&] {
    parts().poll(text::kManagerPart,
                 !m_available ? std::optional<std::chrono::milliseconds>(kUnavailableInterval)
                 : has_transient_work(m_snapshot) ? std::optional<std::chrono::milliseconds>(kRefreshInterval)
                                                  : std::nullopt);
  };
  if (reading) {
    m_snapshot = std::move(*reading);
    m_available = true;
    m_failed_with.reset();
    if (m_notice) outcomes()->clear(slot::kService);
    m_notice.reset();
  } else if (first) {
    m_snapshot = fallback ? std::move(*fallback) : fallback_snapshot(fit_for_memory(kFallbackMemoryGib));
    m_available = false;
    m_failed_with = reading.error();
    m_notice = fmt::format("{}{}{}", text::kUnavailableNoticeStart, reading.error(), text::kUnavailableNoticeEnd);
  } else {
    // The same failure asked again draws nothing new, whichever line says it: a pane at rest over
    // an absent manager draws no frame each time it asks.
    if (!m_available && m_failed_with == reading.error()) return false;
    m_failed_with = reading.error();
    std::string notice = fmt::format("{}{}", text::kRefreshFailed, reading.error());
    m_available = false;
    m_notice = std::move(notice);
    // On the first card's title line, which is always there: a refresh that failed moves nothing.
    outcomes()->keep(std::string(slot::kService), settings_app::StatusLine::error(*m_notice));
  }
  ask_again();
  request_rebuild();
  return true;
}

void AgentModelsPane::take_call(const ModelCall& call, CallDone& done, bool failed, collab_doc::Document& doc) {
  if (done.reading) {
    if (!loading() || *done.reading) {
      apply_reading(std::move(*done.reading), std::nullopt);
      // The call's own reading stands for the one its end would ask for.
      parts().read_elsewhere(text::kManagerPart, work().ledger().mark());
    }
    m_calls_seen = m_shared->calls_ended;
  }
  // A removal question asked in this card stays over a call's end that says nothing against it;
  // a failure is said in the question's place and withdraws it, so "Confirm remove" is never left
  // armed with nothing saying what it deletes.
  if (m_pending_removal && call.slot == slot::model(*m_pending_removal)) {
    const auto model = std::ranges::find_if(m_snapshot.models, [&](const InstalledLocalModel& m) {
      return m.package.id == *m_pending_removal;
    });
    if (failed || model == m_snapshot.models.end()) {
      m_pending_removal.reset();
    } else {
      ask_removal(&*model);
    }
  }
  seed(doc, !loading());
  request_rebuild();
}

bool AgentModelsPane::update(const zorv_ui::widget::UpdateArgs&) {
  // The manager is asked again by the pane base (`apply_reading` says how often): a reading due
  // now starts here, before the pass takes what came in.
  (void)start_due_readings();
  return !loading() && m_available && has_transient_work(m_snapshot);
}

// ---- the key store -------------------------------------------------------------------------------

void AgentModelsPane::read_stored_keys() { parts().read_again(text::kKeysPart); }

void AgentModelsPane::take_stored_keys(StoredKeys stored) {
  m_stored_keys = std::move(stored);
  request_rebuild();
}

void AgentModelsPane::take_key_press() {
  auto press = m_key_presses.get();
  if (!press) return;
  (void)m_key_presses.set(std::nullopt);
  // The key buttons wait while a change is under way; a press that still came is not taken, and
  // what was typed stays in the field.
  if (m_shared->key_change) return;
  const KeyChange change = press->change;
  const bool saving = change.kind == KeyChangeKind::save;
  base::SecretBuffer key = saving ? press->key.take() : base::SecretBuffer();
  outcomes()->clear(slot::provider(change.profile_id));
  m_shared->key_change = change;
  request_rebuild();
  // What the job returns: the change's message, and what the key store holds after it.
  using Answer = std::pair<std::string, StoredKeys>;
  (void)work().change<AgentModelsPane>(
      "agent_models.key:" + change.profile_id,
      [calls = m_shared->sources.keys, change, key = std::move(key)]() mutable -> std::expected<Answer, std::string> {
        std::string message;
        const bool saving = change.kind == KeyChangeKind::save;
        try {
          message = saving ? save_api_key(change.profile_id, key, calls.save) : remove_api_key(change.profile_id, calls.remove);
        } catch (const std::exception& e) {
          message = std::string(saving ? kKeyNotSaved : kKeyNotRemoved) + e.what();
        }
        key.zero();
        return Answer{std::move(message), ask_stored_keys(calls.stored)};
      },
      [shared = m_shared, lines = outcomes(), change](std::expected<Answer, std::string> answer, AgentModelsPane* pane,
                                                      collab_doc::Document*) {
        shared->key_change.reset();
        ++shared->provider_changes_ended;
        const bool saving = change.kind == KeyChangeKind::save;
        std::string message = answer ? std::move(answer->first)
                                     : std::string(saving ? kKeyNotSaved : kKeyNotRemoved) + answer.error();
        const bool refused = !(message == kKeySaved || message == kKeyRemoved);
        if (refused) base::log::warn("provider key change failed", {.op = change.profile_id, .error = message});
        if (pane == nullptr) {
          lines->put(slot::provider(change.profile_id), refused ? settings_app::StatusLine::error(std::move(message))
                                                                : settings_app::StatusLine::info(std::move(message)));
          return;
        }
        if (answer) pane->take_stored_keys(std::move(answer->second));
        pane->set_provider_outcome(change.profile_id, std::move(message), refused);
      },
      {}, std::string(kKeysLane));
}

// ---- "Save details" ------------------------------------------------------------------------------

void AgentModelsPane::take_details_press() {
  auto press = m_details_presses.get();
  if (!press) return;
  (void)m_details_presses.set(std::nullopt);
  // The details buttons wait while a save runs; a press that still came is not taken.
  if (m_shared->details_saving || !press->form) return;
  const std::string id = press->profile_id;
  outcomes()->clear(slot::provider(id));
  m_shared->details_saving = id;
  request_rebuild();
  (void)work().change<AgentModelsPane>(
      "agent_models.details:" + id,
      [save = save_provider_job(id, press->form)]() -> std::expected<DetailsSaved, std::string> {
        // In turn with the program's other changes of the provider file.
        return settings_app::file_writers::through(settings_app::file_writers::SharedFile::agent_providers, save);
      },
      [shared = m_shared, lines = outcomes(), id](std::expected<DetailsSaved, std::string> saved, AgentModelsPane* pane,
                                                  collab_doc::Document*) {
        shared->details_saving.reset();
        ++shared->provider_changes_ended;
        // A save that wrote nothing leaves the form as typed, beside the reason: "Save details"
        // again saves it. The file holds what it held.
        std::string message = saved ? std::move(saved->message) : std::string(kDetailsNotSaved) + saved.error();
        const bool refused = !saved || saved->end != DetailsEnd::saved;
        if (refused) base::log::warn("provider details not saved", {.op = id, .error = message});
        if (pane == nullptr) {
          lines->put(slot::provider(id), refused ? settings_app::StatusLine::error(std::move(message))
                                                 : settings_app::StatusLine::info(std::move(message)));
          return;
        }
        pane->set_provider_outcome(id, std::move(message), refused);
      },
      "saving the provider's details", std::string(kProvidersLane));
}

}  // namespace panes::agent_models
