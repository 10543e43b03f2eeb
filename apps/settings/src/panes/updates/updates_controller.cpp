// The Updates pane's controller: takes what its work place brought, seeds the control document
// once loading is done, turns the update request of the intent cell (or the one found running)
// into control values and runs the handlers. A request a handler answers at once is published
// here; one that starts a change waits on it, and the work place answers it with what the change
// came to. The commands of the settings, the restart and the rollback are changes of one lane,
// one at a time; their finishes run whether or not an instance is shown by then.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "pane_support/work_place.hpp"
#include "panes/updates/updates_pane.hpp"

namespace panes::updates {

namespace {

// The lane of the changes of the settings, the restart and the rollback.
constexpr std::string_view kSystemLane = "updates.system";
constexpr std::string_view kSaveAuto = "updates.save.auto";
constexpr std::string_view kKeyPrefix = "settings.update-operation:";
constexpr std::string_view kPreferenceUnsaved = "the preference";

constexpr std::array<std::string_view, 6> kTriggers = {control::kCheck,           control::kRestart,
                                                        control::kRollback,        control::kRollbackConfirm,
                                                        control::kFirmwareRefresh, control::kFirmwareInstall};

bool is_schedule(std::string_view label) {
  const auto& labels = schedule_labels();
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// The control a request writes, with its value.
void write_request(collab_doc::Document& doc, const UpdateOperation& operation) {
  std::visit(
      [&doc](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        using Op = UpdateOperation;
        if constexpr (std::is_same_v<V, Op::Check>) {
          control_doc::put_if_changed(doc, control::kCheck, true);
        } else if constexpr (std::is_same_v<V, Op::Restart>) {
          control_doc::put_if_changed(doc, control::kRestart, true);
        } else if constexpr (std::is_same_v<V, Op::ReviewRollback>) {
          control_doc::put_if_changed(doc, control::kRollback, true);
        } else if constexpr (std::is_same_v<V, Op::Rollback>) {
          control_doc::put_if_changed(doc, control::kRollbackConfirm, true);
        } else if constexpr (std::is_same_v<V, Op::RefreshFirmware>) {
          control_doc::put_if_changed(doc, control::kFirmwareRefresh, true);
        } else if constexpr (std::is_same_v<V, Op::InstallFirmware>) {
          control_doc::put_if_changed(doc, control::kFirmwareInstall, true);
        } else if constexpr (std::is_same_v<V, Op::SetAutomatic>) {
          control_doc::put_if_changed(doc, control::kAuto, v.enabled);
        } else if constexpr (std::is_same_v<V, Op::SetSchedule>) {
          control_doc::put_if_changed(doc, control::kSchedule, v.schedule);
        } else {
          control_doc::put_if_changed(doc, control::kMetered, v.allowed);
        }
      },
      operation.value);
}

// True while a change runs and the trigger is set: the trigger is left for a later pass.
bool waits_for_change(const collab_doc::Document& doc, std::string_view trigger, bool change_running) {
  return change_running && control_doc::get_bool(doc, control_doc::ROOT, trigger) == control_doc::TriBool::True;
}

bool system_busy(const UpdatesPane& pane) { return pane.work().lane_busy(kSystemLane); }

}  // namespace

// ---- the pass --------------------------------------------------------------------------------

void UpdatesPane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, m_intent_attached);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);

  // What the pane's work brought is taken before the requests, which wait for the parts.
  (void)work().take_results(this, &doc);
  follow_install();

  // Until every part has been read (or has failed) nothing is known to compare a request with:
  // requests wait in the cell (what there is to install is not known while the firmware inventory
  // is first read).
  if (parts_settled()) {
    if (m_seed_pending) {
      seed(doc);
      m_seed_pending = false;
    }
    if (auto operation = local_state::take_intent<UpdateOperation>(m_intent)) {
      // Only a request that runs is remembered: the review runs nothing, and must not make the
      // pane forget the request it carries out meanwhile.
      const std::string key = actions::update_operation_key(*operation);
      if (local_state::get_status(m_status).is_running(key)) m_taken_key = key;
      route_action(doc, *operation);
      run_handlers(doc);
    }

    std::optional<UpdateOperation> running;
    if (m_status_attached) {
      const auto status = local_state::get_status(m_status);
      // A request the work place answers is under way already, started by this instance or one
      // before it: taken up again, it would be carried out twice.
      if (status.state == settings_app::OperationStatus::State::running && status.key.starts_with(kKeyPrefix) &&
          status.key != m_taken_key && !work().answers(status.key)) {
        if (auto parsed = UpdateOperation::from_json_str(std::string_view(status.key).substr(kKeyPrefix.size()))) {
          running = std::move(*parsed);
        }
      }
    }
    if (running) {
      m_taken_key = actions::update_operation_key(*running);
      route_action(doc, *running);
      run_handlers(doc);
    } else if (m_status_attached) {
      route_action(doc, UpdateOperation{UpdateOperation::SetAutomatic{m_prefs.auto_}});
    } else {
      run_handlers(doc);
    }
  }

  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now, ctx.host};
    sync_view(child);
  }
}

