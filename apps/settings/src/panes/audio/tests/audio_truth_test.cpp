// Every audio request ends in the truth: it is performed on the ids it carries, judged on a
// reading of the server taken for it, and afterwards every control shows the value in effect.
#include <gtest/gtest.h>

#include "actions/operation_keys.hpp"
#include "lib/control_doc.hpp"
#include "panes/audio/tests/audio_fakes.hpp"
#include "zorv_ui/slider/slider.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace audio_truth_test {

using namespace audio_test;
using records::AudioOperation;
using settings_app::OperationStatus;
namespace w = zorv_ui::widget;

// A pane inside the application, laid out in a window.
struct Window {
  // Members are destroyed in reverse order, so the harness, which owns the pane, goes before the
  // cells and the rig the pane was built from. Keep this order.
  Rig rig;
  settings_app::StatusCell status = local_state::new_status();
  settings_app::IntentCell intent = local_state::new_intent();
  // Does not own the pane: null until open(), then it points into what the harness holds.
  panes::audio::AudioPane* pane = nullptr;
  std::unique_ptr<zorv_ui::testing::Harness> harness;

  // Loads the pane from the rig as it stands now, so changes to the rig made before this call are
  // in the pane's graph and later ones are not. The raw pointer is taken before the move, because
  // `owned` is empty afterwards.
  void open() {
    auto owned =
        panes::audio::attach_app_operation_slot(panes::audio::attach_app_wake_slot(rig.load(), intent), status);
    pane = owned.get();
    harness = std::make_unique<zorv_ui::testing::Harness>(std::move(owned));
    pass();
  }
  // One turn of the window. The sync after the layout means that a test reads the tree as it is
  // once a sync has run with the layout done.
  void pass() {
    harness->sync();
    harness->layout();
    harness->sync();
  }
  // Plays the application's part: the status is set to running under the operation's key before
  // the operation goes into the intent cell, and only then does a pass let the pane take it up.
  // The key is what outcome_of() later matches.
  void request(const AudioOperation& op) {
    local_state::set_status(status, OperationStatus::running(actions::audio_operation_key(op)));
    local_state::set_device_result(intent, settings_app::DeviceLocalIntent{op});
    pass();
  }
  // The key check does not stop the test, so a status left under another operation's key is
  // reported and its message can still be compared by the caller.
  OperationStatus outcome_of(const AudioOperation& op) const {
    auto now = local_state::get_status(status);
    EXPECT_EQ(now.key, actions::audio_operation_key(op));
    return now;
  }
  // What reached the backends, in one list.
  std::vector<std::string> done() const {
    // The list is grouped by backend, not by time: volumes, mutes, default devices, then graph
    // calls. An expected list with more than one kind has to follow that grouping.
    std::vector<std::string> out;
    // Adding a half before the cast rounds to the nearest whole number, so a recorded 39.99 reads
    // "volume 40" and not "volume 39".
    for (float v : rig.dispatcher->volumes) out.push_back("volume " + std::to_string(static_cast<int>(v + 0.5F)));
    for (bool m : rig.dispatcher->mutes) out.push_back(m ? "mute on" : "mute off");
    for (auto id : rig.nodes->ids) out.push_back("default " + std::to_string(id));
    for (const auto& c : rig.graph->calls) out.push_back(c);
    return out;
  }
  template <class T>
  T* control(std::string_view id) {
    // Gives null both when no widget has the id and when it has another type, so callers check the
    // result before using it.
    return dynamic_cast<T*>(zorv_ui::testing::find_by_control_id(harness->root(), id));
  }
};

