// The Displays pane's controller: follows hardware changes, turns a display request into control
// writes, and runs the handlers that carry out what the controls ask for. Brightness and the
// preferences are changes of the pane's work place (the preferences on the settings document's
// writer), which answer the request that asked and end whether or not an instance is shown;
// layout edits and the transaction are in display_layout.cpp.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/display/display_labels.hpp"
#include "panes/display/display_pane.hpp"

namespace panes::display {

using records::DisplayOperation;

namespace {

using control_doc::put;

constexpr std::string_view kPrefsSaveFailed = "Display preference could not be saved: {}";
constexpr std::string_view kNoSensor =
    "Automatic brightness is unavailable because this device has no ambient-light sensor.";
constexpr std::string_view kBrightnessFailed = "Brightness could not be changed: {}";
constexpr std::string_view kSettingBrightness = "setting the brightness to {}%";
constexpr std::string_view kSavingPreference = "saving a display preference";
constexpr std::string_view kUnchanged = "Display layout unchanged.";

void put_output(collab_doc::Document& doc, std::string_view connector, std::string_view field,
                collab_doc::ScalarValue value) {
  put(doc, output_control_id(connector, field), std::move(value));
}

// Whether the request edits an output's place in the layout: only such a request stages.
bool edits_layout(const DisplayOperation& operation) {
  return !std::holds_alternative<DisplayOperation::SetBrightness>(operation.value) &&
         !std::holds_alternative<DisplayOperation::SetAutoBrightness>(operation.value) &&
         !std::holds_alternative<DisplayOperation::SetNightLight>(operation.value) &&
         !std::holds_alternative<DisplayOperation::SetNightLightTemperature>(operation.value) &&
         !std::holds_alternative<DisplayOperation::SetScale>(operation.value) &&
         !std::holds_alternative<DisplayOperation::Apply>(operation.value) &&
         !std::holds_alternative<DisplayOperation::Confirm>(operation.value) &&
         !std::holds_alternative<DisplayOperation::Revert>(operation.value);
}

int percent_of(double fraction) { return static_cast<int>(std::round(std::clamp(fraction, 0.0, 1.0) * 100.0)); }

std::string brightness_text(double fraction) { return fmt::format("Brightness set to {}%.", percent_of(fraction)); }

// The work place's key of the save of a preference: its control.
std::string_view pref_key(PrefField field) {
  switch (field) {
    case PrefField::auto_brightness: return control::kAutoBrightness;
    case PrefField::night_light: return control::kNightLight;
    case PrefField::night_light_temperature: return control::kNightLightTemperature;
    case PrefField::scale: return control::kScale;
  }
  return control::kScale;
}

// The saves of the settings document, started where the sources say.
settings_app::workers::Spawner saves_spawner(const std::function<bool(std::function<void()>)>& saves) {
  return [saves](std::optional<std::string> /*name*/, std::move_only_function<void()> body) {
    auto shared = std::make_shared<std::move_only_function<void()>>(std::move(body));
    return saves([shared] { (*shared)(); });
  };
}

}  // namespace

// ---- publication -----------------------------------------------------------------------------

bool DisplayPane::display_operation_running() const {
  const auto status = local_state::get_status(m_status);
  return status.state == settings_app::OperationStatus::State::running &&
         std::string_view(status.key).starts_with(DisplayOperation::kTypeId);
}

void DisplayPane::publish(bool succeeded, std::string message) {
  if (m_acting_for) (void)local_state::publish_outcome(m_status, *m_acting_for, succeeded, std::move(message));
}

bool DisplayPane::wait_on(std::string_view key) {
  return m_acting_for && (work().running(key) || work().queued(key)) && work().wait(key, *m_acting_for);
}

void DisplayPane::save_display_prefs(PrefField field, DisplaySources::PrefsChange change, std::string done) {
  auto& asked = m_kept.prefs_asked;
  std::erase_if(asked, [&](const auto& a) { return a.first == field; });
  asked.emplace_back(field, change);
  const std::string key(pref_key(field));
  settings_app::WorkPlace* place = &work();
  // One save of a preference at a time, on the document's writer: a value asked while one is
  // saved waits its turn, in place of one asked before it, so that the file ends with the last.
  (void)work().change_on<DisplayPane>(
      saves_spawner(m_sources.saves), key,
      [update = m_sources.update_prefs, change]() -> std::expected<void, std::string> { return update(change); },
      [place, key, field, change, done](std::expected<void, std::string> saved, DisplayPane* pane,
                                        Doc* doc) -> settings_app::ChangeOutcome {
        DisplayKept& kept = place->kept<DisplayKept>();
        // A later value of the preference waits its turn: the control shows it meanwhile.
        const bool later = place->queued(key);
        if (!later) std::erase_if(kept.prefs_asked, [&](const auto& a) { return a.first == field; });
        auto* shown = pane != nullptr ? pane : dynamic_cast<DisplayPane*>(place->instance());
        if (saved) {
          // A later full refresh of the controls shows what is saved, not what was loaded at first.
          if (shown != nullptr) change(shown->m_prefs);
          place->lines()->put(std::string(settings_app::kPaneLine), settings_app::StatusLine::info(done));
          return {true, done};
        }
        base::log::warn("failed to persist display prefs", {.op = "display_prefs_save", .error = saved.error()});
        std::string why = fmt::format(fmt::runtime(kPrefsSaveFailed), saved.error());
        if (!later) {
          kept.unsaved.push_back(field);
          if (pane != nullptr && doc != nullptr) pane->take_unsaved(*doc);
          if (shown != nullptr) shown->request_rebuild();
        }
        place->lines()->put(std::string(settings_app::kPaneLine), settings_app::StatusLine::error(why));
        return {false, std::move(why)};
      },
      std::string(kSavingPreference));
  (void)wait_on(key);
}

void DisplayPane::take_unsaved(Doc& doc) {
  for (const PrefField field : std::exchange(m_kept.unsaved, {})) show_stored(doc, field);
}

void DisplayPane::show_stored(Doc& doc, PrefField field) {
  switch (field) {
    case PrefField::auto_brightness:
      m_committed.auto_brightness = m_prefs.auto_brightness;
      put(doc, control::kAutoBrightness, m_prefs.auto_brightness);
      break;
    case PrefField::night_light:
      m_committed.night_light = m_prefs.night_light;
      put(doc, control::kNightLight, m_prefs.night_light);
      break;
    case PrefField::night_light_temperature:
      m_committed.night_light_temperature = m_prefs.night_light_temperature;
      put(doc, control::kNightLightTemperature, night_light_label(m_prefs.night_light_temperature));
      break;
    case PrefField::scale:
      m_committed.scale = m_prefs.scale;
      put(doc, control::kScale, scale_label(m_prefs.scale));
      break;
  }
  request_rebuild();
}

// ---- control writers -------------------------------------------------------------------------

void DisplayPane::write_output_controls(Doc& doc, const DisplayConfig& layout) {
  for (std::size_t i = 0; i < m_outputs.size(); ++i) {
    const DisplayOutput& out = m_outputs[i];
    auto it = layout.outputs.find(out.connector());
    const OutputConfig c = it != layout.outputs.end() ? it->second : default_output_config(i);
    put_output(doc, out.connector(), field::kEnabled, c.enabled);
    put_output(doc, out.connector(), field::kPrimary, c.primary);
    put_output(doc, out.connector(), field::kScale, scale_label(c.scale));
    put_output(doc, out.connector(), field::kTransform, transform_label(c.transform));
    put_output(doc, out.connector(), field::kHdr, c.hdr);
    put_output(doc, out.connector(), field::kVrr, c.vrr);
    put_output(doc, out.connector(), field::kColorProfile,
               c.color_profile ? profile_label(out.hw, *c.color_profile) : std::string(kSystemDefaultProfile));
    if (c.mode) {
      put_output(doc, out.connector(), field::kMode, c.mode->label());
    } else if (out.hw.current_mode) {
      put_output(doc, out.connector(), field::kMode, out.hw.current_mode->label());
    }
  }
}

void DisplayPane::write_arrangement_controls(Doc& doc, const DisplayConfig& layout, bool positions) {
  for (const auto& out : m_outputs) {
    // A position is an instruction relative to another output, not a reading: once the layout it
    // was staged into is over, it reads "Automatic" so that no later request gives it again.
    if (positions) put_output(doc, out.connector(), field::kPosition, std::string(kAutomaticPosition));
    std::string mirror(kExtendWorkspace);
    auto it = layout.outputs.find(out.connector());
    if (it != layout.outputs.end() && it->second.mirror_target) {
      for (const auto& other : m_outputs) {
        if (other.connector() == *it->second.mirror_target) mirror = mirror_label(other.display_name);
      }
    }
    put_output(doc, out.connector(), field::kMirror, mirror);
  }
}

void DisplayPane::refresh_all_controls(Doc& doc) {
  // The backlight the pane last knew, or the level a change still sets: a hardware re-read does
  // not send an older level back to the backlight.
  put(doc, control::kBrightness, static_cast<double>(shown_brightness()));
  // What is saved, and what is asked of a save still queued: the control shows that meanwhile.
  m_committed = m_prefs;
  for (const auto& [field, change] : m_kept.prefs_asked) change(m_committed);
  put(doc, control::kAutoBrightness, m_committed.auto_brightness);
  put(doc, control::kNightLight, m_committed.night_light);
  put(doc, control::kNightLightTemperature, night_light_label(m_committed.night_light_temperature));
  put(doc, control::kScale, scale_label(m_committed.scale));
  for (auto key : {control::kApply, control::kKeep, control::kRevert}) put(doc, key, false);
  for (std::size_t i = 0; i < m_outputs.size(); ++i) {
    const DisplayOutput& out = m_outputs[i];
    auto [it, inserted] = m_working.outputs.try_emplace(out.connector(), default_output_config(i));
    const OutputConfig& c = it->second;
    put_output(doc, out.connector(), field::kPrimary, c.primary);
    put_output(doc, out.connector(), field::kEnabled, c.enabled);
    put_output(doc, out.connector(), field::kScale, scale_label(c.scale));
    if (c.mode) put_output(doc, out.connector(), field::kMode, c.mode->label());
    put_output(doc, out.connector(), field::kTransform, transform_label(c.transform));
    put_output(doc, out.connector(), field::kHdr, c.hdr);
    put_output(doc, out.connector(), field::kVrr, c.vrr);
    put_output(doc, out.connector(), field::kColorProfile,
               c.color_profile ? profile_label(out.hw, *c.color_profile) : std::string(kSystemDefaultProfile));
  }
  write_arrangement_controls(doc, m_working, true);
  m_controls_dirty = false;
}

void DisplayPane::reset_committed_controls(Doc& doc) {
  // The outputs' controls follow the staged layout while there is one: it holds the edits made so far.
  const DisplayConfig base = m_staged.value_or(m_working);
  write_output_controls(doc, base);
  // Without a staged layout no position edit is under way; with one, the position asked for is
  // the staged edit and reads the same against it.
  write_arrangement_controls(doc, base, !m_staged);
  put(doc, control::kBrightness, static_cast<double>(shown_brightness()));
  put(doc, control::kAutoBrightness, m_committed.auto_brightness);
  put(doc, control::kScale, scale_label(m_committed.scale));
  for (auto key : {control::kApply, control::kKeep, control::kRevert}) put(doc, key, false);
}

void DisplayPane::control_operation(Doc& doc, const DisplayOperation& operation) {
  reset_committed_controls(doc);
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        using Op = DisplayOperation;
        if constexpr (std::is_same_v<V, Op::SetBrightness>) {
          put(doc, control::kBrightness, v.value);
        } else if constexpr (std::is_same_v<V, Op::SetAutoBrightness>) {
          put(doc, control::kAutoBrightness, v.enabled);
        } else if constexpr (std::is_same_v<V, Op::SetNightLight>) {
          put(doc, control::kNightLight, v.enabled);
        } else if constexpr (std::is_same_v<V, Op::SetNightLightTemperature>) {
          put(doc, control::kNightLightTemperature, v.label);
        } else if constexpr (std::is_same_v<V, Op::SetScale>) {
          put(doc, control::kScale, v.label);
        } else if constexpr (std::is_same_v<V, Op::SetPrimary>) {
          put_output(doc, v.connector, field::kPrimary, v.primary);
        } else if constexpr (std::is_same_v<V, Op::SetOutputScale>) {
          put_output(doc, v.connector, field::kScale, v.label);
        } else if constexpr (std::is_same_v<V, Op::SetPosition>) {
          put_output(doc, v.connector, field::kPosition, v.label);
        } else if constexpr (std::is_same_v<V, Op::SetMirror>) {
          put_output(doc, v.connector, field::kMirror, v.label);
        } else if constexpr (std::is_same_v<V, Op::SetModeLabel>) {
          put_output(doc, v.connector, field::kMode, v.label);
        } else if constexpr (std::is_same_v<V, Op::SetTransformLabel>) {
          put_output(doc, v.connector, field::kTransform, v.label);
        } else if constexpr (std::is_same_v<V, Op::SetColorProfileLabel>) {
          put_output(doc, v.connector, field::kColorProfile, v.label);
        } else if constexpr (std::is_same_v<V, Op::SetEnabled>) {
          put_output(doc, v.connector, field::kEnabled, v.enabled);
        } else if constexpr (std::is_same_v<V, Op::SetMode>) {
          put_output(doc, v.connector, field::kMode, v.mode.label());
        } else if constexpr (std::is_same_v<V, Op::SetTransform>) {
          put_output(doc, v.connector, field::kTransform, transform_label(v.transform));
        } else if constexpr (std::is_same_v<V, Op::SetHdr>) {
          put_output(doc, v.connector, field::kHdr, v.enabled);
        } else if constexpr (std::is_same_v<V, Op::SetVrr>) {
          put_output(doc, v.connector, field::kVrr, v.enabled);
        } else if constexpr (std::is_same_v<V, Op::SetColorProfile>) {
          std::string label(kSystemDefaultProfile);
          if (v.profile) {
            label = *v.profile;
            for (const auto& out : m_outputs) {
              if (out.connector() != v.connector) continue;
              label = profile_label(out.hw, *v.profile);
            }
          }
          put_output(doc, v.connector, field::kColorProfile, label);
        } else if constexpr (std::is_same_v<V, Op::Apply>) {
          put(doc, control::kApply, true);
        } else if constexpr (std::is_same_v<V, Op::Confirm>) {
          put(doc, control::kKeep, true);
        } else if constexpr (std::is_same_v<V, Op::Revert>) {
          put(doc, control::kRevert, true);
        }
      },
      operation.value);
}

