// The Agent Models pane's controller: hands the key and details buttons' presses to the work place,
// reads the manager again once a call ended, carries out a local model request left in the pane's
// own intent cell and handles the pane's buttons. Nothing here calls the manager: every call is a
// change of the pane's work place, one at a time in the order asked.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "lib/control_doc.hpp"
#include "panes/agent_models/agent_models_pane.hpp"

namespace panes::agent_models {

namespace {

using Op = AgentModelOperation;

}  // namespace

void AgentModelsPane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, m_intent_attached);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);

  take_key_press();
  take_details_press();
  // Whether the provider is still listed is judged where the view reads the provider file.
  take_removal_question([](std::string_view) { return true; });
  // A key change or a details save ended and its end was taken with no instance (between this
  // one's passes): the buttons that waited for it are drawn again, with what the key store holds.
  if (has_content() && m_shared->provider_changes_ended != m_provider_changes_drawn) {
    m_provider_changes_drawn = m_shared->provider_changes_ended;
    request_rebuild();
    read_stored_keys();
  }
  if (part(text::kProvidersPart).read && provider_config_stamp() != m_config_stamp) {
    parts().read_again(text::kProvidersPart);
  }
  // A manager call that ended while no instance was there to take its reading, or before this
  // one's reading came back, is read now.
  if (!checking() && m_shared->calls_ended != m_calls_seen) {
    m_calls_seen = m_shared->calls_ended;
    parts().read_again(text::kManagerPart);
  }
  // A request left in the pane's own cell (the root hands the application's to the place): it is
  // judged on a reading its job takes, so it needs none of this instance's.
  if (auto operation = local_state::take_intent<Op>(m_intent)) perform_model_request(work(), *operation, m_status);
  // Until the first reading is back the view offers no button.
  if (!loading()) {
    seed(doc, true);
    handle_presses(doc);
    (void)update(zorv_ui::widget::UpdateArgs{ctx.now});
  }

  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now, ctx.host};
    sync_view(child);
  }
}

void AgentModelsPane::seed(collab_doc::Document& doc, bool read) {
  if (!m_seed_pending || !read) return;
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

void AgentModelsPane::lifecycle_call(const InstalledLocalModel& model, LifecycleAction action) {
  const std::string& id = model.package.id;
  Op operation{Op::Start{id}};
  switch (action) {
    case LifecycleAction::start: break;
    case LifecycleAction::stop: operation = Op{Op::Stop{id}}; break;
    case LifecycleAction::remove: operation = Op{Op::Remove{id}}; break;
    case LifecycleAction::retry: operation = Op{Op::Retry{id, model.package.revision}}; break;
  }
  start_model_call(work(), model_call(operation, model.package));
  request_rebuild();
}

void AgentModelsPane::handle_presses(collab_doc::Document& doc) {
  auto pressed = [&](std::string_view id) { return control_doc::take_flag(doc, control_doc::ROOT, id); };
  if (pressed(control::kAccelerator)) {
    start_model_call(work(), model_call(Op{Op::StageAccelerator{}}));
    request_rebuild();
  }

  const auto& rec = m_snapshot.recommendation;
  if (pressed(control::kSetup) && rec) {
    m_pending_install = rec->id;
    request_rebuild();
  }
  if (pressed(control::kCancel)) {
    m_pending_install.reset();
    request_rebuild();
  }
  // Only the licence the person opened.
  if (pressed(control::kConfirm) && rec && m_pending_install == rec->id) {
    m_pending_install.reset();
    start_model_call(work(), model_call(Op{Op::Install{rec->id, rec->revision}}, *rec));
    request_rebuild();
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
      if (m_pending_removal == model.package.id) {
        ask_removal(nullptr);
        lifecycle_call(model, action);
        continue;
      }
      ask_removal(&model);
    }
  }
}

}  // namespace panes::agent_models