void UpdatesPane::seed(collab_doc::Document& doc) {
  control_doc::put_if_changed(doc, control::kAuto, m_prefs.auto_);
  for (const auto trigger : kTriggers) control_doc::put_if_changed(doc, trigger, false);
  if (m_schedule) control_doc::put_if_changed(doc, control::kSchedule, *m_schedule);
  if (m_metered != TimerState::unknown) control_doc::put_if_changed(doc, control::kMetered, m_metered == TimerState::on);
  m_applied = m_prefs;
}

void UpdatesPane::route_action(collab_doc::Document& doc, const UpdateOperation& operation) {
  for (const auto trigger : kTriggers) control_doc::put_if_changed(doc, trigger, false);
  control_doc::put_if_changed(doc, control::kAuto, m_prefs.auto_);
  if (m_schedule) control_doc::put_if_changed(doc, control::kSchedule, *m_schedule);
  if (m_metered != TimerState::unknown) control_doc::put_if_changed(doc, control::kMetered, m_metered == TimerState::on);
  write_request(doc, operation);
}

void UpdatesPane::run_handlers(collab_doc::Document& doc) {
  check_for_updates(*this, doc);
  refresh_firmware(*this, doc);
  install_firmware(*this, doc);
  restart_and_update(*this, doc);
  set_automatic(*this, doc);
  set_schedule(*this, doc);
  set_metered(*this, doc);
  rollback(*this, doc);
}

void UpdatesPane::publish(const UpdateOperation& operation, bool succeeded, std::string message) const {
  (void)local_state::publish_outcome(m_status, actions::update_operation_key(operation), succeeded, std::move(message));
}

std::optional<std::string> UpdatesPane::change_line() const {
  for (const auto key : {control::kAuto, control::kSchedule, control::kMetered, control::kRestart, control::kRollbackConfirm}) {
    if (auto words = work().ledger().words_of(key)) return words;
  }
  return std::nullopt;
}

bool UpdatesPane::refused_unread(const UpdateOperation& operation) {
  if (system_read()) return false;
  publish(operation, false, system_unavailable().value_or("the operating system's updates are not read yet"));
  return true;
}

void UpdatesPane::answer_with(std::string_view key, const UpdateOperation& operation) {
  std::string request = actions::update_operation_key(operation);
  if (local_state::get_status(m_status).is_running(request)) (void)work().wait(key, std::move(request));
}

// ---- changes of the system --------------------------------------------------------------------

void UpdatesPane::start_change(std::string_view key, std::string_view line, std::function<ChangeMessage()> job,
                               std::function<ChangeMessage(const std::string&)> failed) {
  using Ran = std::expected<ChangeMessage, std::string>;
  (void)work().change<UpdatesPane>(
      std::string(key), [job = std::move(job)]() -> Ran { return job(); },
      [place = &work(), services = m_services, failed = std::move(failed)](Ran ran, UpdatesPane* pane,
                                                                           collab_doc::Document* doc) {
        const ChangeMessage message = ran ? std::move(*ran) : failed(ran.error());
        return std::visit([&](const auto& m) { return finish(*place, services, m, pane, doc); }, message);
      },
      std::string(line), std::string(kSystemLane));
  changed();
}

// ---- restart ---------------------------------------------------------------------------------