// Each case separates what the pane loaded from what the server holds when the request arrives.
// The order of the calls is the test: before_load, open, outside, request. A request judged on the
// pane's own graph would miss output 55, which was added after the load, or skip a change that the
// server still needs.
TEST(AudioRequestTruth, PerformedOnTheRequestsIdsAndJudgedOnAFreshReading) {
  struct Case {
    std::string name;
    std::function<void(Rig&)> before_load;
    std::function<void(Rig&)> outside;  // what changes on the server after the pane was loaded
    AudioOperation op;
    // Empty when the request has to end without a backend call, either because the value is
    // already in effect or because it fails beforehand.
    std::vector<std::string> done;
    std::string outcome;  // "succeeded: ..." or "failed: ..."
  };
  auto nothing = [](Rig&) {};
  // In the case "back to the pane's value" the pane loaded 0.4, the server moved to 0.9 and 0.4 is
  // asked for: comparing with the pane would find nothing to do, yet "volume 40" must be sent. The
  // reverse is 0.3 already on the server, which succeeds with no call. The route case asks for
  // output 55 and expects 1055 in the call, so the two ids must not be mixed up. A refused call is
  // still listed, since the attempt was made.
  const std::vector<Case> cases = {
      {"second of two outputs with the same label",
       [](Rig& r) { r.graph->graph.sinks.push_back(device("Headphones", 52)); }, nothing,
       AudioOperation{AudioOperation::SelectOutput{52}}, {"default 52"}, "succeeded: Audio output device changed."},
      {"output newer than the pane's graph", nothing,
       [](Rig& r) { r.graph->graph.sinks.push_back(device("USB DAC", 55)); },
       AudioOperation{AudioOperation::SelectOutput{55}}, {"default 55"}, "succeeded: Audio output device changed."},
      {"route to an output newer than the pane's graph", nothing,
       [](Rig& r) { r.graph->graph.sinks.push_back(device("USB DAC", 55)); },
       AudioOperation{AudioOperation::RouteStream{70, true, 55u}}, {"route 70 1055"},
       "succeeded: Audio stream route changed."},
      {"volume changed outside the pane back to the pane's value",
       [](Rig& r) { r.graph->graph.sinks[0].volume = 0.4F; }, [](Rig& r) { r.graph->graph.sinks[0].volume = 0.9F; },
       AudioOperation{AudioOperation::SetOutputVolume{0.4}}, {"volume 40"}, "succeeded: Output volume set to 40%."},
      {"mute changed outside the pane", nothing, [](Rig& r) { r.graph->graph.sinks[0].muted = true; },
       AudioOperation{AudioOperation::SetOutputMuted{false}}, {"mute off"}, "succeeded: Output unmuted."},
      {"default changed outside the pane", nothing,
       [](Rig& r) {
         // Both flags move, so the server still has a single default. The pane's graph goes on
         // naming 48 as the default, and the request for 48 must be performed all the same.
         r.graph->graph.sinks[0].is_default = false;
         r.graph->graph.sinks[1].is_default = true;
       },
       AudioOperation{AudioOperation::SelectOutput{48}}, {"default 48"}, "succeeded: Audio output device changed."},
      {"volume already in effect on the server", nothing, [](Rig& r) { r.graph->graph.sinks[0].volume = 0.3F; },
       AudioOperation{AudioOperation::SetOutputVolume{0.3}}, {}, "succeeded: Output volume set to 30%."},
      {"stream gone from the server", nothing, [](Rig& r) { r.graph->graph.playback_streams.clear(); },
       AudioOperation{AudioOperation::SetStreamVolume{70, 0.2}}, {},
       "failed: Audio stream volume could not be changed: the stream is no longer available"},
      {"server cannot be read", nothing, [](Rig& r) { r.graph->read_failure = "pw-dump timed out after 2500 ms"; },
       AudioOperation{AudioOperation::SetOutputVolume{0.9}}, {},
       "failed: Output volume could not be changed: pw-dump timed out after 2500 ms"},
      {"backend refuses", nothing, [](Rig& r) { r.dispatcher->failure = "wpctl exited with code 1"; },
       AudioOperation{AudioOperation::SetOutputMuted{true}}, {"mute on"},
       "failed: Output mute could not be changed: wpctl exited with code 1"},
  };
  for (const auto& c : cases) {
    // A new window for each case keeps recorded calls, failures and status from carrying over to
    // the next.
    Window window;
    c.before_load(window.rig);
    window.open();
    // No pass runs between this change and the request, so the pane has had no turn in which to
    // notice it.
    c.outside(window.rig);
    window.request(c.op);
    EXPECT_EQ(window.done(), c.done) << c.name;
    const auto now = window.outcome_of(c.op);
    // A state that is neither succeeded nor failed reads "still running: ", so an operation that
    // never finished shows up as a clear mismatch.
    const std::string seen = std::string(now.state == OperationStatus::State::succeeded ? "succeeded: "
                                         : now.state == OperationStatus::State::failed  ? "failed: "
                                                                                        : "still running: ") +
                             now.message;
    EXPECT_EQ(seen, c.outcome) << c.name;
  }
}

