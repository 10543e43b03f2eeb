// What the Sound pane shows: the Output and Input cards, the device capabilities, and one card per
// stream direction. Every control is bound to the catalogue's Sound action that it stands for.
#include <cmath>

#include <fmt/format.h>

#include "panes/audio/sound_section.hpp"
#include "base/log.hpp"
#include "lib/bound_action.hpp"
#include "lib/ui_builders.hpp"
#include "pane_support/status_slot.hpp"
#include "panes/audio/audio_pane.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/slider/slider.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/stack.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace panes::audio {

namespace w = zorv_ui::widget;

namespace {

using ui::row_of;

constexpr std::string_view kMonoSlot = "audio.mono.status";

namespace text {
// Wording for display only. No control id or document key in this code is built from these
// strings, so they can be reworded without touching a binding.
constexpr std::string_view kOutput = "Output";
constexpr std::string_view kInput = "Input";
constexpr std::string_view kCapabilities = "Device capabilities";
constexpr std::string_view kApplications = "Applications";
constexpr std::string_view kRecording = "Recording";
constexpr std::string_view kOutputDevice = "Output device";
constexpr std::string_view kVolume = "Volume";
// A level (or the mute beside it) that was never read.
constexpr std::string_view kNotRead = "Not read";
constexpr std::string_view kMute = "Mute";
constexpr std::string_view kBalance = "Balance";
constexpr std::string_view kMonoAudio = "Mono audio";
constexpr std::string_view kInputDevice = "Input device";
constexpr std::string_view kInputLevel = "Input level";
constexpr std::string_view kMonoExplanation =
    "Combines left and right across this desktop session. The session restores the physical output when you turn it "
    "off.";
constexpr std::string_view kShowSpeakerTest = "Test speakers\u2026";
constexpr std::string_view kHideSpeakerTest = "Hide speaker test";
constexpr std::string_view kLeft = "Left";
constexpr std::string_view kRight = "Right";
constexpr std::string_view kSpeakerTestExplanation =
    "Plays a short, quiet tone only on the selected channel. Tests stop automatically.";
constexpr std::string_view kMicIdle = "Microphone test records no audio";
constexpr std::string_view kStopTest = "Stop test";
constexpr std::string_view kTestMicrophone = "Test microphone";
constexpr std::string_view kMicExplanation =
    "The test reads an eight-second level meter in memory. It never stores audio or routes the microphone to "
    "speakers.";
constexpr std::string_view kProfileDescription = "PipeWire device profile";
constexpr std::string_view kChooseProfile = "Choose a profile";
constexpr std::string_view kNoPlayback = "No applications are playing audio.";
constexpr std::string_view kNoRecording = "No applications are recording.";
}  // namespace text

// The buttons' control ids.
constexpr std::string_view kAdvancedName = "settings.audio.advanced";
constexpr std::string_view kTestLeftName = "settings.audio.test.left";
constexpr std::string_view kTestRightName = "settings.audio.test.right";
constexpr std::string_view kMicTestName = "settings.audio.mic_test";

using ui::bound;

constexpr std::string_view kBindingMissing = "audio pane binding missing";

// Fills in the pane's common message, leaving each caller to say which binding it expected.
template <class Control, class Binding>
void bind_or_report(Control& control, const std::optional<Binding>& binding, std::string_view missing_text) {
  ui::bind_or_report(control, binding, kBindingMissing, missing_text);
}

// The widget id and the document key are separate arguments because they can differ: a stream's
// slider has the key "audio.stream.7.volume" and the widget id "audio.stream.7.volume.sl". The
// default devices' sliders use one string for both.
std::unique_ptr<w::Slider> slider(std::string_view widget_id, std::string_view control_id, double value,
                                  const std::optional<actions::ActionBinding<double>>& binding,
                                  std::string_view missing_text) {
  auto s = std::make_unique<w::Slider>(value);
  s->with_id(std::string(widget_id)).with_document_key(std::string(control_id));
  bind_or_report(*s, binding, missing_text);
  return s;
}

std::unique_ptr<w::Toggle> toggle(std::string_view widget_id, std::string_view control_id, bool value,
                                  const std::optional<actions::ActionBinding<bool>>& binding,
                                  std::string_view missing_text) {
  auto t = std::make_unique<w::Toggle>(value);
  // Bound to its document key, the switch shows what is in effect after a refusal or a failure.
  t->with_id(std::string(widget_id)).with_document_key(std::string(control_id));
  bind_or_report(*t, binding, missing_text);
  return t;
}

// Buttons get no document key, since they hold no value. The action is looked up by `action_id`,
// while `name` only identifies the widget.
std::unique_ptr<w::Button> button(std::string_view name, std::string_view label, std::string_view action_id,
                                  std::string_view missing_text) {
  auto b = std::make_unique<w::Button>(std::string(name), std::string(label));
  bind_or_report(*b, actions::bind_sound_action(action_id), missing_text);
  return b;
}

// Takes over up to three widgets in order and drops null ones, so a shorter row simply leaves out
// the last arguments.
ui::WidgetList list_of(w::WidgetBox a, w::WidgetBox b = nullptr, w::WidgetBox c = nullptr) {
  ui::WidgetList out;
  for (auto* p : {&a, &b, &c}) {
    if (*p) out.push_back(std::move(*p));
  }
  return out;
}

actions::LabelledIds pairs_of(const std::vector<AudioNode>& nodes) {
  actions::LabelledIds pairs;
  for (const auto& n : nodes) pairs.emplace_back(n.name, n.id);
  return pairs;
}

// The device dropdown of a card, shown for two devices or more.
w::WidgetBox device_dropdown(std::string_view control_id, std::string_view action_id, const std::vector<AudioNode>& nodes,
                             const std::optional<std::string>& placeholder) {
  // Options and pairs both follow the order of `nodes` and use the same names. handle_device_side
  // later looks the chosen name up in that same list to get the id.
  std::vector<std::string> options;
  for (const auto& n : nodes) options.push_back(n.name);
  auto dd = std::make_unique<w::Dropdown>(std::move(options));
  dd->with_id(std::string(control_id)).with_document_key(std::string(control_id));
  if (placeholder) dd->with_placeholder(*placeholder);
  // More devices than a choice may offer: the dropdown still shows them, unbound.
  if (auto binding = actions::sound_device_choice_spec(action_id, pairs_of(nodes))) dd->on_action(bound(*binding));
  return dd;
}

}  // namespace

