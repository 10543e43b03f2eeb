// The Updates pane's controller: collects what its workers sent, seeds the control document once
// loading is done, turns the update request of the intent cell (or the one found running) into
// control values, runs the handlers and publishes each request's outcome under its key. The
// commands of the settings, the restart and the rollback run on a worker of their own; their end
// is taken here, in the order of effects the handlers would have had on the spot.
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

constexpr std::string_view kChangeThread = "zorv-update-apply";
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

}  // namespace

// ---- the pass --------------------------------------------------------------------------------

void UpdatesPane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, m_intent_attached);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);

  // A service that was absent answers now: the pane reads again, its part included. One that went
  // away is drawn as absent.
  const bool system_changed = m_system.poll();
  if (const bool firmware_changed = m_firmware.poll(); system_changed || firmware_changed) {
    if ((system_changed && m_system.usable()) || (firmware_changed && m_firmware.usable())) {
      m_seed_pending = true;
      start_loading();
    }
    changed();
  }

  // What the pane's readings brought is taken before the requests, which wait for loading.
  (void)work().take_results(this, &doc);
  collect_check();
  collect_refresh();
  collect_install();
  collect_change(doc);
  collect_saves();

  // Until loading is done nothing is known to compare a request with: requests wait in the cell.
  if (!m_loading) {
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
      const bool handed = handed_elsewhere(status);
      if (status.state == settings_app::OperationStatus::State::running && status.key.starts_with(kKeyPrefix) &&
          status.key != m_taken_key && !handed) {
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

std::optional<std::chrono::milliseconds> UpdatesPane::hand_over(std::string_view running_key,
                                                                const settings_app::StatusCell& status) {
  const bool working = m_check_rx || m_refresh_rx || m_install_rx || m_change_rx || !m_pref_saves.empty();
  if (m_taken_key != running_key || !working) return std::nullopt;
  m_status = status;
  m_status_attached = true;
  m_intent = local_state::new_intent();
  // The longest command a request runs here, and a margin for the reading after it.
  return std::chrono::duration_cast<std::chrono::milliseconds>(kUpdateTimeout + std::chrono::minutes(1));
}

void UpdatesPane::continue_handed() {
  collect_check();
  collect_refresh();
  collect_install();
  collect_change(m_doc);
  collect_saves();
}

std::optional<std::string> UpdatesPane::handed_work_line() const {
  if (m_change_line) return std::string(*m_change_line);
  if (m_status_message) return m_status_message->text;
  return std::nullopt;
}

bool UpdatesPane::show_handed_outcome(const std::string& line, bool succeeded) {
  if (succeeded) {
    notice(line);
  } else {
    fail(line);
  }
  changed();
  return true;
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

// ---- changes on a worker ---------------------------------------------------------------------

void UpdatesPane::start_change(collab_doc::Document& doc, std::string_view line, std::function<ChangeMessage()> job,
                               std::function<ChangeMessage(const std::string&)> failed) {
  auto [tx, rx] = base::channel<ChangeMessage>();
  m_change_rx.emplace(std::move(rx));
  m_change_line = line;
  m_change_failed = failed;
  const bool started = m_services.spawn(
      std::string(kChangeThread),
      [job = std::move(job), failed, tx = std::move(tx), wake = m_wake] {
        settings_app::workers::run_one_shot<ChangeMessage>(tx, job, failed, wake);
      });
  changed();
  if (!started) {
    m_change_rx.reset();
    m_change_line.reset();
    std::visit([&](const auto& message) { finish(doc, message); }, failed("worker could not start"));
  }
}

void UpdatesPane::collect_change(collab_doc::Document& doc) {
  if (!m_change_rx) return;
  auto message = m_change_rx->try_recv();
  if (!message && message.error() == base::RecvError::empty) return;
  m_change_rx.reset();
  m_change_line.reset();
  ChangeMessage taken = message ? std::move(*message) : m_change_failed("worker stopped");
  std::visit([&](const auto& m) { finish(doc, m); }, taken);
}

// ---- restart ---------------------------------------------------------------------------------

void restart_and_update(UpdatesPane& pane, collab_doc::Document& doc) {
  if (waits_for_change(doc, control::kRestart, pane.m_change_rx.has_value())) return;
  if (!control_doc::take_flag(doc, control_doc::ROOT, control::kRestart)) return;
  const UpdateOperation operation{UpdateOperation::Restart{}};
  if (pane.m_restart_requested) {
    // One restart per instance: a repeated request hears the first one's answer.
    if (pane.m_restart_outcome) pane.publish(operation, pane.m_restart_outcome->first, pane.m_restart_outcome->second);
    return;
  }
  pane.m_restart_requested = true;
  pane.start_change(
      doc, kRestarting, [reboot = pane.m_services.reboot]() -> ChangeMessage { return Restarted{reboot->restart()}; },
      [](const std::string& e) -> ChangeMessage { return Restarted{std::unexpected(e)}; });
}

void UpdatesPane::finish(collab_doc::Document& /*doc*/, const Restarted& message) {
  const UpdateOperation operation{UpdateOperation::Restart{}};
  if (message.result) {
    m_restart_outcome.emplace(true, "restart command accepted by the system");
  } else {
    base::log::warn("restart & update failed", {.op = "reboot", .error = message.result.error()});
    const std::string text = "Restarting into the staged update failed: " + message.result.error();
    fail(text);
    m_restart_outcome.emplace(false, text);
  }
  publish(operation, m_restart_outcome->first, m_restart_outcome->second);
  changed();
}

// ---- automatic updates -----------------------------------------------------------------------

void set_automatic(UpdatesPane& pane, collab_doc::Document& doc) {
  if (pane.m_change_rx) return;
  const auto value = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, control::kAuto));
  if (!value) return;
  const bool selected = *value;
  if (selected == pane.m_applied.auto_) {
    pane.publish(UpdateOperation{UpdateOperation::SetAutomatic{selected}}, true,
                 "automatic-update timer was already selected");
    return;
  }
  pane.m_applied.auto_ = selected;
  pane.start_change(
      doc, kApplyingSettings,
      [backend = pane.m_services.backend, selected]() -> ChangeMessage {
        TimerChanged changed{selected, backend->set_auto_update_timer(selected), TimerState::unknown};
        changed.after = backend->read_auto_update_timer();
        return changed;
      },
      [selected](const std::string& e) -> ChangeMessage {
        return TimerChanged{selected, std::unexpected(e), TimerState::unknown};
      });
}

void UpdatesPane::finish(collab_doc::Document& doc, const TimerChanged& message) {
  const UpdateOperation operation{UpdateOperation::SetAutomatic{message.selected}};
  m_timer = message.after;
  const bool known = message.after != TimerState::unknown;
  if (!message.result) {
    base::log::warn("automatic updates could not be changed", {.op = "set_update_timer", .error = message.result.error()});
    const std::string text = "Automatic updates could not be changed: " + message.result.error();
    fail(text);
    const bool value = known ? message.after == TimerState::on : m_prefs.auto_;
    m_prefs.auto_ = value;
    m_applied.auto_ = value;
    control_doc::put_if_changed(doc, control::kAuto, value);
    publish(operation, false, text);
    changed();
    return;
  }
  const bool actual = known ? message.after == TimerState::on : message.selected;
  m_prefs.auto_ = actual;
  // What is in effect is what the timer reads now: a later request for the refused value is a
  // change to try again, not one "already selected".
  m_applied.auto_ = actual;
  control_doc::put_if_changed(doc, control::kAuto, actual);
  if (actual != message.selected) {
    notice(fmt::format("Automatic updates are still {}. The system did not accept the change.", actual ? "on" : "off"));
  } else {
    m_status_message.reset();
  }
  // Only the switch is saved: the rest of the record is what the document holds.
  const auto keep_timer = [actual](UpdatePrefs& prefs) { prefs.auto_ = actual; };
  if (actual != message.selected) {
    save_prefs(keep_timer, std::nullopt, {}, {});
    publish(operation, false, "the system did not accept the automatic-update timer change");
  } else {
    // The outcome waits for the save, and says it when it failed.
    save_prefs(keep_timer, operation, "automatic-update timer changed", kPreferenceUnsaved);
  }
  changed();
}

// ---- schedule --------------------------------------------------------------------------------

void set_schedule(UpdatesPane& pane, collab_doc::Document& doc) {
  if (pane.m_change_rx) return;
  const auto selected = control_doc::get_text(doc, control_doc::ROOT, control::kSchedule);
  if (!selected) return;
  const UpdateOperation operation{UpdateOperation::SetSchedule{*selected}};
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
      doc, kApplyingSettings,
      [backend = pane.m_services.backend, label = *selected]() -> ChangeMessage {
        ScheduleChanged changed{label, backend->set_update_schedule(label), std::nullopt};
        if (changed.result) changed.after = backend->parse_schedule();
        return changed;
      },
      [label = *selected](const std::string& e) -> ChangeMessage {
        return ScheduleChanged{label, std::unexpected(e), std::nullopt};
      });
}

