// The Sound pane's handlers for the default devices, the applications' streams and the device
// profiles.
#include <algorithm>

#include <fmt/format.h>

#include "panes/audio/sound_section.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/audio/audio_controller.hpp"
#include "panes/audio/audio_pane.hpp"

namespace panes::audio {

using records::AudioOperation;

namespace {

using control_doc::put;

}  // namespace

// Both sides are looked at on each call, so a new output and a new input can be asked for in the
// same pass.
void AudioPane::handle_device_switch(collab_doc::Document& doc) {
  handle_device_side(doc, true);
  handle_device_side(doc, false);
}

// Compares the name the document holds for this side with the remembered default, and turns a
// difference into a request for the node's id.
void AudioPane::handle_device_side(collab_doc::Document& doc, bool output) {
  const std::string_view control_id = output ? control::kOutputDevice : control::kInputDevice;
  std::optional<std::string>& current = output ? m_default_output : m_default_input;
  const auto text = control_doc::get_text(doc, control_doc::ROOT, control_id);
  if (!text || text == current) return;
  const auto& nodes = output ? m_nodes.sinks : m_nodes.sources;
  // The document holds names, not ids: the first node with the name is taken, and a name not in
  // the list asks for nothing.
  auto node = std::find_if(nodes.begin(), nodes.end(), [&](const AudioNode& n) { return n.name == *text; });
  if (node == nodes.end()) return;

  const AudioOperation operation = output ? AudioOperation{AudioOperation::SelectOutput{node->id}}
                                          : AudioOperation{AudioOperation::SelectInput{node->id}};
  // A choice that cannot be queued is replaced by the remembered name, so the next call finds no
  // difference. With no remembered default there is nothing to write back.
  if (!can_queue_operation(operation)) {
    if (current) put(doc, control_id, *current);
    return;
  }
  ask(operation);
}

// Asks for at most one change per call, trying route, volume and mute stream by stream and then
// the profiles. If both volume and mute of stream 7 differ, the volume is asked for and the mute
// stays in the document for a later call. A value that cannot be queued does not end the pass.
void AudioPane::handle_stream_routes(collab_doc::Document& doc) {
  see_new_streams(doc);
  // These pointers lead into m_graph and hold only while it is not replaced. Returning right after
  // ask means none is used once a request has been made.
  std::vector<const media::audio::AudioStream*> streams;
  for (const auto& s : m_graph.playback_streams) streams.push_back(&s);
  for (const auto& s : m_graph.recording_streams) streams.push_back(&s);

  for (const auto* stream : streams) {
    const std::uint32_t id = stream->id;

    // Route.
    const std::string sink_id = stream_sink_control_id(id);
    // `contains` is tested first because operator[] would add an empty entry. A route with no
    // remembered value counts as a change.
    if (auto route = control_doc::get_text(doc, control_doc::ROOT, sink_id);
        route && (!m_stream_routes.contains(id) || *route != m_stream_routes[id])) {
      std::optional<std::uint32_t> target;
      // The target stays empty for the default route, which perform_audio_change turns into
      // unroute_stream.
      if (*route != actions::kDefaultRoute) {
        const auto& devices = stream->playback ? m_graph.sinks : m_graph.sources;
        auto it = std::find_if(devices.begin(), devices.end(),
                               [&](const media::audio::AudioDevice& d) { return d.label == *route; });
        if (it != devices.end()) target = it->id;
      }
      const AudioOperation operation{AudioOperation::RouteStream{id, stream->playback, target}};
      if (!can_queue_operation(operation)) {
        if (m_stream_routes.contains(id)) put(doc, sink_id, m_stream_routes[id]);
      } else {
        ask(operation);
        return;
      }
    }

    // Volume.
    const std::string volume_id = stream_volume_control_id(id);
    // Unlike route and mute, a volume with no remembered value is left alone.
    if (auto value = control_doc::get_number(doc, volume_id);
        value && m_stream_volumes.contains(id) && number_changed(*value, m_stream_volumes[id])) {
      const AudioOperation operation{AudioOperation::SetStreamVolume{id, *value}};
      if (!can_queue_operation(operation)) {
        put(doc, volume_id, m_stream_volumes[id]);
      } else {
        ask(operation);
        return;
      }
    }

    // Mute.
    const std::string muted_id = stream_muted_control_id(id);
    const auto muted = control_doc::to_optional(control_doc::get_bool(doc, control_doc::ROOT, muted_id));
    if (muted && (!m_stream_mutes.contains(id) || *muted != m_stream_mutes[id])) {
      const AudioOperation operation{AudioOperation::SetStreamMuted{id, *muted}};
      if (!can_queue_operation(operation)) {
        if (m_stream_mutes.contains(id)) put(doc, muted_id, m_stream_mutes[id]);
      } else {
        ask(operation);
        return;
      }
    }
  }

  // Profiles.
  for (const auto& device : m_graph.devices) {
    const std::string control_id = profile_control_id(device.device_id);
    const auto label = control_doc::get_text(doc, control_doc::ROOT, control_id);
    if (!label) continue;
    auto remembered = m_device_profiles.find(device.device_id);
    if (remembered != m_device_profiles.end() && remembered->second == *label) continue;
    // Matches only profiles that can be selected now, as perform_audio_change answers the others
    // as gone. The label is used just for the lookup; the request carries the index.
    auto profile = std::find_if(device.profiles.begin(), device.profiles.end(),
                                [&](const media::audio::AudioProfile& p) { return p.available && p.label == *label; });
    if (profile == device.profiles.end()) continue;
    const AudioOperation operation{AudioOperation::SetDeviceProfile{device.device_id, profile->index}};
    if (!can_queue_operation(operation)) {
      if (remembered != m_device_profiles.end()) put(doc, control_id, remembered->second);
      continue;
    }
    ask(operation);
    return;
  }
}

}  // namespace panes::audio