// Builds the whole tree from the pane's current fields, so a changed field shows once the view is
// built again. The capabilities card is left out when it has nothing to show; the other four cards
// are there even without devices or streams.
w::WidgetBox AudioPane::build_view() {
  ui::WidgetList cards;
  cards.push_back(output_card());
  cards.push_back(input_card());
  if (auto caps = capabilities_card()) cards.push_back(std::move(caps));
  cards.push_back(stream_routes_section(std::string(text::kApplications), true, std::string(text::kNoPlayback)));
  cards.push_back(stream_routes_section(std::string(text::kRecording), false, std::string(text::kNoRecording)));
  return ui::section_stack(std::move(cards));
}

// Rows depend on three separate things: how many sinks are listed, whether a level was read, and
// what the default sink and the runtime's capabilities allow. One of them can be missing while the
// others still give rows.
w::WidgetBox AudioPane::output_card() {
  ui::WidgetList rows;
  if (m_nodes.sinks.size() >= 2) {
    rows.push_back(ui::labelled_row(std::string(text::kOutputDevice),
                                    device_dropdown(control::kOutputDevice, "output-device", m_nodes.sinks,
                                                    m_default_output)));
  }
  // One flag covers volume and mute because the constructor takes both from the same reading.
  // Without it they become plain text rows, so there is no slider at a made-up position for the
  // user to move.
  if (m_output_read) {
    rows.push_back(ui::labelled_row(std::string(text::kVolume),
                                    slider(control::kVolume, control::kVolume, m_applied_output,
                                           actions::sound_level_specs("volume"),
                                           "output volume is part of the static resource contract")));
    rows.push_back(ui::labelled_row(std::string(text::kMute),
                                    toggle("audio.mute", control::kMuted, m_muted, actions::sound_toggle_specs("muted"),
                                           "output mute is part of the static resource contract")));
  } else {
    rows.push_back(ui::info_row(std::string(text::kVolume), std::string(text::kNotRead)));
    rows.push_back(ui::info_row(std::string(text::kMute), std::string(text::kNotRead)));
  }
  // Balance, mono and the speaker test all depend on the default sink in the graph, apart from
  // m_output_read. They can therefore be missing while volume and mute are shown.
  if (const auto* sink = m_graph.default_sink()) {
    // Exactly two channels are required, as these controls deal in left and right only. A sink
    // with six channels gets none of them, whatever the capabilities say.
    const bool stereo = sink->channels == 2;
    if (stereo && m_caps.balance) {
      rows.push_back(ui::labelled_row(std::string(text::kBalance),
                                      slider(control::kBalance, control::kBalance, m_balance,
                                             actions::sound_level_specs("balance"),
                                             "output balance is part of the static resource contract")));
    }
    // The constructor takes m_mono from the saved settings, not from the graph, unlike the balance
    // above, which it takes from the default sink.
    if (m_caps.mono && stereo) {
      rows.push_back(ui::labelled_row(std::string(text::kMonoAudio),
                                      toggle(control::kMono, control::kMono, m_mono, actions::sound_toggle_specs("mono"),
                                             "mono output is part of the static resource contract")));
      rows.push_back(ui::text(std::string(text::kMonoExplanation)));
      // Kept whether it says something or not: why a Mono change was refused comes here, by the
      // switch, and nothing below moves.
      rows.push_back(settings_app::outcome_slot(outcomes(), std::string(kMonoSlot), {std::string(control::kMono)},
                                                std::string(kMonoSlot)));
    }
    if (stereo && m_caps.channel_test) {
      // The button keeps the same action in both states. m_diagnostics_shown changes its label and
      // decides whether the two channel buttons and their explanation follow.
      const std::string_view label = m_diagnostics_shown ? text::kHideSpeakerTest : text::kShowSpeakerTest;
      rows.push_back(row_of(list_of(button(kAdvancedName, label, "diagnostics", "audio diagnostics action is published"),
                                    std::make_unique<w::Spacer>())));
      if (m_diagnostics_shown) {
        rows.push_back(row_of(list_of(button(kTestLeftName, text::kLeft, "test-left", "left speaker test action is published"),
                                      button(kTestRightName, text::kRight, "test-right",
                                             "right speaker test action is published"),
                                      std::make_unique<w::Spacer>())));
        rows.push_back(ui::text(std::string(text::kSpeakerTestExplanation)));
      }
    }
  }
  // Why the devices could not be read, with Refresh, while they are not.
  if (parts().has(kGraphPart)) rows.push_back(part_line(kGraphPart));
  // Its line is kept whether it says something or not, so the Input card below never moves.
  rows.push_back(settings_app::status_slot(outcomes()->line(kOutputLine)));
  return ui::card_plain(std::string(text::kOutput), ui::stack(std::move(rows)));
}

