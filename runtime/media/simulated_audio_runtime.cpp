/*
 * Answers audio runtime requests from a simulated device's stored "audio" section. The start calls
 * read the graph anew through SimulatedAudio, check the requested id against it, and return a
 * handle that judges its own end by the steady clock, with no thread or timer behind it. A balance
 * is written into the section itself, where a later graph reading finds it. A mutex-guarded slot
 * holds one control for the whole process; it is filled with a simulated one on the first request
 * that finds it empty.
 */
#include <cmath>
#include <mutex>

#include "media/audio_runtime.hpp"
#include "sim_device/access.hpp"

namespace media::audio {
namespace {

using sim_device::Json;
using sim_device::member_or;
using Clock = std::chrono::steady_clock;

struct Slot {
  std::mutex mutex;
  std::shared_ptr<AudioRuntimeControl> control;
};

// Never destroyed: a worker may still be inside a call while the program exits.
Slot& slot() {
  static auto& s = *new Slot;
  return s;
}

class TimedHandle final : public RuntimeHandle {
 public:
  // The end point is fixed here, once. Without a length m_end stays empty and ended() is false for
  // as long as the handle lives.
  explicit TimedHandle(std::optional<std::chrono::milliseconds> length)
      : m_end(length ? std::optional(Clock::now() + *length) : std::nullopt) {}
  bool ended() override { return m_end && Clock::now() >= *m_end; }

 private:
  std::optional<Clock::time_point> m_end;
};

class SimulatedMeter final : public MicrophoneMeter {
 public:
  explicit SimulatedMeter(std::chrono::milliseconds length) : m_start(Clock::now()), m_length(length) {}
  // The bound is inclusive, so a meter of length zero has ended at the first question.
  bool ended() override { return Clock::now() - m_start >= m_length; }
  // Speech-like rise and fall, so a view that follows the level has something to show.
  float level() override {
    // The product of the two sines stays within -1 and 1, so the level stays between 0.05 and
    // 0.65, inside the 0 to 1 range. At t = 0 it is 0.35.
    double t = std::chrono::duration<double>(Clock::now() - m_start).count();
    return static_cast<float>(0.35 + 0.3 * std::sin(t * 5.0) * std::sin(t * 1.3));
  }

 private:
  Clock::time_point m_start;
  std::chrono::milliseconds m_length;
};

std::expected<void, std::string> runtime_fail(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

SimulatedAudioRuntime::SimulatedAudioRuntime(std::optional<sim_device::Device> device) : m_device(std::move(device)) {}

RuntimeCapabilities SimulatedAudioRuntime::capabilities() {
  RuntimeCapabilities all{.balance = true, .mono = true, .channel_test = true, .microphone_meter = true};
  auto device = sim_device::device_or_env(m_device);
  // No device, no section and a failed read all give the full set, and a missing key counts as
  // true. A capability is off only when the section says so.
  if (!device) return all;
  auto section = device->section("audio");
  if (!section) return all;
  auto read = sim_device::guarded([&]() -> std::expected<RuntimeCapabilities, std::string> {
    Json runtime = member_or(*section, "runtime", Json::object());
    return RuntimeCapabilities{.balance = member_or(runtime, "balance", true),
                               .mono = member_or(runtime, "mono", true),
                               .channel_test = member_or(runtime, "channel_test", true),
                               .microphone_meter = member_or(runtime, "microphone_meter", true)};
  });
  return read.value_or(all);
}

std::expected<void, std::string> SimulatedAudioRuntime::set_balance(const AudioDevice& sink, double balance) {
  // NaN compares false with both bounds, so the range tests alone would let it through.
  if (!std::isfinite(balance) || balance < 0.0 || balance > 1.0) return runtime_fail(kBalanceRange);
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  return device->update("audio", [&](Json& section) -> std::expected<void, std::string> {
    auto sinks = section.find("sinks");
    if (sinks == section.end() || !sinks->is_array()) return runtime_fail(kUnknownDevice);
    for (Json& d : *sinks) {
      if (d.at("id").get<std::uint32_t>() != sink.id) continue;
      // A sink without a channel count is taken as stereo. The check comes before the write, so a
      // refused sink keeps its old balance.
      if (member_or<std::uint32_t>(d, "channels", 2) != 2) return runtime_fail(kStereoRequired);
      d["balance"] = balance;
      return {};
    }
    return runtime_fail(kUnknownDevice);
  });
}

std::expected<std::unique_ptr<RuntimeHandle>, std::string> SimulatedAudioRuntime::start_mono(const AudioDevice& sink) {
  auto graph = SimulatedAudio(m_device).read_graph();
  if (!graph) return std::unexpected(graph.error());
  if (!graph->sink_by_id(sink.id)) return std::unexpected(std::string(kUnknownDevice));
  // Mono has no length: the handle never reports an end by itself.
  return std::make_unique<TimedHandle>(std::nullopt);
}

std::expected<std::unique_ptr<RuntimeHandle>, std::string> SimulatedAudioRuntime::start_channel_test(
    const AudioDevice& sink, SpeakerChannel) {
  auto graph = SimulatedAudio(m_device).read_graph();
  if (!graph) return std::unexpected(graph.error());
  // The channel count comes from the graph just read, not from the caller's copy, which may be out
  // of date or carry only an id.
  const AudioDevice* live = graph->sink_by_id(sink.id);
  if (!live) return std::unexpected(std::string(kUnknownDevice));
  if (live->channels != 2) return std::unexpected(std::string(kStereoRequired));
  return std::make_unique<TimedHandle>(kToneLength);
}

std::expected<std::unique_ptr<MicrophoneMeter>, std::string> SimulatedAudioRuntime::start_microphone_meter(
    const AudioDevice& source, std::chrono::milliseconds duration) {
  auto graph = SimulatedAudio(m_device).read_graph();
  if (!graph) return std::unexpected(graph.error());
  if (!graph->source_by_id(source.id)) return std::unexpected(std::string(kUnknownDevice));
  return std::make_unique<SimulatedMeter>(duration);
}

std::shared_ptr<AudioRuntimeControl> runtime_control() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  // Creation happens under the lock, so two first callers at once get the same object.
  if (!s.control) s.control = std::make_shared<SimulatedAudioRuntime>();
  return s.control;
}

void install_runtime_control(std::shared_ptr<AudioRuntimeControl> control) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  // Installing null empties the slot, and the next runtime_control() makes a new simulated
  // control. Callers that already hold the former one keep it alive through their own shared
  // pointer.
  s.control = std::move(control);
}

}  // namespace media::audio
