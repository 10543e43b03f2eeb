/*
 * Turns the JSON text of pw-dump into a Snapshot: the audio graph for callers plus a flat node
 * list with the serials, names and raw channel volumes that commands need. One pass over the
 * merged objects builds devices, streams and nodes and sets metadata and links aside. Default
 * flags and stream targets are resolved after it, because an object may refer to one listed later.
 * Entries without an id, a type or usable properties are skipped, while malformed text fails the
 * whole parse.
 */
#include "media/pipewire/pw_dump.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace media::audio::pipewire {
namespace {

using Json = nlohmann::json;

// The base of the lookups here: a value that is not an object and a missing key both give null, so
// callers can chain lookups without testing types.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Object ids and serials: numbers in the listing, but some properties carry them as text.
std::optional<std::uint32_t> id_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  // The JSON library stores non-negative integers as unsigned, so negative and fractional numbers
  // match neither branch and give no id.
  if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    if (n <= UINT32_MAX) return static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    // Ten digits are enough for 4294967295, and the length limit keeps stoull from overflowing. A
    // ten-digit value above that maximum is turned away by the range test below.
    if (s.empty() || s.size() > 10 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    auto n = std::stoull(s);
    if (n <= UINT32_MAX) return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

// Takes the keys in order of preference. An empty text counts as missing, so a blank description
// falls back to the next name.
std::optional<std::string> first_text(const Json& props, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (auto v = text_member(props, key); v && !v->empty()) return v;
  }
  return std::nullopt;
}

// The first entry of a parameter list (info.params.<name>) that is an object.
const Json* first_param(const Json& info, std::string_view name) {
  const Json* params = member(info, "params");
  const Json* list = params ? member(*params, name) : nullptr;
  if (!list || !list->is_array()) return nullptr;
  for (const Json& p : *list) {
    if (p.is_object()) return &p;
  }
  return nullptr;
}

// The Props entry that carries the volume controls (filters may add others before it).
const Json* volume_props(const Json& info) {
  const Json* params = member(info, "params");
  const Json* list = params ? member(*params, "Props") : nullptr;
  if (!list || !list->is_array()) return nullptr;
  for (const Json& p : *list) {
    // An entry qualifies with either control. Entries that are no objects are passed over, because
    // member() gives null for them.
    if (member(p, "channelVolumes") || member(p, "mute")) return &p;
  }
  return nullptr;
}

// What was found in one node's controls. An empty level or channel count means the listing did not
// say, which leaves the choice of a default to the caller.
struct Volume {
  std::optional<float> level;
  bool muted = false;
  std::optional<std::uint32_t> channels;
  std::vector<double> linear;
};

// Channel volumes are preferred to the single "volume" value. For [0.125, 0.027] the level is 0.5,
// the cube root of the larger, and the channel count is 2.
Volume read_volume(const Json& info) {
  Volume out;
  const Json* props = volume_props(info);
  if (!props) return out;
  if (const Json* m = member(*props, "mute"); m && m->is_boolean()) out.muted = m->get<bool>();
  const Json* volumes = member(*props, "channelVolumes");
  if (volumes && volumes->is_array() && !volumes->empty()) {
    // An entry that is no number becomes 0 instead of being dropped, so the positions still match
    // the channels.
    for (const Json& v : *volumes) out.linear.push_back(v.is_number() ? v.get<double>() : 0.0);
    // The louder side is the output's volume; a balance only lowers the other one.
    if ((*volumes)[0].is_number()) out.level = volume_from_linear(*std::max_element(out.linear.begin(), out.linear.end()));
    out.channels = static_cast<std::uint32_t>(volumes->size());
  } else if (const Json* v = member(*props, "volume"); v && v->is_number()) {
    out.level = volume_from_linear(v->get<double>());
  }
  // A channel map, when present, overrides the count taken from the volumes.
  if (const Json* map = member(*props, "channelMap"); map && map->is_array() && !map->empty())
    out.channels = static_cast<std::uint32_t>(map->size());
  return out;
}

std::optional<std::uint32_t> channels_from_props(const Json& props) {
  // A count of 0 is treated as not given, so the position list gets its turn.
  if (auto n = id_member(props, "audio.channels"); n && *n > 0) return n;
  // "[FL FR]" or "FL,FR"
  if (auto pos = text_member(props, "audio.position")) {
    std::uint32_t count = 0;
    bool in_word = false;
    for (char c : *pos) {
      // Counts runs of letters and digits, whatever separates them: "[FL FR]" and "FL,FR" both
      // give 2.
      bool word = std::isalnum(static_cast<unsigned char>(c)) != 0;
      if (word && !in_word) ++count;
      in_word = word;
    }
    if (count > 0) return count;
  }
  return std::nullopt;
}

// The "default" metadata: default device names and the targets set for single streams.
struct Metadata {
  std::optional<std::string> default_sink;
  std::optional<std::string> default_source;
  std::map<std::uint32_t, std::string> targets;  // stream id -> serial, id or name of its target
  std::map<std::uint32_t, std::uint32_t> target_nodes;  // stream id -> node id (older key)
};

// Spa:String:JSON values arrive parsed ({"name": ...}) or, from older tools, as JSON text.
std::optional<std::string> name_of(const Json& value) {
  if (value.is_object()) return text_member(value, "name");
  if (value.is_string()) {
    // The last argument turns off exceptions, so plain text comes back as discarded and is then
    // used as the name itself.
    Json parsed = Json::parse(value.get<std::string>(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) return text_member(parsed, "name");
    return value.get<std::string>();
  }
  return std::nullopt;
}

void read_metadata(const Json& object, Metadata& out) {
  const Json* props = member(object, "props");
  // The server can hold several metadata objects, and only the one named "default" counts here. A
  // missing name also differs from it.
  if (!props || text_member(*props, "metadata.name") != "default") return;
  const Json* entries = member(object, "metadata");
  if (!entries || !entries->is_array()) return;
  for (const Json& e : *entries) {
    auto key = text_member(e, "key");
    auto subject = id_member(e, "subject");
    const Json* value = member(e, "value");
    // Subject 0 passes this test, as the optional is checked and not the number in it.
    if (!key || !subject || !value) continue;
    if (*key == "default.audio.sink") {
      out.default_sink = name_of(*value);
    } else if (*key == "default.audio.source") {
      out.default_source = name_of(*value);
    } else if (*key == "target.object") {
      // Numbers are stored as text so that resolve_target can compare serials and names in one
      // way.
      if (value->is_string()) out.targets[*subject] = value->get<std::string>();
      else if (value->is_number_unsigned()) out.targets[*subject] = std::to_string(value->get<std::uint64_t>());
    } else if (*key == "target.node") {
      // Read with id_member so that an id written as text is accepted as well as a number.
      if (auto id = id_member(e, "value")) out.target_nodes[*subject] = *id;
    }
  }
}

// A connection between two nodes by id, in the direction the sound flows.
struct Link {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};

// Exact matches only. Any other class gives no kind, and parse_dumps then leaves the node out of
// the snapshot altogether.
std::optional<NodeKind> kind_of(std::string_view media_class) {
  if (media_class == "Audio/Sink") return NodeKind::sink;
  if (media_class == "Audio/Source" || media_class == "Audio/Source/Virtual") return NodeKind::source;
  if (media_class == "Stream/Output/Audio") return NodeKind::playback;
  if (media_class == "Stream/Input/Audio") return NodeKind::recording;
  return std::nullopt;
}

// The property may arrive as a boolean or as the text "true", so both are accepted.
bool is_diagnostic(const Json& props) {
  const Json* v = member(props, kDiagnosticProperty);
  return v && ((v->is_boolean() && v->get<bool>()) || (v->is_string() && v->get<std::string>() == "true"));
}

void read_profile_device(std::uint32_t id, const Json& info, AudioGraph& graph) {
  const Json* props = member(info, "props");
  // Devices of other classes, such as cameras, are not recorded.
  if (!props || text_member(*props, "media.class") != "Audio/Device") return;
  ProfileDevice device{
      .name = first_text(*props, {"device.description", "device.nick", "device.name"}).value_or(""),
      .device_id = id,
  };
  const Json* params = member(info, "params");
  const Json* profiles = params ? member(*params, "EnumProfile") : nullptr;
  if (profiles && profiles->is_array()) {
    for (const Json& p : *profiles) {
      auto index = id_member(p, "index");
      // Without an index a profile could not be selected, so it is left out.
      if (!index) continue;
      // Availability is "yes", "no" or "unknown"; only a definite "no" rules a profile out.
      bool available = true;
      if (const Json* a = member(p, "available")) {
        if (a->is_string()) available = a->get<std::string>() != "no";
        else if (a->is_boolean()) available = a->get<bool>();
      }
      device.profiles.push_back(AudioProfile{
          .label = first_text(p, {"description", "name"}).value_or(""),
          .index = *index,
          .available = available,
      });
    }
  }
  // The active profile stays empty when the listing does not tell it; the device is still added.
  if (const Json* active = first_param(info, "Profile")) device.active_profile = id_member(*active, "index");
  graph.devices.push_back(std::move(device));
}

// pw-dump prints the listing as one array and, when objects change while it runs (other audio
// clients coming and going on a busy server), further arrays that update it by id: an entry whose
// "info" is null removes that object, any other replaces it or adds it.
std::expected<Json, std::string> read_listing(std::string_view text) {
  const std::string kNoList = "pw-dump printed no object list";
  std::istringstream in{std::string(text)};
  std::optional<Json> listing;
  while (true) {
    in >> std::ws;
    // Whitespace is skipped before this test, so a newline after the last array reads as the end
    // and not as a failed parse.
    if (in.peek() == std::char_traits<char>::eof()) break;
    Json part;
    try {
      in >> part;
    } catch (const Json::exception&) {
      return std::unexpected(kNoList);
    }
    if (!part.is_array()) return std::unexpected(kNoList);
    if (!listing) {
      listing = std::move(part);
      continue;
    }
    for (Json& entry : part) {
      const auto id = id_member(entry, "id");
      if (!id) continue;
      auto same = std::find_if(listing->begin(), listing->end(), [&](const Json& o) { return id_member(o, "id") == id; });
      // An entry with no "info" key at all is no removal; it replaces or adds like any other.
      const auto info = entry.find("info");
      if (entry.is_object() && info != entry.end() && info->is_null()) {
        if (same != listing->end()) listing->erase(same);
      } else if (same != listing->end()) {
        *same = std::move(entry);
      } else {
        listing->push_back(std::move(entry));
      }
    }
  }
  if (!listing) return std::unexpected(kNoList);
  return std::move(*listing);
}

}  // namespace

// Linear 0.125 becomes 0.5. Amplified volumes above 1 are reported as 1, and zero, negative or
// non-finite input as silence.
float volume_from_linear(double linear) {
  if (!std::isfinite(linear) || linear <= 0.0) return 0.0f;
  return static_cast<float>(std::min(1.0, std::cbrt(linear)));
}

// Left 0.512 and right 0.064 have the cube roots 0.8 and 0.4, which gives 0.25; sound on the right
// alone gives 1.0.
double balance_of(double left, double right) {
  const double l = std::isfinite(left) ? std::cbrt(std::max(0.0, left)) : 0.0;
  const double r = std::isfinite(right) ? std::cbrt(std::max(0.0, right)) : 0.0;
  // Two silent sides carry no balance, so the centre is reported. This also keeps the divisions
  // below away from zero.
  if (l <= 0.0 && r <= 0.0) return 0.5;
  return l >= r ? 0.5 * r / l : 1.0 - 0.5 * l / r;
}

// The pointer leads into the nodes vector and is valid only while the snapshot lives and that
// vector is unchanged.
const NodeInfo* Snapshot::node(std::uint32_t id) const {
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const NodeInfo& n) { return n.id == id; });
  return it == nodes.end() ? nullptr : &*it;
}

