// The Power pane's controller: seeds the control document once, performs the power request the
// runner left in the intent cell, runs the handlers that apply changed control values and publish
// their outcome, and, inside the application, puts the applied values back into controls that
// were changed directly while no request runs.
#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "pane_support/workers.hpp"
#include "panes/power/power_pane.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace panes::power {

using records::PowerOperation;

namespace {

using control_doc::put_bool;
using control_doc::put_text;

std::optional<std::string> text_of(const collab_doc::Document& doc, std::string_view key) {
  return control_doc::get_text(doc, control_doc::ROOT, key);
}

std::string cap_text(std::uint32_t percent) { return fmt::format("{}%", percent); }

// The per-profile suspend controls with the profile words their requests carry.
struct ProfileSlot {
  std::string_view control;
  std::string_view word;
  std::uint32_t PowerPrefs::*minutes;
};
constexpr std::array<ProfileSlot, 3> kProfileSlots = {{
    {control::kSaverSuspend, "saver", &PowerPrefs::saver_suspend_minutes},
    {control::kBalancedSuspend, "balanced", &PowerPrefs::balanced_suspend_minutes},
    {control::kPerformanceSuspend, "performance", &PowerPrefs::performance_suspend_minutes},
}};

// The controls whose labels fall back for a stored value in no table.
constexpr std::array<std::string_view, 6> kTimeoutControls = {control::kBlank,         control::kLock,
                                                               control::kSuspend,       control::kSaverSuspend,
                                                               control::kBalancedSuspend, control::kPerformanceSuspend};

struct ActionSlot {
  std::string_view control;
  PowerAction PowerPrefs::*action;
  std::string_view success;
};
constexpr std::array<ActionSlot, 3> kActionSlots = {{
    {control::kLid, &PowerPrefs::lid_close_action, "Lid-close action saved."},
    {control::kPowerKey, &PowerPrefs::power_key_action, "Power-key action saved."},
    {control::kCritical, &PowerPrefs::critical_action, "Critical-battery action saved."},
}};

std::string_view suspend_control(std::string_view profile) {
  if (profile == "default") return control::kSuspend;
  if (profile == "saver") return control::kSaverSuspend;
  if (profile == "balanced") return control::kBalancedSuspend;
  return control::kPerformanceSuspend;
}

// The message a request that changes nothing succeeds with: the one its change would give.
std::string usual_text(const PowerOperation& operation) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        using Op = PowerOperation;
        if constexpr (std::is_same_v<V, Op::SetChargeLimit>) {
          return fmt::format("hardware confirmed a {}% charge cap", v.percent);
        } else if constexpr (std::is_same_v<V, Op::SetProfile>) {
          return v.profile + " is now active.";
        } else if constexpr (std::is_same_v<V, Op::SetAutoSuspend>) {
          return "Automatic suspend preference saved.";
        } else if constexpr (std::is_same_v<V, Op::SetBlankTimeout>) {
          return "Screen blank timeout saved.";
        } else if constexpr (std::is_same_v<V, Op::SetLockTimeout>) {
          return "Automatic lock timeout saved.";
        } else if constexpr (std::is_same_v<V, Op::SetSuspendTimeout>) {
          return v.profile == "default" ? std::string("Suspend timeout saved.") : v.profile + " suspend timeout saved.";
        } else if constexpr (std::is_same_v<V, Op::SetLidAction>) {
          return "Lid-close action saved.";
        } else if constexpr (std::is_same_v<V, Op::SetPowerKeyAction>) {
          return "Power-key action saved.";
        } else {
          return "Critical-battery action saved.";
        }
      },
      operation.value);
}

