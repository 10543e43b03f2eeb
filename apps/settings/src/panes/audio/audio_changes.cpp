// The Sound pane's changes that reach the audio server: started on a worker (so a frozen or slow
// server never holds up the window or the action endpoint), and finished on the UI thread, where
// the controls take the value now in effect and the outcome is published.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "panes/audio/sound_section.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/audio/audio_controller.hpp"
#include "panes/audio/audio_pane.hpp"

namespace panes::audio {

using records::AudioOperation;

namespace {

using control_doc::put;

constexpr std::string_view kPreferenceNotSaved = "the preference could not be saved: ";
constexpr std::string_view kNeedsThePaneShown = "the Sound pane is not shown";

// How a failed change is told: the published text's lead, the pane's status line's lead (none:
// no status line), and the log event with its step.
struct FailureWords {
  std::string_view published;
  std::optional<std::string_view> shown;
  std::string_view event;
  std::string_view op;
};

FailureWords failure_words(const AudioOperation& operation) {
  return std::visit(
      [](const auto& v) -> FailureWords {
        using V = std::decay_t<decltype(v)>;
        using A = AudioOperation;
        if constexpr (std::is_same_v<V, A::SetOutputVolume>) {
          return {"Output volume could not be changed: ", "Volume could not be changed: ", "audio pane dispatch failed",
                  "set_volume"};
        } else if constexpr (std::is_same_v<V, A::SetInputVolume>) {
          return {"Input level could not be changed: ", "Input level could not be changed: ",
                  "audio pane dispatch failed", "set_input_volume"};
        } else if constexpr (std::is_same_v<V, A::SetBalance>) {
          return {"Output balance could not be changed: ", "Balance could not be changed: ", "audio pane dispatch failed",
                  "set_balance"};
        } else if constexpr (std::is_same_v<V, A::SetOutputMuted>) {
          return {"Output mute could not be changed: ", "Mute could not be changed: ", "audio pane dispatch failed",
                  "set_mute"};
        } else if constexpr (std::is_same_v<V, A::SelectOutput>) {
          return {"Output device could not be changed: ", "Output device could not be changed: ",
                  "audio pane device switch failed", "set_default_sink"};
        } else if constexpr (std::is_same_v<V, A::SelectInput>) {
          return {"Input device could not be changed: ", "Input device could not be changed: ",
                  "audio pane device switch failed", "set_default_source"};
        } else if constexpr (std::is_same_v<V, A::SetStreamVolume>) {
          return {"Audio stream volume could not be changed: ", std::nullopt, "audio pane stream volume failed",
                  "stream_volume"};
        } else if constexpr (std::is_same_v<V, A::SetStreamMuted>) {
          return {"Audio stream mute could not be changed: ", std::nullopt, "audio pane stream mute failed",
                  "stream_mute"};
        } else if constexpr (std::is_same_v<V, A::SetDeviceProfile>) {
          return {"Audio device profile could not be changed: ", "Device profile could not be changed: ",
                  "audio profile change failed", "set_device_profile"};
        } else {
          return {"Audio stream route could not be changed: ", std::nullopt, "audio pane stream route failed",
                  "route_stream"};
        }
      },
      operation.value);
}

}  // namespace

namespace {

// The control a change is kept under in the work place: a newer value of it replaces one still
// waiting its turn.
std::string control_of(const AudioOperation& operation) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        using A = AudioOperation;
        if constexpr (std::is_same_v<V, A::SetOutputVolume>) {
          return std::string(control::kVolume);
        } else if constexpr (std::is_same_v<V, A::SetInputVolume>) {
          return std::string(control::kInputVolume);
        } else if constexpr (std::is_same_v<V, A::SetOutputMuted>) {
          return std::string(control::kMuted);
        } else if constexpr (std::is_same_v<V, A::SetBalance>) {
          return std::string(control::kBalance);
        } else if constexpr (std::is_same_v<V, A::SetMono>) {
          return std::string(control::kMono);
        } else if constexpr (std::is_same_v<V, A::SelectOutput>) {
          return std::string(control::kOutputDevice);
        } else if constexpr (std::is_same_v<V, A::SelectInput>) {
          return std::string(control::kInputDevice);
        } else if constexpr (std::is_same_v<V, A::SetDeviceProfile>) {
          return profile_control_id(v.device_id);
        } else if constexpr (std::is_same_v<V, A::SetStreamVolume>) {
          return stream_volume_control_id(v.stream_id);
        } else if constexpr (std::is_same_v<V, A::SetStreamMuted>) {
          return stream_muted_control_id(v.stream_id);
        } else if constexpr (requires { v.stream_id; }) {
          return stream_sink_control_id(v.stream_id);
        } else {
          return std::string(kTestLane);
        }
      },
      operation.value);
}

