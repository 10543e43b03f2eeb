#pragma once
// The audio graph: output and input devices, the sound cards' profiles, and the playback and
// recording streams with their routing, volume and mute. Read with enumerate(); changed through
// GraphControl. The simulated device is the default backend of both.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_device/device.hpp"

namespace media::audio {

// A sink (output) or source (input).
struct AudioDevice {
  std::string label;
  std::uint32_t id = 0;
  std::uint32_t target_id = 0;  // what route_stream takes to send a stream here
  bool is_default = false;
  std::uint32_t channels = 2;   // 2 is stereo
  std::optional<std::string> codec;
  float volume = 1.0f;          // 0 to 1
  bool muted = false;
  // The left-right balance in effect on a stereo device (0 left only, 0.5 centred, 1 right
  // only); none where the device has no two channels to balance.
  std::optional<double> balance;

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

struct AudioProfile {
  std::string label;
  std::uint32_t index = 0;
  bool available = false;

  friend bool operator==(const AudioProfile&, const AudioProfile&) = default;
};

// A sound card (or Bluetooth headset) and the profiles it can run in.
struct ProfileDevice {
  std::string name;
  std::vector<AudioProfile> profiles;
  std::optional<std::uint32_t> active_profile;
  std::uint32_t device_id = 0;

  [[nodiscard]] const std::string& label() const { return name; }
  [[nodiscard]] const AudioProfile* profile(std::uint32_t index) const;

  friend bool operator==(const ProfileDevice&, const ProfileDevice&) = default;
};

struct AudioStream {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::uint32_t> device_id;  // the device it is routed to
  std::optional<float> volume;
  std::uint32_t id = 0;
  bool playback = true;
  bool muted = false;

  // "name · description", or the name alone when there is no other description.
  [[nodiscard]] std::string label() const;

  friend bool operator==(const AudioStream&, const AudioStream&) = default;
};

struct AudioGraph {
  std::vector<AudioDevice> sinks;
  std::vector<AudioDevice> sources;
  std::vector<ProfileDevice> devices;
  std::vector<AudioStream> playback_streams;
  std::vector<AudioStream> recording_streams;

  [[nodiscard]] const AudioDevice* default_sink() const;
  [[nodiscard]] const AudioDevice* default_source() const;
  [[nodiscard]] const AudioDevice* sink_by_id(std::uint32_t id) const;
  [[nodiscard]] const AudioDevice* source_by_id(std::uint32_t id) const;
  [[nodiscard]] const ProfileDevice* device_by_id(std::uint32_t id) const;
  [[nodiscard]] const AudioStream* playback_stream(std::uint32_t id) const;
  [[nodiscard]] const AudioStream* recording_stream(std::uint32_t id) const;
  // Either kind of stream.
  [[nodiscard]] const AudioStream* stream(std::uint32_t id) const;
  // Changes when a device, profile device or stream appears or disappears (or is renamed);
  // volumes, mute, defaults and routing leave it unchanged.
  [[nodiscard]] std::uint64_t topology_signature() const;

  // The whole reading alike: topology, levels, mute, defaults, routing and profiles.
  friend bool operator==(const AudioGraph&, const AudioGraph&) = default;
};

class AudioEnumerator {
 public:
  virtual ~AudioEnumerator() = default;
  // The current graph; empty when the audio service cannot be reached.
  virtual AudioGraph enumerate() = 0;
  // A reading taken now, or why the audio service could not be read. What a request is judged
  // on, so that "nothing to change" never rests on an older picture or on an unreachable server.
  virtual std::expected<AudioGraph, std::string> read() { return enumerate(); }
};

// The last graph read, handed out at once; an older one than `max_age` starts a new reading on
// a thread of its own. What the window, the catalogue and the runner read, so that a frozen or
// slow audio server never holds them up. `read()` still reads the server now (and keeps the
// result).
class CachedEnumerator final : public AudioEnumerator {
 public:
  CachedEnumerator(std::shared_ptr<AudioEnumerator> inner, AudioGraph initial,
                   std::chrono::milliseconds max_age = std::chrono::milliseconds(1000));
  ~CachedEnumerator() override;
  CachedEnumerator(const CachedEnumerator&) = delete;
  CachedEnumerator& operator=(const CachedEnumerator&) = delete;

