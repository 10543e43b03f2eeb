// The Power pane's controller: the performer that carries out a power request in the pane's work
// place, each change on a worker judged on a fresh reading; the pass, which reads again once a
// change has ended and, inside the application, shows what is in effect; and the handlers of a
// pane outside the application, whose controls change its own document.
#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "pane_support/file_writers.hpp"
#include "panes/power/power_pane.hpp"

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
};
constexpr std::array<ActionSlot, 3> kActionSlots = {{
    {control::kLid, &PowerPrefs::lid_close_action},
    {control::kPowerKey, &PowerPrefs::power_key_action},
    {control::kCritical, &PowerPrefs::critical_action},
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

// Why a request names nothing the pane can set; none when it is valid. Whether the hardware takes
// a charge cap is judged on its worker.
std::optional<std::string> refusal(const PowerOperation& operation) {
  return std::visit(
      [&](const auto& v) -> std::optional<std::string> {
        using V = std::decay_t<decltype(v)>;
        using Op = PowerOperation;
        if constexpr (std::is_same_v<V, Op::SetProfile>) {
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

// ---- the changes, in the work place ---------------------------------------------------------

namespace {

// The control a change is kept under: a newer value of it replaces one still waiting its turn.
std::string_view control_of(const PowerOperation& operation) {
  return std::visit(
      [](const auto& v) -> std::string_view {
        using V = std::decay_t<decltype(v)>;
        using Op = PowerOperation;
        if constexpr (std::is_same_v<V, Op::SetChargeLimit>) {
          return control::kChargeLimit;
        } else if constexpr (std::is_same_v<V, Op::SetProfile>) {
          return control::kProfile;
        } else if constexpr (std::is_same_v<V, Op::SetAutoSuspend>) {
          return control::kAutoSuspend;
        } else if constexpr (std::is_same_v<V, Op::SetBlankTimeout>) {
          return control::kBlank;
        } else if constexpr (std::is_same_v<V, Op::SetLockTimeout>) {
          return control::kLock;
        } else if constexpr (std::is_same_v<V, Op::SetSuspendTimeout>) {
          return suspend_control(v.profile);
        } else if constexpr (std::is_same_v<V, Op::SetLidAction>) {
          return control::kLid;
        } else if constexpr (std::is_same_v<V, Op::SetPowerKeyAction>) {
          return control::kPowerKey;
        } else {
          return control::kCritical;
        }
      },
      operation.value);
}

// The change as a person reads it, value included: a request asking the same is answered by it.
std::string words_of(const PowerOperation& operation) {
  return std::visit(
      [&](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        using Op = PowerOperation;
        const std::string_view title = preference_title(control_of(operation));
        if constexpr (std::is_same_v<V, Op::SetChargeLimit>) {
          return fmt::format("setting the charge cap to {}%", v.percent);
        } else if constexpr (std::is_same_v<V, Op::SetProfile>) {
          return fmt::format("changing the power profile to {}", v.profile);
        } else if constexpr (std::is_same_v<V, Op::SetAutoSuspend>) {
          return fmt::format("turning \u201c{}\u201d {}", title, v.enabled ? "on" : "off");
        } else if constexpr (std::is_same_v<V, Op::SetBlankTimeout> || std::is_same_v<V, Op::SetLockTimeout> ||
                             std::is_same_v<V, Op::SetSuspendTimeout>) {
          return fmt::format("setting \u201c{}\u201d to {}", title, v.label);
        } else {
          return fmt::format("setting \u201c{}\u201d to {}", title, v.action);
        }
      },
      operation.value);
}

// The line a change's outcome is said on.
std::string_view slot_of(std::string_view control) {
  if (control == control::kProfile) return kProfileSlot;
  if (control == control::kChargeLimit) return kChargeSlot;
  if (control == control::kLid || control == control::kPowerKey || control == control::kCritical) return kBehaviourSlot;
  return kSavingSlot;
}

// The preference a change saves; none for the profile and the charge cap.
std::optional<PowerSources::PrefsChange> prefs_change(const PowerOperation& operation) {
  return std::visit(
      [&](const auto& v) -> std::optional<PowerSources::PrefsChange> {
        using V = std::decay_t<decltype(v)>;
        using Op = PowerOperation;
        if constexpr (std::is_same_v<V, Op::SetAutoSuspend>) {
          return [on = v.enabled](PowerPrefs& p) { p.auto_suspend = on; };
        } else if constexpr (std::is_same_v<V, Op::SetBlankTimeout>) {
          return [m = parse_blank_lock(v.label).value_or(0)](PowerPrefs& p) { p.blank_minutes = m; };
        } else if constexpr (std::is_same_v<V, Op::SetLockTimeout>) {
          return [m = parse_blank_lock(v.label).value_or(0)](PowerPrefs& p) { p.lock_minutes = m; };
        } else if constexpr (std::is_same_v<V, Op::SetSuspendTimeout>) {
          std::uint32_t PowerPrefs::*field = &PowerPrefs::suspend_minutes;
          for (const auto& slot : kProfileSlots) {
            if (slot.word == v.profile) field = slot.minutes;
          }
          return [m = parse_suspend(v.label).value_or(0), field](PowerPrefs& p) { p.*field = m; };
        } else if constexpr (std::is_same_v<V, Op::SetLidAction> || std::is_same_v<V, Op::SetPowerKeyAction> ||
                             std::is_same_v<V, Op::SetCriticalAction>) {
          PowerAction PowerPrefs::*field = &PowerPrefs::critical_action;
          if constexpr (std::is_same_v<V, Op::SetLidAction>) field = &PowerPrefs::lid_close_action;
          if constexpr (std::is_same_v<V, Op::SetPowerKeyAction>) field = &PowerPrefs::power_key_action;
          return [a = parse_action(v.action).value_or(PowerAction::suspend), field](PowerPrefs& p) { p.*field = a; };
        } else {
          return std::nullopt;
        }
      },
      operation.value);
}

// What a change that could not be carried out at all (its worker threw, or never started) says.
std::string not_done(std::string_view control, std::string_view error) {
  if (control == control::kProfile) return fmt::format("Could not change the power profile: {}", error);
  if (control == control::kChargeLimit) return fmt::format("Charge cap was not applied: {}", error);
  return preference_not_saved(control, error);
}

ChangeEnded failed(std::string text) {
  return ChangeEnded{.succeeded = false, .message = text, .line = settings_app::StatusLine::error(text), .fresh = {}};
}

// The profile change, on its worker: the service is read afresh, and only then is the profile
// judged already in effect, not offered, or to be set.
ChangeEnded change_profile(const PowerKept& kept, PowerProfile wanted) {
  const PowerSources& sources = *kept.sources;
  ProfileReading reading{std::unexpected(std::string("power-profile service is absent")),
                         std::unexpected(std::string("absent"))};
  if (sources.active_profile) reading.active = sources.active_profile();
  // Without a reading nothing is known to be in effect, and a service that does not answer is not
  // asked for more.
  if (!reading.active) return failed("Could not change the power profile: " + reading.active.error());
  if (sources.available_profiles) reading.available = sources.available_profiles();
  const std::string now_active = fmt::format("{} is now active.", profile_label(wanted));
  ChangeEnded ended{.succeeded = true, .message = now_active, .line = settings_app::StatusLine::info(now_active),
                    .fresh = reading};
  if (*reading.active == wanted) return ended;
  if (reading.available && std::ranges::find(*reading.available, wanted) == reading.available->end()) {
    ChangeEnded refused = failed("Power profile is not supported by this device.");
    refused.line = settings_app::StatusLine::error(fmt::format("{} is not supported by this device.", profile_label(wanted)));
    refused.fresh = std::move(reading);
    return refused;
  }
  std::expected<void, std::string> set = std::unexpected(std::string("no dispatcher"));
  if (kept.dispatcher) set = kept.dispatcher->set_power_profile(wanted);
  if (!set) {
    base::log::warn("power pane dispatch failed", {.op = "set_power_profile", .error = set.error()});
    ChangeEnded refused = failed("Could not change the power profile: " + set.error());
    refused.fresh = std::move(reading);
    return refused;
  }
  return ended;
}

// The charge cap, judged on the capability the hardware reports now.
ChangeEnded change_charge_limit(const PowerSources& sources, std::uint32_t percent) {
  std::optional<os_actions::battery::ChargeCapability> capability;
  if (sources.charge_capability) capability = sources.charge_capability();
  if (!capability || !capability->supports(percent)) {
    return failed("Charge cap was not applied: " + std::string(os_actions::battery::kUnsupportedChargeLimit));
  }
  const std::string confirmed = fmt::format("hardware confirmed a {}% charge cap", percent);
  if (capability->current_cap != percent) {
    std::expected<os_actions::battery::ChargeCapability, std::string> set =
        std::unexpected(std::string(os_actions::battery::kNoChargeControl));
    if (sources.set_charge_limit) set = sources.set_charge_limit(percent);
    if (!set) {
      base::log::warn("battery cap failed", {.op = "set_charge_limit", .error = set.error()});
      return failed("Charge cap was not applied: " + set.error());
    }
  }
  return ChangeEnded{.succeeded = true,
                     .message = confirmed,
                     .line = settings_app::StatusLine::info(fmt::format("Hardware confirmed a {}% charge cap.", percent)),
                     .fresh = {}};
}

// A preference, judged on the record as stored now: a value already saved is not saved again.
ChangeEnded change_preference(const PowerSources& sources, std::string_view control, const PowerSources::PrefsChange& change,
                              std::string success) {
  const auto saved = save_unless_stored(sources, change);
  if (!saved) return failed(preference_not_saved(control, saved.error()));
  return ChangeEnded{.succeeded = true, .message = success, .line = settings_app::StatusLine::info(success), .fresh = {}};
}

}  // namespace

void start_change(settings_app::WorkPlace& work, const PowerOperation& operation, std::optional<std::string> request_key,
                  Undo undo) {
  const auto answer = [&](bool succeeded, std::string message) {
    if (request_key) (void)local_state::publish_outcome(work.status(), *request_key, succeeded, std::move(message));
  };
  // Labels and profiles the pane does not know change nothing.
  if (auto why = refusal(operation)) return answer(false, std::move(*why));
  const std::string key(control_of(operation));
  std::string words = words_of(operation);
  if (request_key && work.changing()) {
    // The same change running or waiting its turn answers the request; any other change of the
    // pane refuses it now, naming that change, rather than keeping it waiting behind.
    if (work.words_of(key) == words && work.wait(key, *request_key)) return;
    const std::string running = work.ledger().running_change().value_or(work.words_of(key).value_or(words));
    return answer(false, fmt::format("{} is still running", running));
  }
  PowerKept& kept = work.kept<PowerKept>();
  if (!kept.sources) {
    kept.sources = std::make_shared<const PowerSources>(PowerSources::system());
    kept.dispatcher = std::make_shared<os_actions::RealDispatcher>();
  }
  const std::shared_ptr<settings_app::OutcomeSlots> lines = work.lines();
  const std::string_view slot = slot_of(key);
  std::optional<PowerProfile> wanted;
  if (const auto* set = std::get_if<PowerOperation::SetProfile>(&operation.value)) wanted = parse_profile(set->profile);
  if (wanted) {
    // The card says the service is asked while the change runs or waits its turn.
    lines->keep(std::string(slot), settings_app::StatusLine::info(std::string(kChecking)),
                // The lines live in the place, so the place outlives every look at them.
                [key, at = &work] { return at->lane_busy(key); });
  }
  auto job = [kept = PowerKept{kept.sources, kept.dispatcher}, operation, key, wanted]() -> ChangeResult {
    if (wanted) return change_profile(kept, *wanted);
    if (const auto* cap = std::get_if<PowerOperation::SetChargeLimit>(&operation.value)) {
      return change_charge_limit(*kept.sources, cap->percent);
    }
    return change_preference(*kept.sources, key, *prefs_change(operation), usual_text(operation));
  };
  auto finish = [lines, key, slot, operation, undo = std::move(undo)](ChangeResult result, PowerPane* pane,
                                                                  collab_doc::Document* doc) -> settings_app::ChangeOutcome {
    ChangeEnded ended = result ? std::move(*result) : failed(not_done(key, result.error()));
    if (!result) base::log::warn("power pane change failed", {.op = key, .error = result.error()});
    if (ended.line) {
      lines->put(std::string(slot), std::move(*ended.line));
    } else {
      lines->clear(slot);
    }
    if (pane != nullptr) ChangeFinish::tell(*pane, doc, ended, operation);
    // What the instance that asked showed of the change goes back at once: the next pass would
    // take the control's value for a new change otherwise.
    if (!ended.succeeded && undo && pane != nullptr && doc != nullptr) undo(*pane, *doc);
    return settings_app::ChangeOutcome{ended.succeeded, std::move(ended.message)};
  };
  (void)work.change<PowerPane>(key, std::move(job), std::move(finish), std::move(words));
  if (request_key) (void)work.wait(key, std::move(*request_key));
}

void perform(const settings_app::PaneIntent& intent, settings_app::WorkPlace& work, const settings_app::PaneCells& cells) {
  const auto* local = std::get_if<settings_app::DeviceLocalIntent>(&intent);
  const auto* operation = local != nullptr ? std::get_if<PowerOperation>(local) : nullptr;
  if (operation == nullptr) return;
  std::string request_key = actions::power_operation_key(*operation);
  // A request that no longer runs (it was cancelled or ended meanwhile) is no one's to carry out.
  if (!local_state::get_status(cells.status).is_running(request_key)) return;
  start_change(work, *operation, std::move(request_key));
}

// What an instance shown when a change ends takes from it at once: the profile the service
// reported, and after a success what is now in effect (the profile, the cap, the saved
// preference), so that the frame drawn at the change's end shows it. The reading that follows
// confirms it or says otherwise.
void ChangeFinish::tell(PowerPane& pane, collab_doc::Document* doc, const ChangeEnded& ended,
                        const PowerOperation& operation) {
  if (ended.fresh) pane.take_reading(*ended.fresh);
  if (ended.succeeded) {
    if (const auto* set = std::get_if<PowerOperation::SetProfile>(&operation.value)) {
      if (const auto wanted = parse_profile(set->profile)) pane.m_active = *wanted;
    } else if (const auto* cap = std::get_if<PowerOperation::SetChargeLimit>(&operation.value)) {
      if (pane.m_capability) pane.m_capability->current_cap = cap->percent;
    } else if (const auto change = prefs_change(operation)) {
      (*change)(pane.m_applied);
      (*change)(pane.m_prefs);
    }
  }
  if (doc != nullptr && std::holds_alternative<PowerOperation::SetProfile>(operation.value)) {
    put_text(*doc, control::kProfile, profile_label(pane.m_active));
  }
  pane.request_rebuild();
}

bool PowerPane::profile_change_running() const {
  return work().running(control::kProfile) || work().queued(control::kProfile);
}

// ---- the pass --------------------------------------------------------------------------------

void PowerPane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, m_intent_attached);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);

  // The parts are read again by the pane base after each change of the pane.
  if (m_status_attached) {
    // Inside the application every change is a request the performer carries out: the controls
    // show what is in effect until a reading says otherwise.
    revert(doc);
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
  // A part not read yet has nothing in effect to show.
  if (profiles_read()) control_doc::put_if_changed(doc, control::kProfile, std::string(profile_label(m_active)));
  if (battery_read() && m_capability) {
    control_doc::put_if_changed(doc, control::kChargeLimit, cap_text(m_capability->current_cap));
  }
  if (prefs_read()) show_prefs(doc);
}

void PowerPane::show_prefs(collab_doc::Document& doc) {
  for (const std::string_view key : kTimeoutControls) show(doc, key, applied_label(key));
  for (const auto& slot : kActionSlots) {
    control_doc::put_if_changed(doc, slot.control, std::string(action_label(m_applied.*slot.action)));
  }
  const auto on = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, control::kAutoSuspend));
  // The switch follows its document key, so it shows the value put back at its next pass.
  if (on != std::optional<bool>(m_applied.auto_suspend)) put_bool(doc, control::kAutoSuspend, m_applied.auto_suspend);
}

void PowerPane::run_handlers(collab_doc::Document& doc) {
  // A control whose part is not read shows no value and takes no press.
  set_power_profile(*this, doc);
  if (battery_read()) set_charge_limit(*this, doc);
  if (prefs_read()) {
    handle_timeouts(*this, doc);
    handle_button_actions(*this, doc);
  }
}

void PowerPane::start_own_change(const PowerOperation& operation, const std::function<void(PowerPrefs&)>& shown) {
  Undo undo;
  if (shown) {
    // The records show the change while it is saved; a failed save puts them back, and the
    // control shows the stored value again.
    undo = [applied = m_applied, prefs = m_prefs, control = std::string(control_of(operation))](
               PowerPane& pane, collab_doc::Document& doc) {
      pane.m_applied = applied;
      pane.m_prefs = prefs;
      if (control == control::kAutoSuspend) {
        put_bool(doc, control, applied.auto_suspend);
      } else if (std::ranges::find(kTimeoutControls, control) != kTimeoutControls.end()) {
        pane.show(doc, control, pane.applied_label(control));
      } else {
        put_text(doc, control, pane.applied_label(control));
      }
      pane.request_rebuild();
    };
    shown(m_applied);
    shown(m_prefs);
    request_rebuild();
  } else if (std::holds_alternative<PowerOperation::SetChargeLimit>(operation.value) && m_capability) {
    undo = [cap = m_capability->current_cap](PowerPane& pane, collab_doc::Document& doc) {
      if (pane.m_capability) pane.m_capability->current_cap = cap;
      put_text(doc, control::kChargeLimit, cap_text(cap));
    };
  }
  start_change(work(), operation, std::nullopt, std::move(undo));
}

// ---- handlers of a pane outside the application -----------------------------------------------

void set_power_profile(PowerPane& pane, collab_doc::Document& doc) {
  if (!pane.profiles_read() || pane.profile_change_running()) return;
  const auto text = text_of(doc, control::kProfile);
  if (!text) return;
  const auto profile = parse_profile(*text);
  if (!profile || *profile == pane.m_active) return;
  pane.start_own_change(PowerOperation{PowerOperation::SetProfile{*text}}, {});
}

void set_charge_limit(PowerPane& pane, collab_doc::Document& doc) {
  if (pane.work().lane_busy(control::kChargeLimit)) return;
  const auto text = text_of(doc, control::kChargeLimit);
  if (!text) return;
  const auto percent = parse_charge_text(*text);
  if (!percent || !pane.m_capability) return;
  if (*percent == pane.m_capability->current_cap || !pane.m_capability->supports(*percent)) return;
  pane.start_own_change(PowerOperation{PowerOperation::SetChargeLimit{*percent}}, {});
  pane.m_capability->current_cap = *percent;
}

void handle_timeouts(PowerPane& pane, collab_doc::Document& doc) {
  using Op = PowerOperation;
  if (auto on = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, control::kAutoSuspend));
      on && *on != pane.m_applied.auto_suspend) {
    pane.start_own_change(Op{Op::SetAutoSuspend{*on}}, [v = *on](PowerPrefs& p) { p.auto_suspend = v; });
  }

  struct ScreenStep {
    std::string_view control;
    std::uint32_t PowerPrefs::*minutes;
    bool blank;
  };
  for (const ScreenStep step : {ScreenStep{control::kBlank, &PowerPrefs::blank_minutes, true},
                                ScreenStep{control::kLock, &PowerPrefs::lock_minutes, false}}) {
    const auto text = text_of(doc, step.control);
    if (!text) continue;
    if (pane.holds_own_text(step.control, *text)) continue;
    const auto minutes = parse_blank_lock(*text);
    if (!minutes || *minutes == pane.m_applied.*step.minutes) continue;
    const Op operation = step.blank ? Op{Op::SetBlankTimeout{*text}} : Op{Op::SetLockTimeout{*text}};
    pane.start_own_change(operation, [m = *minutes, field = step.minutes](PowerPrefs& p) { p.*field = m; });
  }

  struct SuspendStep {
    std::string_view control;
    std::string_view word;
    std::uint32_t PowerPrefs::*minutes;
  };
  std::vector<SuspendStep> steps{{control::kSuspend, "default", &PowerPrefs::suspend_minutes}};
  for (const auto& slot : kProfileSlots) steps.push_back({slot.control, slot.word, slot.minutes});
  for (const auto& step : steps) {
    const auto text = text_of(doc, step.control);
    if (!text) continue;
    if (pane.holds_own_text(step.control, *text)) continue;
    const auto minutes = parse_suspend(*text);
    if (!minutes || *minutes == pane.m_applied.*step.minutes) continue;
    pane.start_own_change(Op{Op::SetSuspendTimeout{.profile = std::string(step.word), .label = *text}},
                          [m = *minutes, field = step.minutes](PowerPrefs& p) { p.*field = m; });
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
    pane.start_own_change(operation, [a = *action, field = slot.action](PowerPrefs& p) { p.*field = a; });
  }
}

}  // namespace panes::power