// Why a request the handlers could not apply fails; none when it is valid and changed nothing.
std::optional<std::string> refusal(const PowerOperation& operation,
                                   const std::optional<os_actions::battery::ChargeCapability>& capability) {
  return std::visit(
      [&](const auto& v) -> std::optional<std::string> {
        using V = std::decay_t<decltype(v)>;
        using Op = PowerOperation;
        if constexpr (std::is_same_v<V, Op::SetChargeLimit>) {
          if (!capability || !capability->supports(v.percent)) {
            return std::string("Charge cap was not applied: ") + std::string(os_actions::battery::kUnsupportedChargeLimit);
          }
        } else if constexpr (std::is_same_v<V, Op::SetProfile>) {
          if (!parse_profile(v.profile)) return std::string("unsupported power profile");
        } else if constexpr (std::is_same_v<V, Op::SetBlankTimeout>) {
          if (!parse_blank_lock(v.label)) return std::string("unsupported screen blank timeout");
        } else if constexpr (std::is_same_v<V, Op::SetLockTimeout>) {
          if (!parse_blank_lock(v.label)) return std::string("unsupported automatic lock timeout");
        } else if constexpr (std::is_same_v<V, Op::SetSuspendTimeout>) {
          if (!parse_suspend(v.label)) return std::string("unsupported suspend timeout");
          if (v.profile != "default" && v.profile != "saver" && v.profile != "balanced" && v.profile != "performance") {
            return std::string("unsupported power profile timeout");
          }
        } else if constexpr (std::is_same_v<V, Op::SetLidAction> || std::is_same_v<V, Op::SetPowerKeyAction> ||
                             std::is_same_v<V, Op::SetCriticalAction>) {
          if (!parse_action(v.action)) return std::string("unsupported power action");
        }
        return std::nullopt;
      },
      operation.value);
}

}  // namespace

// ---- cells and publication -------------------------------------------------------------------

bool check_operation_status(const PowerPane& pane, const PowerOperation& operation) {
  if (!pane.m_status_attached) return true;
  return local_state::get_status(pane.m_status).is_running(actions::power_operation_key(operation));
}

void publish_operation_status(const PowerPane& pane, const PowerOperation& operation, const Outcome& outcome) {
  (void)local_state::publish_outcome(pane.m_status, actions::power_operation_key(operation), outcome.succeeded,
                                     outcome.message);
}

// ---- the pass --------------------------------------------------------------------------------

std::optional<std::chrono::milliseconds> PowerPane::hand_over(std::string_view running_key,
                                                              const settings_app::StatusCell& status) {
  // A profile change, a charge cap and a preference save run on workers: the work of a request
  // that outlives a pass, and whose true outcome the root still owes its caller.
  const bool profile = (m_profile_change && actions::power_operation_key(*m_profile_change) == running_key) ||
                       (m_charge_change && actions::power_operation_key(m_charge_change->operation) == running_key);
  const bool saving = std::ranges::any_of(
      m_pref_saves, [&](const PrefSave& save) { return actions::power_operation_key(save.operation) == running_key; });
  if (!profile && !saving) return std::nullopt;
  m_status = status;
  m_status_attached = true;
  m_intent = local_state::new_intent();
  m_intent_attached = false;
  return std::chrono::minutes(1);
}

void PowerPane::continue_handed() {
  receive_profiles(m_doc);
  receive_charge_change();
  receive_pref_saves(m_doc);
}

void PowerPane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, m_intent_attached);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);

  if (m_seed_pending) {
    seed(doc);
    m_seed_pending = false;
  }
  receive_profiles(doc);
  receive_charge_change();
  receive_pref_saves(doc);

  // A profile request waits in the cell while the profiles are read or another change runs: it
  // is judged against what the service says, not against a picture still on its way.
  const auto waiting = m_intent.get();
  const auto* asked = waiting.get<PowerOperation>();
  const bool profile_busy = m_profiles_loading || m_profile_change.has_value();
  if (asked != nullptr && profile_busy && std::holds_alternative<PowerOperation::SetProfile>(asked->value)) {
    // Left in the cell for a later pass.
  } else if (auto operation = local_state::take_intent<PowerOperation>(m_intent)) {
    write_intent(doc, *operation);
    // Even the profile the pane shows as active is asked of the service: the pane's reading may
    // be old, and "already in effect" is judged on a fresh one.
    if (const auto* set = std::get_if<PowerOperation::SetProfile>(&operation->value)) {
      if (const auto wanted = parse_profile(set->profile); wanted && check_operation_status(*this, *operation)) {
        start_profile_change(doc, *operation, *wanted);
      }
    }
    run_handlers(doc);
    finish_unanswered(*operation);
  }

  if (m_status_attached) {
    if (local_state::get_status(m_status).state == settings_app::OperationStatus::State::running) {
      run_handlers(doc);
    } else {
      revert(doc);
    }
  } else {
    // Seeding is no edit: the timeout controls remember the labels the pane put there, so a
    // stored value in no table (shown as its fallback label) is never saved as that label.
    run_handlers(doc);
  }

  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now};
    sync_view(child);
  }
}

void PowerPane::receive_profiles(collab_doc::Document& doc) {
  while (auto message = m_profile_rx->try_recv()) {
    if (const auto* reading = std::get_if<ProfileReading>(&*message)) {
      take_reading(*reading);
      put_text(doc, control::kProfile, profile_label(m_active));
    } else {
      finish_profile_change(doc, std::get<ProfileChanged>(*message));
    }
  }
}

