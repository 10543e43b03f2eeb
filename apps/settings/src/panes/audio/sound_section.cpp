/*
 * Builds the Sound section as a Resource tree and binds single actions from it for the pane's
 * controls. Small spec builders pair an action id and parameter shape with an encoder body, and
 * both the published section and the binders go through them, so the two agree on ids, shapes and
 * bodies. sound_section_from adds section-wide actions first, then child items for outputs,
 * inputs, devices with profiles, and streams. The binders wrap one spec in a small temporary
 * Resource and look it up by action id, or return nullopt when the id or list size is out of
 * bounds. No state is kept between calls; the constant tables are the shared data.
 */
#include "panes/audio/sound_section.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "actions/encoder_bodies.hpp"
#include "actions/item_specs.hpp"
#include "records/audio_operation.hpp"

namespace actions {
namespace {

using records::AudioOperation;

constexpr std::string_view kSoundOnOffDescription = "On or off on this device";
constexpr std::string_view kSoundLevelDescription = "A value from 0 to 1";
constexpr std::string_view kSoundChoiceDescription = "Choose a value available on this device";

// The tag arrays live at namespace scope because the table and spec builders pass them on as
// spans, which don't own their elements; a span over a local array would dangle.
constexpr std::array<std::string_view, 3> kSoundHardwareTags = {"device-local", "audio", "hardware"};
constexpr std::array<std::string_view, 3> kSessionTags = {"device-local", "audio", "session"};
constexpr std::array<std::string_view, 3> kDiagnosticTags = {"device-local", "audio", "diagnostic"};
constexpr std::array<std::string_view, 3> kLiveDeviceTags = {"device-local", "audio", "live-device"};
constexpr std::array<std::string_view, 3> kLiveStreamTags = {"device-local", "audio", "live-stream"};

constexpr std::string_view kOutputDeviceAction = "output-device";
constexpr std::string_view kInputDeviceAction = "input-device";
constexpr std::string_view kProfileAction = "profile";
constexpr std::string_view kRouteAction = "route";
constexpr std::string_view kVolumeAction = "volume";
constexpr std::string_view kMutedAction = "muted";
constexpr std::string_view kSelectAction = "select";

// The actions with one parameter: on/off, level or choice.
enum class Param : std::uint8_t { on_off, level, choice };

// Common builder for the one-parameter actions. The Param picks both the shape and the
// description, so the two can't drift apart. `allowed` carries the labels of a choice and stays
// empty for on/off and level actions.
ActionSpec audio_spec(std::string_view id, std::string_view title, Param param, std::span<const std::string_view> tags,
                      Body body, std::vector<std::string> allowed = {}) {
  // On/off is the starting case, so a Param value added without its own branch would silently be
  // published as a toggle.
  const ParamShape* shape = &shape::kDeviceToggle;
  std::string_view description = kSoundOnOffDescription;
  if (param == Param::level) {
    shape = &shape::kUnitNumber;
    description = kSoundLevelDescription;
  } else if (param == Param::choice) {
    shape = &shape::kDeviceChoice;
    description = kSoundChoiceDescription;
  }
  std::vector<ActionParam> params;
  params.push_back(make_param(*shape, std::move(allowed)));
  return input_spec_strings(id, title, description, kEffectOperation, AudioOperation::kTypeId, std::move(params),
                            std::move(body))
      .with_contract(device_local_contract(tags));
}

// The five static actions, by id.
struct StaticAction {
  std::string_view id;
  std::string_view title;
  // Has to agree with the binder that accepts this id: sound_toggle_specs binds its ids as bool,
  // sound_level_specs as double.
  Param param;
  std::span<const std::string_view> tags;
  // A factory rather than a finished Body: static_spec calls it for each spec, so each one gets a
  // Body it can move away without emptying the table.
  Body (*body)();
};
const std::array<StaticAction, 5> kStaticActions = {{
    {"muted", "Set output mute", Param::on_off, kSoundHardwareTags, &body::audio_output_muted},
    {"volume", "Set output volume", Param::level, kSoundHardwareTags, &body::audio_output_volume},
    {"balance", "Set output balance", Param::level, kSessionTags, &body::audio_balance},
    {"mono", "Set mono output", Param::on_off, kSessionTags, &body::audio_mono},
    {"input-volume", "Set input volume", Param::level, kSoundHardwareTags, &body::audio_input_volume},
}};

// These actions take no parameter: the complete operation is fixed in the row, so no encoder body
// has to build it from input.
struct SoundFixedAction {
  std::string_view id;
  std::string_view title;
  AudioOperation operation;
};
// In TestChannel, true selects the left speaker and false the right, as the two test rows show.
const std::array<SoundFixedAction, 4> kDiagnosticActions = {{
    {"diagnostics", "Show or hide speaker diagnostics", AudioOperation{AudioOperation::ToggleDiagnostics{}}},
    {"test-left", "Test left speaker", AudioOperation{AudioOperation::TestChannel{true}}},
    {"test-right", "Test right speaker", AudioOperation{AudioOperation::TestChannel{false}}},
    {"microphone-meter", "Start or stop microphone meter", AudioOperation{AudioOperation::ToggleMicrophoneMeter{}}},
}};

// Linear search by exact id. Returns a pointer into the constant table, valid for the program's
// lifetime, or nullptr for an unknown id, so callers that dereference it must have checked the id
// first.
const StaticAction* static_action(std::string_view id) {
  for (const auto& a : kStaticActions) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

ActionSpec static_spec(const StaticAction& a) { return audio_spec(a.id, a.title, a.param, a.tags, a.body()); }

Resource empty_sound_section() {
  return Resource(std::string(kSoundSectionId), std::string(kSectionKind), std::string(kSoundSectionTitle));
}

// Turns the first `limit` devices into (label, id) pairs in graph order; later ones are dropped
// without notice. The caller picks the limit: 128 for a device choice, 127 for a route.
LabelledIds device_pairs(const std::vector<media::audio::AudioDevice>& devices, std::size_t limit) {
  LabelledIds pairs;
  const std::size_t n = std::min(devices.size(), limit);
  pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(devices[i].label, devices[i].id);
  return pairs;
}

// Keeps the order of the pairs, so the labels offered as allowed values line up with the pairs
// given to the encoder body.
std::vector<std::string> labels_of(const LabelledIds& pairs) {
  std::vector<std::string> labels;
  labels.reserve(pairs.size());
  for (const auto& [label, id] : pairs) labels.push_back(label);
  return labels;
}

// Any id other than "output-device" is treated as the input choice, so callers have to pass one of
// the two known ids; sound_device_choice_spec checks this before calling. The same pairs feed the
// body and the allowed labels, which keeps each offered label resolvable to an id.
ActionSpec device_choice_spec(std::string_view action_id, const LabelledIds& devices) {
  const bool output = action_id == kOutputDeviceAction;
  Body body = output ? body::audio_select_output(devices) : body::audio_select_input(devices);
  return audio_spec(action_id, output ? "Set output device" : "Set input device", Param::choice, kLiveDeviceTags,
                    std::move(body), labels_of(devices));
}

ActionSpec profile_spec(std::uint32_t device_id, const LabelledIds& profiles) {
  return audio_spec(kProfileAction, "Set audio device profile", Param::choice, kLiveDeviceTags,
                    body::audio_device_profile(profiles, device_id), labels_of(profiles));
}

// Works with an empty device list, since "Default" is then still offered. "Default" has no pair in
// `devices`; it is added only to the allowed labels, and the body receives the device pairs
// without it.
ActionSpec route_spec(std::uint32_t stream_id, bool playback, const LabelledIds& devices) {
  std::vector<std::string> allowed;
  // One extra slot for "Default". With the limit of 127 devices the list reaches 128 entries,
  // which equals kMaxChoices.
  allowed.reserve(devices.size() + 1);
  allowed.emplace_back(kDefaultRoute);
  for (const auto& [label, id] : devices) allowed.push_back(label);
  return audio_spec(kRouteAction, "Set audio stream route", Param::choice, kLiveStreamTags,
                    body::audio_route_stream(devices, stream_id, playback), std::move(allowed));
}

ActionSpec stream_volume_spec(std::uint32_t stream_id) {
  return audio_spec(kVolumeAction, "Set audio stream volume", Param::level, kLiveStreamTags,
                    body::audio_stream_volume(stream_id));
}

ActionSpec stream_mute_spec(std::uint32_t stream_id) {
  return audio_spec(kMutedAction, "Set audio stream mute", Param::on_off, kLiveStreamTags,
                    body::audio_stream_muted(stream_id));
}

// The available profiles among the first 128, as (label, index).
LabelledIds available_profiles(const media::audio::ProfileDevice& device) {
  LabelledIds kept;
  // The limit applies before the availability test. With 130 profiles of which 100 among the first
  // 128 are unavailable, 28 are kept, and the last two are never looked at.
  const std::size_t n = std::min(device.profiles.size(), kMaxChoices);
  for (std::size_t i = 0; i < n; ++i) {
    // Stores the profile's own index, not the loop position, because skipped entries would make
    // positions in the kept list differ from it.
    if (device.profiles[i].available) kept.emplace_back(device.profiles[i].label, device.profiles[i].index);
  }
  return kept;
}

// Joins kind and number with a colon: kind "settings.audio-output" and id 42 give
// "settings.audio-output:42". The kind prefix keeps a sink and a stream with the same number
// apart.
std::string item_id(std::string_view kind, std::uint32_t id) {
  std::string out(kind);
  out += ':';
  out += std::to_string(id);
  return out;
}

Resource profile_item(std::uint32_t device_id, std::string title, ActionSpec spec) {
  return Resource(item_id(kAudioDeviceItem, device_id), std::string(kAudioDeviceItem), std::move(title))
      .with_action(std::move(spec));
}

// Adds one child per device, up to 256, while the device choice stops at 128. With 200 sinks, the
// last 72 are therefore reachable through their own items but not through "output-device".
void add_select_items(Resource& section, const std::vector<media::audio::AudioDevice>& devices, bool output) {
  const std::size_t n = std::min(devices.size(), kMaxItems);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& d = devices[i];
    const std::string_view kind = output ? kAudioOutputItem : kAudioInputItem;
    Resource item(item_id(kind, d.id), std::string(kind), d.label);
    const AudioOperation op = output ? AudioOperation{AudioOperation::SelectOutput{d.id}}
                                     : AudioOperation{AudioOperation::SelectInput{d.id}};
    // The item is published even when no spec comes back; it then simply has no "select" action.
    if (auto spec = audio_select_spec(kSelectAction, output ? "Use as output device" : "Use as input device", op,
                                      kLiveDeviceTags)) {
      item.actions.push_back(std::move(*spec));
    }
    section.children.push_back(std::move(item));
  }
}

}  // namespace

std::string audio_stream_item_id(std::uint32_t stream_id, bool playback) {
  return item_id(playback ? kAudioPlaybackItem : kAudioRecordingItem, stream_id);
}

Resource audio_stream_resource(std::uint32_t stream_id, bool playback, std::string label, ActionSpec first) {
  const std::string_view kind = playback ? kAudioPlaybackItem : kAudioRecordingItem;
  return Resource(audio_stream_item_id(stream_id, playback), std::string(kind), std::move(label))
      .with_action(std::move(first));
}

Resource sound_section_with(ActionSpec spec) { return empty_sound_section().with_action(std::move(spec)); }

Resource sound_section() { return sound_section_from(media::audio::enumerate()); }

Resource sound_section_from(const media::audio::AudioGraph& graph) {
  Resource section = empty_sound_section();
  for (const auto& a : kStaticActions) section.actions.push_back(static_spec(a));
  for (const auto& d : kDiagnosticActions) {
    if (auto spec = audio_select_spec(d.id, d.title, d.operation, kDiagnosticTags)) {
      section.actions.push_back(std::move(*spec));
    }
  }
  // Without sinks there would be no label to choose, so the action is left out rather than
  // published with an empty list. The same holds for sources below.
  if (!graph.sinks.empty()) {
    section.actions.push_back(device_choice_spec(kOutputDeviceAction, device_pairs(graph.sinks, kMaxChoices)));
  }
  if (!graph.sources.empty()) {
    section.actions.push_back(device_choice_spec(kInputDeviceAction, device_pairs(graph.sources, kMaxChoices)));
  }
  add_select_items(section, graph.sinks, true);
  add_select_items(section, graph.sources, false);

  // Devices skipped for having no available profile still use up a place in this limit, so fewer
  // than 256 items may result even from a longer list.
  const std::size_t devices = std::min(graph.devices.size(), kMaxItems);
  for (std::size_t i = 0; i < devices; ++i) {
    const auto& device = graph.devices[i];
    LabelledIds kept = available_profiles(device);
    if (kept.empty()) continue;
    section.children.push_back(profile_item(device.device_id, device.name, profile_spec(device.device_id, kept)));
  }

  // Built once and reused for all streams. Playback streams are offered sinks and recording
  // streams are offered sources.
  const LabelledIds route_sinks = device_pairs(graph.sinks, kMaxRouteDevices);
  const LabelledIds route_sources = device_pairs(graph.sources, kMaxRouteDevices);
  // One counter spans both lists, with playback served first: 200 playback and 100 recording
  // streams yield 200 and 56 items.
  std::size_t streams = 0;
  for (const auto* list : {&graph.playback_streams, &graph.recording_streams}) {
    for (const auto& stream : *list) {
      // Leaves only the inner loop. If playback used up the limit, the recording pass starts and
      // breaks at its first stream.
      if (streams == kMaxItems) break;
      ++streams;
      // The list's address tells the direction, which is why the outer loop iterates over pointers
      // instead of copies.
      const bool playback = list == &graph.playback_streams;
      Resource item = audio_stream_resource(stream.id, playback, stream.label(),
                                            route_spec(stream.id, playback, playback ? route_sinks : route_sources));
      item.actions.push_back(stream_volume_spec(stream.id));
      item.actions.push_back(stream_mute_spec(stream.id));
      section.children.push_back(std::move(item));
    }
  }
  return section;
}

// ---- Binders -----------------------------------------------------------------------------

std::optional<ActionBinding<bool>> sound_toggle_specs(std::string_view action_id) {
  if (action_id != "muted" && action_id != "mono") return std::nullopt;
  // The dereference relies on the guard above: both accepted ids have a row in kStaticActions. An
  // id added to the guard needs an on/off row there too, or this reads through nullptr.
  return dropped(bind_toggle(sound_section_with(static_spec(*static_action(action_id))), action_id));
}

std::optional<ActionBinding<double>> sound_level_specs(std::string_view action_id) {
  if (action_id != "volume" && action_id != "input-volume" && action_id != "balance") return std::nullopt;
  // Same dependency as in sound_toggle_specs: each id let through must have a row in
  // kStaticActions, here with Param::level.
  return dropped(bind_number(sound_section_with(static_spec(*static_action(action_id))), action_id));
}

std::optional<UnitBinding> bind_sound_action(std::string_view action_id) {
  // The fixed actions are all a button needs; the live ones come with the pane's own lists, so
  // binding never reads the audio graph again.
  return bind_unit(sound_section_from(media::audio::AudioGraph{}), action_id);
}

std::optional<ActionBinding<std::string>> sound_device_choice_spec(std::string_view action_id,
                                                                   const LabelledIds& devices) {
  if (action_id != kOutputDeviceAction && action_id != kInputDeviceAction) return std::nullopt;
  // Too long a list is refused, whereas sound_section_from cuts its list to 128. A caller holding
  // 129 devices must trim them first to get a binding.
  if (devices.empty() || devices.size() > kMaxChoices) return std::nullopt;
  return dropped(bind_choice(sound_section_with(device_choice_spec(action_id, devices)), action_id));
}

std::optional<ActionBinding<std::string>> audio_device_profile_spec(std::uint32_t device_id,
                                                                    const LabelledIds& profiles) {
  if (profiles.empty() || profiles.size() > kMaxChoices) return std::nullopt;
  // Only the id and label pairs are known here, so the title is made from the number, such as
  // "Audio device 7", where the published item shows the device's name. The item id is the same in
  // both.
  Resource item = profile_item(device_id, "Audio device " + std::to_string(device_id), profile_spec(device_id, profiles));
  return dropped(bind_choice(item, kProfileAction));
}

std::optional<ActionBinding<std::string>> audio_stream_route_spec(std::uint32_t stream_id, bool playback,
                                                                  std::string label, const LabelledIds& devices) {
  // An empty list is accepted, unlike in the other choice binders, because "Default" alone is a
  // usable choice. 128 devices are refused, as "Default" would make 129 entries.
  if (devices.size() > kMaxRouteDevices) return std::nullopt;
  Resource item = audio_stream_resource(stream_id, playback, std::move(label), route_spec(stream_id, playback, devices));
  return dropped(bind_choice(item, kRouteAction));
}

std::optional<ActionBinding<double>> audio_stream_volume_spec(std::uint32_t stream_id, bool playback,
                                                              std::string label) {
  Resource item = audio_stream_resource(stream_id, playback, std::move(label), stream_volume_spec(stream_id));
  return dropped(bind_number(item, kVolumeAction));
}

// "muted" is also the id of the section's output mute. The two stay distinct because this one is
// bound on the stream's own item, not on the section.
std::optional<ActionBinding<bool>> audio_stream_mute_spec(std::uint32_t stream_id, bool playback, std::string label) {
  Resource item = audio_stream_resource(stream_id, playback, std::move(label), stream_mute_spec(stream_id));
  return dropped(bind_toggle(item, kMutedAction));
}

}  // namespace actions