void UpdatesPane::finish(collab_doc::Document& doc, const ScheduleChanged& message) {
  const UpdateOperation operation{UpdateOperation::SetSchedule{message.selected}};
  if (!message.result) {
    const std::string text = "Download schedule could not be changed: " + message.result.error();
    fail(text);
    publish(operation, false, text);
    if (m_schedule) control_doc::put_if_changed(doc, control::kSchedule, *m_schedule);
    changed();
    return;
  }
  m_schedule = message.after.value_or(message.selected);
  control_doc::put_if_changed(doc, control::kSchedule, *m_schedule);
  if (*m_schedule != message.selected) {
    // The policy file, read back, says another schedule: that one is in effect, not the request.
    const std::string text = fmt::format("Download schedule could not be changed: the system kept \"{}\"", *m_schedule);
    fail(text);
    publish(operation, false, text);
  } else {
    m_status_message.reset();
    publish(operation, true, "update schedule changed");
  }
  changed();
}

// ---- metered connections ---------------------------------------------------------------------

void set_metered(UpdatesPane& pane, collab_doc::Document& doc) {
  if (pane.m_change_rx) return;
  const auto value = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, control::kMetered));
  if (!value) return;
  const bool selected = *value;
  const UpdateOperation operation{UpdateOperation::SetMetered{selected}};
  if (pane.m_metered == TimerState::unknown) {
    pane.publish(operation, false, "metered-network policy is unavailable on this machine");
    return;
  }
  if (selected == (pane.m_metered == TimerState::on)) {
    pane.publish(operation, true, "metered-network policy was already selected");
    return;
  }
  pane.start_change(
      doc, kApplyingSettings,
      [backend = pane.m_services.backend, selected]() -> ChangeMessage {
        MeteredChanged changed{selected, backend->set_metered_policy(selected), std::nullopt};
        if (changed.result) changed.after = backend->read_metered_policy();
        return changed;
      },
      [selected](const std::string& e) -> ChangeMessage { return MeteredChanged{selected, std::unexpected(e), std::nullopt}; });
}