// The label of the device a device switch made the default, as the server lists it after it.
std::optional<std::string> chosen_label(const Performed& done) {
  if (!done.fresh) return std::nullopt;
  const media::audio::AudioDevice* device = nullptr;
  if (const auto* out = std::get_if<AudioOperation::SelectOutput>(&done.operation.value)) {
    device = done.fresh->sink_by_id(out->device_id);
  } else if (const auto* in = std::get_if<AudioOperation::SelectInput>(&done.operation.value)) {
    device = done.fresh->source_by_id(in->device_id);
  }
  return device != nullptr ? std::optional(device->label) : std::nullopt;
}

// The preference that goes with an applied change, saved on the change's worker.
void save_alongside(const SoundWork::Saver& update, Performed& done) {
  if (!done.result || done.restore || !update) return;
  std::optional<std::function<void(settings_app::AudioPrefs&)>> change;
  if (const auto* balance = std::get_if<AudioOperation::SetBalance>(&done.operation.value)) {
    change = [b = std::clamp(balance->value, 0.0, 1.0)](settings_app::AudioPrefs& p) { p.balance = b; };
  } else if (const auto label = chosen_label(done)) {
    const bool output = std::holds_alternative<AudioOperation::SelectOutput>(done.operation.value);
    change = [output, label = *label](settings_app::AudioPrefs& p) { (output ? p.output_device : p.input_device) = label; };
  }
  if (!change) return;
  auto saved = update([&](settings_app::LocalSettings& s) { (*change)(s.audio); });
  if (saved) return;
  base::log::warn("failed to persist audio prefs", {.op = "audio_prefs_save", .error = saved.error()});
  // A device switch is in effect either way; only the balance's outcome says the save failed.
  if (std::holds_alternative<AudioOperation::SetBalance>(done.operation.value)) done.not_saved = saved.error();
}

}  // namespace

std::string line_subject(const AudioOperation& operation) {
  std::string subject = std::to_string(operation.value.index());
  std::visit(
      [&](const auto& v) {
        if constexpr (requires { v.stream_id; }) subject += ":" + std::to_string(v.stream_id);
      },
      operation.value);
  return subject;
}

// What a change that ended says, whether or not an instance is shown: its line in the work place,
// its failure in the log, and its outcome for the request that waited on it.
struct ChangeTaken {
  static std::optional<settings_app::ChangeOutcome> said(settings_app::WorkPlace& place, const Performed& done) {
    const AudioOperation& operation = done.operation;
    SoundWork& kept = place.kept<SoundWork>();
    const auto lines = place.lines();
    const auto say = [&](std::string text) {
      lines->keep(std::string(kOutputLine), settings_app::StatusLine::info(std::move(text)));
      kept.line_subject = line_subject(operation);
      kept.line_claim.reset();
    };
    const auto holds_no_longer = [&] {
      if (kept.line_subject != line_subject(operation)) return;
      lines->clear(kOutputLine);
      kept.line_subject.reset();
      kept.line_claim.reset();
    };
    if (!done.result) {
      const FailureWords words = failure_words(operation);
      const std::string published =
          done.gone ? gone_text(operation) : fmt::format("{}{}", words.published, done.result.error());
      std::string stream_text;
      std::string device_text;
      std::visit(
          [&](const auto& v) {
            if constexpr (requires { v.stream_id; }) stream_text = std::to_string(v.stream_id);
            if constexpr (requires { v.device_id; }) {
              if constexpr (std::is_same_v<std::decay_t<decltype(v.device_id)>, std::uint32_t>)
                device_text = std::to_string(v.device_id);
            }
          },
          operation.value);
      base::log::warn(words.event, {.op = words.op, .error = done.gone ? published : done.result.error(),
                                    .stream = stream_text, .device = device_text});
      if (done.restore) return std::nullopt;
      if (words.shown) say(done.gone ? published : fmt::format("{}{}", *words.shown, done.result.error()));
      return settings_app::ChangeOutcome{false, published};
    }
    std::string text = success_text(operation);
    std::optional<std::string> beside;
    if (done.partly) {
      const FailureWords words = failure_words(operation);
      base::log::warn(words.event, {.op = words.op, .error = *done.partly});
      beside = *done.partly;
    } else if (done.not_saved) {
      beside = fmt::format("{}{}", kPreferenceNotSaved, *done.not_saved);
    }
    if (beside) {
      // "Output volume set to 50%; the balance could not be kept: <reason>"
      if (text.ends_with('.')) text.pop_back();
      text += "; " + *beside;
      if (!done.restore) {
        say(text);
        kept.line_claim = operation;
      }
    } else if (!done.restore) {
      holds_no_longer();
    }
    if (done.restore) return std::nullopt;
    return settings_app::ChangeOutcome{true, std::move(text)};
  }

};

