/*
 * Serves the audio graph and its controls from the "audio" section of a simulated device's JSON,
 * with no sound server behind it. Reads turn the section into an AudioGraph and fill in defaults
 * for optional members. Writes run as a lambda inside the device's update call and change the
 * section in place, or return an error text. SimulatedAudio keeps no copy of the graph, so the
 * section is the state that reads and writes share. The free functions at the end hand out
 * process-wide backends, which are made on first use unless others were installed.
 */
#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <mutex>

#include "base/log.hpp"
#include "media/audio.hpp"
#include "sim_device/access.hpp"

namespace media::audio {
namespace {

using sim_device::Json;
using sim_device::member_or;
using sim_device::optional_member;
using Result = std::expected<void, std::string>;

constexpr const char* kSection = "audio";

// The mutex guards the two pointers, not the objects behind them, so a backend has to cope by
// itself with calls from several threads.
struct Backends {
  std::mutex mutex;
  std::shared_ptr<AudioEnumerator> enumerator;
  std::shared_ptr<GraphControl> control;
};

Backends& backends() {
  // Never destroyed: a worker may still use it while the program's static objects go at exit.
  static auto& b = *new Backends;
  return b;
}

Result simulated_fail(std::string_view text) { return std::unexpected(std::string(text)); }

// The level as it was asked for: a float widened to double would be saved as 0.2800000011920929.
double stored_volume(float volume) {
  double out = volume;
  // fmt writes the shortest text that reads back as the same float, so 0.28f becomes "0.28" and is
  // then parsed as the double 0.28. If parsing failed, out would keep the widened value.
  const std::string shortest = fmt::format("{}", volume);
  std::from_chars(shortest.data(), shortest.data() + shortest.size(), out);
  return out;
}

Json& list_of(Json& section, const char* key) {
  Json& list = section[key];
  // A missing or mistyped list becomes an empty array, so callers can search and loop without a
  // check. This changes the section, so the readers, which hold it const, use member_or instead.
  if (!list.is_array()) list = Json::array();
  return list;
}

// Returns a pointer into the list, which is good only until entries are added or removed. The
// first match wins, and an entry without the key makes at() throw.
Json* find_by(Json& list, const char* key, std::uint32_t id) {
  for (Json& e : list) {
    if (e.at(key).get<std::uint32_t>() == id) return &e;
  }
  return nullptr;
}

std::vector<AudioDevice> devices_from(const Json& section, const char* key) {
  std::vector<AudioDevice> out;
  for (const Json& d : member_or(section, key, Json::array())) {
    // The id is the one member a device must have. It also stands in for a missing target_id.
    auto id = d.at("id").get<std::uint32_t>();
    out.push_back(AudioDevice{
        .label = member_or<std::string>(d, "label", ""),
        .id = id,
        .target_id = member_or(d, "target_id", id),
        .is_default = member_or(d, "default", false),
        .channels = member_or<std::uint32_t>(d, "channels", 2),
        .codec = optional_member<std::string>(d, "codec"),
        .volume = member_or(d, "volume", 1.0f),
        .muted = member_or(d, "muted", false),
    });
    // Only stereo devices get a balance; for others it stays empty. A stored 1.4 reads as 1.0, and
    // a missing one as 0.5, the centre.
    if (out.back().channels == 2) out.back().balance = std::clamp(member_or(d, "balance", 0.5), 0.0, 1.0);
  }
  return out;
}

// The direction comes from the list an entry is in, not from the entry. Unlike a device, a stream
// without a stored volume keeps an empty optional instead of 1.0.
std::vector<AudioStream> streams_from(const Json& section, const char* key, bool playback) {
  std::vector<AudioStream> out;
  for (const Json& s : member_or(section, key, Json::array())) {
    out.push_back(AudioStream{
        .name = member_or<std::string>(s, "name", ""),
        .description = optional_member<std::string>(s, "description"),
        .device_id = optional_member<std::uint32_t>(s, "device_id"),
        .volume = optional_member<float>(s, "volume"),
        .id = s.at("id").get<std::uint32_t>(),
        .playback = playback,
        .muted = member_or(s, "muted", false),
    });
  }
  return out;
}

AudioGraph graph_from(const Json& section) {
  AudioGraph g;
  g.sinks = devices_from(section, "sinks");
  g.sources = devices_from(section, "sources");
  for (const Json& d : member_or(section, "devices", Json::array())) {
    ProfileDevice dev{
        .name = member_or<std::string>(d, "name", ""),
        .active_profile = optional_member<std::uint32_t>(d, "active_profile"),
        .device_id = d.at("id").get<std::uint32_t>(),
    };
    for (const Json& p : member_or(d, "profiles", Json::array())) {
      // A profile that does not say it is available counts as unavailable, the same default
      // set_device_profile uses when it decides whether to switch.
      dev.profiles.push_back(AudioProfile{.label = member_or<std::string>(p, "label", ""),
                                          .index = p.at("index").get<std::uint32_t>(),
                                          .available = member_or(p, "available", false)});
    }
    g.devices.push_back(std::move(dev));
  }
  g.playback_streams = streams_from(section, "playback_streams", true);
  g.recording_streams = streams_from(section, "recording_streams", false);
  return g;
}

Result set_default_in(const std::optional<sim_device::Device>& handle, const char* key, std::uint32_t id) {
  auto device = sim_device::device_or_env(handle);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [&](Json& section) -> Result {
    Json& list = list_of(section, key);
    // Looked up before any flag is touched, so an unknown id leaves the present default as it was.
    if (!find_by(list, "id", id)) return simulated_fail(kUnknownDevice);
    // Writes the flag on each entry, so the old default is cleared in the same pass that sets the
    // new one.
    for (Json& d : list) d["default"] = d.at("id").get<std::uint32_t>() == id;
    return {};
  });
}

// The sink, source or stream with this node id.
Json* find_node(Json& section, std::uint32_t id) {
  // The lists are searched in this order and the first hit wins, so an id shared by a sink and a
  // stream would reach the sink alone.
  for (const char* key : {"sinks", "sources", "playback_streams", "recording_streams"}) {
    if (Json* node = find_by(list_of(section, key), "id", id)) return node;
  }
  return nullptr;
}

}  // namespace