void control_operation(DisplayPane& pane, const DisplayOperation& operation) {
  pane.control_operation(pane.document(), operation);
}

// ---- the pass --------------------------------------------------------------------------------

void DisplayPane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, m_intent_attached);
  Doc& doc = pass.document();
  write_control_input(doc);

  take_unsaved(doc);
  // Another program changed the device's displays (a monitor plugged in, a trial kept elsewhere).
  if (work().take_watched(kSnapshotWatch)) parts().read_again(kDisplaysPart);
  if (m_controls_dirty) refresh_all_controls(doc);

  // A request is carried out on what the pane has read: while a part is first being read, the
  // request waits for it (or for its failure) instead of being judged on a guess.
  const auto ids = parts().ids();
  const bool first_reading = std::ranges::any_of(ids, [&](const std::string& id) {
    return !part(id).read && part(id).reading;
  });
  if (first_reading && request_waiting()) {
    {
      zorv_ui::widget::SyncContext child{&doc, ctx.now};
      sync_view(child);
    }
    return;
  }

  bool handled_intent = false;
  if (auto operation = local_state::take_intent<DisplayOperation>(m_intent)) {
    handled_intent = true;
    m_acting_for = actions::display_operation_key(*operation);
    if (refuse_unread(*operation)) {
      m_acting_for.reset();
      zorv_ui::widget::SyncContext child{&doc, ctx.now};
      sync_view(child);
      return;
    }
    control_operation(doc, *operation);
    handle_brightness(doc);
    handle_preferences(doc, true);
    if (edits_layout(*operation)) handle_layout_edits(doc);
    handle_transaction(doc);
    finish_unanswered(*operation);
    m_acting_for.reset();
  }

  if (m_status_attached) {
    std::optional<DisplayOperation> running;
    const auto status = local_state::get_status(m_status);
    // A request a change of the work place answers is carried out already, whichever instance
    // started that change.
    const bool answered = work().answers(status.key);
    const std::string prefix = fmt::format("{}:", DisplayOperation::kTypeId);
    if (status.state == settings_app::OperationStatus::State::running &&
        std::string_view(status.key).starts_with(prefix) && !answered) {
      if (auto parsed = DisplayOperation::from_json_str(std::string_view(status.key).substr(prefix.size()))) {
        running = std::move(*parsed);
      }
    }
    if (running) {
      if (!handled_intent) {
        m_acting_for = status.key;
        control_operation(doc, *running);
        // The command was given when the request was taken; giving it again on every pass while
        // the request waits for its end would start a second transaction.
        for (auto key : {control::kApply, control::kKeep, control::kRevert}) put(doc, key, false);
        handle_brightness(doc);
        handle_preferences(doc, true);
        if (edits_layout(*running)) handle_layout_edits(doc);
        handle_transaction(doc);
        m_acting_for.reset();
      }
    } else {
      reset_committed_controls(doc);
      handle_preferences(doc, false);
      // A trial runs to its end whether or not anybody asks: its deadline passes, or another
      // program keeps or reverts it.
      move_transaction_on();
    }
  } else {
    handle_brightness(doc);
    handle_preferences(doc, true);
    handle_layout_edits(doc);
    handle_transaction(doc);
  }
  count_down();

  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now};
    sync_view(child);
  }
}

