/*
 * Checks the sound section as plain data, with no pane or window. A hand-built AudioGraph goes
 * into sound_section_from, and the tests read the actions and child items that come out. To see
 * what an action does, they encode arguments with it and decode the payload back into an
 * AudioOperation, so operations are compared and not JSON text. The binder tests at the end do the
 * same for specifications made for a single control. There a list that is too long is refused,
 * whereas the section cuts it short.
 */
#include "panes/audio/sound_section.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/audio_operation.hpp"

namespace sound_section_test {

using media::audio::AudioDevice;
using media::audio::AudioGraph;
using media::audio::AudioProfile;
using media::audio::AudioStream;
using media::audio::ProfileDevice;
using records::AudioOperation;

// The target id is kept apart from the id, 1048 for device 48, so an operation built from the
// wrong one does not compare equal.
AudioDevice device(std::string label, std::uint32_t id) {
  AudioDevice d;
  d.label = std::move(label);
  d.id = id;
  d.target_id = id + 1000;
  return d;
}

AudioStream stream(std::string name, std::uint32_t id, bool playback) {
  AudioStream s;
  s.name = std::move(name);
  s.id = id;
  s.playback = playback;
  return s;
}

// The pointer, null when there is no such action, refers into the resource, so the section has to
// outlive it.
const zorv_actions::resource::ActionSpec* action(const actions::Resource& r, std::string_view id) {
  return r.find_action(id);
}

// Searches the direct children only and returns a pointer into `r`, or null when no id matches.
const actions::Resource* child(const actions::Resource& r, std::string_view id) {
  for (const auto& c : r.children) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// Checks the operation type before parsing the payload. A payload that does not parse fails the
// test with its text and yields a default operation, so the caller can go on without touching an
// empty result.
AudioOperation decode(const zorv_actions::EncodedAction& request) {
  EXPECT_EQ(request.operation_type, AudioOperation::kTypeId);
  auto op = AudioOperation::from_json_slice(std::string_view(request.payload));
  EXPECT_TRUE(op.has_value()) << request.payload;
  return op.value_or(AudioOperation{});
}

zorv_actions::ActionArgs args(nlohmann::json j) { return zorv_actions::ActionArgs(std::move(j)); }

// Reads the first parameter only, and an action without parameters gives the same empty list as
// one without allowed values.
std::vector<std::string> allowed(const zorv_actions::resource::ActionSpec& spec) {
  return spec.params.empty() ? std::vector<std::string>{} : spec.params.front().allowed_values;
}

// The order is compared as well as the ids, so a new fixed action must be added here in its place.
// The device choices are absent because they depend on the graph. The tags differ by kind: volume
// is "hardware", mono "session" and a channel test "diagnostic".
TEST(SoundSection, EmptyGraphPublishesTheNineFixedActionsInOrder) {
  const auto section = actions::sound_section_from(AudioGraph{});
  EXPECT_EQ(section.id, "settings.section:sound");
  EXPECT_EQ(section.kind, "settings.section");
  EXPECT_EQ(section.title, "Sound");
  std::vector<std::string> ids;
  for (const auto& a : section.actions) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"muted", "volume", "balance", "mono", "input-volume", "diagnostics",
                                           "test-left", "test-right", "microphone-meter"}));
  EXPECT_TRUE(section.children.empty());

  const auto* volume = action(section, "volume");
  EXPECT_EQ(volume->title, "Set output volume");
  EXPECT_EQ(volume->effect_class, 1);
  ASSERT_TRUE(volume->contract.has_value());
  EXPECT_EQ(volume->contract->tags, (std::vector<std::string>{"device-local", "audio", "hardware"}));
  EXPECT_EQ(action(section, "mono")->contract->tags, (std::vector<std::string>{"device-local", "audio", "session"}));
  EXPECT_EQ(action(section, "test-left")->contract->tags,
            (std::vector<std::string>{"device-local", "audio", "diagnostic"}));
}

// Arguments are read leniently: an empty object given to "input-volume" still encodes, as level 0.
// "test-right" needs no argument at all, because the channel is fixed by the action and encoded as
// false.
TEST(SoundSection, LevelAndToggleActionsEncodeTheirOperation) {
  const auto section = actions::sound_section_from(AudioGraph{});
  EXPECT_EQ(decode(action(section, "volume")->encode(args({{"value", 0.3}}))),
            (AudioOperation{AudioOperation::SetOutputVolume{0.3}}));
  EXPECT_EQ(decode(action(section, "input-volume")->encode(args(nlohmann::json::object()))),
            (AudioOperation{AudioOperation::SetInputVolume{0.0}}))
      << "a missing number reads as 0";
  EXPECT_EQ(decode(action(section, "mono")->encode(args({{"value", true}}))),
            (AudioOperation{AudioOperation::SetMono{true}}));
  EXPECT_EQ(decode(action(section, "test-right")->encode(args(nlohmann::json::object()))),
            (AudioOperation{AudioOperation::TestChannel{false}}));
}

