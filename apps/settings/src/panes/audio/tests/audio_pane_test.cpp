/*
 * Exercises the audio pane from loading to carrying out requests, with fakes for the graph, the
 * dispatcher, the runtime and the settings store. A test prepares the `Rig`, loads a pane from it,
 * then drives the pane through `sync` passes, since edits, requests and worker results are taken
 * up in a pass. A bare pane applies document edits by itself, while an `AttachedPane` shares
 * status and intent cells with the test and acts on a request whose key is marked running. Results
 * are read back from four places: the calls the fakes recorded, the status cell, the pane's status
 * line and its control document.
 */
#include "panes/audio/audio_pane.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/audio/tests/audio_fakes.hpp"

namespace audio_pane_test {

using namespace audio_test;
using records::AudioOperation;
using settings_app::OperationStatus;
namespace control = panes::audio::control;

// Runs one pass with a fresh context, so nothing in the context carries over from one pass to the
// next.
void sync(panes::audio::AudioPane& pane) {
  zorv_ui::widget::SyncContext ctx;
  pane.sync(ctx);
}

// Gives no value both for a missing key and for a value that is not a number. Tests that
// dereference the result directly rely on an earlier pass having written the key.
std::optional<double> number(const panes::audio::AudioPane& pane, std::string_view key) {
  auto v = control_doc::get_value(pane.document(), key);
  if (!v || !v->as_f64()) return std::nullopt;
  return *v->as_f64();
}

// A pane inside the application: both cells attached, the way the runner hands it a request.
struct AttachedPane {
  // Declared ahead of the pane, as are the two cells, so they are built before it and destroyed
  // after it.
  Rig rig;
  settings_app::StatusCell status = local_state::new_status();
  settings_app::IntentCell intent = local_state::new_intent();
  std::unique_ptr<panes::audio::AudioPane> pane;