// Outputs 50 and 52 are both labelled "Headphones", so the label cannot tell them apart. Checking
// 52 alone would not be enough: 50 must also be without the default flag, or a match by label
// could have marked it.
TEST(AudioRequestTruth, SelectedDuplicateStaysTheDefaultTheRequestNamed) {
  Window window;
  window.rig.graph->graph.sinks.push_back(device("Headphones", 52));
  window.open();
  window.request(AudioOperation{AudioOperation::SelectOutput{52}});
  ASSERT_NE(window.pane->graph().sink_by_id(52), nullptr);
  EXPECT_TRUE(window.pane->graph().sink_by_id(52)->is_default);
  EXPECT_FALSE(window.pane->graph().sink_by_id(50)->is_default);
}

// A change the runner refused never reaches the pane; one that failed comes back. Either way
// the control shows the value in effect, also when that is the value it showed before.
TEST(AudioControlsShowTheValueInEffect, AfterARefusalOrAFailure) {
  struct Case {
    std::string name;
    bool slider;  // else the output mute toggle
    std::optional<std::string> backend_failure;  // none: the runner refused, nothing ran
  };
  const std::vector<Case> cases = {
      {"refused slider drag", true, std::nullopt},
      {"failed slider change", true, "server gone"},
      {"refused toggle", false, std::nullopt},
      {"failed toggle", false, "server gone"},
  };
  for (const auto& c : cases) {
    Window window;
    window.open();
    if (c.slider) {
      auto* slider = window.control<w::Slider>("audio.volume");
      ASSERT_NE(slider, nullptr) << c.name;
      // Moves only the widget: it shows 0.9 while the output is still at 0.4. In the refused case
      // no request follows, and the pass alone has to bring 0.4 back.
      slider->set_value(0.9);
      if (c.backend_failure) {
        // Set after open(), so the load is not affected, and before the request, because the
        // operation runs during its pass.
        window.rig.dispatcher->failure = *c.backend_failure;
        window.request(AudioOperation{AudioOperation::SetOutputVolume{0.9}});
      } else {
        window.pass();
      }
      // Looked up again because a pass may replace widgets, which would leave the earlier pointer
      // dangling.
      slider = window.control<w::Slider>("audio.volume");
      // Compared as float: 0.4F widened to double is not equal to the double 0.4.
      EXPECT_FLOAT_EQ(static_cast<float>(slider->value()), 0.4F) << c.name;
    } else {
      auto* toggle = window.control<w::Toggle>("audio.mute");
      ASSERT_NE(toggle, nullptr) << c.name;
      toggle->flip();
      // The toggle must really have left its value first, or the last check would hold without
      // anything having been restored.
      ASSERT_TRUE(toggle->value()) << c.name;
      if (c.backend_failure) {
        window.rig.dispatcher->failure = *c.backend_failure;
        window.request(AudioOperation{AudioOperation::SetOutputMuted{true}});
      } else {
        window.pass();
      }
      toggle = window.control<w::Toggle>("audio.mute");
      EXPECT_FALSE(toggle->value()) << c.name;
    }
  }
}

}  // namespace audio_truth_test
