#pragma once
// The Sound pane's direct use of "wpctl": making a node the default, setting the default input's
// level, and reading `wpctl status` and `wpctl get-volume` when the audio graph has nothing to
// offer. Everything here runs on the UI thread and waits for the command (at most 5 seconds).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bounded_command.hpp"
#include "media/audio.hpp"

namespace panes::audio {

inline constexpr std::string_view kWpctl = "wpctl";
inline constexpr std::chrono::milliseconds kWpctlTimeout{5000};
inline constexpr std::size_t kWpctlOutputCap = 1048576;
inline constexpr std::size_t kWpctlErrorChars = 512;
inline constexpr std::string_view kWpctlRunnerFailed = "wpctl control failed: ";
inline constexpr float kFallbackOutputVolume = 0.5f;
inline constexpr float kFallbackInputVolume = 0.75f;

// One entry of the output or input device list.
struct AudioNode {
  std::string name;  // the human-readable label
  std::uint32_t id = 0;
  bool is_default = false;

  friend bool operator==(const AudioNode&, const AudioNode&) = default;
};

struct AudioNodeLists {
  std::vector<AudioNode> sinks;
  std::vector<AudioNode> sources;

  // One node per sink and per source, in graph order, named by the device's label. Defined here
  // so the lists need nothing of the audio library but its records.
  static AudioNodeLists from_graph(const media::audio::AudioGraph& graph) {
    AudioNodeLists lists;
    for (const auto& d : graph.sinks) lists.sinks.push_back(AudioNode{.name = d.label, .id = d.id, .is_default = d.is_default});
    for (const auto& d : graph.sources)
      lists.sources.push_back(AudioNode{.name = d.label, .id = d.id, .is_default = d.is_default});
    return lists;
  }

  // The name of the first node marked default.
  [[nodiscard]] std::optional<std::string> default_sink_name() const;
  [[nodiscard]] std::optional<std::string> default_source_name() const;
};

// What a finished (or failed) wpctl run means: success, "wpctl control failed: <runner error>",
// or the command's standard error (lossily decoded, at most 512 characters, trimmed).
[[nodiscard]] std::expected<void, std::string> wpctl_outcome(const bounded_command::Result& result);

// Runs wpctl with the arguments (no standard input, 5 seconds, 1 MiB); its standard output is
// not used.
std::expected<void, std::string> run_wpctl(const std::vector<std::string>& args);

[[nodiscard]] std::vector<std::string> default_node_args(std::uint32_t node_id);
// The percent clamped to 0..100 as a level 0..1 in its shortest form ("0.75", "1", "0").
[[nodiscard]] std::vector<std::string> input_volume_args(float percent);

// The "wpctl" default node control: `wpctl set-default <id>`.
std::expected<void, std::string> set_default_node(std::uint32_t node_id);
// The "wpctl" input volume control: `wpctl set-volume @DEFAULT_AUDIO_SOURCE@ <level>`.
std::expected<void, std::string> set_input_volume(float percent);

// The device lists of `wpctl status` output.
[[nodiscard]] AudioNodeLists parse_wpctl_status(std::string_view text);
// The level of `wpctl get-volume` output ("Volume: 0.40 [MUTED]" gives 0.4), within 0..1.
[[nodiscard]] std::optional<float> parse_wpctl_get_volume(std::string_view text);

// The default input's level from `wpctl get-volume @DEFAULT_AUDIO_SOURCE@`; none when it cannot
// be read.
std::optional<float> read_default_input_volume();
// The lists of `wpctl status`; empty when it cannot run or fails.
AudioNodeLists read_wpctl_status();

}  // namespace panes::audio
