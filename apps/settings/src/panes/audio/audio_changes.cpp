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
#include "pane_support/workers.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace panes::audio {

using records::AudioOperation;

namespace {

using control_doc::put;

constexpr std::string_view kPreferenceNotSaved = "the preference could not be saved: ";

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

void AudioPane::start_change(collab_doc::Document& doc, const AudioOperation& operation, bool publish, bool restore) {
  m_in_flight = operation;
  m_in_flight_publishes = publish;
  // Every reading of the graph is judged against it until it has ended with its own reading.
  (void)m_ledger->start(actions::audio_operation_key(operation), this);
  auto job = [backends = m_backends, operation, publish, restore, tx = *m_done_tx,
              wake = m_backends.jobs ? std::optional(zorv_ui::wake::WakeHandle::create()) : std::nullopt] {
    settings_app::workers::run_one_shot(
        tx,
        [&] {
          Performed done = perform_audio_change(backends, operation, restore);
          done.publish = publish;
          return done;
        },
        [&](std::string error) {
          return Performed{.operation = operation, .result = std::unexpected(std::move(error)), .publish = publish,
                           .restore = restore};
        },
        wake);
  };
  if (!m_backends.jobs) {
    job();
  } else if (!m_backends.jobs(std::move(job))) {
    (void)m_done_tx->send(Performed{.operation = operation,
                                    .result = std::unexpected(std::string("no worker thread could be started")),
                                    .publish = publish,
                                    .restore = restore});
  }
  drain_changes(doc);
}

void AudioPane::drain_changes(collab_doc::Document& doc) {
  while (m_in_flight) {
    auto done = m_done_rx->try_recv();
    if (!done) return;
    finish_change(doc, std::move(*done));
  }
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
  tell_watch_shown();
  request_rebuild();
}


void AudioPane::finish_change(collab_doc::Document& doc, Performed done) {
  m_in_flight.reset();
  const AudioOperation& operation = done.operation;
  // The change's own reading, taken after it, is the one shown; a watcher's reading that began
  // before now is read again.
  if (done.fresh) adopt_graph(std::move(*done.fresh));
  m_ledger->finish(actions::audio_operation_key(operation));
  tell_watch_shown();

  if (!done.result) {
    const FailureWords words = failure_words(operation);
    const std::string published =
        done.gone ? gone_text(operation) : fmt::format("{}{}", words.published, done.result.error());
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
    const std::string error = done.gone ? published : done.result.error();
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
    base::log::warn(words.event, {.op = words.op, .error = error, .stream = stream_text, .device = device_text});
    request_rebuild();
    if (done.restore) return;
    if (words.shown) {
      set_status_text_of(operation, done.gone ? published : fmt::format("{}{}", *words.shown, done.result.error()));
    }
    if (done.publish) post_operation(operation, {false, published});
    return;
  }

  // Set when the outcome is left to the save of the preference that goes with the change.
  bool saving = false;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        using A = AudioOperation;
        if constexpr (std::is_same_v<V, A::SetOutputVolume>) {
          m_applied_output = v.value;
          put(doc, control::kVolume, v.value);
          // A volume command may have moved the balance: the row shows the reading taken after
          // it, unless a balance asked meanwhile is still to be carried out.
          const auto asked = control_doc::get_number(doc, control::kBalance);
          if (!asked || !number_changed(*asked, m_balance)) show_balance_in_effect(doc);
        } else if constexpr (std::is_same_v<V, A::SetInputVolume>) {
          m_applied_input = v.value;
          put(doc, control::kInputVolume, v.value);
        } else if constexpr (std::is_same_v<V, A::SetOutputMuted>) {
          m_muted = v.muted;
          put(doc, control::kMuted, v.muted);
        } else if constexpr (std::is_same_v<V, A::SetBalance>) {
          // The sink has the balance; the preference follows it, kept as it was asked.
          const double balance = std::clamp(v.value, 0.0, 1.0);
          m_balance = balance;
          put(doc, control::kBalance, balance);
          // The outcome waits for the save of the balance that goes with the change. The sink has
          // the balance either way: a failed save is said beside it, never as the change failing.
          saving = true;
          save_prefs(doc, [balance](settings_app::AudioPrefs& p) { p.balance = balance; },
                     [this, operation, publish = done.publish, restore = done.restore](
                         collab_doc::Document&, const std::expected<void, std::string>& saved) {
                       if (restore) return;
                       std::string text = success_text(operation);
                       if (!saved) {
                         // "Output balance set to 20%; the preference could not be saved: <reason>"
                         if (text.ends_with('.')) text.pop_back();
                         text += fmt::format("; {}{}", kPreferenceNotSaved, saved.error());
                         set_status_text_of(operation, text);
                       } else {
                         outcome_holds_no_longer(operation);
                       }
                       if (publish) post_operation(operation, {true, std::move(text)});
                     });
        } else if constexpr (std::is_same_v<V, A::SelectOutput> || std::is_same_v<V, A::SelectInput>) {
          constexpr bool output = std::is_same_v<V, A::SelectOutput>;
          auto& devices = output ? m_graph.sinks : m_graph.sources;
          auto& nodes = output ? m_nodes.sinks : m_nodes.sources;
          // The session manager may show the new default a moment later than the command returned.
          for (auto& d : devices) d.is_default = d.id == v.device_id;
          for (auto& n : nodes) n.is_default = n.id == v.device_id;
          tell_watch_shown();
          const auto* device = output ? m_graph.sink_by_id(v.device_id) : m_graph.source_by_id(v.device_id);
          if (!device) return;
          const std::string label = device->label;
          (output ? m_default_output : m_default_input) = label;
          put(doc, output ? control::kOutputDevice : control::kInputDevice, label);
          // Volume, mute and balance are the new default output's own, as read after the switch.
          if (output) show_output_in_effect(doc);
          if (done.restore) return;
          save_prefs(doc, [output, label](settings_app::AudioPrefs& p) { (output ? p.output_device : p.input_device) = label; },
                     {});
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
  std::string text = success_text(operation);
  if (done.partly) {
    // "Output volume set to 50%; the balance could not be kept: <reason>"
    if (text.ends_with('.')) text.pop_back();
    text += "; ";
    text += *done.partly;
    const FailureWords words = failure_words(operation);
    base::log::warn(words.event, {.op = words.op, .error = *done.partly});
    if (!done.restore) set_status_text_of(operation, text);
  } else if (!done.restore && !saving) {
    outcome_holds_no_longer(operation);
  }
  request_rebuild();
  if (!done.publish || done.restore || saving) return;
  post_operation(operation, {true, std::move(text)});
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

void AudioPane::perform_preference(collab_doc::Document& doc, const AudioOperation& operation) {
  if (const auto* mono = std::get_if<AudioOperation::SetMono>(&operation.value)) {
    put(doc, control::kMono, mono->enabled);
    save_mono(doc, operation, mono->enabled);
  }
}

void AudioPane::save_mono(collab_doc::Document& doc, const AudioOperation& operation, bool enabled) {
  // The switch shows the choice while it is saved; a failed save puts the stored value back,
  // unless a later choice is still being saved.
  ++m_mono_saves;
  m_mono_asked = enabled;
  save_prefs(doc, [enabled](settings_app::AudioPrefs& p) { p.mono_output = enabled; },
             [this, operation, enabled](collab_doc::Document& d, const std::expected<void, std::string>& saved) {
               --m_mono_saves;
               const auto shown = [this] { return m_mono_saves > 0 ? m_mono_asked : m_mono; };
               if (!saved) {
                 put(d, control::kMono, shown());
                 request_rebuild();
                 post_operation(operation, {false, fmt::format("Audio preference could not be saved: {}", saved.error())});
                 return;
               }
               m_mono = enabled;
               put(d, control::kMono, shown());
               post_operation(operation, {true, success_text(operation)});
               set_status_text(m_mono ? "Mono output is active for this desktop session."
                                      : "Mono output is off; the physical output is restored.");
             });
}

}  // namespace panes::audio
