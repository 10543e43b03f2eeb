// The Sound pane's controller: follows running tests, re-reads the graph, seeds the control
// document once, performs the audio request the runner left in the intent cell, and runs the
// handlers that apply changed control values and publish their outcome.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "panes/audio/sound_section.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "lib/control_doc.hpp"
#include "panes/audio/audio_controller.hpp"
#include "panes/audio/audio_pane.hpp"

namespace panes::audio {

using records::AudioOperation;

namespace {

using control_doc::put;

// The meter is redrawn only once its level has moved this far from the level last shown, not from
// the last one read, so slow drift adds up. With 0.10 shown, a reading of 0.11 is skipped and one
// of 0.125 is drawn.
constexpr double kMeterStep = 0.02;
constexpr std::string_view kStereoRequired = "Speaker test requires a stereo PipeWire sink";
constexpr std::string_view kNoMicrophone = "No PipeWire microphone is available";
constexpr std::string_view kTestPaneLeft = "the Sound pane was left before the test started";

}  // namespace

// The comparison is strict, so a difference of exactly kNumberEpsilon counts as no change. A NaN
// on either side also compares false and is reported as unchanged, which keeps the handlers from
// asking for it.
bool number_changed(double document_value, double applied) { return std::fabs(document_value - applied) > kNumberEpsilon; }

// Levels are clamped before they are worded, because the operation carries the asked value as it
// came: a request for 1.3 is reported as 1.0 would be. Kinds without a branch of their own fall to
// the last text.
std::string success_text(const AudioOperation& operation) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, AudioOperation::SetOutputVolume>) {
          return fmt::format("Output volume set to {}%.", percent_text(std::clamp(v.value, 0.0, 1.0)));
        } else if constexpr (std::is_same_v<V, AudioOperation::SetInputVolume>) {
          return fmt::format("Input level set to {}%.", percent_text(std::clamp(v.value, 0.0, 1.0)));
        } else if constexpr (std::is_same_v<V, AudioOperation::SetOutputMuted>) {
          return v.muted ? "Output muted." : "Output unmuted.";
        } else if constexpr (std::is_same_v<V, AudioOperation::SetBalance>) {
          return fmt::format("Output balance set to {}%.", percent_text(std::clamp(v.value, 0.0, 1.0)));
        } else if constexpr (std::is_same_v<V, AudioOperation::SetMono>) {
          return v.enabled ? "Mono output enabled." : "Mono output disabled.";
        } else if constexpr (std::is_same_v<V, AudioOperation::SetDeviceProfile>) {
          return "Audio device profile changed.";
        } else if constexpr (std::is_same_v<V, AudioOperation::RouteStream> ||
                             std::is_same_v<V, AudioOperation::RoutePlayback> ||
                             std::is_same_v<V, AudioOperation::RouteRecording>) {
          return "Audio stream route changed.";
        } else if constexpr (std::is_same_v<V, AudioOperation::SetStreamVolume>) {
          return "Audio stream volume changed.";
        } else if constexpr (std::is_same_v<V, AudioOperation::SetStreamMuted>) {
          return "Audio stream mute changed.";
        } else if constexpr (std::is_same_v<V, AudioOperation::SelectOutput>) {
          return "Audio output device changed.";
        } else if constexpr (std::is_same_v<V, AudioOperation::SelectInput>) {
          return "Audio input device changed.";
        } else {
          return "Audio setting unchanged.";
        }
      },
      operation.value);
}

// The last branch words the failure as a lost stream route and takes in every kind not named above
// it. An operation whose target can vanish in another way needs its own branch.
std::string gone_text(const AudioOperation& operation) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, AudioOperation::SelectOutput>) {
          return "Output device could not be changed: the output device is no longer available";
        } else if constexpr (std::is_same_v<V, AudioOperation::SelectInput>) {
          return "Input device could not be changed: the input device is no longer available";
        } else if constexpr (std::is_same_v<V, AudioOperation::SetDeviceProfile>) {
          return "Audio device profile could not be changed: the device or profile is no longer available";
        } else if constexpr (std::is_same_v<V, AudioOperation::SetStreamVolume>) {
          return "Audio stream volume could not be changed: the stream is no longer available";
        } else if constexpr (std::is_same_v<V, AudioOperation::SetStreamMuted>) {
          return "Audio stream mute could not be changed: the stream is no longer available";
        } else {
          return "Audio stream route could not be changed: the stream or device is no longer available";
        }
      },
      operation.value);
}

// ---- cells and publication -------------------------------------------------------------------

bool AudioPane::can_queue_operation(const AudioOperation& operation) const {
  // With a status cell attached, a changed control may act only while the cell shows a running
  // request with this operation's key. The answer is therefore no both when nothing runs and when
  // another request does. Without a cell there is no request to match, and every change is let
  // through.
  if (!m_status_attached) return true;
  return local_state::get_status(m_status).is_running(actions::audio_operation_key(operation));
}

