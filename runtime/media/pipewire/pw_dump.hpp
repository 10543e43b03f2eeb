#pragma once
// Reading the audio graph out of `pw-dump`, PipeWire's JSON listing of every object on the
// server. Kept apart from running the tool so the reading can be tested on recorded listings.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/audio.hpp"

namespace media::audio::pipewire {

enum class NodeKind : std::uint8_t { sink, source, playback, recording };

// What the graph's records leave out but the controls need: how the server names each node.
struct NodeInfo {
  std::uint32_t id = 0;
  std::uint32_t serial = 0;  // what the session manager's "target.object" takes
  std::string name;          // node.name
  NodeKind kind = NodeKind::sink;
  std::vector<double> channel_volumes;  // linear, as the server keeps them
};

struct Snapshot {
  AudioGraph graph;
  std::vector<NodeInfo> nodes;  // sinks, sources and streams of the graph

  [[nodiscard]] const NodeInfo* node(std::uint32_t id) const;
};

// Streams carrying this node property are the program's own speaker and microphone tests; they
// are left out of the graph, so starting a test does not look like a change of the topology.
inline constexpr std::string_view kDiagnosticProperty = "zorv.settings.diagnostic";

// Volumes as `wpctl get-volume` shows them: the cube root of a linear volume, held within 0..1.
// A device's volume is its loudest channel's.
[[nodiscard]] float volume_from_linear(double linear);
// The left-right balance that linear channel volumes (left, right) stand for, 0.5 when both are
// silent: the louder side is at the output's volume, the other lowered as the balance moves away
// from the centre (the inverse of how the balance is set).
[[nodiscard]] double balance_of(double left, double right);

// The graph in the listing. Fails only when the text is not a JSON list; objects that lack what
// a record needs are skipped.
[[nodiscard]] std::expected<Snapshot, std::string> parse_dump(std::string_view json);
// The same over several listings (one per object type), as one graph.
[[nodiscard]] std::expected<Snapshot, std::string> parse_dumps(const std::vector<std::string_view>& jsons);

}  // namespace media::audio::pipewire