// Built on the same plan as the output card, with its own read flag, so either side can say that
// its level was not read while the other has a working slider.
w::WidgetBox AudioPane::input_card() {
  ui::WidgetList rows;
  if (m_nodes.sources.size() >= 2) {
    rows.push_back(ui::labelled_row(std::string(text::kInputDevice),
                                    device_dropdown(control::kInputDevice, "input-device", m_nodes.sources,
                                                    m_default_input)));
  }
  if (m_input_read) {
    rows.push_back(ui::labelled_row(std::string(text::kInputLevel),
                                    slider(control::kInputVolume, control::kInputVolume, m_applied_input,
                                           actions::sound_level_specs("input-volume"),
                                           "input volume is part of the static resource contract")));
  } else {
    rows.push_back(ui::info_row(std::string(text::kInputLevel), std::string(text::kNotRead)));
  }
  // The test needs something to listen to, so the capability alone is not enough: without a
  // default source neither the button nor its explanation is drawn.
  if (m_caps.microphone_meter && m_graph.default_source()) {
    // The presence of m_meter is what counts as running. Start and stop share one action, and only
    // the label and the text beside it change: a level of 0.426 reads "Input activity: 43%".
    const bool running = m_meter != nullptr;
    std::string state = running ? fmt::format("Input activity: {}%", percent_text(m_meter_level))
                                : std::string(text::kMicIdle);
    rows.push_back(row_of(list_of(ui::text(std::move(state)), std::make_unique<w::Spacer>(),
                                  button(kMicTestName, running ? text::kStopTest : text::kTestMicrophone,
                                         "microphone-meter", "microphone meter action is published"))));
    rows.push_back(ui::text(std::string(text::kMicExplanation)));
  }
  return ui::card_plain(std::string(text::kInput), ui::stack(std::move(rows)));
}

// Gathers profile choices and codec names, and returns null when there are neither. build_view
// relies on that null to leave out the card instead of drawing an empty one.
w::WidgetBox AudioPane::capabilities_card() {
  ui::WidgetList rows;
  for (const auto& device : m_graph.devices) {
    actions::LabelledIds available;
    for (const auto& p : device.profiles) {
      if (p.available) available.emplace_back(p.label, p.index);
    }
    // Counted after the unavailable profiles were dropped: a device with three profiles of which
    // one is available has no real choice and gets no row.
    if (available.size() < 2) continue;
    std::vector<std::string> options;
    for (const auto& [label, index] : available) options.push_back(label);
    const std::string control_id = profile_control_id(device.device_id);
    auto dd = std::make_unique<w::Dropdown>(std::move(options));
    // The widget id and the document key are built differently here: device 7 has
    // "audio.profile.7" as id and "audio.device.7.profile" as key. handle_stream_routes reads the
    // key, so that one must keep coming from profile_control_id.
    dd->with_id(fmt::format("audio.profile.{}", device.device_id)).with_document_key(control_id);
    // Looked up among all the device's profiles, not just the options, so an active profile that
    // is no longer available is still named in the placeholder.
    const media::audio::AudioProfile* active =
        device.active_profile ? device.profile(*device.active_profile) : nullptr;
    dd->with_placeholder(active ? active->label : std::string(text::kChooseProfile));
    // Beyond what one choice may offer the device keeps its dropdown, unbound.
    if (auto binding = actions::audio_device_profile_spec(device.device_id, available)) dd->on_action(bound(*binding));
    rows.push_back(ui::setting_row_with_description_fixed(device.name, std::string(text::kProfileDescription),
                                                          std::move(dd)));
  }
  // Codecs are listed per sink, not per device, so these rows follow all the profile rows and
  // appear even for a sink whose device offers no choice of profile.
  for (const auto& sink : m_graph.sinks) {
    if (sink.codec) rows.push_back(ui::info_row(fmt::format("{} codec", sink.label), *sink.codec));
  }
  if (rows.empty()) return nullptr;
  return ui::card_plain(std::string(text::kCapabilities), ui::stack(std::move(rows)));
}

