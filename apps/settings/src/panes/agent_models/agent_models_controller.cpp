// The Agent Models pane's controller: takes up the manager's and the key store's answers, shows
// the providers' job messages, hands the key buttons' presses to the key store's worker, performs the local model requests the runner leaves in the intent cell, and handles
// the pane's buttons. Nothing here calls the manager: every call goes to the pane's worker queue.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "lib/control_doc.hpp"
#include "panes/agent_models/agent_models_pane.hpp"

namespace panes::agent_models {

namespace {

using Op = AgentModelOperation;

bool offers(const InstalledLocalModel& model, LifecycleAction action) {
  const auto actions = offered_actions(model.phase);
  return std::find(actions.begin(), actions.end(), action) != actions.end();
}

}  // namespace

void AgentModelsPane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, m_intent_attached);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);

  take_finished();
  start_next();
  take_key_answer();
  take_key_press();
  take_details_answer();
  take_details_press();
  // Whether the provider is still listed is judged where the view reads the provider file.
  take_removal_question([](std::string_view) { return true; });
  // While a details save runs, its message waits for its answer, which names the provider.
  if (auto message = m_details_saving ? std::nullopt : m_messages.get()) {
    (void)m_messages.set(std::nullopt);
    set_provider_notice(std::move(*message));
  }
  if (has_content() && provider_config_stamp() != m_config_stamp) {
    request_rebuild();
    // A provider added since may have a key stored already.
    read_stored_keys();
  }
  // Until the first reading is back there is nothing to judge a request or a press against: a
  // request waits in its cell, and the view offers no button yet.
  if (!m_loading) {
    seed(doc);
    if (auto operation = local_state::take_intent<Op>(m_intent)) perform_intent(*operation);
    handle_presses(doc);
    (void)update(zorv_ui::widget::UpdateArgs{ctx.now});
  }

  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now, ctx.host};
    sync_view(child);
  }
}

void AgentModelsPane::seed(collab_doc::Document& doc) {
  if (!m_seed_pending) return;
  m_seed_pending = false;
  for (auto id : {control::kSetup, control::kConfirm, control::kCancel, control::kAccelerator}) {
    (void)doc.put(control_doc::ROOT, std::string(id), collab_doc::ScalarValue(false));
  }
  const auto keys = model_keys(m_snapshot.models);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (const LifecycleAction action : offered_actions(m_snapshot.models[i].phase)) {
      (void)doc.put(control_doc::ROOT, model_control(keys[i], action), collab_doc::ScalarValue(false));
    }
  }
}

void AgentModelsPane::perform_intent(const Op& operation, bool fresh) {
  auto refuse = [&](std::string_view why) {
    // The pane's snapshot may be older than the manager's state, which another reader (the
    // catalogue) already published: only a fresh reading may refuse the request.
    if (!fresh && !std::holds_alternative<Op::StageAccelerator>(operation.value)) {
      enqueue({.operation = operation, .rejudge = true});
      return;
    }
    publish(operation, false, std::string(why));
    say_failed(slot_of(operation), std::string(why));
  };
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Op::StageAccelerator>) {
          enqueue({.operation = operation,
                   .call = [](LocalModelService& s) { return s.stage_accelerator(); },
                   .success = std::string(text::kStageAccepted),
                   .failure_prefix = std::string(text::kStageFailed)});
        } else if constexpr (std::is_same_v<V, Op::Install>) {
          const auto& rec = m_snapshot.recommendation;
          if (!rec || rec->id != v.id || rec->revision != v.revision) return refuse(text::kRecommendationChanged);
          m_pending_install.reset();
          enqueue({.operation = operation,
                   .call = [package = *rec](LocalModelService& s) { return s.install(package); },
                   .success = std::string(text::kInstallAccepted),
                   .failure_prefix = std::string(text::kInstallFailed)});
        } else {
          const auto found = std::find_if(m_snapshot.models.begin(), m_snapshot.models.end(),
                                          [&](const InstalledLocalModel& m) { return m.package.id == v.id; });
          if (found == m_snapshot.models.end()) return refuse(text::kModelGone);
          LifecycleAction action = LifecycleAction::start;
          if constexpr (std::is_same_v<V, Op::Stop>) action = LifecycleAction::stop;
          if constexpr (std::is_same_v<V, Op::Remove>) action = LifecycleAction::remove;
          if constexpr (std::is_same_v<V, Op::Retry>) {
            action = LifecycleAction::retry;
            if (v.revision != found->package.revision) return refuse(text::kModelChanged);
          }
          if (!offers(*found, action)) return refuse(text::kModelChanged);
          if (action == LifecycleAction::remove && m_pending_removal == found->package.id) ask_removal(nullptr);
          lifecycle_call(*found, action);
        }
      },
      operation.value);
}