void start_backend_change(settings_app::WorkPlace& place, const AudioOperation& operation,
                          std::optional<std::string> request_key, bool restore) {
  SoundWork& kept = place.kept<SoundWork>();
  if (!kept.backends) kept.backends = std::make_shared<const AudioBackends>(AudioBackends::real());
  const std::string key = control_of(operation);
  settings_app::WorkPlace* at = &place;
  // Every change that reaches the server runs one at a time, in the order asked, as the server's
  // own reading of each is judged against the one before it.
  (void)place.change<AudioPane>(
      key,
      [backends = kept.backends, update = kept.update_settings, operation, restore]() -> std::expected<Performed, std::string> {
        Performed done = perform_audio_change(*backends, operation, restore);
        save_alongside(update, done);
        return done;
      },
      [at, operation, restore](std::expected<Performed, std::string> result, AudioPane* pane,
                               collab_doc::Document* doc) -> std::optional<settings_app::ChangeOutcome> {
        Performed done = result ? std::move(*result)
                                : Performed{.operation = operation, .result = std::unexpected(result.error()), .restore = restore};
        if (pane != nullptr && doc != nullptr) pane->took_change(*doc, done);
        return ChangeTaken::said(*at, done);
      },
      actions::audio_operation_key(operation), std::string(kServerLane));
  if (request_key) (void)place.wait(key, std::move(*request_key));
}

void AudioPane::start_change(const AudioOperation& operation, std::optional<std::string> request_key, bool restore) {
  start_backend_change(work(), operation, std::move(request_key), restore);
}

bool AudioPane::asked_already(const AudioOperation& operation) const {
  return work().words_of(control_of(operation)) == std::optional(actions::audio_operation_key(operation));
}

void AudioPane::adopt_graph(media::audio::AudioGraph fresh) {
  if (fresh.topology_signature() != m_graph.topology_signature()) {
    std::set<std::uint32_t> live;
    for (const auto& s : fresh.playback_streams) live.insert(s.id);
    for (const auto& s : fresh.recording_streams) live.insert(s.id);
    std::erase_if(m_seen_streams, [&](std::uint32_t id) { return !live.contains(id); });
    std::erase_if(m_stream_routes, [&](const auto& e) { return !live.contains(e.first); });
    std::erase_if(m_stream_volumes, [&](const auto& e) { return !live.contains(e.first); });
    std::erase_if(m_stream_mutes, [&](const auto& e) { return !live.contains(e.first); });
  }
  m_nodes = AudioNodeLists::from_graph(fresh);
  m_graph = std::move(fresh);
  request_rebuild();
}