void PowerPane::finish_profile_change(collab_doc::Document& doc, const ProfileChanged& changed) {
  const PowerOperation operation = m_profile_change.value_or(
      PowerOperation{PowerOperation::SetProfile{std::string(profile_label(changed.profile))}});
  m_profile_change.reset();
  request_rebuild();
  if (changed.fresh) take_reading(*changed.fresh);
  if (changed.unsupported) {
    put_text(doc, control::kProfile, profile_label(m_active));
    say_of_profile(settings_app::StatusLine::error(
        fmt::format("{} is not supported by this device.", profile_label(changed.profile))));
    publish_operation_status(*this, operation, Outcome{false, "Power profile is not supported by this device."});
  } else if (changed.result) {
    m_active = changed.profile;
    say_of_profile(settings_app::StatusLine::info(fmt::format("{} is now active.", profile_label(changed.profile))));
    put_text(doc, control::kProfile, profile_label(m_active));
    publish_operation_status(*this, operation, Outcome{true, *m_profile_status});
  } else {
    put_text(doc, control::kProfile, profile_label(m_active));
    say_of_profile(settings_app::StatusLine::error("Could not change the power profile: " + changed.result.error()));
    base::log::warn("power pane dispatch failed", {.op = "set_power_profile", .error = changed.result.error()});
    publish_operation_status(*this, operation, Outcome{false, *m_profile_status});
  }
}

void PowerPane::seed(collab_doc::Document& doc) {
  put_text(doc, control::kProfile, profile_label(m_active));
  put_bool(doc, control::kAutoSuspend, m_prefs.auto_suspend);
  m_applied = m_prefs;
  for (const std::string_view key : kTimeoutControls) show(doc, key, applied_label(key));
  for (const auto& slot : kActionSlots) put_text(doc, slot.control, action_label(m_prefs.*slot.action));
  if (m_capability) put_text(doc, control::kChargeLimit, cap_text(m_capability->current_cap));
}

void PowerPane::show(collab_doc::Document& doc, std::string_view key, std::string_view label) {
  control_doc::put_if_changed(doc, key, std::string(label));
  m_shown.insert_or_assign(std::string(key), std::string(label));
}

std::string_view PowerPane::applied_label(std::string_view key) const {
  if (key == control::kBlank) return blank_label(m_applied.blank_minutes);
  if (key == control::kLock) return lock_label(m_applied.lock_minutes);
  if (key == control::kSuspend) return suspend_label(m_applied.suspend_minutes);
  for (const auto& slot : kProfileSlots) {
    if (key == slot.control) return suspend_label(m_applied.*slot.minutes);
  }
  for (const auto& slot : kActionSlots) {
    if (key == slot.control) return action_label(m_applied.*slot.action);
  }
  return {};
}

bool PowerPane::holds_own_text(std::string_view key, const std::string& text) {
  const auto it = m_shown.find(key);
  if (it == m_shown.end()) return false;
  if (it->second == text) return true;
  m_shown.erase(it);
  return false;
}

void PowerPane::revert(collab_doc::Document& doc) {
  control_doc::put_if_changed(doc, control::kProfile, std::string(profile_label(m_active)));
  for (const std::string_view key : kTimeoutControls) show(doc, key, applied_label(key));
  for (const auto& slot : kActionSlots) {
    control_doc::put_if_changed(doc, slot.control, std::string(action_label(m_applied.*slot.action)));
  }
  if (m_capability) control_doc::put_if_changed(doc, control::kChargeLimit, cap_text(m_capability->current_cap));
  const auto on = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, control::kAutoSuspend));
  // The switch follows its document key, so it shows the value put back at its next pass.
  if (on != std::optional<bool>(m_applied.auto_suspend)) put_bool(doc, control::kAutoSuspend, m_applied.auto_suspend);
}

