/*
 * Checks what the audio pane draws for a given graph and set of capabilities: which controls
 * exist, which texts appear and which action a control is bound to. The tests prepare a Rig, build
 * a Shown from it, which loads the pane and lays it out, and then look up controls by id or search
 * the tree for text. What is set on the rig before Shown is part of the load. Later changes to the
 * pane's document or to the graph need a refresh() before the tree can show them.
 */
#include <gtest/gtest.h>

#include "media/audio.hpp"
#include "panes/audio/audio_pane.hpp"
#include "panes/audio/tests/audio_fakes.hpp"
#include "records/audio_operation.hpp"
#include "settings_app/testing/binding_table.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/slider/slider.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/button.hpp"

namespace audio_view_test {

using namespace audio_test;
namespace t = zorv_ui::testing;
using records::AudioOperation;

// The pane laid out in a window; `pane` stays valid while the harness lives.
struct Shown {
  panes::audio::AudioPane* pane = nullptr;
  std::unique_ptr<t::Harness> harness;

  // The rig is declared before Shown in the tests and so outlives the pane loaded from it. As the
  // pane moves into the harness, its address is taken first.
  explicit Shown(Rig& rig) {
    auto owned = rig.load();
    pane = owned.get();
    harness = std::make_unique<t::Harness>(std::move(owned));
    refresh();
  }
  // A single sync and layout, so a change that needs a further turn to reach the tree needs a
  // second call.
  void refresh() {
    harness->sync();
    harness->layout();
  }
  zorv_ui::widget::Widget& root() { return harness->root(); }
  bool has(std::string_view control_id) { return t::find_by_control_id(root(), control_id) != nullptr; }
  bool shows(std::string_view text) { return t::contains_text(root(), text); }
};

class AudioPaneView : public TempHome {};

TEST_F(AudioPaneView, ShowsTheCardsAndTheirControlsBoundToTheSoundActions) {
  Rig rig;
  // Gives the codec row a value to show; "Speakers codec" and "AAC" are both looked for below.
  rig.graph->graph.sinks[0].codec = "AAC";
  Shown shown(rig);
  for (auto title : {"Output", "Input", "Device capabilities", "Applications", "Recording", "Output device", "Volume",
                     "Mute", "Balance", "Mono audio", "Input device", "Input level", "Test speakers\u2026",
                     "Microphone test records no audio", "Test microphone", "Speakers codec", "AAC", "Built-in Audio",
                     "PipeWire device profile", "Music", "Call"}) {
    EXPECT_TRUE(shown.shows(title)) << title;
  }
  // Each entry is a control id, the resource it acts on and the action there. Controls for a
  // device or stream carry its id in both places, such as 40 in "audio.profile.40" and
  // "settings.audio-device:40", so the two must change together.
  settings_app::testing::expect_bound(shown.root(), {{"audio.output_device", "settings.section:sound", "output-device"},
                                       {"audio.volume", "settings.section:sound", "volume"},
                                       {"audio.mute", "settings.section:sound", "muted"},
                                       {"audio.balance", "settings.section:sound", "balance"},
                                       {"audio.mono", "settings.section:sound", "mono"},
                                       {"settings.audio.advanced", "settings.section:sound", "diagnostics"},
                                       {"audio.input_device", "settings.section:sound", "input-device"},
                                       {"audio.input_volume", "settings.section:sound", "input-volume"},
                                       {"settings.audio.mic_test", "settings.section:sound", "microphone-meter"},
                                       {"audio.profile.40", "settings.audio-device:40", "profile"},
                                       {"audio.stream.70.sink.dd", "settings.audio-playback:70", "route"},
                                       {"audio.stream.70.volume.sl", "settings.audio-playback:70", "volume"},
                                       {"audio.stream.71.muted.tg", "settings.audio-recording:71", "muted"}});
  EXPECT_FALSE(shown.has("settings.audio.test.left")) << "the channel buttons wait for the diagnostics";
}

// A level that was never read (the device is not read: no default output or input) is drawn as
// not read, never as a value of its own; the slider and the switch come once a reading has it.
TEST_F(AudioPaneView, LevelsNeverReadAreDrawnNotReadUntilAReadingHasThem) {
  Rig rig;
  // The level has to be missing everywhere: the separate volume and input readings give none, and
  // the empty graph has no device that could supply one.
  rig.volume = std::unexpected(std::string("the simulated device is not read yet: its file is missing"));
  rig.input_level = std::nullopt;
  rig.graph->graph = media::audio::AudioGraph{};
  Shown shown(rig);
  for (auto control : {"audio.volume", "audio.mute", "audio.input_volume"}) EXPECT_FALSE(shown.has(control)) << control;
  // The texts come as one flat list, so the value of a row is taken as the entry right after its
  // label: "Volume", then "Not read". The check on at + 1 keeps a label at the very end from being
  // read past.
  const auto texts = t::texts(shown.root());
  for (auto label : {"Volume", "Mute", "Input level"}) {
    const auto at = std::ranges::find(texts, label);
    ASSERT_NE(at, texts.end()) << label;
    ASSERT_NE(at + 1, texts.end()) << label;
    EXPECT_EQ(*(at + 1), "Not read") << label;
  }

  // The next reading of the graph has both.
  rig.graph->graph = desktop_graph();
  // 0.25 is exact in binary and survives the widening to double, so it can be compared as equal.
  // 0.7F becomes about 0.69999999, which is why the input level is compared with a tolerance.
  rig.graph->graph.sinks[0].volume = 0.25F;
  rig.graph->graph.sources[0].volume = 0.7F;
  // With no interval to wait out, the next turn may read the graph again at once.
  shown.pane->set_refresh_interval(std::chrono::nanoseconds(0));
  // Twice, so that a reading taken in the first turn can be drawn in the second.
  shown.refresh();
  shown.refresh();
  for (auto control : {"audio.volume", "audio.mute", "audio.input_volume"}) EXPECT_TRUE(shown.has(control)) << control;
  EXPECT_DOUBLE_EQ(shown.pane->applied_output_volume(), 0.25);
  EXPECT_NEAR(shown.pane->applied_input_volume(), 0.7, 1e-6);
  EXPECT_FALSE(shown.shows("Not read"));
}

// With one sink there is nothing to choose, so the device row goes. With no default sink, balance,
// mono and the speaker test go too, but the volume slider stays.
TEST_F(AudioPaneView, ASingleSinkHasNoDeviceRowAndNoDefaultSinkNoSessionRows) {
  Rig rig;
  rig.graph->graph.sinks = {device("Speakers", 48, false)};
  Shown shown(rig);
  EXPECT_FALSE(shown.has("audio.output_device"));
  EXPECT_FALSE(shown.has("audio.balance"));
  EXPECT_FALSE(shown.has("audio.mono"));
  EXPECT_FALSE(shown.has("settings.audio.advanced"));
  EXPECT_TRUE(shown.has("audio.volume"));
}

// Two separate conditions hide these rows. A missing balance capability removes the balance row
// alone, while a default sink with one channel removes balance, mono and the speaker test, even
// though the capabilities were left as they were.
TEST_F(AudioPaneView, CapabilitiesDecideTheSessionRows) {
  Rig rig;
  rig.runtime->caps.balance = false;
  Shown shown(rig);
  EXPECT_FALSE(shown.has("audio.balance"));
  EXPECT_TRUE(shown.has("audio.mono"));
  EXPECT_TRUE(shown.has("settings.audio.advanced"));

  Rig mono_sink;
  mono_sink.graph->graph.sinks[0].channels = 1;
  Shown mono(mono_sink);
  EXPECT_FALSE(mono.has("audio.balance"));
  EXPECT_FALSE(mono.has("audio.mono"));
  EXPECT_FALSE(mono.has("settings.audio.advanced"));
}

TEST_F(AudioPaneView, ShownDiagnosticsOfferTheChannelButtons) {
  Rig rig;
  Shown shown(rig);
  auto* advanced = dynamic_cast<zorv_ui::widget::Button*>(t::find_by_control_id(shown.root(), "settings.audio.advanced"));
  ASSERT_NE(advanced, nullptr);
  EXPECT_EQ(advanced->label(), "Test speakers\u2026");
  // Writes the flag straight into the pane's document instead of pressing the button, so this
  // covers how the view follows the flag and not the button's action. The same button then reads
  // "Hide speaker test".
  shown.pane->document().put(collab_doc::ROOT, "audio.advanced", true);
  shown.refresh();
  EXPECT_TRUE(shown.pane->diagnostics_shown());
  EXPECT_TRUE(shown.shows("Hide speaker test"));
  EXPECT_TRUE(shown.has("settings.audio.test.left"));
  EXPECT_TRUE(shown.has("settings.audio.test.right"));
  EXPECT_TRUE(shown.shows("Plays a short, quiet tone only on the selected channel. Tests stop automatically."));
}

// An enumerator that counts how often the process's audio graph is read.
struct CountingGraph final : media::audio::AudioEnumerator {
  int reads = 0;
  media::audio::AudioGraph enumerate() override {
    ++reads;
    return {};
  }
};

// The view binds its controls from what the pane loaded; building it never reads the audio
// graph again (on a real system each read runs pw-dump).
TEST_F(AudioPaneView, BuildingTheViewReadsNoAudioGraphOfItsOwn) {
  auto counting = std::make_shared<CountingGraph>();
  // Installed for the whole process, while the rig brings its own graph. The pane's load therefore
  // does not count, and a read made through the process's enumerator does.
  media::audio::install(counting, nullptr);
  {
    // The inner scope ends the pane's life while the counter is still installed, so reads during
    // teardown would count as well.
    Rig rig;
    Shown shown(rig);
    // Opening the diagnostics makes the view build the channel buttons too, so their binding is
    // also covered by the count.
    shown.pane->document().put(collab_doc::ROOT, "audio.advanced", true);
    shown.refresh();
    ASSERT_TRUE(shown.has("settings.audio.test.left"));
  }
  media::audio::install(nullptr, nullptr);
  EXPECT_EQ(counting->reads, 0);
}

TEST_F(AudioPaneView, RunningMeterShowsTheInputActivity) {
  Rig rig;
  Shown shown(rig);
  shown.pane->document().put(collab_doc::ROOT, "audio.mic_test", true);
  shown.refresh();
  // Stops here if the meter did not start, since the texts below describe a running one.
  ASSERT_TRUE(shown.pane->meter_running());
  EXPECT_TRUE(shown.shows("Input activity: 0%"));
  EXPECT_TRUE(shown.shows("Stop test"));
}

TEST_F(AudioPaneView, ProfilesStreamsAndEmptySections) {
  Rig rig;
  // Dock has one available profile, so it gets no control. Headset offers 3 and 4 but names 9 as
  // active: its control must exist and show the prompt, not one of the two as if it were in
  // effect.
  rig.graph->graph.devices.push_back(ProfileDevice{.name = "Dock", .profiles = {{"Only", 0, true}}, .device_id = 41});
  rig.graph->graph.devices.push_back(ProfileDevice{
      .name = "Headset", .profiles = {{"A2DP", 3, true}, {"HFP", 4, true}}, .active_profile = 9, .device_id = 42});
  rig.graph->graph.playback_streams = {stream("Music", 70, true, 48u)};
  rig.graph->graph.recording_streams.clear();
  Shown shown(rig);
  EXPECT_FALSE(shown.has("audio.profile.41")) << "one available profile offers no choice";
  auto* headset = t::find_by_control_id(shown.root(), "audio.profile.42");
  ASSERT_NE(headset, nullptr);
  EXPECT_EQ(headset->accessibility()->value, "Choose a profile") << "an active profile outside the list";
  EXPECT_EQ(t::find_by_control_id(shown.root(), "audio.profile.40")->accessibility()->value, "Analog Stereo Duplex");
  EXPECT_TRUE(shown.shows("No applications are recording."));
  EXPECT_EQ(shown.pane->current_stream_route(shown.pane->graph().playback_streams[0]), "Default")
      << "routed to the default sink";
  // This stream is not in the pane's graph. Its route is worked out from the stream passed in and
  // the pane's sinks: target 50 gives that sink's label, whereas target 48, the default sink,
  // gives "Default".
  auto routed = stream("Music", 72, true, 50u);
  EXPECT_EQ(shown.pane->current_stream_route(routed), "Headphones");
}

}  // namespace audio_view_test
