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
#include "pane_support/workers.hpp"
#include "zorv_ui/wake/wake.hpp"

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
    : m_service(std::move(service)),
      m_options(std::move(options)),
      m_doc(control_doc::new_document()),
      m_status(local_state::new_status()),
      m_intent(local_state::new_intent()),
      m_buffers(std::make_shared<ProviderBuffers>()),
      m_messages(new_message_cell()),
      m_key_presses(KeyPressCell::create(std::nullopt)),
      m_details_presses(DetailsPressCell::create(std::nullopt)),
      m_removal_question(RemovalQuestionCell::create(std::nullopt)) {
  if (!m_options.run_job) m_options.run_job = settings_app::worker_runner("settings-models");
  if (!m_options.save_details) {
    m_options.save_details = settings_app::file_writers::runner(settings_app::file_writers::SharedFile::agent_providers);
  }
  if (!m_options.clock) m_options.clock = [] { return std::chrono::steady_clock::now(); };
  if (!m_options.memory) m_options.memory = [] { return memory_fit(); };
  const KeyStoreCalls vault = vault_key_store();
  if (!m_options.keys.stored) m_options.keys.stored = vault.stored;
  if (!m_options.keys.save) m_options.keys.save = vault.save;
  if (!m_options.keys.remove) m_options.keys.remove = vault.remove;
  m_snapshot = fallback_snapshot(fit_for_memory(kFallbackMemoryGib));
  m_last_refresh = now();
  m_reread.started();
  read_stored_keys();
  ManagerCall first;
  first.first_reading = true;
  enqueue(std::move(first));
}

// A request taken and not answered was handed over, with the calls queued for it, before the
// pane was dropped.
AgentModelsPane::~AgentModelsPane() {
  // No typed key outlives the pane in memory, whoever else still holds a handle on its buffer.
  m_buffers->wipe_keys();
  m_key_taken.zero();
  if (auto press = m_key_presses.get()) press->key.zero();
}

std::optional<std::chrono::milliseconds> AgentModelsPane::hand_over(std::string_view running_key,
                                                                    const settings_app::StatusCell& status) {
  const auto holds = [&](const ManagerCall& call) {
    return call.operation && actions::agent_model_operation_key(*call.operation) == running_key;
  };
  const bool held = (m_running && holds(*m_running)) || std::ranges::any_of(m_queue, holds);
  if (!held) return std::nullopt;
  m_status = status;
  m_intent = local_state::new_intent();
  m_intent_attached = false;
  // The calls queued before the request's own, each within the manager's limit.
  return std::chrono::minutes(10);
}