void PowerPane::write_intent(collab_doc::Document& doc, const PowerOperation& operation) {
  // A request is an edit even when it names the label the control already shows: "10 minutes"
  // asked for over a stored 7 is saved as 10.
  if (std::holds_alternative<PowerOperation::SetBlankTimeout>(operation.value)) m_shown.erase(std::string(control::kBlank));
  if (std::holds_alternative<PowerOperation::SetLockTimeout>(operation.value)) m_shown.erase(std::string(control::kLock));
  if (const auto* v = std::get_if<PowerOperation::SetSuspendTimeout>(&operation.value)) {
    m_shown.erase(std::string(suspend_control(v->profile)));
  }
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        using Op = PowerOperation;
        if constexpr (std::is_same_v<V, Op::SetChargeLimit>) {
          put_text(doc, control::kChargeLimit, cap_text(v.percent));
        } else if constexpr (std::is_same_v<V, Op::SetProfile>) {
          put_text(doc, control::kProfile, v.profile);
        } else if constexpr (std::is_same_v<V, Op::SetAutoSuspend>) {
          put_bool(doc, control::kAutoSuspend, v.enabled);
        } else if constexpr (std::is_same_v<V, Op::SetBlankTimeout>) {
          put_text(doc, control::kBlank, v.label);
        } else if constexpr (std::is_same_v<V, Op::SetLockTimeout>) {
          put_text(doc, control::kLock, v.label);
        } else if constexpr (std::is_same_v<V, Op::SetSuspendTimeout>) {
          put_text(doc, suspend_control(v.profile), v.label);
        } else if constexpr (std::is_same_v<V, Op::SetLidAction>) {
          put_text(doc, control::kLid, v.action);
        } else if constexpr (std::is_same_v<V, Op::SetPowerKeyAction>) {
          put_text(doc, control::kPowerKey, v.action);
        } else {
          put_text(doc, control::kCritical, v.action);
        }
      },
      operation.value);
}

void PowerPane::run_handlers(collab_doc::Document& doc) {
  set_power_profile(*this, doc);
  set_charge_limit(*this, doc);
  handle_timeouts(*this, doc);
  handle_button_actions(*this, doc);
}

// Every request ends in exactly one outcome: one the handlers did not answer either asked for
// what is already applied (it succeeds with the usual text) or no longer applies (it fails).
void PowerPane::finish_unanswered(const PowerOperation& operation) {
  if (!m_status_attached) return;
  // A profile change or a charge cap on its way ends when the service answers.
  if (m_profile_change && *m_profile_change == operation) return;
  if (m_charge_change && m_charge_change->operation == operation) return;
  // So does a preference save.
  if (std::ranges::any_of(m_pref_saves, [&](const PrefSave& save) { return save.operation == operation; })) return;
  if (!local_state::get_status(m_status).is_running(actions::power_operation_key(operation))) return;
  if (auto why = refusal(operation, m_capability)) {
    publish_operation_status(*this, operation, Outcome{false, *why});
  } else {
    publish_operation_status(*this, operation, Outcome{true, usual_text(operation)});
  }
}

void PowerPane::apply_pref(collab_doc::Document& doc, std::string_view key, const PowerOperation& operation,
                           const std::function<void(PowerPrefs&)>& change, std::string_view success) {
  const PowerPrefs applied_before = m_applied;
  const PowerPrefs prefs_before = m_prefs;
  // The control shows the change while it is saved; the request runs until the save ends.
  change(m_applied);
  change(m_prefs);
  request_rebuild();
  auto [tx, rx] = base::channel<std::expected<void, std::string>>();
  m_pref_saves.push_back(PrefSave{operation, std::string(key), std::string(success), applied_before, prefs_before,
                                  std::move(rx)});
  start_pref_save(change, std::move(tx));
  receive_pref_saves(doc);
}

void PowerPane::receive_pref_saves(collab_doc::Document& doc) {
  for (auto it = m_pref_saves.begin(); it != m_pref_saves.end();) {
    auto received = it->saved.try_recv();
    if (!received && received.error() == base::RecvError::empty) {
      ++it;
      continue;
    }
    PrefSave save = std::move(*it);
    it = m_pref_saves.erase(it);
    std::expected<void, std::string> saved =
        received ? std::move(*received) : std::unexpected(std::string("Power preference was not saved: the save ended without a result"));
    if (!saved) {
      // What was not saved is not in effect, and must not ride along with the save of a later change.
      m_applied = save.applied_before;
      m_prefs = save.prefs_before;
      request_rebuild();
      const std::string_view key = save.control;
      if (key == control::kAutoSuspend) {
        put_bool(doc, key, m_applied.auto_suspend);
      } else if (std::find(kTimeoutControls.begin(), kTimeoutControls.end(), key) != kTimeoutControls.end()) {
        show(doc, key, applied_label(key));
      } else {
        put_text(doc, key, applied_label(key));
      }
    }
    publish_operation_status(*this, save.operation,
                             saved ? Outcome{true, save.success}
                                   : Outcome{false, preference_not_saved(save.control, saved.error())});
  }
}

