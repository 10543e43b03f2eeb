/*
 * Answers who uses the camera or microphone now, through one of two services kept in a
 * process-wide slot that the free functions at the end forward to. Both services read one side at
 * a time and build the full status by merging the two halves. The simulated one parses a JSON
 * section, while the system one lists sysfs and follows the open descriptors of running processes.
 * Both get the microphone's mute and recording streams from an audio enumerator by way of
 * add_microphone. Unreadable sources end as default values or a reason text, not as an error.
 */
#include "os_actions/privacy.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>
#include <utility>

#include "os_actions/backend_slot.hpp"
#include "sim_device/access.hpp"

namespace os_actions::privacy {
namespace {

using sim_device::Json;
using sim_device::member_or;

constexpr const char* kSection = "privacy";

// The slot is allocated once and not freed, so it stays usable while other static objects are
// being destroyed at exit.
BackendSlot<PrivacyService>& slot() {
  static auto& s = *new BackendSlot<PrivacyService>([] { return std::make_shared<SimulatedPrivacy>(); });
  return s;
}

// A switch state outside the four known values reads as none reported.
SwitchState switch_of(const Json& device) {
  if (!device.is_object()) return SwitchState::not_reported;
  const auto it = device.find("switch");
  // A negative number, a fraction or a string is not an unsigned number, so it reads as nothing
  // reported.
  if (it == device.end() || !it->is_number_unsigned()) return SwitchState::not_reported;
  const auto value = it->get<std::uint64_t>();
  // The range check runs on the 64-bit value because the enum holds one byte: cast first, 257
  // would wrap to 1 and read as available.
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
    // An entry that is not a string is skipped, so it costs only itself and not the rest of the
    // list.
    if (app.is_string()) status.uses.push_back({.app = app.get<std::string>(), .device = UseDevice::camera});
  }
}

// The process ids listed under a /proc root, in ascending order.
std::vector<long> process_ids(const std::filesystem::path& proc) {
  std::vector<long> ids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    long id = 0;
    const auto [last, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    // The whole name must parse. "1234" is kept, "self" fails at once, and "12ab" stops at the "a"
    // before the end. The sign check matters because from_chars accepts "-5" for a signed type.
    if (error == std::errc{} && last == name.data() + name.size() && id > 0) ids.push_back(id);
  }
  // Directory order is unspecified; sorting keeps the camera rows in the same order from one
  // reading to the next.
  std::ranges::sort(ids);
  return ids;
}

bool is_video_node(const std::filesystem::path& target, const std::filesystem::path& dev) {
  // Compares paths as written, without resolving them: "/dev/video0" matches a dev root of "/dev",
  // but a root spelled "/dev/" would not match.
  return target.parent_path() == dev && target.filename().string().starts_with("video");
}

// Whether one of the process's open files is a video device node. A folder that cannot be read
// (another user's process, or one that ended) says nothing, so the process is left out.
bool holds_video_node(const std::filesystem::path& fd_folder, const std::filesystem::path& dev) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(fd_folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, which ends the loop: a descriptor closed between the listing and this
    // read must not hide the ones after it.
    std::error_code link_error;
    const auto target = std::filesystem::read_symlink(it->path(), link_error);
    if (!link_error && is_video_node(target, dev)) return true;
  }
  return false;
}

std::string process_name(const std::filesystem::path& folder, long id) {
  std::ifstream in(folder / "comm");
  std::string name;
  std::getline(in, name);
  // The name is empty when the process ended before its comm file was read; the row then shows its
  // id, as in "process 4242".
  return name.empty() ? "process " + std::to_string(id) : name;
}

bool lists_a_device(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::directory_iterator it(folder, ec);
  return !ec && it != std::filesystem::directory_iterator{};
}

// The enumerator must not be null. A failed read sets the mute to unavailable and leaves a reason,
// with no uses added; a good one adds a row per stream, so an application recording twice appears
// twice.
void add_microphone(const std::shared_ptr<media::audio::AudioEnumerator>& audio, PrivacyStatus& status) {
  const auto graph = audio->read();
  status.microphone_mute = mute_of(graph ? &*graph : nullptr);
  if (!graph) {
    status.microphone_unread = graph.error().empty() ? std::string(kNoAudioServer) : graph.error();
    return;
  }
  for (const auto& stream : graph->recording_streams) {
    status.uses.push_back({.app = stream.label(), .device = UseDevice::microphone});
  }
}

}  // namespace