std::expected<Snapshot, std::string> parse_dump(std::string_view text) {
  return parse_dumps(std::vector<std::string_view>{text});
}

std::expected<Snapshot, std::string> parse_dumps(const std::vector<std::string_view>& texts) {
  // Objects from all texts are merged before they are read, so a link in one listing can refer to
  // a node in another. A single blank text is not skipped and fails as having no list.
  Json all = Json::array();
  std::set<std::uint32_t> seen;
  for (std::string_view text : texts) {
    // pw-dump prints nothing at all when no object matches its pattern.
    if (base::text::is_blank_ascii(text, base::text::kBlanksAndLineEnds) && texts.size() > 1) continue;
    auto part = read_listing(text);
    if (!part) return std::unexpected(part.error());
    for (Json& object : *part) {
      // Listings taken one after the other may share an object; the first copy counts.
      if (auto id = id_member(object, "id"); id && !seen.insert(*id).second) continue;
      all.push_back(std::move(object));
    }
  }

  Snapshot snap;
  Metadata meta;
  std::vector<Link> links;

  for (const Json& object : all) {
    auto id = id_member(object, "id");
    auto type = text_member(object, "type");
    if (!id || !type) continue;
    const Json* info = member(object, "info");
    if (*type == "PipeWire:Interface:Metadata") {
      read_metadata(object, meta);
    } else if (*type == "PipeWire:Interface:Link" && info) {
      auto from = id_member(*info, "output-node-id");
      auto to = id_member(*info, "input-node-id");
      if (from && to) links.push_back({*from, *to});
    } else if (*type == "PipeWire:Interface:Device" && info) {
      read_profile_device(*id, *info, snap.graph);
    } else if (*type == "PipeWire:Interface:Node" && info) {
      const Json* props = member(*info, "props");
      if (!props) continue;
      auto media_class = text_member(*props, "media.class");
      auto kind = media_class ? kind_of(*media_class) : std::nullopt;
      if (!kind || is_diagnostic(*props)) continue;
      // A node that gives no serial gets its id in that place. The same value becomes the device's
      // target_id, which route_stream later matches against.
      NodeInfo node{
          .id = *id,
          .serial = id_member(*props, "object.serial").value_or(*id),
          .name = text_member(*props, "node.name").value_or(""),
          .kind = *kind,
      };
      Volume volume = read_volume(*info);
      node.channel_volumes = volume.linear;
      if (*kind == NodeKind::sink || *kind == NodeKind::source) {
        // The channel count comes from the volume controls, then the properties, then a default of
        // 2. A device without a readable volume is shown at full, whereas a stream below keeps its
        // level empty.
        AudioDevice device{
            .label = first_text(*props, {"node.description", "node.nick", "node.name"}).value_or(""),
            .id = node.id,
            .target_id = node.serial,
            .channels = volume.channels.or_else([&] { return channels_from_props(*props); }).value_or(2),
            .codec = first_text(*props, {"api.bluez5.codec"}),
            .volume = volume.level.value_or(1.0f),
            .muted = volume.muted,
        };
        // Balance is set only when the count and the volumes agree on stereo.
        if (device.channels == 2 && volume.linear.size() == 2)
          device.balance = balance_of(volume.linear[0], volume.linear[1]);
        (*kind == NodeKind::sink ? snap.graph.sinks : snap.graph.sources).push_back(std::move(device));
      } else {
        AudioStream stream{
            .name = first_text(*props, {"application.name", "node.description", "node.name"}).value_or(""),
            .description = first_text(*props, {"media.name"}),
            .volume = volume.level,
            .id = node.id,
            .playback = *kind == NodeKind::playback,
            .muted = volume.muted,
        };
        (*kind == NodeKind::playback ? snap.graph.playback_streams : snap.graph.recording_streams)
            .push_back(std::move(stream));
      }
      snap.nodes.push_back(std::move(node));
    }
  }

  for (auto* list : {&snap.graph.sinks, &snap.graph.sources}) {
    const auto& wanted = list == &snap.graph.sinks ? meta.default_sink : meta.default_source;
    for (AudioDevice& d : *list) {
      const NodeInfo* n = snap.node(d.id);
      // The metadata names the default by node name, so this compares names and not ids. With no
      // default recorded, no device is marked.
      d.is_default = wanted && n && n->name == *wanted;
    }
  }

  // A stream's device: the target asked for in the metadata when it names a live device of the
  // stream's direction (the session manager moves the links there shortly), else where its
  // links go now.
  auto device_of_kind = [&](std::uint32_t id, NodeKind kind) {
    const NodeInfo* n = snap.node(id);
    return n && n->kind == kind;
  };
  auto resolve_target = [&](std::uint32_t stream, NodeKind kind) -> std::optional<std::uint32_t> {
    if (auto it = meta.targets.find(stream); it != meta.targets.end()) {
      for (const NodeInfo& n : snap.nodes) {
        if (n.kind != kind) continue;
        // A target may be a serial such as "57" or a node name. One that matches no live device of
        // the wanted kind falls through to the older key and then to the links.
        if (std::to_string(n.serial) == it->second || n.name == it->second) return n.id;
      }
    }
    if (auto it = meta.target_nodes.find(stream); it != meta.target_nodes.end() && device_of_kind(it->second, kind))
      return it->second;
    for (const Link& l : links) {
      // For playback the stream is the source of the link and the sink its end; for recording it
      // is the reverse. A recording stream linked from a sink gets no device, as that node is not
      // a source.
      if (kind == NodeKind::sink && l.from == stream && device_of_kind(l.to, kind)) return l.to;
      if (kind == NodeKind::source && l.to == stream && device_of_kind(l.from, kind)) return l.from;
    }
    return std::nullopt;
  };
  for (AudioStream& s : snap.graph.playback_streams) s.device_id = resolve_target(s.id, NodeKind::sink);
  for (AudioStream& s : snap.graph.recording_streams) s.device_id = resolve_target(s.id, NodeKind::source);
  return snap;
}

}  // namespace media::audio::pipewire