  AudioGraph enumerate() override;
  std::expected<AudioGraph, std::string> read() override;
  // Asks for a reading in the background now, whatever the picture's age: one starts, or the one
  // under way answers. Returns at once with its number, for `ended`; `ended_call` runs on the
  // reader's thread once it has ended and its graph, if any, is kept (a later `ask` replaces it).
  [[nodiscard]] std::uint64_t ask(std::function<void()> ended_call);
  [[nodiscard]] bool ended(std::uint64_t reading) const;

 private:
  // Under the lock: starts a background reading; its number.
  std::uint64_t start_reading_locked();
  struct State;
  std::shared_ptr<AudioEnumerator> m_inner;
  std::shared_ptr<State> m_state;
  std::chrono::milliseconds m_max_age;
};

// Which audio backend the process runs on; chosen once at start-up.
enum class BackendKind : std::uint8_t { simulated, pipewire };
[[nodiscard]] BackendKind backend_kind();
void set_backend_kind(BackendKind kind);

inline constexpr std::string_view kUnknownNode = "audio device or stream not found";
inline constexpr std::string_view kUnknownDevice = "audio device not found";
inline constexpr std::string_view kUnknownStream = "audio stream not found";
inline constexpr std::string_view kUnknownProfile = "audio profile not found";
inline constexpr std::string_view kProfileUnavailable = "audio profile is not available";
inline constexpr std::string_view kVolumeRange = "volume must be between 0 and 1";

class GraphControl {
 public:
  virtual ~GraphControl() = default;
  virtual std::expected<void, std::string> set_default_sink(std::uint32_t id) = 0;
  virtual std::expected<void, std::string> set_default_source(std::uint32_t id) = 0;
  // Sends a stream to the device with that target id (a sink for playback, a source for recording).
  virtual std::expected<void, std::string> route_stream(std::uint32_t stream_id, std::uint32_t target_id) = 0;
  // Lets the stream follow the default device again.
  virtual std::expected<void, std::string> unroute_stream(std::uint32_t stream_id) = 0;
  // Volume (0 to 1) and mute of a sink, source or stream.
  virtual std::expected<void, std::string> set_node_volume(std::uint32_t id, float volume) = 0;
  virtual std::expected<void, std::string> set_node_mute(std::uint32_t id, bool muted) = 0;
  virtual std::expected<void, std::string> set_device_profile(std::uint32_t device_id, std::uint32_t index) = 0;
};

// The simulated device's "audio" section as graph and control.
class SimulatedAudio final : public AudioEnumerator, public GraphControl {
 public:
  explicit SimulatedAudio(std::optional<sim_device::Device> device = std::nullopt);
  AudioGraph enumerate() override;
  std::expected<void, std::string> set_default_sink(std::uint32_t id) override;
  std::expected<void, std::string> set_default_source(std::uint32_t id) override;
  std::expected<void, std::string> route_stream(std::uint32_t stream_id, std::uint32_t target_id) override;
  std::expected<void, std::string> unroute_stream(std::uint32_t stream_id) override;
  std::expected<void, std::string> set_node_volume(std::uint32_t id, float volume) override;
  std::expected<void, std::string> set_node_mute(std::uint32_t id, bool muted) override;
  std::expected<void, std::string> set_device_profile(std::uint32_t device_id, std::uint32_t index) override;
  std::expected<AudioGraph, std::string> read() override { return read_graph(); }

  // The graph, or why the state could not be read (enumerate() turns this into an empty graph).
  std::expected<AudioGraph, std::string> read_graph();

 private:
  std::optional<sim_device::Device> m_device;
};

// The process's backends (simulated until others are installed; nullptr restores them).
std::shared_ptr<AudioEnumerator> enumerator();
std::shared_ptr<GraphControl> graph_control();
void install(std::shared_ptr<AudioEnumerator> enumerator, std::shared_ptr<GraphControl> control);

// The current graph from the process's enumerator.
AudioGraph enumerate();

}  // namespace media::audio
