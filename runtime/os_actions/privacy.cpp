#include "os_actions/privacy.hpp"

#include <utility>

#include "os_actions/backend_slot.hpp"
#include "sim_device/access.hpp"

namespace os_actions::privacy {
namespace {

using sim_device::Json;
using sim_device::member_or;

constexpr const char* kSection = "privacy";

BackendSlot<PrivacyService>& slot() {
  static auto& s = *new BackendSlot<PrivacyService>([] { return std::make_shared<SimulatedPrivacy>(); });
  return s;
}

// A switch state outside the four known values reads as none reported.
SwitchState switch_of(const Json& device) {
  if (!device.is_object()) return SwitchState::not_reported;
  const auto it = device.find("switch");
  if (it == device.end() || !it->is_number_unsigned()) return SwitchState::not_reported;
  const auto value = it->get<std::uint64_t>();
  if (value > static_cast<std::uint64_t>(SwitchState::hardware_blocked)) return SwitchState::not_reported;
  return static_cast<SwitchState>(value);
}

// The section's part of the status; the audio graph's part is left as it is.
void read_section(const Json& section, PrivacyStatus& status) {
  if (!section.is_object()) return;
  const Json camera = member_or(section, "camera", Json::object());
  status.camera_switch = switch_of(camera);
  status.camera_present = camera.is_object() && member_or(camera, "present", false);
  status.microphone_switch = switch_of(member_or(section, "microphone", Json::object()));
  const Json uses = member_or(section, "camera_uses", Json::array());
  if (!uses.is_array()) return;
  for (const Json& app : uses) {
    if (app.is_string()) status.uses.push_back({.app = app.get<std::string>(), .device = UseDevice::camera});
  }
}

}  // namespace

MuteState mute_of(const media::audio::AudioGraph* graph) {
  const media::audio::AudioDevice* source = graph ? graph->default_source() : nullptr;
  if (source == nullptr) return MuteState::unavailable;
  return source->muted ? MuteState::muted : MuteState::listening;
}

SimulatedPrivacy::SimulatedPrivacy(std::optional<sim_device::Device> device,
                                   std::shared_ptr<media::audio::AudioEnumerator> audio)
    : m_device(std::move(device)), m_audio(std::move(audio)) {}

PrivacyStatus SimulatedPrivacy::get_privacy_status() {
  PrivacyStatus status;
  if (auto device = sim_device::device_or_env(m_device)) {
    if (auto section = device->section(kSection)) {
      // A member of the wrong type leaves the rest as nothing reported.
      try {
        read_section(*section, status);
      } catch (const std::exception&) {
        status = PrivacyStatus{};
      }
    }
  }
  // A fresh reading: the mute shown is the one in effect now, not the last cached picture.
  const auto audio = m_audio ? m_audio : media::audio::enumerator();
  const auto graph = audio->read();
  status.microphone_mute = mute_of(graph ? &*graph : nullptr);
  if (graph) {
    for (const auto& stream : graph->recording_streams) {
      status.uses.push_back({.app = stream.label(), .device = UseDevice::microphone});
    }
  }
  return status;
}

void install(std::shared_ptr<PrivacyService> service) { slot().install(std::move(service)); }

PrivacyStatus get_privacy_status() { return slot().get()->get_privacy_status(); }

}  // namespace os_actions::privacy