void restart_and_update(UpdatesPane& pane, collab_doc::Document& doc) {
  if (waits_for_change(doc, control::kRestart, system_busy(pane))) return;
  if (!control_doc::take_flag(doc, control_doc::ROOT, control::kRestart)) return;
  const UpdateOperation operation{UpdateOperation::Restart{}};
  // One restart per instance: a repeated request hears the first one's answer.
  if (const auto& outcome = pane.kept().restart_outcome) {
    pane.publish(operation, outcome->first, outcome->second);
    return;
  }
  pane.start_change(
      control::kRestart, kRestarting,
      [reboot = pane.m_services.reboot]() -> ChangeMessage { return Restarted{reboot->restart()}; },
      [](const std::string& e) -> ChangeMessage { return Restarted{std::unexpected(e)}; });
  pane.answer_with(control::kRestart, operation);
}

std::optional<settings_app::ChangeOutcome> finish(settings_app::WorkPlace& place, const UpdatesServices& /*services*/,
                                                  const Restarted& message, UpdatesPane* pane,
                                                  collab_doc::Document* /*doc*/) {
  UpdatesKept& kept = place.kept<UpdatesKept>();
  if (message.result) {
    kept.restart_outcome.emplace(true, "restart command accepted by the system");
  } else {
    base::log::warn("restart & update failed", {.op = "reboot", .error = message.result.error()});
    std::string text = "Restarting into the staged update failed: " + message.result.error();
    kept.message = StatusMessage{text, true};
    kept.restart_outcome.emplace(false, std::move(text));
  }
  if (pane != nullptr) pane->changed();
  return settings_app::ChangeOutcome{kept.restart_outcome->first, kept.restart_outcome->second};
}

// ---- automatic updates -----------------------------------------------------------------------

void set_automatic(UpdatesPane& pane, collab_doc::Document& doc) {
  if (system_busy(pane)) return;
  const auto value = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, control::kAuto));
  if (!value) return;
  const bool selected = *value;
  const UpdateOperation operation{UpdateOperation::SetAutomatic{selected}};
  if (pane.refused_unread(operation)) return;
  if (selected == pane.m_applied.auto_) {
    pane.publish(operation, true, "automatic-update timer was already selected");
    return;
  }
  pane.m_applied.auto_ = selected;
  pane.start_change(
      control::kAuto, kApplyingSettings,
      [backend = pane.m_services.backend, selected]() -> ChangeMessage {
        TimerChanged changed{selected, backend->set_auto_update_timer(selected), TimerState::unknown};
        // Not read back, the timer is the part's next reading, which follows the change.
        changed.after = backend->read_auto_update_timer().value_or(TimerState::unknown);
        return changed;
      },
      [selected](const std::string& e) -> ChangeMessage {
        return TimerChanged{selected, std::unexpected(e), TimerState::unknown};
      });
  pane.answer_with(control::kAuto, operation);
}

std::optional<settings_app::ChangeOutcome> finish(settings_app::WorkPlace& place, const UpdatesServices& services,
                                                  const TimerChanged& message, UpdatesPane* pane,
                                                  collab_doc::Document* doc) {
  UpdatesKept& kept = place.kept<UpdatesKept>();
  const bool known = message.after != TimerState::unknown;
  // What the instance shows follows the timer as read now; a later instance reads it itself.
  const auto show = [&](bool value) {
    if (pane == nullptr) return;
    pane->m_timer = message.after;
    pane->m_prefs.auto_ = value;
    // What is in effect is what the timer reads now: a later request for a refused value is a
    // change to try again, not one "already selected".
    pane->m_applied.auto_ = value;
    if (doc != nullptr) control_doc::put_if_changed(*doc, control::kAuto, value);
    pane->changed();
  };
  if (!message.result) {
    base::log::warn("automatic updates could not be changed", {.op = "set_update_timer", .error = message.result.error()});
    std::string text = "Automatic updates could not be changed: " + message.result.error();
    kept.message = StatusMessage{text, true};
    if (pane != nullptr) show(known ? message.after == TimerState::on : pane->m_prefs.auto_);
    return settings_app::ChangeOutcome{false, std::move(text)};
  }
  const bool actual = known ? message.after == TimerState::on : message.selected;
  show(actual);
  // Only the switch is saved: the rest of the record is what the document holds.
  const auto keep_timer = [actual](UpdatePrefs& prefs) { prefs.auto_ = actual; };
  if (actual != message.selected) {
    kept.message = StatusMessage{
        fmt::format("Automatic updates are still {}. The system did not accept the change.", actual ? "on" : "off"), false};
    (void)save_prefs(place, services, kSaveAuto, keep_timer, std::nullopt);
    return settings_app::ChangeOutcome{false, "the system did not accept the automatic-update timer change"};
  }
  kept.message.reset();
  // The outcome waits for the save, and says it when it failed.
  (void)save_prefs(place, services, kSaveAuto, keep_timer,
                   SavedWords{"automatic-update timer changed", kPreferenceUnsaved});
  return settings_app::ChangeOutcome{true, "automatic-update timer changed"};
}

