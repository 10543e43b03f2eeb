/*
 * Carries out one requested audio change and reports how it went. perform_audio_change reads the
 * server's graph, then a visitor with one branch per kind of operation compares the request with
 * that reading and either returns early or sends a command through the matching backend. Output
 * volume has a follow-up step, in which keep_balance reads the server again and puts the balance
 * back. The branches share the first reading and a `changed` flag, which decides at the end
 * whether the graph handed back is that reading or a new one.
 */
#include "panes/audio/audio_perform.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "panes/audio/audio_pane.hpp"

namespace panes::audio {

using records::AudioOperation;
using Result = std::expected<void, std::string>;

namespace {

Result fail(std::string text) { return std::unexpected(std::move(text)); }

// The limit itself still counts as equal: 0.5 and 0.5004 are the same level, 0.5 and 0.501 are
// not.
bool same_level(double a, double b) { return std::fabs(a - b) <= kLevelTolerance; }

// Requests outside the range are held to it, so 1.3 is sent as 1.0 and -0.2 as 0.0.
float level_of(double value) { return static_cast<float>(std::clamp(value, 0.0, 1.0)); }

// How often, and how far apart, the server is read for a change to show.
constexpr int kSettleReadings = 5;
// Five readings have four pauses between them, so waiting adds at most 160 ms to the time the
// readings take.
constexpr std::chrono::milliseconds kSettlePause{40};

// A sink that lists no balance matches nothing, so SetBalance goes on to send its command for it.
bool same_balance(const media::audio::AudioDevice& sink, double balance) {
  return sink.balance && std::fabs(*sink.balance - balance) <= kLevelTolerance;
}

// A volume command may set every channel alike (wpctl does); the balance that was in effect on
// `before` is then put back on the sink, judged on a reading that shows the new `level` (the
// server may list the change a moment after the command returned).
Result keep_balance(const AudioBackends& backends, const media::audio::AudioDevice& before, float level) {
  // At centre the channels are already alike, so a command that levels them has undone nothing.
  if (!before.balance || same_level(*before.balance, 0.5)) return {};
  // The error is only a starting value, replaced on the first pass. The graph is declared outside
  // the loop because `sink` points into it and is used after the loop ends.
  std::expected<media::audio::AudioGraph, std::string> after = std::unexpected(std::string());
  const media::audio::AudioDevice* sink = nullptr;
  for (int attempt = 0; attempt < kSettleReadings; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kSettlePause);
    after = backends.enumerator->read();
    if (!after) return fail("the balance could not be kept: " + after.error());
    sink = after->sink_by_id(before.id);
    // Stops early once the sink is gone or shows the new level. If the level never shows, the last
    // of the five readings is used as it is.
    if (!sink || same_level(sink->volume, level)) break;
  }
  // A sink that has disappeared has no balance left to restore, which counts as success.
  if (!sink || same_balance(*sink, *before.balance)) return {};
  if (!backends.runtime) return fail("the balance could not be kept: no audio backend");
  // Passes the sink from the new reading, not `before`, whose volume is the one from before the
  // command.
  auto kept = backends.runtime->set_balance(*sink, *before.balance);
  if (!kept) return fail("the balance could not be kept: " + kept.error());
  return {};
}

}  // namespace

// The finite check comes before the clamp, so a NaN gives the centre, 0.5, while 1.2 gives 1.0.
double balance_of(const media::audio::AudioDevice& device) {
  return device.balance && std::isfinite(*device.balance) ? std::clamp(*device.balance, 0.0, 1.0) : 0.5;
}

bool is_backend_change(const AudioOperation& operation) {
  return std::visit(
      [](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        using A = AudioOperation;
        // Lists the exceptions, so a new kind of operation counts as a backend change until it is
        // named here, and without a branch of its own in perform_audio_change it ends in that
        // function's last one.
        return !(std::is_same_v<V, A::SetMono> ||
                 std::is_same_v<V, A::ToggleDiagnostics> || std::is_same_v<V, A::TestChannel> ||
                 std::is_same_v<V, A::ToggleMicrophoneMeter>);
      },
      operation.value);
}

