/*
 * Searches PATH for known sound players and maps the result to a backend and its display text.
 * Nothing is cached, so each call sees the tools installed at that moment.
 */
#include "panes/notifications/notification_sound.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace panes::notifications {

namespace {

bool on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  // The default list applies only when PATH is unset; a PATH set to empty finds nothing.
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // Empty and relative entries would depend on the current directory, so they are skipped.
    if (dir.empty() || dir.front() != '/') continue;
    const std::string candidate = std::string(dir) + "/" + std::string(program);
    if (::access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

SoundBackend sound_backend() {
  // With both players installed, the sound theme wins.
  if (on_path("canberra-gtk-play")) return SoundBackend::sound_theme;
  if (on_path("pw-play")) return SoundBackend::pipewire_route;
  return SoundBackend::none;
}

std::string_view sound_backend_text(SoundBackend backend) {
  switch (backend) {
    case SoundBackend::sound_theme: return "Available through the session sound theme";
    case SoundBackend::pipewire_route: return "Available through the PipeWire session route";
    case SoundBackend::none: break;
  }
  return "Unavailable: install libcanberra or PipeWire sound tools";
}

}  // namespace panes::notifications