void AgentModelsPane::continue_handed() {
  take_finished();
  start_next();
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

void AgentModelsPane::attach_app_operation_slot(settings_app::StatusCell cell) { m_status = std::move(cell); }

bool AgentModelsPane::operation_in_progress(const AgentModelOperation& operation) const {
  return local_state::get_status(m_status).is_running(actions::agent_model_operation_key(operation));
}

void AgentModelsPane::publish(const AgentModelOperation& operation, bool succeeded, std::string message) {
  (void)local_state::publish_outcome(m_status, actions::agent_model_operation_key(operation), succeeded,
                                     std::move(message));
}

std::optional<std::string> AgentModelsPane::slot_line(std::string_view id) const {
  auto line = outcomes()->line(id);
  if (!line) return std::nullopt;
  return std::move(line->text);
}

std::string AgentModelsPane::slot_of(const AgentModelOperation& operation) const {
  if (!m_available) return std::string(slot::kService);
  return std::visit(
      [&](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, AgentModelOperation::StageAccelerator>) {
          return std::string(m_snapshot.accelerator_setup ? slot::kAccelerator : slot::kService);
        } else if constexpr (std::is_same_v<V, AgentModelOperation::Install>) {
          return std::string(slot::kRecommendation);
        } else {
          const bool shown = std::ranges::any_of(m_snapshot.models,
                                                 [&](const InstalledLocalModel& m) { return m.package.id == v.id; });
          return shown ? slot::model(v.id) : std::string(slot::kService);
        }
      },
      operation.value);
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

// ---- the worker ----------------------------------------------------------------------------------

void AgentModelsPane::read_stored_keys() {
  m_keys_stale = true;
  start_key_work();
}

void AgentModelsPane::take_key_press() {
  auto press = m_key_presses.get();
  if (!press) return;
  (void)m_key_presses.set(std::nullopt);
  // The key buttons wait while a change is under way; a press that still came is not taken, and
  // what was typed stays in the field.
  if (m_key_change) return;
  m_key_change = std::move(press->change);
  outcomes()->clear(slot::provider(m_key_change->profile_id));
  m_key_taken = press->change.kind == KeyChangeKind::save ? press->key.take() : base::SecretBuffer();
  m_key_change_running = false;
  request_rebuild();
  start_key_work();
}

void AgentModelsPane::start_key_work() {
  if (m_key_job) return;
  const bool change = m_key_change && !m_key_change_running;
  if (!change && !m_keys_stale) return;
  // A change's job reads the stored keys after it, so a reading asked meanwhile is answered too.
  m_keys_stale = false;
  auto [tx, rx] = base::channel<KeyAnswer>();
  std::optional<KeyChange> asked = change ? m_key_change : std::nullopt;
  base::SecretBuffer key = change ? m_key_taken.take() : base::SecretBuffer();
  auto job = [tx = std::move(tx), store = m_options.keys, asked, key]() mutable {
    KeyAnswer answer;
    if (asked) {
      const bool saving = asked->kind == KeyChangeKind::save;
      try {
        answer.message = saving ? save_api_key(asked->profile_id, key, store.save)
                                : remove_api_key(asked->profile_id, store.remove);
      } catch (const std::exception& e) {
        answer.message = std::string(saving ? kKeyNotSaved : kKeyNotRemoved) + e.what();
      } catch (...) {
        answer.message = std::string(saving ? kKeyNotSaved : kKeyNotRemoved) + "unknown error";
      }
      key.zero();
    }
    answer.stored = ask_stored_keys(store.stored);
    (void)tx.send(std::move(answer));
  };
  if (!m_options.run_job(std::move(job))) {
    key.zero();
    if (change) {
      const bool saving = m_key_change->kind == KeyChangeKind::save;
      const std::string id = m_key_change->profile_id;
      m_key_change.reset();
      set_provider_outcome(id, std::string(saving ? kKeyNotSaved : kKeyNotRemoved) + std::string(text::kNoKeyWorker),
                           true);
    }
    return;
  }
  m_key_change_running = change;
  m_key_job.emplace(std::move(rx));
  take_key_answer();  // a job that ran at once is taken up in the same pass
}

void AgentModelsPane::take_key_answer() {
  if (!m_key_job) return;
  auto answer = m_key_job->try_recv();
  if (!answer && answer.error() == base::RecvError::empty) return;
  m_key_job.reset();
  const bool change = m_key_change_running;
  std::optional<std::string> changed_id;
  if (change) {
    const bool saving = m_key_change->kind == KeyChangeKind::save;
    changed_id = m_key_change->profile_id;
    m_key_change.reset();
    m_key_change_running = false;
    if (!answer) {
      set_provider_outcome(*changed_id,
                           std::string(saving ? kKeyNotSaved : kKeyNotRemoved) + std::string(text::kNoKeyWorker), true);
    }
  }
  if (answer) {
    m_stored_keys = std::move(answer->stored);
    if (answer->message) {
      const bool refused = !(*answer->message == kKeySaved || *answer->message == kKeyRemoved);
      if (changed_id) {
        set_provider_outcome(*changed_id, std::move(*answer->message), refused);
      } else {
        set_provider_notice(std::move(*answer->message));
      }
    }
  }
  request_rebuild();
  start_key_work();
}

void AgentModelsPane::enqueue(ManagerCall call) {
  if (call.operation) {
    if (call.slot.empty()) call.slot = slot_of(*call.operation);
    // Said in the card the call concerns until it has answered.
    outcomes()->keep(call.slot, settings_app::StatusLine::info(std::string(text::kChecking)));
    request_rebuild();
  }
  m_queue.push_back(std::move(call));
  start_next();
}

void AgentModelsPane::start_next() {
  while (!m_job && !m_queue.empty()) {
    m_running.emplace(std::move(m_queue.front()));
    m_queue.pop_front();
    m_call_running = m_running->operation.has_value();
    auto [tx, rx] = base::channel<ManagerDone>();
    m_job.emplace(std::move(rx));
    // The job owns everything it uses: the service handle and its own copy of the call.
    // What threw becomes the failure of the step it cut short.
    auto fail = [has_call = static_cast<bool>(m_running->call)](ManagerDone& done, std::string_view what) {
      if (has_call && !done.call) {
        done.call = std::unexpected(std::string(what));
      } else if (!done.reading) {
        done.reading = std::unexpected(std::string(what));
      }
    };
    auto job = [fail, tx = std::move(tx), service = m_service, call = std::move(m_running->call), first = m_running->first_reading,
                manage = m_options.manage_local_provider, memory = m_options.memory]() mutable {
      ManagerDone done;
      try {
        if (call) {
          done.call = call(*service);
          if (!*done.call) {
            (void)tx.send(std::move(done));
            return;
          }
        }
        done.reading = service->snapshot();
        if (first && !*done.reading) done.fallback = fallback_snapshot(memory());
        if (manage && (*done.reading || first)) {
          (void)sync_local_provider(*done.reading ? done.reading->value().models : std::vector<InstalledLocalModel>{});
        }
      } catch (const std::exception& e) {
        fail(done, e.what());
      } catch (...) {
        fail(done, "unknown error");
      }
      (void)tx.send(std::move(done));
    };
    if (m_options.run_job(std::move(job))) {
      take_finished();  // a job that ran at once is taken up in the same pass
      continue;
    }
    m_job.reset();
    m_call_running = false;
    ManagerCall call_failed = std::move(*m_running);
    m_running.reset();
    ManagerDone done;
    if (!call_failed.success.empty()) done.call = std::unexpected(std::string(text::kNoWorker));
    else done.reading = std::unexpected(std::string(text::kNoWorker));
    if (call_failed.first_reading) done.fallback = fallback_snapshot(m_options.memory());
    finish(std::move(call_failed), std::move(done));
  }
}

void AgentModelsPane::take_finished() {
  if (!m_job) return;
  auto done = m_job->try_recv();
  if (!done) {
    if (done.error() == base::RecvError::empty) return;
    done = ManagerDone{.call = std::unexpected(std::string(text::kNoWorker))};  // ended without a word
  }
  m_job.reset();
  ManagerCall call = std::move(*m_running);
  m_running.reset();
  m_call_running = false;
  finish(std::move(call), std::move(*done));
}

void AgentModelsPane::apply_reading(const ManagerCall& call, ManagerDone& done) {
  if (!done.reading) return;
  if (*done.reading) {
    m_snapshot = std::move(done.reading->value());
    m_available = true;
    if (m_notice) outcomes()->clear(slot::kService);
    m_notice.reset();
  } else if (call.first_reading) {
    m_snapshot = done.fallback ? std::move(*done.fallback) : fallback_snapshot(fit_for_memory(kFallbackMemoryGib));
    m_available = false;
    m_notice = fmt::format("{}{}{}", text::kUnavailableNoticeStart, done.reading->error(), text::kUnavailableNoticeEnd);
  } else {
    m_available = false;
    m_notice = fmt::format("{}{}", text::kRefreshFailed, done.reading->error());
    // On the first card's title line, which is always there: a refresh that failed moves nothing.
    outcomes()->keep(std::string(slot::kService), settings_app::StatusLine::error(*m_notice));
  }
  m_last_refresh = now();
}

void AgentModelsPane::finish(ManagerCall call, ManagerDone done) {
  end_call(std::move(call), std::move(done));
  // Whatever the call was, the manager is as read as its last answer left it; not read, it is
  // asked again 5 s from now.
  m_reread.ended(m_available, now());
}

void AgentModelsPane::end_call(ManagerCall call, ManagerDone done) {
  if (call.first_reading) m_loading = false;
  // A removal asked for after this call began keeps its question: its end says nothing that
  // would make the question wrong. A failure is said in the question's place and withdraws it,
  // so "Confirm remove" is never left armed with nothing saying what it deletes.
  const bool asking_here = m_pending_removal && !call.slot.empty() && call.slot == slot::model(*m_pending_removal);
  const auto fail = [&](const std::string& text) {
    if (asking_here) m_pending_removal.reset();
    say_failed(call.slot, text);
  };
  if (call.rejudge) {
    if (!asking_here) outcomes()->clear(call.slot);
    apply_reading(call, done);
    if (done.reading && *done.reading) {
      perform_intent(*call.operation, true);
    } else {
      const std::string why = m_notice.value_or(std::string(text::kNoWorker));
      publish(*call.operation, false, why);
      fail(why);
    }
    request_rebuild();
    return;
  }
  if (done.call && !*done.call) {
    const std::string message = call.failure_prefix + done.call->error();
    if (call.operation) publish(*call.operation, false, message);
    // In the card of what was asked, until the person's next press.
    if (!call.slot.empty()) fail(message);
  } else {
    apply_reading(call, done);
    if (call.operation) publish(*call.operation, true, call.success);
    // What the call did shows in the card it changed; a later call of the same card still runs.
    const auto same_slot = [&](const ManagerCall& c) { return c.operation && c.slot == call.slot; };
    if (!call.slot.empty() && !asking_here && std::ranges::none_of(m_queue, same_slot)) outcomes()->clear(call.slot);
  }
  request_rebuild();
}

// ---- the periodic refresh ------------------------------------------------------------------------

bool AgentModelsPane::update(const zorv_ui::widget::UpdateArgs&) {
  // A manager that did not answer is asked by the re-read rule alone, not at the pace of work
  // under way it can no longer report.
  if (!m_loading && !m_available) {
    if (busy() || !m_reread.start_if_due(now())) return false;
    enqueue(ManagerCall{});
    return true;
  }
  const bool transient = !m_loading && has_transient_work(m_snapshot);
  if (!transient || busy() || now() - m_last_refresh < kRefreshInterval) return transient;
  enqueue(ManagerCall{});
  return true;
}

std::optional<zorv_ui::widget::Deadline> AgentModelsPane::next_wake_deadline() const {
  std::optional<zorv_ui::widget::Deadline> next = PaneWidget::next_wake_deadline();
  // While a call runs, its worker wakes the loop when it is done; a deadline already past would
  // only spin the loop for as long as the manager takes.
  if (m_loading || busy()) return next;
  if (!m_available) return settings_app::earlier(next, m_reread.deadline());
  if (!has_transient_work(m_snapshot)) return next;
  const auto due = zorv_ui::widget::Deadline::from(m_last_refresh + kRefreshInterval);
  if (!next || due < *next) next = due;
  return next;
}

void AgentModelsPane::take_details_press() {
  auto press = m_details_presses.get();
  if (!press) return;
  (void)m_details_presses.set(std::nullopt);
  // The details buttons wait while a save runs; a press that still came is not taken.
  if (m_details_saving || !press->form) return;
  auto [tx, rx] = base::channel<DetailsEnd>();
  auto job = [tx = std::move(tx), save = save_provider_job(press->profile_id, press->form, m_messages)] {
    DetailsEnd end = DetailsEnd::not_written;
    try {
      end = save();
    } catch (...) {
      // The file was not replaced; the pane reads it again.
    }
    (void)tx.send(end);
  };
  outcomes()->clear(slot::provider(press->profile_id));
  if (!m_options.save_details(std::move(job))) {
    set_provider_outcome(press->profile_id, std::string(kDetailsNotSaved) + std::string(text::kNoDetailsWorker), true);
    return;
  }
  m_details_saving = press->profile_id;
  m_details_job.emplace(std::move(rx));
  request_rebuild();
  take_details_answer();  // a job that ran at once is taken up in the same pass
}

void AgentModelsPane::take_details_answer() {
  if (!m_details_job) return;
  auto answer = m_details_job->try_recv();
  if (!answer && answer.error() == base::RecvError::empty) return;
  m_details_job.reset();
  // A save that wrote nothing leaves the form as typed, beside the reason: "Save details" again
  // saves it. The file holds what it held, which the pane shows when it is opened again.
  if (m_details_saving) {
    // The job put its one message before it answered: it belongs to the provider it saved.
    if (auto message = m_messages.get()) {
      (void)m_messages.set(std::nullopt);
      set_provider_outcome(*m_details_saving, std::move(*message), !(answer && *answer == DetailsEnd::saved));
    } else if (!answer) {
      set_provider_outcome(*m_details_saving, std::string(kDetailsNotSaved) + std::string(text::kNoDetailsWorker),
                           true);
    }
  } else if (!answer) {
    set_provider_notice(std::string(kDetailsNotSaved) + std::string(text::kNoDetailsWorker));
  }
  m_details_saving.reset();
  request_rebuild();
}

}  // namespace panes::agent_models