// Gives the default route in three cases: the stream names no device, its device is not in the
// graph, or it plays on the default. With sink 40 as default and 41 beside it, a stream on 41
// shows the label of 41 and one on 40 shows the default route, even if it was routed there on
// purpose.
std::string AudioPane::current_stream_route(const media::audio::AudioStream& stream) const {
  if (!stream.device_id) return std::string(actions::kDefaultRoute);
  const auto* device = stream.playback ? m_graph.sink_by_id(*stream.device_id) : m_graph.source_by_id(*stream.device_id);
  if (!device || device->is_default) return std::string(actions::kDefaultRoute);
  return device->label;
}

// Serves both directions, with `playback` choosing the streams and the devices offered. A
// direction without streams keeps its card and shows `empty_text` in it.
w::WidgetBox AudioPane::stream_routes_section(std::string title, bool playback, std::string empty_text) {
  const auto& streams = playback ? m_graph.playback_streams : m_graph.recording_streams;
  if (streams.empty()) return ui::card_plain(std::move(title), ui::text(std::move(empty_text)));
  const auto& nodes = playback ? m_nodes.sinks : m_nodes.sources;
  // The default route comes first among the options but is not in `pairs`, because it stands for
  // no device and has no id to pair with.
  std::vector<std::string> options{std::string(actions::kDefaultRoute)};
  for (const auto& n : nodes) options.push_back(n.name);
  const actions::LabelledIds pairs = pairs_of(nodes);

  ui::WidgetList stacks;
  for (const auto& stream : streams) {
    const std::string sink_id = stream_sink_control_id(stream.id);
    // The options are copied for each dropdown, not moved, because the next stream in the loop
    // needs them too.
    auto route = std::make_unique<w::Dropdown>(options);
    // The key says "sink" for recording streams as well; handle_stream_routes reads it for both
    // directions and picks the device list from the stream. The placeholder comes from the graph,
    // not from the remembered routes.
    route->with_id(sink_id + ".dd").with_document_key(sink_id).with_placeholder(current_stream_route(stream));
    bind_or_report(*route, actions::audio_stream_route_spec(stream.id, playback, stream.label(), pairs),
                   "visible stream routes form a bounded resource action");

    const std::string volume_id = stream_volume_control_id(stream.id);
    // A remembered volume wins over the graph's, and a stream with neither is drawn at full: 0.3
    // remembered and 0.8 in the graph draws 0.3. It uses find because operator[] would add a zero
    // that handle_stream_routes would then take for a remembered volume.
    auto it = m_stream_volumes.find(stream.id);
    const double volume = it != m_stream_volumes.end() ? it->second : stream.volume.value_or(1.0F);
    auto vol = slider(volume_id + ".sl", volume_id, volume,
                      actions::audio_stream_volume_spec(stream.id, playback, stream.label()),
                      "stream volume is part of its resource contract");

    const std::string muted_id = stream_muted_control_id(stream.id);
    // Same order as for the volume, but the graph always has a mute state to fall back on, so no
    // further default is needed.
    auto mit = m_stream_mutes.find(stream.id);
    auto mute = toggle(muted_id + ".tg", muted_id, mit != m_stream_mutes.end() ? mit->second : stream.muted,
                       actions::audio_stream_mute_spec(stream.id, playback, stream.label()),
                       "stream mute is part of its resource contract");

    // Three rows are as many as list_of accepts, so a fourth control per stream would need that
    // helper extended or a list filled by hand.
    stacks.push_back(ui::stack(list_of(
        ui::setting_row_with_description(stream.name, stream.description.value_or(""), std::move(route)),
        ui::labelled_row(std::string(text::kVolume), std::move(vol)),
        ui::labelled_row(std::string(text::kMute), std::move(mute)))));
  }
  return ui::card_plain(std::move(title), ui::stack(std::move(stacks)));
}

}  // namespace panes::audio
