/*
 * Chooses the way a notification sound would be played without starting a player. The kind of the
 * process's audio back-end decides where the answer comes from: the settings of a simulated
 * device, or a search of the executable path. Nothing is cached here, so each call looks again.
 */
#include "media/notification_sound.hpp"

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "base/environment.hpp"
#include "media/audio.hpp"
#include "sim_device/access.hpp"

namespace media::notification_sound {

namespace {

constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

// Walks the list front to back. For "/a::bin:/b" it looks for the program in /a and /b, passing
// over the empty and the relative entry.
bool on_path(std::string_view search_path, std::string_view program) {
  std::string_view rest = search_path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // The last entry has no colon after it, so the rest becomes empty and the loop ends.
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // A relative entry would make the answer depend on the working folder.
    if (dir.empty() || dir.front() != '/') continue;
    const std::string candidate = std::string(dir) + "/" + std::string(program);
    if (::access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

SoundBackend sound_backend_on_path(std::string_view search_path) {
  if (on_path(search_path, "canberra-gtk-play")) return SoundBackend::sound_theme;
  if (on_path(search_path, "pw-play")) return SoundBackend::session_route;
  return SoundBackend::none;
}

SoundBackend sound_backend_of_device(const std::optional<sim_device::Device>& given) {
  // Every missing or mistyped step on the way to the name gives the sound theme; just two exact
  // strings lead elsewhere.
  auto device = sim_device::device_or_env(given);
  if (!device) return SoundBackend::sound_theme;
  auto section = device->section("audio");
  if (!section || !section->is_object()) return SoundBackend::sound_theme;
  const auto named = section->find("notification_sound");
  if (named == section->end() || !named->is_string()) return SoundBackend::sound_theme;
  const auto& text = named->get_ref<const std::string&>();
  if (text == kSessionRoute) return SoundBackend::session_route;
  if (text == kNone) return SoundBackend::none;
  return SoundBackend::sound_theme;
}

SoundBackend sound_backend() {
  if (audio::backend_kind() == audio::BackendKind::simulated) return sound_backend_of_device(std::nullopt);
  const auto path = base::environment::value("PATH");
  return sound_backend_on_path(path ? std::string_view(*path) : kDefaultSearchPath);
}

}  // namespace media::notification_sound