void AudioPane::took_change(collab_doc::Document& doc, const Performed& done) {
  const AudioOperation& operation = done.operation;
  // The change's own reading, taken after it, is the one shown; a reading that began before it
  // ended is read again. The graph itself is not read again for this change: its own reading
  // is as new, and the next one comes at the part's interval.
  if (done.fresh) {
    adopt_graph(*done.fresh);
    if (parts().has(kGraphPart)) parts().read_elsewhere(kGraphPart, work().ledger().mark());
  }
  request_rebuild();
  // A newer value of the same control waits its turn: the control keeps showing it.
  if (work().queued(control_of(operation))) return;

  if (!done.result) {
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          using A = AudioOperation;
          if constexpr (std::is_same_v<V, A::SetOutputVolume>) {
            put(doc, control::kVolume, m_applied_output);
          } else if constexpr (std::is_same_v<V, A::SetInputVolume>) {
            put(doc, control::kInputVolume, m_applied_input);
          } else if constexpr (std::is_same_v<V, A::SetOutputMuted>) {
            put(doc, control::kMuted, m_muted);
          } else if constexpr (std::is_same_v<V, A::SetBalance>) {
            show_balance_in_effect(doc);
          } else if constexpr (std::is_same_v<V, A::SelectOutput>) {
            if (m_default_output) put(doc, control::kOutputDevice, *m_default_output);
          } else if constexpr (std::is_same_v<V, A::SelectInput>) {
            if (m_default_input) put(doc, control::kInputDevice, *m_default_input);
          } else if constexpr (std::is_same_v<V, A::SetStreamVolume>) {
            if (auto it = m_stream_volumes.find(v.stream_id); it != m_stream_volumes.end())
              put(doc, stream_volume_control_id(v.stream_id), it->second);
          } else if constexpr (std::is_same_v<V, A::SetStreamMuted>) {
            if (auto it = m_stream_mutes.find(v.stream_id); it != m_stream_mutes.end())
              put(doc, stream_muted_control_id(v.stream_id), it->second);
          } else if constexpr (std::is_same_v<V, A::SetDeviceProfile>) {
            if (auto it = m_device_profiles.find(v.device_id); it != m_device_profiles.end())
              put(doc, profile_control_id(v.device_id), it->second);
          } else if constexpr (requires { v.stream_id; }) {
            if (auto it = m_stream_routes.find(v.stream_id); it != m_stream_routes.end())
              put(doc, stream_sink_control_id(v.stream_id), it->second);
          }
        },
        operation.value);
    return;
  }

  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        using A = AudioOperation;
        if constexpr (std::is_same_v<V, A::SetOutputVolume>) {
          m_applied_output = v.value;
          put(doc, control::kVolume, v.value);
          // A volume command may have moved the balance: the row shows the reading taken after
          // it, unless a balance asked meanwhile is still to be carried out.
          if (!work().running(control::kBalance) && !work().queued(control::kBalance)) show_balance_in_effect(doc);
        } else if constexpr (std::is_same_v<V, A::SetInputVolume>) {
          m_applied_input = v.value;
          put(doc, control::kInputVolume, v.value);
        } else if constexpr (std::is_same_v<V, A::SetOutputMuted>) {
          m_muted = v.muted;
          put(doc, control::kMuted, v.muted);
        } else if constexpr (std::is_same_v<V, A::SetBalance>) {
          // The sink has the balance; the preference follows it, kept as it was asked.
          m_balance = std::clamp(v.value, 0.0, 1.0);
          put(doc, control::kBalance, m_balance);
        } else if constexpr (std::is_same_v<V, A::SelectOutput> || std::is_same_v<V, A::SelectInput>) {
          constexpr bool output = std::is_same_v<V, A::SelectOutput>;
          auto& devices = output ? m_graph.sinks : m_graph.sources;
          auto& nodes = output ? m_nodes.sinks : m_nodes.sources;
          // The session manager may show the new default a moment later than the command returned.
          for (auto& d : devices) d.is_default = d.id == v.device_id;
          for (auto& n : nodes) n.is_default = n.id == v.device_id;
          const auto* device = output ? m_graph.sink_by_id(v.device_id) : m_graph.source_by_id(v.device_id);
          if (!device) return;
          const std::string label = device->label;
          (output ? m_default_output : m_default_input) = label;
          put(doc, output ? control::kOutputDevice : control::kInputDevice, label);
          // Volume, mute and balance are the new default output's own, as read after the switch.
          if (output) show_output_in_effect(doc);
        } else if constexpr (std::is_same_v<V, A::SetStreamVolume>) {
          m_stream_volumes[v.stream_id] = v.value;
          put(doc, stream_volume_control_id(v.stream_id), v.value);
        } else if constexpr (std::is_same_v<V, A::SetStreamMuted>) {
          m_stream_mutes[v.stream_id] = v.muted;
          put(doc, stream_muted_control_id(v.stream_id), v.muted);
        } else if constexpr (std::is_same_v<V, A::SetDeviceProfile>) {
          const auto* device = m_graph.device_by_id(v.device_id);
          const auto* profile = device ? device->profile(v.profile_index) : nullptr;
          if (!profile) return;
          m_device_profiles[v.device_id] = profile->label;
          put(doc, profile_control_id(v.device_id), profile->label);
        } else if constexpr (requires { v.stream_id; }) {
          std::optional<std::uint32_t> target;
          bool playback = true;
          if constexpr (std::is_same_v<V, A::RouteStream>) {
            target = v.device_id;
            playback = v.playback;
          } else {
            target = v.device_id;
            playback = std::is_same_v<V, A::RoutePlayback>;
          }
          const auto* device = !target ? nullptr : playback ? m_graph.sink_by_id(*target) : m_graph.source_by_id(*target);
          const std::string label = device ? device->label : std::string(actions::kDefaultRoute);
          m_stream_routes[v.stream_id] = label;
          put(doc, stream_sink_control_id(v.stream_id), label);
        }
      },
      operation.value);
}