  AttachedPane() { attach(); }
  // May be called again after the rig has been changed: a new pane is loaded from the rig as it is
  // now and replaces the old one, while the status and intent cells stay the same.
  void attach() {
    pane = panes::audio::attach_app_operation_slot(panes::audio::attach_app_wake_slot(rig.load(), intent), status);
    sync(*pane);  // the first pass seeds the document
  }
  // What the runner does with an accepted request.
  void request(const AudioOperation& op) {
    // The running key has to be in place before the pass, because the pane compares it with the
    // change it finds. A change under another key is written back instead of performed, as
    // AnotherRequestsKeyLeavesTheControlAsApplied shows.
    local_state::set_status(status, OperationStatus::running(actions::audio_operation_key(op)));
    local_state::set_device_result(intent, settings_app::DeviceLocalIntent{op});
    sync(*pane);
  }
  OperationStatus now() const { return local_state::get_status(status); }
};

// ---- loading ----

TEST(AudioPaneLoad, TakesLevelsPreferencesAndTheGraphsDevices) {
  Rig rig;
  rig.settings.audio.balance = 0.2;
  rig.settings.audio.mono_output = true;
  // Out of range on purpose: 1.7 has to come back as 1.0. The saved 0.2 set above would show up in
  // the same check if the preference were used instead.
  rig.graph->graph.sinks[0].balance = 1.7;
  // Three entries against the graph's two, so the size checked below tells which listing the pane
  // took.
  rig.wpctl_lists.sinks = {{"Other", 1, true}, {"More", 2, false}, {"Third", 3, false}};
  auto pane = rig.load();
  EXPECT_FLOAT_EQ(pane->applied_output_volume(), 0.4F);
  EXPECT_FLOAT_EQ(pane->applied_input_volume(), 0.6F);
  EXPECT_DOUBLE_EQ(pane->balance(), 1.0) << "the default output's balance, held within 0..1";
  EXPECT_TRUE(pane->mono());
  ASSERT_EQ(pane->nodes().sinks.size(), 2u) << "a graph with devices replaces the wpctl listing";
  EXPECT_EQ(pane->default_output(), "Speakers");
  EXPECT_EQ(pane->default_input(), "Microphone");
  EXPECT_FALSE(pane->intent_attached());
  EXPECT_FALSE(pane->status_attached());
}

// The balance row shows what the default output has, whatever was saved as the last wish.
TEST(AudioPaneLoad, TheBalanceShownIsTheDefaultOutputsOwn) {
  struct Case {
    std::string name;
    std::optional<double> sink_balance;
    double shown;
  };
  const Case cases[] = {
      {"the sink's balance", 0.7, 0.7},
      {"a sink with no balance entry is level", std::nullopt, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AttachedPane app;
    // Differs from both expected values, 0.7 and 0.5, so a pane that showed the saved preference
    // would fail either case.
    app.rig.settings.audio.balance = 0.3;
    app.rig.graph->graph.sinks[0].balance = c.sink_balance;
    app.attach();  // loaded again over what the rig holds now
    EXPECT_DOUBLE_EQ(app.pane->balance(), c.shown);
    EXPECT_DOUBLE_EQ(*number(*app.pane, control::kBalance), c.shown);
  }
}

TEST(AudioPaneLoad, FallsBackWithoutAnAudioServer) {
  Rig rig;
  rig.volume = std::unexpected(std::string("no server"));
  rig.graph->graph = {};
  rig.wpctl_lists.sinks = {{"Built-in Audio Analog Stereo", 48, true}, {"HDMI", 50, false}};
  auto pane = rig.load();
  EXPECT_DOUBLE_EQ(pane->applied_output_volume(), 0.5);
  EXPECT_FALSE(pane->muted());
  EXPECT_EQ(pane->nodes().sinks, rig.wpctl_lists.sinks) << "wpctl's listing stands in for an empty graph";
  EXPECT_EQ(pane->default_output(), "Built-in Audio Analog Stereo");
}

// A saved device is found by its label, and the first match wins. Here two sinks are called
// Headphones, ids 50 and 52, and the restore must pick 50. The saved input "Gone" matches nothing,
// so it adds no call to the list.
TEST(AudioPaneLoad, SavedDeviceBecomesDefaultAgainFirstOfEqualLabels) {
  Rig rig;
  rig.graph->graph.sinks.push_back(device("Headphones", 52));
  rig.settings.audio.output_device = "Headphones";
  rig.settings.audio.input_device = "Gone";
  auto pane = rig.load();
  // Made the default in the pane's work place, and taken at its first pass.
  sync(*pane);
  EXPECT_EQ(rig.graph->calls, (std::vector<std::string>{"default_sink 50"}));
  EXPECT_EQ(pane->default_output(), "Headphones");
  // Both flags are checked because the default has to move: 50 gains it and 48 loses it in the
  // pane's own graph.
  EXPECT_TRUE(pane->graph().sink_by_id(50)->is_default);
  EXPECT_FALSE(pane->graph().sink_by_id(48)->is_default);
}

// The pane may not assume that the restore worked: when the graph refuses, the default stays the
// one that was read, not the saved name.
TEST(AudioPaneLoad, AFailedRestoreKeepsTheEnumeratedDefaults) {
  Rig rig;
  rig.graph->failure = "refused";
  rig.settings.audio.output_device = "Headphones";
  auto pane = rig.load();
  sync(*pane);
  EXPECT_EQ(pane->default_output(), "Speakers");
}

TEST(AudioPaneLoad, AttachingHandsOverTheApplicationsCells) {
  AttachedPane app;
  EXPECT_TRUE(app.pane->intent_attached());
  EXPECT_TRUE(app.pane->status_attached());
  // Set after the pane was attached, so reading it through the pane shows that both sides use one
  // shared cell and not a copy made at attach time.
  local_state::set_status(app.status, OperationStatus::running("x"));
  EXPECT_EQ(local_state::get_status(app.pane->status_cell()).key, "x");
}

// ---- controller ----

TEST(AudioPaneController, FirstPassSeedsTheDocument) {
  Rig rig;
  auto pane = rig.load();
  sync(*pane);
  EXPECT_FLOAT_EQ(*number(*pane, control::kVolume), 0.4F);
  EXPECT_FLOAT_EQ(*number(*pane, control::kInputVolume), 0.6F);
  EXPECT_EQ(control_doc::get_text(pane->document(), control_doc::ROOT, control::kOutputDevice), "Speakers");
  EXPECT_EQ(control_doc::get_text(pane->document(), control_doc::ROOT, "audio.device.40.profile"),
            "Analog Stereo Duplex");
  EXPECT_EQ(control_doc::get_bool(pane->document(), control_doc::ROOT, control::kAdvanced), control_doc::TriBool::False);
}

// A device's profile is shown as chosen whenever a reading has it, not only at the first pass: the
// pane may open before the graph is read (or a device is plugged in later), and another program
// may choose another profile. A profile chosen in the window and not carried out yet stays shown.
TEST(AudioPaneController, ProfilesOfLaterReadingsAreShownAsChosen) {
  struct Case {
    std::string name;
    // Applied to the graph before the pane loads; `then` changes the graph that a later reading
    // finds.
    std::function<void(AudioGraph&)> at_open;
    std::function<void(AudioGraph&)> then;
    std::uint32_t device_id;
    std::string shown;
  };
  const auto none = [](AudioGraph&) {};
  const std::vector<Case> cases = {
      {"opened before the first reading", [](AudioGraph& g) { g = AudioGraph{}; }, none, 40, "Analog Stereo Duplex"},
      {"plugged in since",
       none,
       [](AudioGraph& g) {
         // The active profile is named by its number, not by its place in the list: 4 selects HFP,
         // the second entry.
         g.devices.push_back(ProfileDevice{
             .name = "Headset", .profiles = {{"A2DP", 3, true}, {"HFP", 4, true}}, .active_profile = 4, .device_id = 42});
       },
       42, "HFP"},
      {"chosen by another program", none, [](AudioGraph& g) { g.devices[0].active_profile = 0; }, 40, "Off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.at_open(rig.graph->graph);
    auto pane = rig.load();
    sync(*pane);
    // Starts again from the full desktop graph, which gives the case that opened on an empty graph
    // its first devices, and then adds what happened since.
    rig.graph->graph = desktop_graph();
    c.then(rig.graph->graph);
    // A zero interval makes the refresh due at the very next pass, so the test does not have to
    // wait for the real one.
    pane->set_refresh_interval(std::chrono::nanoseconds(0));
    sync(*pane);
    const std::string key = panes::audio::profile_control_id(c.device_id);
    EXPECT_EQ(control_doc::get_text(pane->document(), control_doc::ROOT, key), c.shown);
    // One more pass, because a profile written into the document could be mistaken here for a
    // choice made in the window and sent back to the graph as a change.
    sync(*pane);
    EXPECT_TRUE(rig.graph->calls.empty()) << "showing a profile read asks for no change";
  }

  // Another program's choice arrives while one made in the window waits for its request.
  AttachedPane app;
  const std::string key = panes::audio::profile_control_id(40);
  // Written as the window would write it, with no request behind it, so the choice is still
  // pending when the next reading arrives.
  app.pane->document().put(control_doc::ROOT, key, std::string("Off"));
  // Marked available and active together, so the reading brings a real rival to the pending "Off".
  app.rig.graph->graph.devices[0].profiles[2].available = true;
  app.rig.graph->graph.devices[0].active_profile = 2;
  app.pane->set_refresh_interval(std::chrono::nanoseconds(0));
  sync(*app.pane);
  EXPECT_EQ(control_doc::get_text(app.pane->document(), control_doc::ROOT, key), "Off");
}

// Without cells there is no runner to wait for, so a pass compares the document with the applied
// values and dispatches the differences itself. The document holds a fraction and the dispatcher
// takes a percentage: 0.75 goes out as 75.
TEST(AudioPaneController, OutsideTheApplicationEveryChangeIsApplied) {
  Rig rig;
  auto pane = rig.load();
  sync(*pane);
  pane->document().put(control_doc::ROOT, std::string(control::kVolume), 0.75);
  pane->document().put(control_doc::ROOT, std::string(control::kMuted), true);
  sync(*pane);
  EXPECT_EQ(rig.dispatcher->volumes, (std::vector<float>{75.0F}));
  EXPECT_EQ(rig.dispatcher->mutes, (std::vector<bool>{true}));
  EXPECT_DOUBLE_EQ(pane->applied_output_volume(), 0.75);
}

// The document's 0.4005 is 0.0005 away from the applied 0.4, which is under the threshold of
// 0.001, so no volume command goes out. Without the threshold, tiny rounding differences between
// float and double could be sent as changes.
TEST(AudioPaneController, ChangesWithinAThousandthAreNoise) {
  Rig rig;
  auto pane = rig.load();
  sync(*pane);
  pane->document().put(control_doc::ROOT, std::string(control::kVolume), 0.4005);
  sync(*pane);
  EXPECT_TRUE(rig.dispatcher->volumes.empty());
}

// The counterpart of OutsideTheApplicationEveryChangeIsApplied: the same kind of edit, but with
// the cells attached and no request running, leaves the dispatcher untouched.
TEST(AudioPaneController, AttachedPaneWaitsForTheRunner) {
  AttachedPane app;
  app.pane->document().put(control_doc::ROOT, std::string(control::kVolume), 0.9);
  sync(*app.pane);
  EXPECT_TRUE(app.rig.dispatcher->volumes.empty()) << "nothing runs without a request";
}

TEST(AudioPaneController, PerformsTheRunnersVolumeRequestUnderItsKey) {
  // 0.3 has no exact single-precision form: the request must still be the running one.
  AttachedPane app;
  // Narrowed to float and widened again, 0.3 becomes about 0.300000012. A key built from that
  // value could differ from the running one, and the request would then not be recognised as its
  // own.
  const AudioOperation op{AudioOperation::SetOutputVolume{0.3}};
  app.request(op);
  ASSERT_EQ(app.rig.dispatcher->volumes.size(), 1u);
  EXPECT_FLOAT_EQ(app.rig.dispatcher->volumes[0], 30.0F);
  EXPECT_EQ(app.now(), OperationStatus::succeeded(actions::audio_operation_key(op), "Output volume set to 30%."));
  // Compared exactly, not approximately, since a trip through float would already show here.
  EXPECT_EQ(*number(*app.pane, control::kVolume), 0.3) << "the document keeps the request's value unchanged";
  // The request has been taken out of the cell, so a later pass does not find it again.
  EXPECT_EQ(app.intent.get().tag(), settings_app::IntentTag::none);
}

// Each request must end in an outcome under its own key, including those that ask for what is
// already so, such as volume 0.4 or output 48. If the pane skipped these as unchanged without
// answering, the status would stay at running.
TEST(AudioPaneController, RequestOutcomesTable) {
  struct Case {
    std::string name;
    AudioOperation op;
    bool succeeded;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"volume 75", {AudioOperation::SetOutputVolume{0.75}}, true, "Output volume set to 75%."},
      {"input level", {AudioOperation::SetInputVolume{0.25}}, true, "Input level set to 25%."},
      {"mute", {AudioOperation::SetOutputMuted{true}}, true, "Output muted."},
      {"balance", {AudioOperation::SetBalance{0.25}}, true, "Output balance set to 25%."},
      {"mono", {AudioOperation::SetMono{true}}, true, "Mono output enabled."},
      {"unchanged volume", {AudioOperation::SetOutputVolume{0.4}}, true, "Output volume set to 40%."},
      {"unchanged mute", {AudioOperation::SetOutputMuted{false}}, true, "Output unmuted."},
      {"select output", {AudioOperation::SelectOutput{50}}, true, "Audio output device changed."},
      {"already default output", {AudioOperation::SelectOutput{48}}, true, "Audio output device changed."},
      {"gone output", {AudioOperation::SelectOutput{999}}, false,
       "Output device could not be changed: the output device is no longer available"},
      {"profile", {AudioOperation::SetDeviceProfile{40, 0}}, true, "Audio device profile changed."},
      {"unavailable profile", {AudioOperation::SetDeviceProfile{40, 2}}, false,
       "Audio device profile could not be changed: the device or profile is no longer available"},
      {"route", {AudioOperation::RouteStream{70, true, 50u}}, true, "Audio stream route changed."},
      {"route to default", {AudioOperation::RouteStream{70, true, std::nullopt}}, true, "Audio stream route changed."},
      {"stream volume", {AudioOperation::SetStreamVolume{70, 0.5}}, true, "Audio stream volume changed."},
      {"stream mute", {AudioOperation::SetStreamMuted{71, true}}, true, "Audio stream mute changed."},
      {"gone stream", {AudioOperation::SetStreamMuted{999, true}}, false,
       "Audio stream mute could not be changed: the stream is no longer available"},
      {"route playback", {AudioOperation::RoutePlayback{70, 50}}, true, "Audio stream route changed."},
      {"route recording", {AudioOperation::RouteRecording{71, 62}}, true, "Audio stream route changed."},
      {"diagnostics", {AudioOperation::ToggleDiagnostics{}}, true, "Speaker diagnostics shown."},
      {"left test", {AudioOperation::TestChannel{true}}, true, "Left speaker test started."},
      {"meter", {AudioOperation::ToggleMicrophoneMeter{}}, true, "Microphone level test started for eight seconds."},
  };
  for (const auto& c : cases) {
    // A new pane for each row, so a route, a mute or a running test from one row cannot affect the
    // next.
    AttachedPane app;
    app.request(c.op);
    const auto key = actions::audio_operation_key(c.op);
    EXPECT_EQ(app.now(), c.succeeded ? OperationStatus::succeeded(key, c.message) : OperationStatus::failed(key, c.message))
        << c.name;
  }
}

// The request names device 50, but the graph is told the device's target, 1050. Asking afterwards
// for the default route must remove that route, which requires both kinds of routing request to
// share one record of where the stream goes.
TEST(AudioPaneController, RoutePlaybackRoutesTheStreamToTheDevicesTarget) {
  AttachedPane app;
  app.request(AudioOperation{AudioOperation::RoutePlayback{70, 50}});
  EXPECT_EQ(app.rig.graph->calls, (std::vector<std::string>{"route 70 1050"}));
  app.request(AudioOperation{AudioOperation::RouteStream{70, true, std::nullopt}});
  EXPECT_EQ(app.rig.graph->calls.back(), "unroute 70") << "the remembered route followed the direct route";
}

TEST(AudioPaneController, BackendFailureIsPublishedShownWrittenBackAndLogged) {
  AttachedPane app;
  // Created before the request so that it is there when the failure is logged.
  base::log::TestSink sink;
  app.rig.dispatcher->failure = "server gone";
  const AudioOperation op{AudioOperation::SetOutputVolume{0.9}};
  app.request(op);
  EXPECT_EQ(app.now(), OperationStatus::failed(actions::audio_operation_key(op),
                                               "Output volume could not be changed: server gone"));
  // The status line has its own wording, "Volume could not be changed", while the outcome given to
  // the runner says "Output volume could not be changed". Changing one text does not change the
  // other.
  EXPECT_EQ(app.pane->status_text(), "Volume could not be changed: server gone");
  // The refused 0.9 is replaced by the applied 0.4; left in place, the slider would show a level
  // the output does not have.
  EXPECT_FLOAT_EQ(*number(*app.pane, control::kVolume), 0.4F);
  EXPECT_TRUE(sink.contains("audio pane dispatch failed", "set_volume"));
}

// The channel count must come from the current graph, so the sink is made mono after the pane has
// loaded and a refresh is forced before the request. The refusal appears with the same text in the
// outcome and on the status line.
TEST(AudioPaneController, ChannelTestNeedsAStereoDefaultSink) {
  AttachedPane app;
  app.rig.graph->graph.sinks[0].channels = 1;
  app.rig.graph->graph.sinks.push_back(device("Mono extra", 51));  // a new topology: the pane re-reads the graph
  app.pane->set_refresh_interval(std::chrono::nanoseconds(0));
  sync(*app.pane);  // the graph is read on a worker, and taken at the end of the pass
  const AudioOperation op{AudioOperation::TestChannel{true}};
  app.request(op);
  const std::string text = "Could not test the left speaker: Speaker test requires a stereo PipeWire sink";
  EXPECT_EQ(app.now(), OperationStatus::failed(actions::audio_operation_key(op), text));
  EXPECT_EQ(app.pane->status_text(), text);
}

// The request is a toggle with one key for both directions, so its effect depends on whether the
// meter is running. The second time it stops the meter and still counts as a success, with a
// different message.
TEST(AudioPaneController, SecondMicrophoneTestStopsTheMeter) {
  AttachedPane app;
  const AudioOperation op{AudioOperation::ToggleMicrophoneMeter{}};
  app.request(op);
  EXPECT_TRUE(app.pane->meter_running());
  local_state::set_status(app.status, OperationStatus::none());
  app.request(op);
  EXPECT_FALSE(app.pane->meter_running());
  EXPECT_EQ(app.now().message, "Microphone test stopped; no audio was saved.");
}

// The switch itself decides the outcome here: the node was changed, so a failed save is logged and
// does not turn the request into a failure. A mono request differs, since its failed save is its
// answer.
TEST(AudioPaneController, DeviceSwitchSucceedsEvenWhenThePreferenceIsNotSaved) {
  AttachedPane app;
  base::log::TestSink sink;
  app.rig.save_failure = "disk full";
  const AudioOperation op{AudioOperation::SelectOutput{50}};
  app.request(op);
  EXPECT_EQ(app.rig.nodes->ids, (std::vector<std::uint32_t>{50}));
  EXPECT_EQ(app.now(), OperationStatus::succeeded(actions::audio_operation_key(op), "Audio output device changed."));
  EXPECT_TRUE(sink.contains("failed to persist audio prefs", "audio_prefs_save"));
  EXPECT_EQ(app.pane->default_output(), "Headphones");
}

// A balance goes to the default output first and is saved once the sink has it; the outcome is
// that of the step that failed, and the slider shows the balance in effect. A balance the sink
// took whose preference could not be saved succeeded, and says both.
TEST(AudioPaneController, BalanceIsAppliedToTheDefaultOutputThenSaved) {
  struct Case {
    std::string name;
    std::function<void(Rig&)> prepare;
    bool succeeded;
    std::string message;
    // Holds the attempts, including refused ones: the refusing sink still has {48, 0.8} here. An
    // empty list means that the sink was not asked at all.
    std::vector<std::pair<std::uint32_t, double>> applied;
    // Empty when no save went through, either because the sink step failed first or because the
    // save itself did.
    std::optional<double> saved;
    double shown;
  };
  const std::vector<Case> cases = {
      {"applied and saved", [](Rig&) {}, true, "Output balance set to 80%.", {{48, 0.8}}, 0.8, 0.8},
      {"the sink refuses", [](Rig& r) { r.runtime->balance_failure = "the output is not stereo"; }, false,
       "Output balance could not be changed: the output is not stereo", {{48, 0.8}}, std::nullopt, 0.5},
      {"the preference is not saved", [](Rig& r) { r.save_failure = "read-only"; }, true,
       "Output balance set to 80%; the preference could not be saved: read-only", {{48, 0.8}}, std::nullopt, 0.8},
      {"no default output", [](Rig& r) { r.graph->graph.sinks[0].is_default = false; }, false,
       "Output balance could not be changed: no output device", {}, std::nullopt, 0.5},
      {"already in effect", [](Rig& r) { r.graph->graph.sinks[0].balance = 0.8; }, true, "Output balance set to 80%.",
       {}, 0.8, 0.8},
      {"the server cannot be read", [](Rig& r) { r.graph->read_failure = "audio server could not be read: gone"; },
       false, "Output balance could not be changed: audio server could not be read: gone", {}, std::nullopt, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AttachedPane app;
    // Runs after the pane has loaded, so the pane still holds the old graph when the request
    // comes. The rows for a missing default, a balance already at 0.8 and an unreadable server
    // pass because the request works from a new reading and not from what was loaded.
    c.prepare(app.rig);
    const AudioOperation op{AudioOperation::SetBalance{0.8}};
    app.request(op);
    const auto key = actions::audio_operation_key(op);
    EXPECT_EQ(app.now(), c.succeeded ? OperationStatus::succeeded(key, c.message) : OperationStatus::failed(key, c.message));
    EXPECT_EQ(app.rig.runtime->balances, c.applied);
    if (c.saved) {
      ASSERT_FALSE(app.rig.saved.empty());
      EXPECT_EQ(app.rig.saved.back().audio.balance, *c.saved) << "kept as asked";
    } else {
      EXPECT_TRUE(app.rig.saved.empty());
    }
    // The pane's value and the document's must agree, whichever step failed: 0.5 when the sink did
    // not take the balance, 0.8 when it did.
    EXPECT_DOUBLE_EQ(app.pane->balance(), c.shown);
    EXPECT_DOUBLE_EQ(*number(*app.pane, control::kBalance), c.shown);
    if (c.name == "the preference is not saved") {
      EXPECT_EQ(app.pane->status_text(), c.message) << "the status line";
    }
  }
}

// The Output card's line says how the balance went until a later change of the balance says
// otherwise: a volume change in between leaves it, a balance saved after takes it away.
TEST(AudioPaneController, TheOutputLineGoesOnceALaterBalanceWentThrough) {
  AttachedPane app;
  // A save that fails after the sink took the balance is what leaves a lasting line to observe.
  app.rig.save_failure = "read-only";
  app.request(AudioOperation{AudioOperation::SetBalance{0.3}});
  ASSERT_EQ(app.pane->status_text(), "Output balance set to 30%; the preference could not be saved: read-only");
  app.rig.save_failure.reset();
  // This volume change succeeds, and by itself it must not clear a line that is about the balance;
  // the save for the balance after it works again, and that one does.
  app.request(AudioOperation{AudioOperation::SetOutputVolume{0.7}});
  app.request(AudioOperation{AudioOperation::SetBalance{0.4}});
  EXPECT_EQ(app.pane->status_text(), std::nullopt) << "the line outlived the balance saved after it";
}

// A line saying what a control came to goes once a reading of the server shows the control at
// another value: another program moved the balance, and the slider follows it.
TEST(AudioPaneController, TheOutputLineGoesOnceAReadingShowsAnotherBalance) {
  struct Case {
    std::string name;
    std::optional<double> read_balance;  // what another program left on the default output
    bool kept;
  };
  const Case cases[] = {
      {"the balance is as the line says", 0.3, true},
      {"another program set it to 50%", 0.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AttachedPane app;
    app.rig.save_failure = "read-only";
    app.request(AudioOperation{AudioOperation::SetBalance{0.3}});
    ASSERT_EQ(app.pane->status_text(), "Output balance set to 30%; the preference could not be saved: read-only");
    // Changed directly in the graph, past the pane, as another program would do it. With 0.3 the
    // line still holds true; with 0.5 it no longer does.
    app.rig.graph->graph.sinks[0].balance = c.read_balance;
    app.rig.graph->graph.sinks[0].volume = 0.45F;  // a reading that differs in any case
    app.pane->set_refresh_interval(std::chrono::nanoseconds(0));
    // Two passes, so that a reading started in the first has been taken by the end of the second.
    sync(*app.pane);
    sync(*app.pane);
    EXPECT_DOUBLE_EQ(app.pane->balance(), *c.read_balance);
    if (c.kept) {
      EXPECT_EQ(app.pane->status_text(), "Output balance set to 30%; the preference could not be saved: read-only");
    } else {
      EXPECT_EQ(app.pane->status_text(), std::nullopt) << "the line outlived a reading that belies it";
    }
  }
}

// A level the device never gave is not written for the controls either: no invented value
// reaches the document, and so none is published.
TEST(AudioPaneController, LevelsNeverReadAreNotWrittenIntoTheDocument) {
  Rig rig;
  // All three sources of a level are removed, the volume reading, the input level and the graph,
  // so that no other source can fill the gap.
  rig.volume = std::unexpected(std::string("the simulated device is not read yet: its file is missing"));
  rig.input_level = std::nullopt;
  rig.graph->graph = media::audio::AudioGraph{};
  auto pane = rig.load();
  sync(*pane);
  EXPECT_FALSE(number(*pane, control::kVolume).has_value());
  EXPECT_FALSE(number(*pane, control::kInputVolume).has_value());
}

// A volume command that sets every channel alike would undo the balance; the pane puts it back.
// Where the balance cannot be put back the volume still took: the request succeeds and says what
// was lost, and the rows show the output as read after the change.
TEST(AudioPaneController, VolumeChangesKeepTheBalanceInEffect) {
  struct Case {
    std::string name;
    // When set, the volume command also moves the sink's balance to 0.5, which the pane then has
    // to notice and undo.
    bool command_levels_channels;
    std::optional<std::string> balance_refused;
    std::vector<std::pair<std::uint32_t, double>> applied;
    std::string outcome;
    double balance_after;
  };
  const Case cases[] = {
      {"the command levels the channels", true, std::nullopt, {{48, 0.3}}, "Output volume set to 70%.", 0.3},
      {"the command keeps them", false, std::nullopt, {}, "Output volume set to 70%.", 0.3},
      {"the balance cannot be put back", true, "the server refused", {{48, 0.3}},
       "Output volume set to 70%; the balance could not be kept: the server refused", 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AttachedPane app;
    app.rig.graph->graph.sinks[0].balance = 0.3;
    // Loads again so that the pane knows 0.3 as the balance to keep. The refusal is set after
    // this, so it affects the request and not the loading.
    app.attach();
    app.rig.runtime->balance_failure = c.balance_refused;
    // Runs as part of the volume command, so the reading made after the command finds the balance
    // at 0.5 instead of 0.3.
    if (c.command_levels_channels) app.rig.dispatcher->on_volume = [&] { app.rig.graph->graph.sinks[0].balance = 0.5; };
    const AudioOperation op{AudioOperation::SetOutputVolume{0.7}};
    app.request(op);
    EXPECT_EQ(app.now(), OperationStatus::succeeded(actions::audio_operation_key(op), c.outcome));
    // Empty when the command left the balance alone: putting back a value that is still there
    // would be a needless call. A refused attempt is listed as well.
    EXPECT_EQ(app.rig.runtime->balances, c.applied);
    EXPECT_EQ(app.rig.graph->graph.sinks[0].balance, c.balance_after);
    EXPECT_DOUBLE_EQ(*number(*app.pane, control::kVolume), 0.7) << "the volume took";
    // After a refused repair this is 0.5, the balance the sink really has, and not the 0.3 the
    // pane tried to keep.
    EXPECT_DOUBLE_EQ(*number(*app.pane, control::kBalance), c.balance_after) << "the balance in effect";
    if (c.balance_refused) {
      EXPECT_EQ(app.pane->status_text(), c.outcome);
    }
  }
}

// After a switch the output rows are the new default's own, as read after the switch.
TEST(AudioPaneController, AnOutputSwitchShowsTheNewOutputsLevels) {
  AttachedPane app;
  auto& headphones = app.rig.graph->graph.sinks[1];
  headphones.volume = 0.45F;
  headphones.muted = true;
  headphones.balance = std::nullopt;
  app.rig.graph->graph.sinks[0].balance = 0.3;
  app.attach();
  ASSERT_DOUBLE_EQ(*number(*app.pane, control::kBalance), 0.3);
  app.request(AudioOperation{AudioOperation::SelectOutput{50}});
  // The level was stored as 0.45F, which is not exactly 0.45 once widened to double, hence the
  // tolerance.
  EXPECT_NEAR(*number(*app.pane, control::kVolume), 0.45, 1e-6);
  EXPECT_EQ(control_doc::to_optional(control_doc::get_bool(app.pane->document(), control_doc::ROOT, control::kMuted)),
            std::optional<bool>(true));
  EXPECT_DOUBLE_EQ(*number(*app.pane, control::kBalance), 0.5) << "no balance entry: level";
  // The new output's levels are written into the document, where they differ from the old
  // output's. They must be recorded as applied at the same time, or a pass would send them out as
  // changes.
  EXPECT_TRUE(app.rig.dispatcher->volumes.empty()) << "showing the levels changes nothing";
  EXPECT_TRUE(app.rig.runtime->balances.empty());
}

// A save writes the whole settings, so the second one, made for mono, must still carry the balance
// of 0.25 from the first. Saving from an outdated copy would lose it.
TEST(AudioPaneController, BalanceAndMonoAreSavedInThePreferences) {
  AttachedPane app;
  app.request(AudioOperation{AudioOperation::SetBalance{0.25}});
  local_state::set_status(app.status, OperationStatus::none());
  app.request(AudioOperation{AudioOperation::SetMono{true}});
  ASSERT_EQ(app.rig.saved.size(), 2u);
  EXPECT_EQ(app.rig.saved.back().audio.balance, 0.25);
  EXPECT_TRUE(app.rig.saved.back().audio.mono_output);
  EXPECT_EQ(app.pane->status_text(), "Mono output is active for this desktop session.");
}

// A Mono request whose save waits (for settings.json's lock) is saved once, however many passes
// the pane makes meanwhile; the failure of that save is its one answer, and nothing is saved after.
TEST(AudioPaneController, AMonoRequestWhoseSaveWaitsIsSavedOnceAndAnsweredByThatSave) {
  AttachedPane app;
  std::vector<std::move_only_function<void()>> held;
  // Keeps the job and reports it as accepted, so to the pane the save has started and has not
  // answered yet. It is installed after the pane's first pass, so the list counts the jobs of the
  // request alone.
  app.rig.place->set_spawner([&](std::optional<std::string>, std::move_only_function<void()> job) {
    held.push_back(std::move(job));
    return true;
  });
  const AudioOperation op{AudioOperation::SetMono{true}};
  app.request(op);
  // The document and the applied value differ through all these passes, which is the state in
  // which a second save could be queued.
  for (int pass = 0; pass < 5; ++pass) sync(*app.pane);
  ASSERT_EQ(held.size(), 1U) << "another save of the same value was queued while the first waited";
  EXPECT_EQ(app.now(), OperationStatus::running(actions::audio_operation_key(op)));

  // Set while the job is still held, because the save meets its failure when the job runs and not
  // when it was queued.
  app.rig.save_failure = "settings.json is in use by another program";
  held.front()();
  held.clear();
  for (int pass = 0; pass < 5; ++pass) {
    sync(*app.pane);
    // The list is swapped out before its jobs run, because a job or a pass may add to it, and
    // adding to a vector while looping over it would invalidate the loop. A repeated save would
    // run here and raise `save_calls` above 1.
    for (auto& job : std::exchange(held, {})) job();
  }
  EXPECT_EQ(app.now(), OperationStatus::failed(actions::audio_operation_key(op),
                                               "Audio preference could not be saved: settings.json is in use by "
                                               "another program"));
  EXPECT_EQ(app.rig.save_calls, 1) << "the failed request was saved again";
  // Mono goes back to what was last saved, in the pane and in the document, so the difference that
  // caused the request is gone and later passes have nothing to retry.
  EXPECT_FALSE(app.pane->mono());
  EXPECT_EQ(control_doc::to_optional(control_doc::get_bool(app.pane->document(), control_doc::ROOT, control::kMono)),
            std::optional<bool>(false));
}

TEST(AudioPaneController, AnotherRequestsKeyLeavesTheControlAsApplied) {
  AttachedPane app;
  // Running: some other audio request. The changed mute is not it, so it is written back.
  local_state::set_status(app.status,
                          OperationStatus::running(actions::audio_operation_key(
                              AudioOperation{AudioOperation::SetOutputVolume{0.4}})));
  app.pane->document().put(control_doc::ROOT, std::string(control::kMuted), true);
  sync(*app.pane);
  EXPECT_TRUE(app.rig.dispatcher->mutes.empty());
  EXPECT_EQ(control_doc::get_bool(app.pane->document(), control_doc::ROOT, control::kMuted),
            control_doc::TriBool::False);
}

// A speaker test belongs to the devices and streams it was started with, so a reading with a
// different set ends it. Clearing the playback streams is enough to count as such a change.
TEST(AudioPaneController, TopologyChangePrunesStreamsAndStopsTests) {
  AttachedPane app;
  app.request(AudioOperation{AudioOperation::TestChannel{false}});
  ASSERT_TRUE(app.pane->speaker_test_running());
  app.rig.graph->graph.playback_streams.clear();
  app.pane->set_refresh_interval(std::chrono::nanoseconds(0));
  // The first pass starts the reading; the next one shows what it brought.
  sync(*app.pane);
  sync(*app.pane);
  EXPECT_FALSE(app.pane->speaker_test_running());
  EXPECT_EQ(app.pane->graph().playback_streams.size(), 0u);
}

TEST(AudioPaneController, FinishedSpeakerTestSaysSo) {
  AttachedPane app;
  app.request(AudioOperation{AudioOperation::TestChannel{true}});
  // The fake now reports the test as over; the pane learns of it in its next pass, with no request
  // involved.
  app.rig.runtime->ended = true;
  sync(*app.pane);
  EXPECT_FALSE(app.pane->speaker_test_running());
  EXPECT_EQ(app.pane->status_text(), "Speaker test finished.");
}

// The bounds are upper limits, because the deadline was set from an earlier moment than the clock
// value it is compared with. A running meter must shorten the wait to the test tick, or its level
// would move at the pace of the graph refresh.
TEST(AudioPaneController, WakesForTheNextRefreshAndOftenWhileATestRuns) {
  AttachedPane app;
  const auto now = std::chrono::steady_clock::now();
  auto wake = app.pane->next_wake_deadline();
  ASSERT_TRUE(wake.has_value());
  EXPECT_LE(wake->time_point(), now + panes::audio::kRefreshInterval);
  app.request(AudioOperation{AudioOperation::ToggleMicrophoneMeter{}});
  wake = app.pane->next_wake_deadline();
  ASSERT_TRUE(wake.has_value());
  EXPECT_LE(wake->time_point(), std::chrono::steady_clock::now() + panes::audio::kTestTick);
}

// 0.125 is exact in binary, so 12.5 is a true tie: rounding away from zero gives 13, where
// rounding to even would give 12. 0.456 is plain rounding, from 45.6 to 46.
TEST(AudioPanePercent, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(panes::audio::percent_text(0.3), "30");
  EXPECT_EQ(panes::audio::percent_text(0.456), "46");
  EXPECT_EQ(panes::audio::percent_text(0.125), "13");
  EXPECT_EQ(panes::audio::percent_text(1.0), "100");
}

// Holds the pane's jobs until the test runs them, as workers that have not answered yet.
struct HeldJobs {
  std::vector<std::move_only_function<void()>> jobs;
  // Makes the spawner return false, as if no worker thread could be started.
  bool refuse = false;
  void run_all() {
    // Moves the jobs out first, so a job queued while these run waits for the next call and does
    // not disturb the loop.
    auto now = std::move(jobs);
    jobs.clear();
    for (auto& job : now) job();
  }
};

// Starting the speaker test or the microphone meter reads the audio server (up to its time
// limit): it runs as a job, the pane says it is starting meanwhile, and the request ends with the
// usual text once the job is back; no job at all is a failure, not a hang.
TEST(AudioPaneController, TestsStartAsJobsAndEndWhenTheyAreBack) {
  struct Case {
    std::string name;
    AudioOperation op;
    std::string starting;
    std::string done;
    std::string started;
    std::string no_worker;
  };
  const std::vector<Case> cases = {
      {"left test", AudioOperation{AudioOperation::TestChannel{true}}, "Starting the left speaker test\u2026",
       "Left speaker test started.", "left Speakers",
       "Could not test the left speaker: no worker thread could be started"},
      {"right test", AudioOperation{AudioOperation::TestChannel{false}}, "Starting the right speaker test\u2026",
       "Right speaker test started.", "right Speakers",
       "Could not test the right speaker: no worker thread could be started"},
      {"meter", AudioOperation{AudioOperation::ToggleMicrophoneMeter{}}, "Starting the microphone test\u2026",
       "Microphone level test started for eight seconds.", "meter Microphone",
       "Could not test the microphone: no worker thread could be started"},
  };
  for (const auto& c : cases) {
    auto held = std::make_shared<HeldJobs>();
    AttachedPane app;
    // Shares ownership of the held jobs, so the same spawner can serve both panes of a case.
    // Refusal is checked at the time of the call, which lets the test switch it on later.
    const settings_app::workers::Spawner spawner = [held](std::optional<std::string>, std::move_only_function<void()> job) {
      if (held->refuse) return false;
      held->jobs.push_back(std::move(job));
      return true;
    };
    app.rig.place->set_spawner(spawner);
    const std::string key = actions::audio_operation_key(c.op);
    app.request(c.op);
    EXPECT_TRUE(app.pane->test_starting()) << c.name;
    EXPECT_TRUE(app.now().is_running(key)) << c.name << ": no outcome before the job is back";
    EXPECT_EQ(app.pane->status_text(), c.starting) << c.name;
    // The request's pass may do no more than queue the job; a start recorded here would mean that
    // the audio server was read during the pass.
    EXPECT_TRUE(app.rig.runtime->started.empty()) << c.name << ": nothing started on the UI thread";
    ASSERT_EQ(held->jobs.size(), 1U) << c.name;

    held->run_all();
    // The finished job has only left its result; this pass takes it, clears the starting state and
    // publishes the outcome.
    sync(*app.pane);
    EXPECT_FALSE(app.pane->test_starting()) << c.name;
    EXPECT_EQ(app.now(), OperationStatus::succeeded(key, c.done)) << c.name;
    EXPECT_EQ(app.rig.runtime->started, std::vector<std::string>{c.started}) << c.name;

    // A second pane meets the same spawner while it refuses. The failure has to be there after the
    // single pass of the request, because no job exists whose return could end it later.
    held->refuse = true;
    AttachedPane starved;
    starved.rig.place->set_spawner(spawner);
    starved.request(c.op);
    EXPECT_EQ(starved.now(), OperationStatus::failed(key, c.no_worker)) << c.name;
    held->refuse = false;
  }
}

}  // namespace audio_pane_test