// The outcome goes out under the key built from the operation, so callers must pass the same
// operation they were asked for; one rebuilt with another value could give another key.
void AudioPane::post_operation(const AudioOperation& operation, const Outcome& outcome) {
  (void)local_state::publish_outcome(m_status, actions::audio_operation_key(operation), outcome.succeeded,
                                     outcome.message);
}

// Text set here belongs to no particular control, so the subject of the previous line is dropped
// along with the line it described.
void AudioPane::set_status_text(std::string text) {
  outcomes()->keep(std::string(kOutputLine), settings_app::StatusLine::info(std::move(text)));
  kept().line_subject.reset();
  request_rebuild();
}

std::optional<std::string> AudioPane::status_text() const {
  auto line = outcomes()->line(kOutputLine);
  if (!line) return std::nullopt;
  return std::move(line->text);
}

// Mono has a lane of its own beside the server's, so both must be looked at. A test being started
// is not counted here; test_starting answers for that.
bool AudioPane::change_in_flight() const { return work().lane_busy(kServerLane) || work().lane_busy(control::kMono); }

// A control can differ from its applied value over several passes, and the handlers call this on
// each of them. The asked_already check keeps one change from being started again while it is
// still under way.
void AudioPane::ask(const AudioOperation& operation) {
  // Inside the application the request itself carries the change out.
  if (!m_status_attached && !asked_already(operation)) start_change(operation, std::nullopt);
}

bool AudioPane::test_starting() const { return work().lane_busy(kTestLane); }

// ---- the pass --------------------------------------------------------------------------------

void AudioPane::sync(zorv_ui::widget::SyncContext& ctx) {
  control_doc::SyncPass pass(m_doc, ctx.document, m_intent_attached);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);

  // A test that ended by itself is noticed only here, by asking it on each pass;
  // next_wake_deadline keeps the passes coming while one runs.
  if (m_speaker_test && m_speaker_test->ended()) {
    m_speaker_test.reset();
    set_status_text("Speaker test finished.");
  }
  if (m_meter) {
    const float level = m_meter->level();
    if (std::fabs(level - m_meter_level) >= kMeterStep) {
      m_meter_level = level;
      request_rebuild();
    }
    // The level is read before this check, so the last level of a finished test is still taken in
    // before the meter is dropped.
    if (m_meter->ended()) {
      m_meter.reset();
      set_status_text("Microphone test finished; no audio was saved.");
    }
  }
  if (m_fresh) {
    // The exchange empties m_fresh before the verdict, so each waiting reading is judged once. Its
    // mark tells the ledger which changes had ended when it was taken.
    auto [graph, taken] = std::move(*std::exchange(m_fresh, std::nullopt));
    switch (work().ledger().judge(taken)) {
      case settings_app::ChangeLedger::Verdict::apply: show_reading(doc, std::move(graph)); break;
      // It may show the graph from before a change that ended meanwhile.
      case settings_app::ChangeLedger::Verdict::read_again: parts().read_again(kGraphPart); break;
      // The finishing change brings its own reading; the graph is read again once it has ended.
      case settings_app::ChangeLedger::Verdict::after_changes: break;
    }
  }
  // Seeding happens in one pass only. Repeating it would write the applied values over choices
  // that have not been carried out yet.
  if (m_seed_pending) {
    seed(doc);
    m_seed_pending = false;
  }
  // Streams get their controls as soon as they are seen, so that a request for a stream finds
  // them there and is not overwritten by their first values; so do the devices' profiles.
  see_new_streams(doc);
  follow_device_profiles(doc);

  // Requests already waiting for this instance go first. The second call below, after
  // perform_operation, handles in the same pass whatever performing the new request has queued for
  // the instance.
  take_instance_requests(doc);
  if (m_intent_attached) {
    // A pane the runner hands requests to directly (a test's own cells): performed here, in the
    // same work place the performer uses.
    if (auto operation = local_state::take_intent<AudioOperation>(m_intent)) {
      // The control shows what was asked while it is carried out; the request itself is
      // performed from its ids, not re-derived from the control's label.
      write_intent(doc, *operation);
      perform_operation(*operation, work(), m_status);
      take_instance_requests(doc);
    }
  }
  // Outside the application a changed control is the change itself; inside it each is a request,
  // and a control changed under another request's key goes back to the value in effect.
  const auto status = local_state::get_status(m_status);
  // A running request of another kind of operation does not open the handlers: its key lacks the
  // audio prefix, and the pane's controls are then left as they are.
  if (!m_status_attached || (status.state == settings_app::OperationStatus::State::running &&
                             std::string_view(status.key).starts_with(AudioOperation::kTypeId))) {
    run_handlers(doc);
  }
  // This follows the handlers because they may have put a control back to its applied value. A
  // press still held for its turn is written over that, so the views synced next show what was
  // asked.
  show_waiting_presses(doc);

  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now};
    sync_view(child);
  }
}