bool DisplayPane::request_waiting() const {
  const auto held = m_intent.get();
  if (held.template get<DisplayOperation>() != nullptr) return true;
  const auto status = local_state::get_status(m_status);
  return status.state == settings_app::OperationStatus::State::running &&
         std::string_view(status.key).starts_with(fmt::format("{}:", DisplayOperation::kTypeId)) &&
         !work().answers(status.key);
}

bool DisplayPane::refuse_unread(const DisplayOperation& operation) {
  using Op = DisplayOperation;
  // Brightness, Night Light and the scale are set as asked whatever was read; automatic
  // brightness needs the sensor, and a layout step the displays.
  std::string_view needs;
  if (std::holds_alternative<Op::SetAutoBrightness>(operation.value)) {
    needs = kBacklightPart;
  } else if (edits_layout(operation) || std::holds_alternative<Op::Apply>(operation.value) ||
             std::holds_alternative<Op::Confirm>(operation.value) || std::holds_alternative<Op::Revert>(operation.value)) {
    needs = kDisplaysPart;
  } else {
    return false;
  }
  const settings_app::PartState& state = part(needs);
  if (state.read) return false;
  publish(false, state.failure.value_or(fmt::format("{} {}", parts().spec(needs).what, "is not read yet.")));
  return true;
}