// A null graph and a graph without a default source give the same answer; microphone_unread is
// what tells them apart.
MuteState mute_of(const media::audio::AudioGraph* graph) {
  const media::audio::AudioDevice* source = graph ? graph->default_source() : nullptr;
  if (source == nullptr) return MuteState::unavailable;
  return source->muted ? MuteState::muted : MuteState::listening;
}

SimulatedPrivacy::SimulatedPrivacy(std::optional<sim_device::Device> device,
                                   std::shared_ptr<media::audio::AudioEnumerator> audio)
    : m_device(std::move(device)), m_audio(std::move(audio)) {}

PrivacyStatus SimulatedPrivacy::get_privacy_status() {
  PrivacyStatus status = get_side_status(Side::camera);
  const PrivacyStatus microphone = get_side_status(Side::microphone);
  // The camera half had its microphone switch reset, so this field has to be copied along with the
  // mute and the reason.
  status.microphone_switch = microphone.microphone_switch;
  status.microphone_mute = microphone.microphone_mute;
  status.microphone_unread = microphone.microphone_unread;
  status.uses.insert(status.uses.end(), microphone.uses.begin(), microphone.uses.end());
  return status;
}

PrivacyStatus SimulatedPrivacy::get_side_status(Side side) {
  PrivacyStatus status;
  if (auto device = sim_device::device_or_env(m_device)) {
    if (auto section = device->section(kSection)) {
      // A member of the wrong type leaves the rest as nothing reported.
      try {
        read_section(*section, status);
      } catch (const std::exception&) {
        // Drops fields stored before the exception, so a half-read section is not shown.
        status = PrivacyStatus{};
      }
    }
  }
  if (side == Side::camera) {
    // read_section fills both switches, so the one that belongs to the other side goes back to its
    // default.
    status.microphone_switch = SwitchState::not_reported;
    return status;
  }
  // Starts from an empty status and carries over just the switch. The camera uses read above would
  // otherwise be in this half too, and get_privacy_status would list them twice.
  PrivacyStatus microphone;
  microphone.microphone_switch = status.microphone_switch;
  // A fresh reading: the mute shown is the one in effect now, not the last cached picture.
  add_microphone(m_audio ? m_audio : media::audio::enumerator(), microphone);
  return microphone;
}

std::shared_ptr<media::audio::AudioEnumerator> real_audio_server() {
  if (media::audio::backend_kind() != media::audio::BackendKind::pipewire) return nullptr;
  return media::audio::enumerator();
}

SystemPrivacy::SystemPrivacy(SystemRoots roots, AudioServer audio)
    : m_roots(std::move(roots)), m_audio(std::move(audio)) {}

PrivacyStatus SystemPrivacy::get_privacy_status() {
  PrivacyStatus status = get_side_status(Side::camera);
  PrivacyStatus microphone = get_side_status(Side::microphone);
  // The switches are not merged, since neither half sets one here and both keep not_reported.
  status.microphone_mute = microphone.microphone_mute;
  status.microphone_unread = std::move(microphone.microphone_unread);
  status.uses.insert(status.uses.end(), microphone.uses.begin(), microphone.uses.end());
  return status;
}

PrivacyStatus SystemPrivacy::get_side_status(Side side) {
  PrivacyStatus status;
  if (side == Side::camera) {
    status.camera_present = lists_a_device(m_roots.sys / "class" / "video4linux");
    // Where only the media server holds the camera, that server is the row.
    for (const long id : process_ids(m_roots.proc)) {
      const auto folder = m_roots.proc / std::to_string(id);
      // A process gives one row however many video nodes it holds, because the search stops at the
      // first match.
      if (holds_video_node(folder / "fd", m_roots.dev)) {
        status.uses.push_back({.app = process_name(folder, id), .device = UseDevice::camera});
      }
    }
    return status;
  }
  // The simulated audio graph is no microphone of this machine.
  if (auto audio = m_audio ? m_audio() : nullptr) {
    add_microphone(audio, status);
  } else {
    status.microphone_mute = MuteState::unavailable;
    status.microphone_unread = std::string(kNoAudioServer);
  }
  return status;
}

void install(std::shared_ptr<PrivacyService> service) { slot().install(std::move(service)); }

PrivacyStatus get_privacy_status() { return slot().get()->get_privacy_status(); }

PrivacyStatus get_side_status(Side side) { return slot().get()->get_side_status(side); }

}  // namespace os_actions::privacy