// Puts the values of held presses into the document so that a waiting control does not jump back.
// If two presses name the same control, the one visited last stays.
void AudioPane::show_waiting_presses(collab_doc::Document& doc) {
  for (const auto& [order, press] : work().held_presses()) {
    // A press may write to another document key than its control's id; the id serves only when no
    // key was given.
    const std::string key = press.document_key.value_or(press.control_id);
    // A button's press is no value to show.
    if (key == control::kAdvanced || key == control::kTestLeft || key == control::kTestRight || key == control::kMicTest) {
      continue;
    }
    std::visit(
        [&](const auto& value) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(value)>, std::monostate>) {
            // Writing only a differing value keeps the document untouched on passes where the held
            // press is already shown.
            if (control_doc::get_value(doc, key) != collab_doc::ScalarValue(value)) put(doc, key, value);
          }
        },
        press.value);
  }
}

// Turns each queued request into its control flag and runs the diagnostics handler at once. Going
// one by one matters because a flag holds a single press: two toggles written together would count
// as one. A test request met while another test is starting leaves its flag set for a later pass.
void AudioPane::take_instance_requests(collab_doc::Document& doc) {
  auto& waiting = kept().for_instance;
  while (!waiting.empty()) {
    // The request is copied because pop_front destroys the queue's element before the request is
    // used.
    const AudioOperation operation = waiting.front();
    waiting.pop_front();
    write_intent(doc, operation);
    handle_diagnostics(doc);
  }
}

// The pane's own deadline is kept unless a running test needs an earlier one. Without the tick,
// the end of a test and the meter's level would wait for some other cause to wake the pane.
std::optional<zorv_ui::widget::Deadline> AudioPane::next_wake_deadline() const {
  std::optional<zorv_ui::widget::Deadline> next = PaneWidget::next_wake_deadline();
  auto sooner = [&](std::chrono::steady_clock::time_point at) {
    const auto d = zorv_ui::widget::Deadline::from(at);
    if (!next || d < *next) next = d;
  };
  if (m_speaker_test || m_meter) sooner(std::chrono::steady_clock::now() + kTestTick);
  return next;
}

// The largest nanosecond value stands for no polling at all. Other intervals are cut down to whole
// milliseconds, so 1,999,999 ns becomes 1 ms and anything below 1 ms becomes 0.
void AudioPane::set_refresh_interval(std::chrono::nanoseconds interval) {
  parts().poll(kGraphPart, interval == std::chrono::nanoseconds::max()
                               ? std::nullopt
                               : std::optional(std::chrono::duration_cast<std::chrono::milliseconds>(interval)));
}

// Returns whether the reading differs from the graph in use, not whether it is shown yet. With a
// document at hand it is shown immediately; otherwise it waits in m_fresh, replacing an earlier
// reading that still waits there.
bool AudioPane::take_graph(media::audio::AudioGraph fresh, collab_doc::Document* doc) {
  if (fresh == m_graph) return false;
  if (doc != nullptr) {
    show_reading(*doc, std::move(fresh));
  } else {
    // Shown at the next pass, unless a change ends before it.
    m_fresh.emplace(std::move(fresh), work().ledger().mark());
  }
  return true;
}

void AudioPane::show_reading(collab_doc::Document& doc, media::audio::AudioGraph fresh) {
  // This comes first because the two calls below read m_graph, which it replaces.
  follow_graph(doc, std::move(fresh));
  // Streams get their controls as soon as they are seen, and devices show their profiles.
  see_new_streams(doc);
  follow_device_profiles(doc);
}

// Whether the default device is another than at the last reading. If so, and its name is known, the
// device list shows it, unless it holds a choice made in the window that is not carried out yet.
bool AudioPane::follow_default_device(collab_doc::Document& doc, const media::audio::AudioDevice* was,
                                      const media::audio::AudioDevice* now, const std::optional<std::string>& name,
                                      std::string_view control, std::optional<std::string>& shown_default) {
  // Losing the default device does not count as a move, so the list keeps its last name. When this
  // is false and a device is present, the earlier reading had the same device, and follow_graph
  // relies on that to read the earlier pointer.
  const bool moved = now != nullptr && (was == nullptr || was->id != now->id);
  if (moved && name) {
    const auto shown = control_doc::get_text(doc, control_doc::ROOT, control);
    // The list is free to follow only while it is empty or still shows the last default. With
    // "Speakers" as the last default and shown, a move to "Headset" is written; had "HDMI" been
    // chosen meanwhile, the list and shown_default would both stay. The move is reported to the
    // caller either way.
    if (!shown || shown == shown_default) {
      shown_default = name;
      put(doc, control, *shown_default);
    }
  }
  return moved;
}