// ---- schedule --------------------------------------------------------------------------------

void set_schedule(UpdatesPane& pane, collab_doc::Document& doc) {
  if (system_busy(pane)) return;
  const auto selected = control_doc::get_text(doc, control_doc::ROOT, control::kSchedule);
  if (!selected) return;
  const UpdateOperation operation{UpdateOperation::SetSchedule{*selected}};
  if (pane.refused_unread(operation)) return;
  if (!pane.m_schedule) {
    pane.publish(operation, false, "update schedule is unavailable on this machine");
    return;
  }
  if (*selected == *pane.m_schedule) {
    pane.publish(operation, true, "update schedule was already selected");
    return;
  }
  if (!is_schedule(*selected)) {
    pane.publish(operation, false, "unsupported update schedule");
    return;
  }
  pane.start_change(
      control::kSchedule, kApplyingSettings,
      [backend = pane.m_services.backend, label = *selected]() -> ChangeMessage {
        ScheduleChanged changed{label, backend->set_update_schedule(label), std::nullopt};
        if (changed.result) changed.after = backend->parse_schedule().value_or(std::nullopt);
        return changed;
      },
      [label = *selected](const std::string& e) -> ChangeMessage {
        return ScheduleChanged{label, std::unexpected(e), std::nullopt};
      });
  pane.answer_with(control::kSchedule, operation);
}

std::optional<settings_app::ChangeOutcome> finish(settings_app::WorkPlace& place, const UpdatesServices& /*services*/,
                                                  const ScheduleChanged& message, UpdatesPane* pane,
                                                  collab_doc::Document* doc) {
  UpdatesKept& kept = place.kept<UpdatesKept>();
  if (pane != nullptr) pane->changed();
  if (!message.result) {
    std::string text = "Download schedule could not be changed: " + message.result.error();
    kept.message = StatusMessage{text, true};
    if (pane != nullptr && pane->m_schedule && doc != nullptr) {
      control_doc::put_if_changed(*doc, control::kSchedule, *pane->m_schedule);
    }
    return settings_app::ChangeOutcome{false, std::move(text)};
  }
  const std::string now = message.after.value_or(message.selected);
  if (pane != nullptr) {
    pane->m_schedule = now;
    if (doc != nullptr) control_doc::put_if_changed(*doc, control::kSchedule, now);
  }
  if (now != message.selected) {
    // The policy file, read back, says another schedule: that one is in effect, not the request.
    std::string text = fmt::format("Download schedule could not be changed: the system kept \"{}\"", now);
    kept.message = StatusMessage{text, true};
    return settings_app::ChangeOutcome{false, std::move(text)};
  }
  kept.message.reset();
  return settings_app::ChangeOutcome{true, "update schedule changed"};
}

// ---- metered connections ---------------------------------------------------------------------

void set_metered(UpdatesPane& pane, collab_doc::Document& doc) {
  if (system_busy(pane)) return;
  const auto value = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, control::kMetered));
  if (!value) return;
  const bool selected = *value;
  const UpdateOperation operation{UpdateOperation::SetMetered{selected}};
  if (pane.refused_unread(operation)) return;
  if (pane.m_metered == TimerState::unknown) {
    pane.publish(operation, false, "metered-network policy is unavailable on this machine");
    return;
  }
  if (selected == (pane.m_metered == TimerState::on)) {
    pane.publish(operation, true, "metered-network policy was already selected");
    return;
  }
  pane.start_change(
      control::kMetered, kApplyingSettings,
      [backend = pane.m_services.backend, selected]() -> ChangeMessage {
        MeteredChanged changed{selected, backend->set_metered_policy(selected), std::nullopt};
        if (changed.result) changed.after = backend->read_metered_policy().value_or(std::nullopt);
        return changed;
      },
      [selected](const std::string& e) -> ChangeMessage { return MeteredChanged{selected, std::unexpected(e), std::nullopt}; });
  pane.answer_with(control::kMetered, operation);
}