SimulatedAudio::SimulatedAudio(std::optional<sim_device::Device> device) : m_device(std::move(device)) {}

std::expected<AudioGraph, std::string> SimulatedAudio::read_graph() {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  auto section = device->section(kSection);
  if (!section) return std::unexpected(section.error());
  // An entry without its id throws during the conversion, which is why it runs inside guarded.
  return sim_device::guarded([&]() -> std::expected<AudioGraph, std::string> { return graph_from(*section); });
}

// A failed read gives an empty graph, just like a device with no audio entries; only the log tells
// the two apart. Code that needs the error calls read_graph.
AudioGraph SimulatedAudio::enumerate() {
  auto graph = read_graph();
  if (!graph) {
    base::log::warn("audio graph unavailable", {.op = "audio_enumerate", .error = graph.error()});
    return {};
  }
  return std::move(*graph);
}

Result SimulatedAudio::set_default_sink(std::uint32_t id) { return set_default_in(m_device, "sinks", id); }
Result SimulatedAudio::set_default_source(std::uint32_t id) { return set_default_in(m_device, "sources", id); }

Result SimulatedAudio::route_stream(std::uint32_t stream_id, std::uint32_t target_id) {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [&](Json& section) -> Result {
    // Remembers which list held the stream, because a playback stream may only go to a sink and a
    // recording stream only to a source.
    bool playback = true;
    Json* stream = find_by(list_of(section, "playback_streams"), "id", stream_id);
    if (!stream) {
      playback = false;
      stream = find_by(list_of(section, "recording_streams"), "id", stream_id);
    }
    if (!stream) return simulated_fail(kUnknownStream);
    for (Json& d : list_of(section, playback ? "sinks" : "sources")) {
      auto id = d.at("id").get<std::uint32_t>();
      // The caller passes a target_id, but the stream stores the node id. A sink with id 48 and
      // target_id 50 is found by 50 and stored as 48.
      if (member_or(d, "target_id", id) == target_id) {
        (*stream)["device_id"] = id;
        return {};
      }
    }
    return simulated_fail(kUnknownDevice);
  });
}