void AudioPane::follow_graph(collab_doc::Document& doc, media::audio::AudioGraph fresh) {
  if (fresh == m_graph) return;
  // The signatures are compared before the old graph is moved away. A mere change of volume or
  // mute is meant to leave a running test alone.
  if (fresh.topology_signature() != m_graph.topology_signature()) {
    // A device or stream came or went: a running test may have lost what it plays to.
    m_speaker_test.reset();
    m_meter.reset();
  }
  // The old graph must live to the end of this function, since was_sink and was_source point into
  // it.
  const media::audio::AudioGraph before = std::move(m_graph);
  adopt_graph(std::move(fresh));
  // What another program changed between the pane's last reading and this one.
  const auto* was_sink = before.default_sink();
  const auto* sink = m_graph.default_sink();
  const bool new_sink = follow_default_device(doc, was_sink, sink, m_nodes.default_sink_name(), control::kOutputDevice,
                                              m_default_output);
  if (sink != nullptr) {
    const auto asked_volume = control_doc::get_number(doc, control::kVolume);
    // new_sink is tested first because was_sink may be null exactly when it is true. The level is
    // taken only if the document still agrees with the applied one: with 0.40 applied and shown, a
    // sink now at 0.55 updates both, while a document already at 0.70 is a pending request and
    // both values stay.
    if ((new_sink || was_sink->volume != sink->volume) && std::isfinite(sink->volume) &&
        (!asked_volume || !number_changed(*asked_volume, m_applied_output))) {
      m_applied_output = std::clamp(static_cast<double>(sink->volume), 0.0, 1.0);
      put(doc, control::kVolume, m_applied_output);
      // The first level read needs a rebuild, since until then the pane had no level to show;
      // exchange returns the old flag, so later readings do not ask for one here.
      if (!std::exchange(m_output_read, true)) request_rebuild();
    }
    const auto asked_mute = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, control::kMuted));
    // The same rule as for the volume: a switch that differs from m_muted is a choice not yet
    // applied, and the reading must not undo it.
    if ((new_sink || was_sink->muted != sink->muted) && (!asked_mute || *asked_mute == m_muted)) {
      m_muted = sink->muted;
      put(doc, control::kMuted, m_muted);
    }
    const auto asked_balance = control_doc::get_number(doc, control::kBalance);
    // Balance is worked out from the sink on both sides, so a change that leaves the result equal,
    // such as one of overall volume alone, need not touch the control.
    if ((new_sink || balance_of(*was_sink) != balance_of(*sink)) &&
        (!asked_balance || !number_changed(*asked_balance, m_balance))) {
      m_balance = balance_of(*sink);
      put(doc, control::kBalance, m_balance);
    }
  }
  const auto* was_source = before.default_source();
  const auto* source = m_graph.default_source();
  const bool new_source = follow_default_device(doc, was_source, source, m_nodes.default_source_name(),
                                                control::kInputDevice, m_default_input);
  // A source with a level that is not finite is passed over entirely, leaving the control and
  // m_applied_input at their last values.
  if (source != nullptr && (new_source || was_source->volume != source->volume) && std::isfinite(source->volume)) {
    const auto asked = control_doc::get_number(doc, control::kInputVolume);
    if (!asked || !number_changed(*asked, m_applied_input)) {
      m_applied_input = std::clamp(static_cast<double>(source->volume), 0.0, 1.0);
      put(doc, control::kInputVolume, m_applied_input);
      if (!std::exchange(m_input_read, true)) request_rebuild();
    }
  }
  // Checked last, against the adopted graph: a line such as "Output muted." must go once the sink
  // reads otherwise.
  drop_line_the_graph_belies();
}