void AudioPane::show_balance_in_effect(collab_doc::Document& doc) {
  // What the default output has now, when the reading shows it; the last balance applied otherwise.
  if (const auto* sink = m_graph.default_sink()) m_balance = balance_of(*sink);
  put(doc, control::kBalance, m_balance);
}

void AudioPane::show_output_in_effect(collab_doc::Document& doc) {
  const auto* sink = m_graph.default_sink();
  if (sink == nullptr) return;
  if (std::isfinite(sink->volume)) {
    m_applied_output = std::clamp(static_cast<double>(sink->volume), 0.0, 1.0);
    put(doc, control::kVolume, m_applied_output);
  }
  m_muted = sink->muted;
  put(doc, control::kMuted, m_muted);
  m_balance = balance_of(*sink);
  put(doc, control::kBalance, m_balance);
}

void start_mono_save(settings_app::WorkPlace& place, const AudioOperation& operation,
                     std::optional<std::string> request_key, bool enabled) {
  SoundWork& kept = place.kept<SoundWork>();
  kept.mono_asked = enabled;
  const std::string key(control::kMono);
  settings_app::WorkPlace* at = &place;
  using Saved = std::expected<settings_app::LocalSettings, std::string>;
  (void)place.change<AudioPane>(
      key,
      [update = kept.update_settings, enabled]() -> Saved {
        if (!update) return std::unexpected(std::string("no settings store"));
        return update([enabled](settings_app::LocalSettings& s) { s.audio.mono_output = enabled; });
      },
      [at, operation, enabled](Saved saved, AudioPane* pane, collab_doc::Document* doc) -> settings_app::ChangeOutcome {
        SoundWork& kept = at->kept<SoundWork>();
        const bool more = at->queued(control::kMono);
        if (!more) kept.mono_asked.reset();
        if (!saved) {
          base::log::warn("failed to persist audio prefs", {.op = "audio_prefs_save", .error = saved.error()});
          if (pane != nullptr && doc != nullptr && !more) {
            put(*doc, control::kMono, pane->m_mono);
            pane->request_rebuild();
          }
          std::string text = fmt::format("Audio preference could not be saved: {}", saved.error());
          at->lines()->keep(std::string(kOutputLine), settings_app::StatusLine::error(text));
          kept.line_subject.reset();
          return {false, std::move(text)};
        }
        at->lines()->keep(std::string(kOutputLine),
                          settings_app::StatusLine::info(enabled ? "Mono output is active for this desktop session."
                                                                 : "Mono output is off; the physical output is restored."));
        kept.line_subject.reset();
        if (pane != nullptr && doc != nullptr) {
          pane->m_mono = enabled;
          pane->m_settings.audio = saved->audio;
          if (!more) put(*doc, control::kMono, enabled);
          pane->request_rebuild();
        }
        return {true, success_text(operation)};
      },
      actions::audio_operation_key(operation));
  if (request_key) (void)place.wait(key, std::move(*request_key));
}

void AudioPane::save_mono(const AudioOperation& operation, std::optional<std::string> request_key, bool enabled) {
  start_mono_save(work(), operation, std::move(request_key), enabled);
}

void perform_operation(const AudioOperation& given, settings_app::WorkPlace& work, const settings_app::StatusCell& status) {
  const AudioOperation* operation = &given;
  std::string request_key = actions::audio_operation_key(*operation);
  // A request that no longer runs (it was cancelled or ended meanwhile) is no one's to carry out.
  if (!local_state::get_status(status).is_running(request_key)) return;
  work.publish_into(status);
  // A request asking what a running or waiting change of its control asks is answered by it.
  const std::string key = control_of(*operation);
  if (work.words_of(key) == std::optional(request_key)) {
    (void)work.wait(key, std::move(request_key));
    return;
  }
  if (is_backend_change(*operation)) {
    start_backend_change(work, *operation, std::move(request_key), false);
  } else if (const auto* mono = std::get_if<AudioOperation::SetMono>(&operation->value)) {
    start_mono_save(work, *operation, std::move(request_key), mono->enabled);
  } else if (work.instance() != nullptr) {
    // The diagnostics and the tests play through the pane shown: its next pass takes them.
    work.kept<SoundWork>().for_instance.push_back(*operation);
  } else {
    (void)local_state::publish_outcome(status, request_key, false, std::string(kNeedsThePaneShown));
  }
}

}  // namespace panes::audio