void DisplayPane::count_down() {
  std::optional<std::uint64_t> left;
  if (m_transaction && m_transaction->state == TransactionState::under_test) {
    left = remaining_seconds(*m_transaction, settings_store::hardware::unix_ms());
  }
  if (left != m_drawn_seconds) request_rebuild();
}

std::optional<zorv_ui::widget::Deadline> DisplayPane::next_wake_deadline() const {
  auto held = PaneWidget::next_wake_deadline();
  if (!m_transaction) return held;
  const auto look = next_look(*m_transaction, settings_store::hardware::unix_ms());
  if (!look) return held;
  return settings_app::earlier(held, zorv_ui::widget::Deadline::after(*look));
}

void DisplayPane::finish_unanswered(const DisplayOperation& operation) {
  if (!display_operation_running() || !m_acting_for || work().answers(*m_acting_for)) return;
  // The request changed nothing. A value asked already whose save still runs or waits is answered
  // by that save; else the request ends with the text a change would have given.
  const auto saved_by = [](const DisplayOperation& op) -> std::optional<PrefField> {
    using Op = DisplayOperation;
    if (std::holds_alternative<Op::SetAutoBrightness>(op.value)) return PrefField::auto_brightness;
    if (std::holds_alternative<Op::SetNightLight>(op.value)) return PrefField::night_light;
    if (std::holds_alternative<Op::SetNightLightTemperature>(op.value)) return PrefField::night_light_temperature;
    if (std::holds_alternative<Op::SetScale>(op.value)) return PrefField::scale;
    return std::nullopt;
  };
  if (const auto field = saved_by(operation); field && wait_on(pref_key(*field))) return;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        using Op = DisplayOperation;
        if constexpr (std::is_same_v<V, Op::SetBrightness>) {
          publish(true, brightness_text(current_brightness()));
        } else if constexpr (std::is_same_v<V, Op::SetAutoBrightness>) {
          publish(true, m_committed.auto_brightness ? "Automatic brightness enabled." : "Automatic brightness disabled.");
        } else if constexpr (std::is_same_v<V, Op::SetNightLight>) {
          publish(true, m_committed.night_light ? "Night Light enabled." : "Night Light disabled.");
        } else if constexpr (std::is_same_v<V, Op::SetNightLightTemperature>) {
          publish(true, fmt::format("Night Light warmth set to {}.", night_light_label(m_committed.night_light_temperature)));
        } else if constexpr (std::is_same_v<V, Op::SetScale>) {
          publish(true, fmt::format("Display scale set to {}.", scale_label(m_committed.scale)));
        } else if constexpr (std::is_same_v<V, Op::Apply> || std::is_same_v<V, Op::Confirm> ||
                             std::is_same_v<V, Op::Revert>) {
          publish(false, "The display transaction did not change.");
        } else {
          publish(true, std::string(kUnchanged));
        }
      },
      operation.value);
}