// Removes the status line when the device no longer bears out what it says. line_claim holds the
// operation the line reports; without one there is nothing to compare and the line stays.
void AudioPane::drop_line_the_graph_belies() {
  SoundWork& work_kept = kept();
  if (!work_kept.line_claim) return;
  const auto* sink = m_graph.default_sink();
  const auto* source = m_graph.default_source();
  // Levels are said in whole percent.
  const auto differs = [](double read, double said) { return std::fabs(read - std::clamp(said, 0.0, 1.0)) >= 0.005; };
  const bool belied = std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, AudioOperation::SetBalance>) {
          return sink != nullptr && differs(balance_of(*sink), v.value);
        } else if constexpr (std::is_same_v<V, AudioOperation::SetOutputVolume>) {
          return sink != nullptr && std::isfinite(sink->volume) && differs(sink->volume, v.value);
        } else if constexpr (std::is_same_v<V, AudioOperation::SetInputVolume>) {
          return source != nullptr && std::isfinite(source->volume) && differs(source->volume, v.value);
        } else if constexpr (std::is_same_v<V, AudioOperation::SetOutputMuted>) {
          return sink != nullptr && sink->muted != v.muted;
        } else {
          // Other claims, such as a route or a profile, are not checked against the graph, so
          // their lines stay until something else replaces them.
          return false;
        }
      },
      work_kept.line_claim->value);
  // A device that is missing or gives no finite level proves nothing, so the line is kept in that
  // case too.
  if (!belied) return;
  outcomes()->clear(kOutputLine);
  work_kept.line_subject.reset();
  work_kept.line_claim.reset();
  request_rebuild();
}

void AudioPane::seed(collab_doc::Document& doc) {
  // A level never read is not written: the document holds no value the device did not give.
  if (m_output_read) {
    put(doc, control::kVolume, m_applied_output);
    put(doc, control::kMuted, m_muted);
  }
  put(doc, control::kBalance, m_balance);
  // A mono save still running or waiting shows the value it asks.
  put(doc, control::kMono, kept().mono_asked.value_or(m_mono));
  // These four are presses, not settings. They start as false so that only a later press or
  // request sets them.
  for (auto key : {control::kAdvanced, control::kTestLeft, control::kTestRight, control::kMicTest}) put(doc, key, false);
  if (m_input_read) put(doc, control::kInputVolume, m_applied_input);
  if (m_default_output) put(doc, control::kOutputDevice, *m_default_output);
  if (m_default_input) put(doc, control::kInputDevice, *m_default_input);
  for (const auto& device : m_graph.devices) {
    if (!device.active_profile) continue;
    if (const auto* profile = device.profile(*device.active_profile)) {
      put(doc, profile_control_id(device.device_id), profile->label);
      // Remembering the label beside writing it lets follow_device_profiles tell later whether the
      // control still shows what the device had or a new choice.
      m_device_profiles[device.device_id] = profile->label;
    }
  }
}

// Brings a profile control up to date when the device's active profile changes elsewhere, and
// gives a newly seen device its first label. Devices without a known active profile are left out.
void AudioPane::follow_device_profiles(collab_doc::Document& doc) {
  for (const auto& device : m_graph.devices) {
    const auto* profile = device.active_profile ? device.profile(*device.active_profile) : nullptr;
    if (!profile) continue;
    const auto remembered = m_device_profiles.find(device.device_id);
    if (remembered != m_device_profiles.end() && remembered->second == profile->label) continue;
    const std::string control_id = profile_control_id(device.device_id);
    const auto shown = control_doc::get_text(doc, control_doc::ROOT, control_id);
    // A label on show that differs from the remembered one, or that has none to compare with, is
    // taken as a choice still to be carried out. With "A" remembered, a control showing "A"
    // follows the device to "B", while one showing "C" is left alone.
    if (shown && (remembered == m_device_profiles.end() || *shown != remembered->second)) continue;
    m_device_profiles[device.device_id] = profile->label;
    put(doc, control_id, profile->label);
  }
}

void AudioPane::see_new_streams(collab_doc::Document& doc) {
  for (const auto* list : {&m_graph.playback_streams, &m_graph.recording_streams}) {
    for (const auto& stream : *list) {
      // Each stream id is handled once. Later changes to a stream already seen are not copied into
      // its controls here, so a value asked for in the meantime is not overwritten.
      if (m_seen_streams.contains(stream.id)) continue;
      const std::string route = current_stream_route(stream);
      // A stream that reports no volume starts at full level, 1.0.
      const double volume = stream.volume ? static_cast<double>(*stream.volume) : 1.0;
      put(doc, stream_sink_control_id(stream.id), route);
      put(doc, stream_volume_control_id(stream.id), volume);
      put(doc, stream_muted_control_id(stream.id), stream.muted);
      // The same three values are remembered as the applied ones. If they differed from what the
      // document was just given, the stream would look changed by the user from the start.
      m_stream_routes[stream.id] = route;
      m_stream_volumes[stream.id] = volume;
      m_stream_mutes[stream.id] = stream.muted;
      m_seen_streams.insert(stream.id);
    }
  }
}