Performed perform_audio_change(const AudioBackends& backends, const AudioOperation& operation, bool restore) {
  Performed out{.operation = operation, .result = {}, .restore = restore};
  try {
    if (!backends.enumerator) {
      out.result = fail("no audio backend");
      return out;
    }
    auto read = backends.enumerator->read();
    if (!read) {
      // With no reading there is nothing to judge the request against, and `fresh` stays empty.
      out.result = fail(read.error());
      return out;
    }
    const media::audio::AudioGraph& graph = *read;
    bool changed = false;
    // Sets the flag as well as the error, so a target that has vanished can be told from a command
    // that failed.
    auto gone = [&] {
      out.gone = true;
      return Result(std::unexpected(std::string("no longer available")));
    };
    auto control = backends.graph_control;
    auto no_control = [] { return fail("no audio graph control"); };

    out.result = std::visit(
        [&](const auto& v) -> Result {
          using V = std::decay_t<decltype(v)>;
          using A = AudioOperation;
          if constexpr (std::is_same_v<V, A::SetOutputVolume>) {
            const auto* sink = graph.default_sink();
            // Without a default sink there is nothing to compare with, and the command is sent all
            // the same.
            if (sink && same_level(sink->volume, level_of(v.value))) return {};
            if (!backends.dispatcher) return fail("no audio backend");
            changed = true;
            // The dispatcher takes percent while the graph holds 0 to 1, so 0.4 goes out as 40.
            auto set = backends.dispatcher->set_volume(level_of(v.value) * 100.0F);
            if (!set || !sink) return set;
            // The volume is in effect either way: a balance that could not be put back is told
            // beside it, never as a failure of the volume.
            if (auto kept = keep_balance(backends, *sink, level_of(v.value)); !kept) out.partly = kept.error();
            return {};
          } else if constexpr (std::is_same_v<V, A::SetBalance>) {
            const double balance = std::clamp(v.value, 0.0, 1.0);
            const auto* sink = graph.default_sink();
            if (!sink) return fail("no output device");
            if (same_balance(*sink, balance)) return {};
            if (!backends.runtime) return fail("no audio backend");
            changed = true;
            return backends.runtime->set_balance(*sink, balance);
          } else if constexpr (std::is_same_v<V, A::SetOutputMuted>) {
            const auto* sink = graph.default_sink();
            if (sink && sink->muted == v.muted) return {};
            if (!backends.dispatcher) return fail("no audio backend");
            changed = true;
            return backends.dispatcher->set_mute(v.muted);
          } else if constexpr (std::is_same_v<V, A::SetInputVolume>) {
            const auto* source = graph.default_source();
            if (source && same_level(source->volume, level_of(v.value))) return {};
            if (!backends.input_volume) return fail("no audio backend");
            changed = true;
            return backends.input_volume->set_input_volume(level_of(v.value) * 100.0F);
          } else if constexpr (std::is_same_v<V, A::SelectOutput> || std::is_same_v<V, A::SelectInput>) {
            constexpr bool output = std::is_same_v<V, A::SelectOutput>;
            const auto* device = output ? graph.sink_by_id(v.device_id) : graph.source_by_id(v.device_id);
            if (!device) return gone();
            if (device->is_default) return {};
            changed = true;
            // Restoring at load names the side itself through graph control. A choice made by the
            // user goes to default_node, which gets only the id; GraphDefaultNode reads the graph
            // again to find which side it belongs to.
            if (restore) {
              if (!control) return no_control();
              return output ? control->set_default_sink(v.device_id) : control->set_default_source(v.device_id);
            }
            if (!backends.default_node) return fail("no default node control");
            return backends.default_node->set_default(v.device_id);
          } else if constexpr (std::is_same_v<V, A::RouteStream> || std::is_same_v<V, A::RoutePlayback> ||
                               std::is_same_v<V, A::RouteRecording>) {
            // Brings the three routing kinds down to a direction and a target, where an empty
            // target means following the default device.
            bool playback = true;
            std::optional<std::uint32_t> target;
            if constexpr (std::is_same_v<V, A::RouteStream>) {
              playback = v.playback;
              target = v.device_id;
            } else {
              playback = std::is_same_v<V, A::RoutePlayback>;
              target = v.device_id;
            }
            const auto* stream = playback ? graph.playback_stream(v.stream_id) : graph.recording_stream(v.stream_id);
            if (!stream) return gone();
            if (!control) return no_control();
            changed = true;
            if (!target) return control->unroute_stream(v.stream_id);
            const auto* device = playback ? graph.sink_by_id(*target) : graph.source_by_id(*target);
            if (!device) return gone();
            // A stream already on the chosen device needs no command unless that device is the
            // default: there it may only be following the default, so the route is sent to fix it
            // in place.
            if (stream->device_id == device->id && !device->is_default) return {};
            return control->route_stream(v.stream_id, device->target_id);
          } else if constexpr (std::is_same_v<V, A::SetStreamVolume>) {
            const auto* stream = graph.stream(v.stream_id);
            if (!stream) return gone();
            if (stream->volume && same_level(*stream->volume, level_of(v.value))) return {};
            if (!control) return no_control();
            changed = true;
            // Node volumes go out on the 0 to 1 scale, not as the percent used for the default
            // devices.
            return control->set_node_volume(v.stream_id, level_of(v.value));
          } else if constexpr (std::is_same_v<V, A::SetStreamMuted>) {
            const auto* stream = graph.stream(v.stream_id);
            if (!stream) return gone();
            if (stream->muted == v.muted) return {};
            if (!control) return no_control();
            changed = true;
            return control->set_node_mute(v.stream_id, v.muted);
          } else if constexpr (std::is_same_v<V, A::SetDeviceProfile>) {
            const auto* device = graph.device_by_id(v.device_id);
            // A missing device gives a null profile, so one test covers an unknown device, an
            // unknown index and a profile that is not available.
            const auto* profile = device ? device->profile(v.profile_index) : nullptr;
            if (!profile || !profile->available) return gone();
            if (device->active_profile == v.profile_index) return {};
            if (!control) return no_control();
            changed = true;
            return control->set_device_profile(v.device_id, v.profile_index);
          } else {
            return fail("not an audio device change");
          }
        },
        operation.value);

    // If this second reading fails, `fresh` stays empty and the change still counts as done. A
    // failed command, or one that was not needed, hands back the first reading.
    if (out.result && changed) {
      // The server's own picture after the change, for the pane and for everyone reading the
      // shared graph next.
      if (auto after = backends.enumerator->read()) out.fresh = std::move(*after);
    } else {
      out.fresh = graph;
    }
  } catch (const std::exception& e) {
    out.result = fail(e.what());
  } catch (...) {
    out.result = fail("unknown error");
  }
  return out;
}

}  // namespace panes::audio
