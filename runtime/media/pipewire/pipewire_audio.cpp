/*
 * Reads the PipeWire graph by running command-line tools and changes it the same way. A change
 * starts from a fresh snapshot, checks that the id is of the right kind there, and then passes the
 * id from that snapshot to wpctl or pw-metadata. The class holds no data of its own, so no graph
 * survives from one call to the next and temporary instances serve as well as the installed one.
 * Errors travel upwards as text; enumerate() alone swallows them.
 */
#include "media/pipewire/pipewire_audio.hpp"

#include "base/programs.hpp"
#include <algorithm>

#include <cmath>

#include <fmt/format.h>

#include "base/bounded_command.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "media/pipewire/pipewire_runtime.hpp"

namespace media::audio {
namespace {

using Result = std::expected<void, std::string>;
using pipewire::NodeKind;

constexpr std::size_t kMaxErrorChars = 512;

Result fail(std::string_view text) { return std::unexpected(std::string(text)); }

// For commands that change something: the printed output is dropped and just success or the error
// text is kept.
Result run(std::string_view program, const std::vector<std::string>& args) {
  auto out = pipewire::run_tool(program, args);
  if (!out) return std::unexpected(std::move(out.error()));
  return {};
}

bool is_stream(NodeKind k) { return k == NodeKind::playback || k == NodeKind::recording; }

}  // namespace

namespace pipewire {

// Checks run from the most to the least specific source: a run that gave no result, then standard
// error, then the exit status.
std::optional<std::string> failure_text(std::string_view program, const bounded_command::Result& out) {
  if (!out) return out.error().text();
  if (out->status.success()) return std::nullopt;
  // Cutting comes before trimming, so blanks left at the cut go too. Output of nothing but
  // whitespace ends up empty and falls through to the status texts below.
  std::string text(base::text::trim(base::text::truncate_chars(out->stderr_bytes, kMaxErrorChars)));
  if (!text.empty()) return text;
  // The signal is tested first because a process ended by a signal has no exit code of its own to
  // report.
  if (out->status.signal != 0) return fmt::format("{} ended by signal {}", program, out->status.signal);
  return fmt::format("{} exited with code {}", program, out->status.code);
}

std::expected<std::string, std::string> run_tool(std::string_view program, const std::vector<std::string>& args,
                                                 std::chrono::milliseconds timeout) {
  auto out = bounded_command::run(programs::path(program), args, std::nullopt, bounded_command::kDefaultOutputCap, timeout);
  // A run without a result also counts as failed here, so the lines below can use the result
  // without another check.
  if (auto failed = failure_text(program, out)) return std::unexpected(std::move(*failed));
  // Cut-off output is an error even after a successful exit, since a caller would otherwise parse
  // half a listing.
  if (out->stdout_truncated) return std::unexpected(fmt::format("{} printed more than 1 MiB", program));
  return std::move(out->stdout_bytes);
}

bool server_answers(std::chrono::milliseconds timeout) {
  auto out = bounded_command::run(programs::path("wpctl"), {"status"}, std::nullopt, bounded_command::kDefaultOutputCap, timeout);
  return out && out->status.success();
}

}  // namespace pipewire

std::expected<pipewire::Snapshot, std::string> PipeWireAudio::snapshot() {
  // Runs the command directly instead of through run_tool, which would turn truncated output into
  // an error; here truncation has to lead to the smaller listings below.
  auto whole = bounded_command::run(programs::path("pw-dump"), {"--no-colors"}, std::nullopt, bounded_command::kDefaultOutputCap,
                                   pipewire::kCommandTimeout);
  if (auto failed = pipewire::failure_text("pw-dump", whole))
    return std::unexpected(fmt::format("audio server could not be read: {}", *failed));
  if (!whole->stdout_truncated) return pipewire::parse_dump(whole->stdout_bytes);
  // Too big for the cap as a whole: one listing per type the graph is made of leaves out the
  // ports, clients and modules.
  std::vector<std::string> parts;
  // Each of these runs has its own time limit, so this path can take up to five commands in all.
  // One failure discards the whole reading rather than returning a partial graph.
  for (const char* type : {"Metadata", "Device", "Node", "Link"}) {
    auto out = pipewire::run_tool("pw-dump", {"--no-colors", type});
    if (!out) return std::unexpected(fmt::format("audio server could not be read: {}", out.error()));
    parts.push_back(std::move(*out));
  }
  // The parser gets views into the strings in parts, which outlive the call.
  return pipewire::parse_dumps({parts.begin(), parts.end()});
}

std::expected<AudioGraph, std::string> PipeWireAudio::read() {
  auto snap = snapshot();
  if (!snap) return std::unexpected(std::move(snap.error()));
  return std::move(snap->graph);
}

// An unreadable server looks like an empty graph to the caller, with the reason only in the log.
// read() is the variant that hands the reason back.
AudioGraph PipeWireAudio::enumerate() {
  auto snap = snapshot();
  if (!snap) {
    base::log::warn("audio graph unavailable", {.op = "audio_enumerate", .error = snap.error()});
    return {};
  }
  return std::move(snap->graph);
}

namespace {

// The live node with this id when it is of one of the wanted kinds.
std::expected<pipewire::NodeInfo, std::string> live_node(PipeWireAudio& audio, std::uint32_t id,
                                                         std::initializer_list<NodeKind> kinds,
                                                         std::string_view unknown) {
  auto snap = audio.snapshot();
  if (!snap) return std::unexpected(std::move(snap.error()));
  const pipewire::NodeInfo* node = snap->node(id);
  // A missing id and an id of another kind give the same error text, so a stream's id passed as a
  // sink is simply an unknown device.
  if (!node || std::find(kinds.begin(), kinds.end(), node->kind) == kinds.end())
    return std::unexpected(std::string(unknown));
  // Returned by value, because the pointer leads into the local snapshot.
  return *node;
}

}  // namespace

Result PipeWireAudio::set_default_sink(std::uint32_t id) {
  auto node = live_node(*this, id, {NodeKind::sink}, kUnknownDevice);
  if (!node) return std::unexpected(node.error());
  return run("wpctl", {"set-default", std::to_string(node->id)});
}

Result PipeWireAudio::set_default_source(std::uint32_t id) {
  auto node = live_node(*this, id, {NodeKind::source}, kUnknownDevice);
  if (!node) return std::unexpected(node.error());
  return run("wpctl", {"set-default", std::to_string(node->id)});
}

// The two ids are of different sorts: the stream is found by its object id, the target by its
// serial.
Result PipeWireAudio::route_stream(std::uint32_t stream_id, std::uint32_t target_id) {
  auto snap = snapshot();
  if (!snap) return std::unexpected(std::move(snap.error()));
  const pipewire::NodeInfo* stream = snap->node(stream_id);
  if (!stream || !is_stream(stream->kind)) return fail(kUnknownStream);
  // Playback goes to a sink and recording comes from a source, so a serial of the wrong direction
  // is refused as unknown.
  NodeKind wanted = stream->kind == NodeKind::playback ? NodeKind::sink : NodeKind::source;
  for (const pipewire::NodeInfo& n : snap->nodes) {
    if (n.kind == wanted && n.serial == target_id) {
      // The session manager watches this key and relinks the stream; it also keeps it there
      // when the default device changes later.
      return run("pw-metadata", {std::to_string(stream->id), "target.object", std::to_string(n.serial)});
    }
  }
  return fail(kUnknownDevice);
}

Result PipeWireAudio::unroute_stream(std::uint32_t stream_id) {
  auto node = live_node(*this, stream_id, {NodeKind::playback, NodeKind::recording}, kUnknownStream);
  if (!node) return std::unexpected(node.error());
  // Either key pins a stream; without them it follows the default device.
  for (const char* key : {"target.object", "target.node"}) {
    // With -d the key is deleted for this stream. The first failure ends the loop, so the second
    // key is then left alone.
    if (auto r = run("pw-metadata", {"-d", std::to_string(node->id), key}); !r) return r;
  }
  return {};
}

Result PipeWireAudio::set_node_volume(std::uint32_t id, float volume) {
  // Tested before the server is read, so a bad value costs no command. NaN needs the isfinite
  // test, as both comparisons are false for it.
  if (!std::isfinite(volume) || volume < 0.0f || volume > 1.0f) return fail(kVolumeRange);
  auto node = live_node(*this, id, {NodeKind::sink, NodeKind::source, NodeKind::playback, NodeKind::recording},
                        kUnknownNode);
  if (!node) return std::unexpected(node.error());
  // The value is written in its shortest form, such as 0.35, with a point whatever the locale.
  return run("wpctl", {"set-volume", std::to_string(node->id), fmt::format("{}", volume)});
}

Result PipeWireAudio::set_node_mute(std::uint32_t id, bool muted) {
  auto node = live_node(*this, id, {NodeKind::sink, NodeKind::source, NodeKind::playback, NodeKind::recording},
                        kUnknownNode);
  if (!node) return std::unexpected(node.error());
  return run("wpctl", {"set-mute", std::to_string(node->id), muted ? "1" : "0"});
}

Result PipeWireAudio::set_device_profile(std::uint32_t device_id, std::uint32_t index) {
  auto snap = snapshot();
  if (!snap) return std::unexpected(std::move(snap.error()));
  // Cards are kept in the graph's device list, not among the nodes, so live_node cannot look them
  // up.
  const ProfileDevice* device = snap->graph.device_by_id(device_id);
  if (!device) return fail(kUnknownDevice);
  const AudioProfile* profile = device->profile(index);
  if (!profile) return fail(kUnknownProfile);
  if (!profile->available) return fail(kProfileUnavailable);
  return run("wpctl", {"set-profile", std::to_string(device->device_id), std::to_string(profile->index)});
}

// The server is probed before anything is installed, so a negative answer changes nothing. One
// object then serves both as enumerator and as graph control.
bool install_default_backends() {
  if (!pipewire::server_answers()) return false;
  auto audio = std::make_shared<PipeWireAudio>();
  install(audio, audio);
  install_runtime_control(std::make_shared<PipeWireAudioRuntime>());
  return true;
}

}  // namespace media::audio