void UpdatesPane::finish(collab_doc::Document& doc, const MeteredChanged& message) {
  const UpdateOperation operation{UpdateOperation::SetMetered{message.selected}};
  if (!message.result) {
    const std::string text = "Metered-network policy could not be changed: " + message.result.error();
    fail(text);
    publish(operation, false, text);
    if (m_metered != TimerState::unknown) control_doc::put_if_changed(doc, control::kMetered, m_metered == TimerState::on);
    changed();
    return;
  }
  const bool now = message.after.value_or(message.selected);
  m_metered = now ? TimerState::on : TimerState::off;
  control_doc::put_if_changed(doc, control::kMetered, now);
  if (now != message.selected) {
    const std::string text = fmt::format("Metered-network policy could not be changed: the system kept downloads {}",
                                         now ? "allowed" : "avoided");
    fail(text);
    publish(operation, false, text);
  } else {
    m_status_message.reset();
    publish(operation, true, "metered-network policy changed");
  }
  changed();
}

// ---- rollback --------------------------------------------------------------------------------

void rollback(UpdatesPane& pane, collab_doc::Document& doc) {
  if (control_doc::take_flag(doc, control_doc::ROOT, control::kRollback)) {
    pane.m_review_open = true;
    pane.m_status_message.reset();
    pane.publish(UpdateOperation{UpdateOperation::ReviewRollback{}}, true, "rollback details opened");
    pane.changed();
  }
  if (waits_for_change(doc, control::kRollbackConfirm, pane.m_change_rx.has_value())) return;
  if (!control_doc::take_flag(doc, control_doc::ROOT, control::kRollbackConfirm)) return;
  pane.start_change(
      doc, kRollingBack,
      [backend = pane.m_services.backend]() -> ChangeMessage {
        RolledBack done{backend->run_deployment_rollback(), std::nullopt};
        if (done.result) done.rollback_after = backend->read_update_status();
        return done;
      },
      [](const std::string& e) -> ChangeMessage { return RolledBack{std::unexpected(e), std::nullopt}; });
}

void UpdatesPane::finish(collab_doc::Document& /*doc*/, const RolledBack& message) {
  const UpdateOperation operation{UpdateOperation::Rollback{}};
  if (!message.result) {
    base::log::warn("rollback failed", {.op = "rollback", .error = message.result.error()});
    const std::string text = "Rolling back failed: " + message.result.error();
    fail(text);
    publish(operation, false, text);
    changed();
    return;
  }
  m_review_open = false;
  notice(
      "Done. The previous image is what this machine will boot next. Restart when you are ready \u2014 nothing has "
      "been removed, so this is reversible.");
  m_rollback = message.rollback_after;
  publish(operation, true, "previous system image selected for next boot");
  changed();
}

}  // namespace panes::updates
