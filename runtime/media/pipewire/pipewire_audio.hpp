#pragma once
// The audio graph of a running PipeWire server, read with `pw-dump` and changed with `wpctl`
// (volume, mute, default device, card profile) and `pw-metadata` (a stream's target).
//
// Every command runs with its argument list (no shell), a time limit and a 1 MiB output cap,
// in the environment of the process (XDG_RUNTIME_DIR / PIPEWIRE_RUNTIME_DIR say which server).
// Each change first reads the live graph and refuses a node, device or profile it does not hold,
// so only ids the server itself listed ever reach a command.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/bounded_command.hpp"

#include "media/audio.hpp"
#include "media/pipewire/pw_dump.hpp"

namespace media::audio {

class PipeWireAudio final : public AudioEnumerator, public GraphControl {
 public:
  AudioGraph enumerate() override;
  std::expected<AudioGraph, std::string> read() override;
  std::expected<void, std::string> set_default_sink(std::uint32_t id) override;
  std::expected<void, std::string> set_default_source(std::uint32_t id) override;
  // target_id is the device's object serial (AudioDevice::target_id).
  std::expected<void, std::string> route_stream(std::uint32_t stream_id, std::uint32_t target_id) override;
  std::expected<void, std::string> unroute_stream(std::uint32_t stream_id) override;
  std::expected<void, std::string> set_node_volume(std::uint32_t id, float volume) override;
  std::expected<void, std::string> set_node_mute(std::uint32_t id, bool muted) override;
  std::expected<void, std::string> set_device_profile(std::uint32_t device_id, std::uint32_t index) override;

  // The live graph with the servers' names for its nodes, or why it could not be read.
  std::expected<pipewire::Snapshot, std::string> snapshot();
};

namespace pipewire {

// Short: a frozen server must not hold a request (or the reading behind it) for long, and a
// healthy one answers within a fraction of this.
inline constexpr std::chrono::milliseconds kCommandTimeout{2500};

// Why a run of one of the PipeWire tools failed: the runner's own text, else the program's
// standard error (at most 512 characters, trimmed), else how it ended. None when it succeeded.
std::optional<std::string> failure_text(std::string_view program, const bounded_command::Result& out);

// Runs one of the PipeWire tools, named as in the table of programs; success, or an error text: the runner's own, else the
// program's standard error (at most 512 characters, trimmed), else "<program> exited with ...".
std::expected<std::string, std::string> run_tool(std::string_view program, const std::vector<std::string>& args,
                                                 std::chrono::milliseconds timeout = kCommandTimeout);

// True when a PipeWire server answers on this process's runtime directory within the limit.
bool server_answers(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

}  // namespace pipewire

// Puts the PipeWire graph behind enumerator() and graph_control(), and PipeWireAudioRuntime
// behind runtime_control(), when a server answers;
// otherwise leaves the backends as they are (the simulated device unless something else was
// installed). Returns whether PipeWire was installed.
bool install_default_backends();

}  // namespace media::audio
