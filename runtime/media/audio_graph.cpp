/*
 * Answers questions about an audio graph already read, without contacting the audio service. The
 * lookups scan the graph's lists and return a pointer to the entry, or null when nothing matches.
 * Those pointers refer into the graph's own vectors, so the graph must outlive them and its lists
 * must stay unchanged meanwhile. The signature instead folds the identity of the entries into one
 * number, for a cheap check whether the topology changed.
 */
#include <algorithm>

#include "media/audio.hpp"

namespace media::audio {
namespace {

template <class T>
const T* find_id(const std::vector<T>& list, std::uint32_t id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const T& x) { return x.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// If several devices are marked default, the first in the list wins; null if none is.
const AudioDevice* first_default(const std::vector<AudioDevice>& list) {
  auto it = std::find_if(list.begin(), list.end(), [](const AudioDevice& d) { return d.is_default; });
  return it == list.end() ? nullptr : &*it;
}

// FNV-1a: stable across runs, so a signature can be compared with one kept from earlier.
struct Fnv {
  std::uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, size_t n) {
    auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
      h ^= b[i];
      h *= 1099511628211ull;
    }
  }
  // Hashes the bytes as they lie in memory, so signatures compare only between machines of the
  // same byte order.
  void u32(std::uint32_t v) { bytes(&v, sizeof v); }
  // The length goes first so that neighbouring texts cannot run together: "ab", "c" and "a", "bc"
  // give different input.
  void text(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    bytes(s.data(), s.size());
  }
};

}  // namespace

// Matches the profile's `index` field, which need not be its position in the list.
const AudioProfile* ProfileDevice::profile(std::uint32_t index) const {
  auto it = std::find_if(profiles.begin(), profiles.end(), [&](const AudioProfile& p) { return p.index == index; });
  return it == profiles.end() ? nullptr : &*it;
}

std::string AudioStream::label() const {
  if (description && !description->empty() && *description != name) return name + " · " + *description;
  return name;
}

const AudioDevice* AudioGraph::default_sink() const { return first_default(sinks); }
const AudioDevice* AudioGraph::default_source() const { return first_default(sources); }
const AudioDevice* AudioGraph::sink_by_id(std::uint32_t id) const { return find_id(sinks, id); }
const AudioDevice* AudioGraph::source_by_id(std::uint32_t id) const { return find_id(sources, id); }

// Compares `device_id`, as this type has no `id` member for `find_id` to use.
const ProfileDevice* AudioGraph::device_by_id(std::uint32_t id) const {
  auto it = std::find_if(devices.begin(), devices.end(), [&](const ProfileDevice& d) { return d.device_id == id; });
  return it == devices.end() ? nullptr : &*it;
}

const AudioStream* AudioGraph::playback_stream(std::uint32_t id) const { return find_id(playback_streams, id); }
const AudioStream* AudioGraph::recording_stream(std::uint32_t id) const { return find_id(recording_streams, id); }

// Should both lists hold the id, the playback stream is returned.
const AudioStream* AudioGraph::stream(std::uint32_t id) const {
  if (const AudioStream* s = playback_stream(id)) return s;
  return recording_stream(id);
}

// Order counts: the same entries listed in another order give another value. Each list's size
// precedes its entries, so a device that moves from the sinks to the sources changes the input.
std::uint64_t AudioGraph::topology_signature() const {
  Fnv f;
  for (const auto* list : {&sinks, &sources}) {
    f.u32(static_cast<std::uint32_t>(list->size()));
    for (const auto& d : *list) {
      f.u32(d.id);
      f.text(d.label);
    }
  }
  f.u32(static_cast<std::uint32_t>(devices.size()));
  for (const auto& d : devices) {
    f.u32(d.device_id);
    f.text(d.name);
    // Only the number of profiles counts, so a change of the active profile or of a profile's
    // availability leaves the signature alone.
    f.u32(static_cast<std::uint32_t>(d.profiles.size()));
  }
  for (const auto* list : {&playback_streams, &recording_streams}) {
    f.u32(static_cast<std::uint32_t>(list->size()));
    for (const auto& s : *list) {
      f.u32(s.id);
      f.text(s.name);
    }
  }
  return f.h;
}

}  // namespace media::audio