Result SimulatedAudio::unroute_stream(std::uint32_t stream_id) {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [&](Json& section) -> Result {
    for (const char* key : {"playback_streams", "recording_streams"}) {
      Json* stream = find_by(list_of(section, key), "id", stream_id);
      if (!stream) continue;
      // An unrouted stream plays on whatever the default device is at the moment.
      Json& devices = list_of(section, std::string_view(key) == "playback_streams" ? "sinks" : "sources");
      (*stream)["device_id"] = nullptr;
      // device_id was set to null just before, so it stays null when no device is marked as the
      // default.
      for (Json& d : devices) {
        if (member_or(d, "default", false)) (*stream)["device_id"] = d.at("id");
      }
      return {};
    }
    return simulated_fail(kUnknownStream);
  });
}

Result SimulatedAudio::set_node_volume(std::uint32_t id, float volume) {
  // NaN is neither below 0 nor above 1, so the two comparisons alone would let it pass. The check
  // comes before the device is looked up, so a bad volume gives the range error even when there is
  // no device.
  if (!std::isfinite(volume) || volume < 0.0f || volume > 1.0f) return simulated_fail(kVolumeRange);
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [&](Json& section) -> Result {
    Json* node = find_node(section, id);
    if (!node) return simulated_fail(kUnknownNode);
    (*node)["volume"] = stored_volume(volume);
    return {};
  });
}

Result SimulatedAudio::set_node_mute(std::uint32_t id, bool muted) {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [&](Json& section) -> Result {
    // Only the muted flag changes and the volume stays as stored, so unmuting brings back the old
    // level.
    Json* node = find_node(section, id);
    if (!node) return simulated_fail(kUnknownNode);
    (*node)["muted"] = muted;
    return {};
  });
}

Result SimulatedAudio::set_device_profile(std::uint32_t device_id, std::uint32_t index) {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [&](Json& section) -> Result {
    Json* dev = find_by(list_of(section, "devices"), "id", device_id);
    if (!dev) return simulated_fail(kUnknownDevice);
    // The index is compared with the profile's own "index" member, not with its place in the list,
    // so gaps and reordering do no harm.
    Json* profile = find_by(list_of(*dev, "profiles"), "index", index);
    if (!profile) return simulated_fail(kUnknownProfile);
    // Refused before active_profile is written, so the device keeps the profile it had.
    if (!member_or(*profile, "available", false)) return simulated_fail(kProfileUnavailable);
    (*dev)["active_profile"] = index;
    return {};
  });
}

std::shared_ptr<AudioEnumerator> enumerator() {
  auto& b = backends();
  std::lock_guard lock(b.mutex);
  // Made under the lock, so two threads asking at once get the same object. The caller receives
  // its own shared_ptr, which keeps the backend alive if install replaces it meanwhile.
  if (!b.enumerator) b.enumerator = std::make_shared<SimulatedAudio>();
  return b.enumerator;
}

std::shared_ptr<GraphControl> graph_control() {
  auto& b = backends();
  std::lock_guard lock(b.mutex);
  // This is a separate object from the one enumerator() makes. That works because neither holds
  // any graph state of its own.
  if (!b.control) b.control = std::make_shared<SimulatedAudio>();
  return b.control;
}

// Both pointers change under one lock, but a caller that fetches them in two calls can still get
// one from before and one from after. Passing null brings back the simulated backend at the next
// request.
void install(std::shared_ptr<AudioEnumerator> e, std::shared_ptr<GraphControl> c) {
  auto& b = backends();
  std::lock_guard lock(b.mutex);
  b.enumerator = std::move(e);
  b.control = std::move(c);
}

// The lock is released once enumerator() returns, so a slow read does not hold up install or other
// callers.
AudioGraph enumerate() { return enumerator()->enumerate(); }

}  // namespace media::audio