void AgentModelsPane::lifecycle_call(const InstalledLocalModel& model, LifecycleAction action) {
  const std::string& id = model.package.id;
  ManagerCall call;
  switch (action) {
    case LifecycleAction::start:
      call.operation = Op{Op::Start{id}};
      call.call = [id](LocalModelService& s) { return s.start(id); };
      break;
    case LifecycleAction::stop:
      call.operation = Op{Op::Stop{id}};
      call.call = [id](LocalModelService& s) { return s.stop(id); };
      break;
    case LifecycleAction::remove:
      call.operation = Op{Op::Remove{id}};
      call.call = [id](LocalModelService& s) { return s.remove(id); };
      break;
    case LifecycleAction::retry:
      call.operation = Op{Op::Retry{id, model.package.revision}};
      call.call = [package = model.package](LocalModelService& s) { return s.install(package); };
      break;
  }
  const std::string_view label = lifecycle_action_label(action);
  call.success = fmt::format("{}{}", label, text::kAcceptedSuffix);
  call.failure_prefix = fmt::format("{}{}", label, text::kFailedInfix);
  enqueue(std::move(call));
}

void AgentModelsPane::handle_presses(collab_doc::Document& doc) {
  auto pressed = [&](std::string_view id) { return control_doc::take_flag(doc, control_doc::ROOT, id); };
  if (pressed(control::kAccelerator)) perform_intent(Op{Op::StageAccelerator{}});

  const auto& rec = m_snapshot.recommendation;
  if (pressed(control::kSetup) && rec) {
    m_pending_install = rec->id;
    request_rebuild();
  }
  if (pressed(control::kCancel)) {
    m_pending_install.reset();
    request_rebuild();
  }
  if (pressed(control::kConfirm) && rec) {
    const Op install{Op::Install{rec->id, rec->revision}};
    // Only the licence the person opened, or the very request another program handed over.
    if (m_pending_install == rec->id || operation_in_progress(install)) perform_intent(install);
  }

  // A copy: a call that runs at once refreshes the snapshot under the walk.
  const auto models = m_snapshot.models;
  const auto keys = model_keys(models);
  for (std::size_t i = 0; i < models.size(); ++i) {
    const InstalledLocalModel& model = models[i];
    if (pressed(cancel_removal_control(keys[i])) && m_pending_removal == model.package.id) {
      ask_removal(nullptr);
      request_rebuild();
    }
    for (const LifecycleAction action : offered_actions(model.phase)) {
      if (!pressed(model_control(keys[i], action))) continue;
      if (action != LifecycleAction::remove) {
        // Another action of the model withdraws the question of its removal.
        if (m_pending_removal == model.package.id) ask_removal(nullptr);
        lifecycle_call(model, action);
        continue;
      }
      if (m_pending_removal == model.package.id || operation_in_progress(Op{Op::Remove{model.package.id}})) {
        ask_removal(nullptr);
        lifecycle_call(model, action);
        continue;
      }
      ask_removal(&model);
    }
  }
}

}  // namespace panes::agent_models