std::optional<settings_app::ChangeOutcome> finish(settings_app::WorkPlace& place, const UpdatesServices& /*services*/,
                                                  const MeteredChanged& message, UpdatesPane* pane,
                                                  collab_doc::Document* doc) {
  UpdatesKept& kept = place.kept<UpdatesKept>();
  if (pane != nullptr) pane->changed();
  if (!message.result) {
    std::string text = "Metered-network policy could not be changed: " + message.result.error();
    kept.message = StatusMessage{text, true};
    if (pane != nullptr && pane->m_metered != TimerState::unknown && doc != nullptr) {
      control_doc::put_if_changed(*doc, control::kMetered, pane->m_metered == TimerState::on);
    }
    return settings_app::ChangeOutcome{false, std::move(text)};
  }
  const bool now = message.after.value_or(message.selected);
  if (pane != nullptr) {
    pane->m_metered = now ? TimerState::on : TimerState::off;
    if (doc != nullptr) control_doc::put_if_changed(*doc, control::kMetered, now);
  }
  if (now != message.selected) {
    std::string text = fmt::format("Metered-network policy could not be changed: the system kept downloads {}",
                                   now ? "allowed" : "avoided");
    kept.message = StatusMessage{text, true};
    return settings_app::ChangeOutcome{false, std::move(text)};
  }
  kept.message.reset();
  return settings_app::ChangeOutcome{true, "metered-network policy changed"};
}

// ---- rollback --------------------------------------------------------------------------------

void rollback(UpdatesPane& pane, collab_doc::Document& doc) {
  // Nothing to review or go back to while the images are not read.
  if (control_doc::take_flag(doc, control_doc::ROOT, control::kRollback) &&
      !pane.refused_unread(UpdateOperation{UpdateOperation::ReviewRollback{}})) {
    pane.m_review_open = true;
    pane.kept().message.reset();
    pane.publish(UpdateOperation{UpdateOperation::ReviewRollback{}}, true, "rollback details opened");
    pane.changed();
  }
  if (waits_for_change(doc, control::kRollbackConfirm, system_busy(pane))) return;
  if (!control_doc::take_flag(doc, control_doc::ROOT, control::kRollbackConfirm)) return;
  if (pane.refused_unread(UpdateOperation{UpdateOperation::Rollback{}})) return;
  pane.start_change(
      control::kRollbackConfirm, kRollingBack,
      [backend = pane.m_services.backend]() -> ChangeMessage {
        RolledBack done{backend->run_deployment_rollback()};
        if (done.result) done.rollback_after = backend->read_update_status();
        return done;
      },
      [](const std::string& e) -> ChangeMessage { return RolledBack{std::unexpected(e)}; });
  pane.answer_with(control::kRollbackConfirm, UpdateOperation{UpdateOperation::Rollback{}});
}

std::optional<settings_app::ChangeOutcome> finish(settings_app::WorkPlace& place, const UpdatesServices& /*services*/,
                                                  const RolledBack& message, UpdatesPane* pane,
                                                  collab_doc::Document* /*doc*/) {
  UpdatesKept& kept = place.kept<UpdatesKept>();
  if (pane != nullptr) pane->changed();
  if (!message.result) {
    base::log::warn("rollback failed", {.op = "rollback", .error = message.result.error()});
    std::string text = "Rolling back failed: " + message.result.error();
    kept.message = StatusMessage{text, true};
    return settings_app::ChangeOutcome{false, std::move(text)};
  }
  kept.message = StatusMessage{
      "Done. The previous image is what this machine will boot next. Restart when you are ready \u2014 nothing has "
      "been removed, so this is reversible.",
      false};
  if (pane != nullptr) {
    pane->m_review_open = false;
    // Not read back, the images are the part's next reading, which follows the change.
    if (message.rollback_after) pane->m_rollback = *message.rollback_after;
  }
  return settings_app::ChangeOutcome{true, "previous system image selected for next boot"};
}

}  // namespace panes::updates