// ---- brightness ------------------------------------------------------------------------------

bool DisplayPane::brightness_pending() const { return work().lane_busy(control::kBrightness); }

void DisplayPane::handle_brightness(Doc& doc) {
  auto requested = control_doc::get_number(doc, control::kBrightness);
  if (!requested || !std::isfinite(*requested)) return;
  // Compared with the level asked last, not the one set: a level asked back while another is being
  // set is a change of its own, and the last asked is the one that stays.
  if (std::fabs(*requested - shown_brightness()) <= kBrightnessEpsilon) {
    (void)wait_on(control::kBrightness);
    return;
  }
  start_brightness(doc, static_cast<float>(std::clamp(*requested, 0.0, 1.0)));
}

void DisplayPane::start_brightness(Doc& doc, float level) {
  m_kept.brightness_asked = level;
  put(doc, control::kBrightness, static_cast<double>(level));
  const std::string key(control::kBrightness);
  settings_app::WorkPlace* place = &work();
  (void)work().change<DisplayPane>(
      key,
      [dispatcher = m_sources.dispatcher, level]() -> std::expected<void, std::string> {
        return dispatcher->set_brightness(level * 100.0F);
      },
      [place, key, level](std::expected<void, std::string> set, DisplayPane* pane,
                          Doc* doc) -> settings_app::ChangeOutcome {
        DisplayKept& kept = place->kept<DisplayKept>();
        // A later level waits its turn: the slider stays on it.
        const bool later = place->queued(key);
        if (!later) kept.brightness_asked.reset();
        auto* shown = pane != nullptr ? pane : dynamic_cast<DisplayPane*>(place->instance());
        if (shown != nullptr) shown->request_rebuild();
        if (set) {
          kept.brightness = level;
          std::string text = brightness_text(level);
          place->lines()->put(std::string(settings_app::kPaneLine), settings_app::StatusLine::info(text));
          return {true, std::move(text)};
        }
        base::log::warn("display brightness could not be set",
                        {.op = "set_brightness", .error = fmt::format("{} (requested {})", set.error(), level)});
        // The slider goes back to the level the backlight kept.
        if (!later && pane != nullptr && doc != nullptr) {
          put(*doc, control::kBrightness, static_cast<double>(kept.brightness.value_or(kUnknownBrightness)));
        }
        std::string why = fmt::format(fmt::runtime(kBrightnessFailed), set.error());
        place->lines()->put(std::string(settings_app::kPaneLine), settings_app::StatusLine::error(why));
        return {false, std::move(why)};
      },
      fmt::format(fmt::runtime(kSettingBrightness), percent_of(level)));
  (void)wait_on(key);
}