// ---- handlers --------------------------------------------------------------------------------

void set_power_profile(PowerPane& pane, collab_doc::Document& doc) {
  if (pane.m_profiles_loading || pane.m_profile_change) return;
  const auto text = text_of(doc, control::kProfile);
  if (!text) return;
  const auto profile = parse_profile(*text);
  if (!profile || *profile == pane.m_active) return;
  const PowerOperation operation{PowerOperation::SetProfile{*text}};
  if (!check_operation_status(pane, operation)) {
    put_text(doc, control::kProfile, profile_label(pane.m_active));
    return;
  }
  pane.start_profile_change(doc, operation, *profile);
}

void PowerPane::start_profile_change(collab_doc::Document& doc, const PowerOperation& operation, PowerProfile wanted) {
  // The service may take up to its time limit for each call: the reading and the change run on
  // a worker and the outcome is published when it answers; the card says it is checking meanwhile.
  m_profile_change = operation;
  say_of_profile(settings_app::StatusLine::info(std::string(kChecking)), true);
  request_rebuild();
  run_profile_job(
      [dispatcher = m_dispatcher, active = m_sources.active_profile, available = m_sources.available_profiles,
       wanted]() -> ProfileMessage {
        ProfileChanged changed{wanted, {}};
        ProfileReading reading{std::unexpected(std::string("power-profile service is absent")),
                               std::unexpected(std::string("absent"))};
        if (active) reading.active = active();
        // Without a reading nothing is known to be in effect, and a service that does not answer
        // is not asked for more.
        if (!reading.active) {
          changed.result = std::unexpected(reading.active.error());
          return changed;
        }
        if (available) reading.available = available();
        changed.fresh = reading;
        if (*reading.active == wanted) return changed;
        if (reading.available &&
            std::find(reading.available->begin(), reading.available->end(), wanted) == reading.available->end()) {
          changed.unsupported = true;
          changed.result = std::unexpected(std::string(os_actions::power::kUnsupportedProfile));
          return changed;
        }
        changed.result = dispatcher->set_power_profile(wanted);
        return changed;
      },
      [wanted](const std::string& error) -> ProfileMessage { return ProfileChanged{wanted, std::unexpected(error)}; });
  receive_profiles(doc);
}

void set_charge_limit(PowerPane& pane, collab_doc::Document& doc) {
  const auto text = text_of(doc, control::kChargeLimit);
  if (!text) return;
  const auto percent = parse_charge_text(*text);
  // One change of the cap at a time: the control keeps the value asked until it has ended.
  if (!percent || !pane.m_capability || pane.m_charge_change) return;
  if (*percent == pane.m_capability->current_cap || !pane.m_capability->supports(*percent)) return;
  const PowerOperation operation{PowerOperation::SetChargeLimit{*percent}};
  if (!check_operation_status(pane, operation)) return;
  pane.start_charge_change(operation, *percent);
}

void PowerPane::start_charge_change(const PowerOperation& operation, std::uint32_t percent) {
  // The battery's service, or the simulated device's lock, may keep the change waiting: it runs
  // on a worker and the outcome is published when it answers.
  auto [tx, rx] = base::channel<ChargeSet>();
  m_charge_change.emplace(ChargeChange{operation, percent, std::move(rx)});
  auto body = [set = m_sources.set_charge_limit, percent, tx = std::move(tx),
               wake = m_sources.jobs ? std::optional(zorv_ui::wake::WakeHandle::create()) : std::nullopt] {
    settings_app::workers::run_one_shot<ChargeSet>(
        tx,
        [&]() -> ChargeSet {
          if (!set) return std::unexpected(std::string(os_actions::battery::kNoChargeControl));
          return set(percent);
        },
        [](const std::string& error) -> ChargeSet { return std::unexpected(error); }, wake);
  };
  if (!m_sources.jobs) {
    body();
  } else if (!m_sources.jobs(std::move(body))) {
    auto [failed_tx, failed_rx] = base::channel<ChargeSet>();
    (void)failed_tx.send(std::unexpected(std::string("no worker thread could be started")));
    m_charge_change->done = std::move(failed_rx);
  }
  // Done on the spot, or not started: the answer is in already.
  receive_charge_change();
}