// A single output is enough for the section to publish the choice, although the pane draws no
// device row for it. With no sources, neither an input choice nor an input item may appear.
TEST(SoundSection, OneOutputDeviceAndNoInputGivesOutputChoiceAndOneItem) {
  AudioGraph graph;
  graph.sinks.push_back(device("Speakers", 48));
  const auto section = actions::sound_section_from(graph);
  ASSERT_NE(action(section, "output-device"), nullptr);
  EXPECT_EQ(action(section, "input-device"), nullptr);
  const auto* item = child(section, "settings.audio-output:48");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->title, "Speakers");
  // The item's "select" takes no arguments: the device id 48 is already part of the action.
  EXPECT_EQ(decode(item->find_action("select")->encode(args(nlohmann::json::object()))),
            (AudioOperation{AudioOperation::SelectOutput{48}}));
  for (const auto& c : section.children) EXPECT_FALSE(c.id.starts_with("settings.audio-input:"));
}

// A choice carries only a label, so "Twin" always resolves to 10 and never to 11. An unknown label
// still encodes, with the largest 32-bit id, which matches no device in this graph.
TEST(SoundSection, DeviceChoiceMapsLabelsToTheFirstMatchingDevice) {
  AudioGraph graph;
  graph.sinks = {device("Twin", 10), device("Twin", 11), device("Other", 12)};
  const auto section = actions::sound_section_from(graph);
  const auto* choice = action(section, "output-device");
  EXPECT_EQ(decode(choice->encode(args({{"choice", "Twin"}}))), (AudioOperation{AudioOperation::SelectOutput{10}}));
  EXPECT_EQ(decode(choice->encode(args({{"choice", "Nowhere"}}))),
            (AudioOperation{AudioOperation::SelectOutput{4294967295u}}));
}

// The two limits are independent. Of 300 sinks the choice keeps 128 and the child items 256, so an
// output can have an item of its own without being among the choices.
TEST(SoundSection, ListsAreBounded) {
  AudioGraph graph;
  for (std::uint32_t i = 0; i < 300; ++i) graph.sinks.push_back(device("Sink " + std::to_string(i), i));
  const auto section = actions::sound_section_from(graph);
  EXPECT_EQ(allowed(*action(section, "output-device")).size(), 128u);
  std::size_t items = 0;
  for (const auto& c : section.children) items += c.id.starts_with("settings.audio-output:") ? 1 : 0;
  EXPECT_EQ(items, 256u);
}

// The cut to 128 comes before the filter. Of 200 profiles the even ones are available: the first
// 128 hold 64 of them, while filtering first would have left 100. A device with no available
// profile gets no item.
TEST(SoundSection, ProfilesKeepOnlyAvailableOnesAmongTheFirst128) {
  AudioGraph graph;
  ProfileDevice none{.name = "Dock", .profiles = {{"Off", 0, false}, {"Duplex", 1, false}}, .device_id = 5};
  ProfileDevice many{.name = "Card", .device_id = 6};
  for (std::uint32_t i = 0; i < 200; ++i) many.profiles.push_back(AudioProfile{"P" + std::to_string(i), i, i % 2 == 0});
  graph.devices = {none, many};
  const auto section = actions::sound_section_from(graph);
  EXPECT_EQ(child(section, "settings.audio-device:5"), nullptr);
  const auto* card = child(section, "settings.audio-device:6");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->title, "Card");
  const auto* profile = card->find_action("profile");
  EXPECT_EQ(allowed(*profile).size(), 64u);
  EXPECT_EQ(decode(profile->encode(args({{"choice", "P4"}}))),
            (AudioOperation{AudioOperation::SetDeviceProfile{6, 4}}));
  // P5 is odd and so unavailable. It is treated like an unknown label and encodes the largest
  // 32-bit index instead of 5.
  EXPECT_EQ(decode(profile->encode(args({{"choice", "P5"}}))),
            (AudioOperation{AudioOperation::SetDeviceProfile{6, 4294967295u}}))
      << "an unavailable profile is not offered";
}