// Writes a request into the control it concerns and returns false, with the document untouched,
// when the stream, device or profile it names is not usable in the current graph. Controls hold
// labels while requests hold ids, so the graph is needed to translate.
bool AudioPane::write_intent(collab_doc::Document& doc, const AudioOperation& operation) {
  return std::visit(
      [&](const auto& v) -> bool {
        using V = std::decay_t<decltype(v)>;
        using A = AudioOperation;
        if constexpr (std::is_same_v<V, A::SetOutputVolume>) {
          put(doc, control::kVolume, v.value);
        } else if constexpr (std::is_same_v<V, A::SetOutputMuted>) {
          put(doc, control::kMuted, v.muted);
        } else if constexpr (std::is_same_v<V, A::SetInputVolume>) {
          put(doc, control::kInputVolume, v.value);
        } else if constexpr (std::is_same_v<V, A::SetBalance>) {
          put(doc, control::kBalance, v.value);
        } else if constexpr (std::is_same_v<V, A::SetMono>) {
          put(doc, control::kMono, v.enabled);
        } else if constexpr (std::is_same_v<V, A::SetDeviceProfile>) {
          const auto* device = m_graph.device_by_id(v.device_id);
          const auto* profile = device ? device->profile(v.profile_index) : nullptr;
          // A profile the device lists but marks as unavailable is refused like one that does not
          // exist.
          if (!profile || !profile->available) return false;
          put(doc, profile_control_id(v.device_id), profile->label);
        } else if constexpr (std::is_same_v<V, A::RouteStream>) {
          const auto* stream = v.playback ? m_graph.playback_stream(v.stream_id) : m_graph.recording_stream(v.stream_id);
          if (!stream) return false;
          // A route without a device id means following the default, and the control then shows
          // kDefaultRoute in place of a label.
          const auto* device = !v.device_id ? nullptr
                               : v.playback ? m_graph.sink_by_id(*v.device_id)
                                            : m_graph.source_by_id(*v.device_id);
          put(doc, stream_sink_control_id(v.stream_id),
              device ? device->label : std::string(actions::kDefaultRoute));
        } else if constexpr (std::is_same_v<V, A::SetStreamVolume>) {
          if (!m_graph.stream(v.stream_id)) return false;
          put(doc, stream_volume_control_id(v.stream_id), v.value);
        } else if constexpr (std::is_same_v<V, A::SetStreamMuted>) {
          if (!m_graph.stream(v.stream_id)) return false;
          put(doc, stream_muted_control_id(v.stream_id), v.muted);
        } else if constexpr (std::is_same_v<V, A::ToggleDiagnostics>) {
          // This sets the press, not the new state: handle_diagnostics takes the flag and flips
          // m_diagnostics_shown itself. The test buttons below work the same way.
          put(doc, control::kAdvanced, true);
        } else if constexpr (std::is_same_v<V, A::TestChannel>) {
          put(doc, v.left ? control::kTestLeft : control::kTestRight, true);
        } else if constexpr (std::is_same_v<V, A::ToggleMicrophoneMeter>) {
          put(doc, control::kMicTest, true);
        } else if constexpr (std::is_same_v<V, A::SelectOutput>) {
          const auto* sink = m_graph.sink_by_id(v.device_id);
          if (!sink) return false;
          put(doc, control::kOutputDevice, sink->label);
        } else if constexpr (std::is_same_v<V, A::SelectInput>) {
          const auto* source = m_graph.source_by_id(v.device_id);
          if (!source) return false;
          put(doc, control::kInputDevice, source->label);
        } else {
          // Only the two older route kinds, with a plain stream id and device id, should arrive
          // here. A new kind of operation needs its own branch above, or it is read as a recording
          // route or fails to compile.
          constexpr bool playback = std::is_same_v<V, A::RoutePlayback>;
          const auto* stream = playback ? m_graph.playback_stream(v.stream_id) : m_graph.recording_stream(v.stream_id);
          const auto* device = playback ? m_graph.sink_by_id(v.device_id) : m_graph.source_by_id(v.device_id);
          if (!stream || !device) return false;
          put(doc, stream_sink_control_id(v.stream_id), device->label);
        }
        return true;
      },
      operation.value);
}

void AudioPane::run_handlers(collab_doc::Document& doc) {
  // Each change is kept in the work place under its control; the server takes them one at a time.
  handle_volume(doc);
  handle_balance_mono(doc);
  // Inside the application the diagnostics and the tests are the requests' own (`take_instance_requests`).
  if (!m_status_attached) handle_diagnostics(doc);
  handle_device_switch(doc);
  handle_stream_routes(doc);
}

// ---- handlers --------------------------------------------------------------------------------