// ---- preferences -----------------------------------------------------------------------------

void DisplayPane::handle_preferences(Doc& doc, bool apply_all) {
  // A value is committed once its save is asked: the control shows it while the save waits, and
  // a failed save puts the control and the committed value back on the stored one, so the same
  // request again is tried again rather than answered as done.
  if (apply_all) {
    auto wanted = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, control::kAutoBrightness));
    if (wanted && *wanted != m_committed.auto_brightness) {
      if (*wanted && !m_sensor) {
        put(doc, control::kAutoBrightness, false);
        publish(false, std::string(kNoSensor));
      } else {
        m_committed.auto_brightness = *wanted;
        save_display_prefs(PrefField::auto_brightness, [on = *wanted](auto& p) { p.auto_brightness = on; },
                           *wanted ? "Automatic brightness enabled." : "Automatic brightness disabled.");
      }
    }
  }

  auto night = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, control::kNightLight));
  if (night && *night != m_committed.night_light) {
    m_committed.night_light = *night;
    save_display_prefs(PrefField::night_light, [on = *night](auto& p) { p.night_light = on; },
                       *night ? "Night Light enabled." : "Night Light disabled.");
  }

  if (auto text = control_doc::get_text(doc, control_doc::ROOT, control::kNightLightTemperature)) {
    auto kelvin = night_light_from_label(*text);
    if (kelvin && *kelvin != m_committed.night_light_temperature) {
      m_committed.night_light_temperature = *kelvin;
      save_display_prefs(PrefField::night_light_temperature,
                         [k = *kelvin](auto& p) { p.night_light_temperature = k; },
                         fmt::format("Night Light warmth set to {}.", night_light_label(*kelvin)));
    }
  }

  if (!apply_all) return;
  if (auto text = control_doc::get_text(doc, control_doc::ROOT, control::kScale)) {
    auto scale = scale_from_label(*text);
    if (scale && std::fabs(*scale - m_committed.scale) > kScaleEpsilon) {
      m_committed.scale = *scale;
      save_display_prefs(PrefField::scale, [v = *scale](auto& p) { p.scale = v; },
                         fmt::format("Display scale set to {}.", *text));
    }
  }
}

}  // namespace panes::display