// "Default" comes first and encodes as no target, which is how a stream is released from a fixed
// device. A playback stream is offered sinks and a recording stream sources, and the operation
// carries the device's id, 48, not its target id 1048.
TEST(SoundSection, StreamRoutesOfferDefaultThenTheirDirectionsDevices) {
  AudioGraph graph;
  graph.sinks = {device("Speakers", 48)};
  graph.sources = {device("Mic", 49)};
  graph.playback_streams = {stream("Music", 70, true)};
  graph.recording_streams = {stream("Call", 71, false)};
  const auto section = actions::sound_section_from(graph);
  const auto* play = child(section, "settings.audio-playback:70");
  const auto* rec = child(section, "settings.audio-recording:71");
  ASSERT_NE(play, nullptr);
  ASSERT_NE(rec, nullptr);
  std::vector<std::string> ids;
  for (const auto& a : play->actions) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"route", "volume", "muted"}));
  EXPECT_EQ(allowed(*play->find_action("route")), (std::vector<std::string>{"Default", "Speakers"}));
  EXPECT_EQ(allowed(*rec->find_action("route")), (std::vector<std::string>{"Default", "Mic"}));
  EXPECT_EQ(decode(play->find_action("route")->encode(args({{"choice", "Default"}}))),
            (AudioOperation{AudioOperation::RouteStream{70, true, std::nullopt}}));
  EXPECT_EQ(decode(play->find_action("route")->encode(args({{"choice", "Speakers"}}))),
            (AudioOperation{AudioOperation::RouteStream{70, true, 48u}}));
}

// The lookup goes by action id and by kind: asking for "muted" as a level or "volume" as a toggle
// gives nothing, so a control cannot be bound to an action of the wrong shape. The arguments come
// from the same result as the encoder and must fit it.
TEST(SoundSectionBinders, BindTheSpecificationThatIsPublished) {
  auto volume = actions::sound_level_specs("volume");
  ASSERT_TRUE(volume.has_value());
  EXPECT_EQ(volume->address.resource_id, "settings.section:sound");
  EXPECT_EQ(volume->address.action_id, "volume");
  EXPECT_EQ(decode(volume->spec.encode(volume->arguments(0.3))), (AudioOperation{AudioOperation::SetOutputVolume{0.3}}));
  EXPECT_FALSE(actions::sound_level_specs("muted").has_value());
  EXPECT_FALSE(actions::sound_toggle_specs("volume").has_value());
  EXPECT_TRUE(actions::sound_toggle_specs("mono").has_value());
  EXPECT_TRUE(actions::bind_sound_action("test-left").has_value());
  EXPECT_FALSE(actions::bind_sound_action("no-such-action").has_value());
}

// An empty list gives no specification, 128 entries are accepted and 129 refused. "volume" is
// refused with a valid list too, since it is not a device choice.
TEST(SoundSectionBinders, ChoiceBindersHonourTheirBounds) {
  actions::LabelledIds list;
  EXPECT_FALSE(actions::sound_device_choice_spec("output-device", list).has_value());
  for (std::uint32_t i = 0; i < 128; ++i) list.emplace_back("D" + std::to_string(i), i);
  auto full = actions::sound_device_choice_spec("output-device", list);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(allowed(full->spec).size(), 128u);
  EXPECT_EQ(full->spec.title, "Set output device");
  EXPECT_FALSE(actions::sound_device_choice_spec("volume", list).has_value());
  list.emplace_back("D128", 128);
  EXPECT_FALSE(actions::sound_device_choice_spec("input-device", list).has_value());

  // "Default" takes one of the 128 places, so only 127 routes fit: 127 + 1 = 128 is accepted, and
  // the route added below makes 129.
  actions::LabelledIds routes(list.begin(), list.begin() + 127);
  auto route = actions::audio_stream_route_spec(7, true, "Music", routes);
  ASSERT_TRUE(route.has_value());
  EXPECT_EQ(allowed(route->spec).size(), 128u);
  EXPECT_EQ(route->address.resource_id, "settings.audio-playback:7");
  routes.emplace_back("D127", 127);
  EXPECT_FALSE(actions::audio_stream_route_spec(7, true, "Music", routes).has_value());

  // One profile is enough for the binder; leaving out a control that offers no real choice is up
  // to the pane.
  auto profile = actions::audio_device_profile_spec(9, {{"Stereo", 3}});
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ(profile->address.resource_id, "settings.audio-device:9");
  EXPECT_EQ(decode(profile->spec.encode(profile->arguments("Stereo"))),
            (AudioOperation{AudioOperation::SetDeviceProfile{9, 3}}));
}

}  // namespace sound_section_test