void AudioPane::handle_volume(collab_doc::Document& doc) {
  // Ties a level control to its applied value, so that output and input share one loop. The
  // pointer leads to the pane's own member, which is what a refused change is set back to.
  struct Level {
    std::string_view control;
    double* applied;
    bool output;
  };
  for (const Level level : {Level{control::kVolume, &m_applied_output, true},
                            Level{control::kInputVolume, &m_applied_input, false}}) {
    auto value = control_doc::get_number(doc, level.control);
    if (!value || !number_changed(*value, *level.applied)) continue;
    // The operation carries the document's value as it is, so its key is the running request's.
    const AudioOperation operation = level.output ? AudioOperation{AudioOperation::SetOutputVolume{*value}}
                                                  : AudioOperation{AudioOperation::SetInputVolume{*value}};
    if (!can_queue_operation(operation)) {
      // Putting the applied value back ends the difference; otherwise the next pass would take the
      // same stale value for a change again.
      put(doc, level.control, *level.applied);
      continue;
    }
    ask(operation);
  }

  const auto muted = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, control::kMuted));
  // An absent value is no request. Only a switch that is present and differs from m_muted goes
  // further.
  if (muted && *muted != m_muted) {
    const AudioOperation operation{AudioOperation::SetOutputMuted{*muted}};
    if (!can_queue_operation(operation)) {
      put(doc, control::kMuted, m_muted);
    } else {
      ask(operation);
    }
  }
}

void AudioPane::handle_balance_mono(collab_doc::Document& doc) {
  if (auto value = control_doc::get_number(doc, control::kBalance); value && number_changed(*value, m_balance)) {
    // An out-of-range value is asked for at the nearest end: 1.4 becomes 1.0. The comparison above
    // uses the unclamped value.
    const double balance = std::clamp(*value, 0.0, 1.0);
    // Clamping keeps an in-range value exactly as the request carried it.
    const AudioOperation operation{AudioOperation::SetBalance{balance}};
    if (!can_queue_operation(operation)) {
      put(doc, control::kBalance, m_balance);
    } else {
      // Applied to the default output first, on the change worker; saved once the sink has it.
      ask(operation);
    }
  }

  const auto mono = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, control::kMono));
  // The switch shows a value still being saved: that is the save running, not a new request.
  const bool being_saved = mono && kept().mono_asked == *mono;
  if (mono && *mono != m_mono && !being_saved) {
    const AudioOperation operation{AudioOperation::SetMono{*mono}};
    if (!can_queue_operation(operation)) {
      put(doc, control::kMono, m_mono);
    } else {
      // With a status cell attached nothing is started here, because the request does the saving;
      // the check above then serves only to put back a switch that no request stands behind.
      if (!m_status_attached) save_mono(operation, std::nullopt, *mono);
    }
  }
}

void AudioPane::handle_diagnostics(collab_doc::Document& doc) {
  // The flag is taken before the key is checked, so a press that no running request backs is used
  // up rather than kept for later.
  if (control_doc::take_flag(doc, control_doc::ROOT, control::kAdvanced)) {
    const AudioOperation operation{AudioOperation::ToggleDiagnostics{}};
    if (can_queue_operation(operation)) {
      const bool was_shown = m_diagnostics_shown;
      m_diagnostics_shown = !was_shown;
      // Hiding the diagnostics also stops a speaker test in progress. The microphone meter is not
      // touched.
      if (was_shown) m_speaker_test.reset();
      request_rebuild();
      post_operation(operation, {true, m_diagnostics_shown ? "Speaker diagnostics shown." : "Speaker diagnostics hidden."});
    }
  }

  // While a test is being started the other test flags wait in the document for the next pass.
  for (const bool left : {true, false}) {
    // Checked before the flag is taken, so the press survives. If both sides were pressed, the
    // left test starts first and the right flag is still set when a later pass finds the lane
    // free.
    if (test_starting()) break;
    if (!control_doc::take_flag(doc, control_doc::ROOT, left ? control::kTestLeft : control::kTestRight)) continue;
    const AudioOperation operation{AudioOperation::TestChannel{left}};
    if (!can_queue_operation(operation)) continue;
    const std::string_view word = left ? "left" : "right";
    // The earlier tone stops even if the new test cannot be started, so two tones do not overlap
    // and a failure message does not appear over a playing one.
    m_speaker_test.reset();
    const auto* sink = m_graph.default_sink();
    // The sink must have exactly two channels; mono and surround sinks are turned down along with
    // a missing sink or runtime.
    if (!sink || sink->channels != 2 || !m_backends.runtime) {
      std::string text = fmt::format("Could not test the {} speaker: {}", word, kStereoRequired);
      set_status_text(text);
      post_operation(operation, {false, std::move(text)});
      continue;
    }
    set_status_text(fmt::format("Starting the {} speaker test\u2026", word));
    // The job takes copies of the sink and the runtime handle because it may run after this pass,
    // when a new reading may have replaced m_graph and a pointer into it would dangle.
    start_test(operation, [runtime = m_backends.runtime, sink = *sink, operation, left] {
      return TestStarted{.operation = operation,
                         .tone = runtime->start_channel_test(
                             sink, left ? media::audio::SpeakerChannel::left : media::audio::SpeakerChannel::right)};
    });
  }

  if (!test_starting() && control_doc::take_flag(doc, control_doc::ROOT, control::kMicTest)) {
    const AudioOperation operation{AudioOperation::ToggleMicrophoneMeter{}};
    if (can_queue_operation(operation)) {
      const auto* source = m_graph.default_source();
      // A running meter is looked at first, so that a second press can stop the test even when the
      // microphone or the runtime is no longer there.
      if (m_meter) {
        m_meter.reset();
        std::string text = "Microphone test stopped; no audio was saved.";
        set_status_text(text);
        post_operation(operation, {true, std::move(text)});
      } else if (!source || !m_backends.runtime) {
        std::string text = fmt::format("Could not test the microphone: {}", kNoMicrophone);
        set_status_text(text);
        post_operation(operation, {false, std::move(text)});
      } else {
        set_status_text("Starting the microphone test\u2026");
        start_test(operation, [runtime = m_backends.runtime, source = *source, operation] {
          return TestStarted{.operation = operation,
                             .meter = runtime->start_microphone_meter(source, media::audio::kMicrophoneMeterDuration)};
        });
      }
      request_rebuild();
    }
  }
}