void PowerPane::receive_charge_change() {
  if (!m_charge_change) return;
  auto message = m_charge_change->done.try_recv();
  if (!message && message.error() == base::RecvError::empty) return;
  const ChargeChange change = std::move(*m_charge_change);
  m_charge_change.reset();
  ChargeSet set =
      message ? std::move(*message) : ChargeSet(std::unexpected(std::string("the worker ended without an answer")));
  request_rebuild();
  if (set) {
    m_battery.charge_limit = change.percent;
    m_capability = std::move(*set);
    m_charge_status = fmt::format("Hardware confirmed a {}% charge cap.", change.percent);
    publish_operation_status(*this, change.operation,
                             Outcome{true, fmt::format("hardware confirmed a {}% charge cap", change.percent)});
  } else {
    m_charge_status = "Charge cap was not applied: " + set.error();
    base::log::warn("battery cap failed", {.op = "set_charge_limit", .error = set.error()});
    publish_operation_status(*this, change.operation, Outcome{false, *m_charge_status});
  }
}

void handle_timeouts(PowerPane& pane, collab_doc::Document& doc) {
  using Op = PowerOperation;
  if (auto on = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, control::kAutoSuspend));
      on && *on != pane.m_applied.auto_suspend) {
    const Op operation{Op::SetAutoSuspend{*on}};
    if (check_operation_status(pane, operation)) {
      pane.apply_pref(doc, control::kAutoSuspend, operation, [v = *on](PowerPrefs& p) { p.auto_suspend = v; },
                      "Automatic suspend preference saved.");
    }
  }

  struct ScreenStep {
    std::string_view control;
    std::uint32_t PowerPrefs::*minutes;
    bool blank;
    std::string_view success;
  };
  for (const ScreenStep step : {ScreenStep{control::kBlank, &PowerPrefs::blank_minutes, true, "Screen blank timeout saved."},
                                ScreenStep{control::kLock, &PowerPrefs::lock_minutes, false,
                                           "Automatic lock timeout saved."}}) {
    const auto text = text_of(doc, step.control);
    if (!text) continue;
    if (pane.holds_own_text(step.control, *text)) continue;
    const auto minutes = parse_blank_lock(*text);
    if (!minutes || *minutes == pane.m_applied.*step.minutes) continue;
    const Op operation = step.blank ? Op{Op::SetBlankTimeout{*text}} : Op{Op::SetLockTimeout{*text}};
    if (!check_operation_status(pane, operation)) continue;
    pane.apply_pref(doc, step.control, operation, [m = *minutes, field = step.minutes](PowerPrefs& p) { p.*field = m; },
                    step.success);
  }

  struct SuspendStep {
    std::string_view control;
    std::string_view word;
    std::uint32_t PowerPrefs::*minutes;
    std::string success;
  };
  std::vector<SuspendStep> steps{{control::kSuspend, "default", &PowerPrefs::suspend_minutes, "Suspend timeout saved."}};
  for (const auto& slot : kProfileSlots) {
    steps.push_back({slot.control, slot.word, slot.minutes, std::string(slot.word) + " suspend timeout saved."});
  }
  for (const auto& step : steps) {
    const auto text = text_of(doc, step.control);
    if (!text) continue;
    if (pane.holds_own_text(step.control, *text)) continue;
    const auto minutes = parse_suspend(*text);
    if (!minutes || *minutes == pane.m_applied.*step.minutes) continue;
    const Op operation{Op::SetSuspendTimeout{.profile = std::string(step.word), .label = *text}};
    if (!check_operation_status(pane, operation)) continue;
    pane.apply_pref(doc, step.control, operation, [m = *minutes, field = step.minutes](PowerPrefs& p) { p.*field = m; },
                    step.success);
  }
}

void handle_button_actions(PowerPane& pane, collab_doc::Document& doc) {
  using Op = PowerOperation;
  for (const auto& slot : kActionSlots) {
    const auto text = text_of(doc, slot.control);
    if (!text) continue;
    const auto action = parse_action(*text);
    if (!action || *action == pane.m_applied.*slot.action) continue;
    Op operation;
    if (slot.control == control::kLid) {
      operation.value = Op::SetLidAction{*text};
    } else if (slot.control == control::kPowerKey) {
      operation.value = Op::SetPowerKeyAction{*text};
    } else {
      operation.value = Op::SetCriticalAction{*text};
    }
    if (!check_operation_status(pane, operation)) continue;
    pane.apply_pref(doc, slot.control, operation, [a = *action, field = slot.action](PowerPrefs& p) { p.*field = a; },
                    slot.success);
  }
}

}  // namespace panes::power