// Starting a test can take time, so it runs as a change in its own lane, and test_starting stays
// true until that ends. The result comes back through took_test, whose outcome becomes that of the
// change.
void AudioPane::start_test(const AudioOperation& operation, std::function<TestStarted()> job) {
  std::optional<std::string> request_key;
  if (m_status_attached) request_key = actions::audio_operation_key(operation);
  // A change of the place, so that its request is answered even when the pane was left meanwhile;
  // the test itself plays only through the instance shown when it started.
  (void)work().change<AudioPane>(
      std::string(kTestLane),
      [job = std::move(job)]() -> std::expected<TestStarted, std::string> { return job(); },
      [operation](std::expected<TestStarted, std::string> started, AudioPane* pane,
                  collab_doc::Document*) -> settings_app::ChangeOutcome {
        if (!started) {
          // A failed change has no TestStarted, so one is built with the error in both fields and
          // took_test finds it whichever test was asked for. The new value is complete before it
          // is assigned, so started.error() can still be read while building it.
          started = TestStarted{.operation = operation, .tone = std::unexpected(started.error()),
                                .meter = std::unexpected(started.error())};
        }
        return took_test(pane, std::move(*started));
      },
      actions::audio_operation_key(operation));
  // Ties the request's key to the lane after the change has been put there, so the request is
  // answered when the change ends. Outside the application there is no request to answer.
  if (request_key) (void)work().wait(kTestLane, std::move(*request_key));
}

settings_app::ChangeOutcome AudioPane::took_test(AudioPane* pane, TestStarted started) {
  const AudioOperation& operation = started.operation;
  const auto say = [&](std::string text) {
    if (pane != nullptr) pane->set_status_text(std::move(text));
  };
  // Returning here destroys the started test along with its argument, and the request is answered
  // as failed.
  if (pane == nullptr) {
    // The test plays through the instance that started it; with none shown it stopped at once.
    return {false, std::string(kTestPaneLeft)};
  }
  pane->request_rebuild();
  // The operation decides which field is read. The job fills only the field of its own test, so
  // looking at tone or meter without this check could report the wrong one.
  if (const auto* test = std::get_if<AudioOperation::TestChannel>(&operation.value)) {
    const std::string_view word = test->left ? "left" : "right";
    if (started.tone) {
      if (pane != nullptr) pane->m_speaker_test = std::move(*started.tone);
      say(fmt::format("Playing a short {}-channel tone\u2026", word));
      std::string message = fmt::format("{} speaker test started.", word);
      // The word is lower case for the middle of the other sentences; here it opens one, so "left
      // speaker test started." becomes "Left speaker test started."
      message[0] = base::text::ascii_upper(message[0]);
      return {true, std::move(message)};
    }
    std::string text = fmt::format("Could not test the {} speaker: {}", word, started.tone.error());
    say(text);
    return {false, std::move(text)};
  }
  if (started.meter) {
    if (pane != nullptr) {
      pane->m_meter = std::move(*started.meter);
      // The shown level restarts at zero, so a level left from an earlier test is not carried over
      // and the first reading is measured against silence.
      pane->m_meter_level = 0.0F;
    }
    // The length is written out in words and does not follow kMicrophoneMeterDuration, so the two
    // must be changed together.
    std::string text = "Microphone level test started for eight seconds.";
    say(text);
    return {true, std::move(text)};
  }
  std::string text = fmt::format("Could not test the microphone: {}", started.meter.error());
  say(text);
  return {false, std::move(text)};
}

}  // namespace panes::audio
