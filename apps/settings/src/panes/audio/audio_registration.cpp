#include "panes/audio/audio_registration.hpp"

#include <array>
#include <memory>
#include <string_view>

#include "media/audio.hpp"
#include "pane_support/backend_choice.hpp"
#include "panes/audio/audio_backend.hpp"
#include "panes/audio/audio_pane.hpp"
#include "panes/audio/sound_section.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace panes::audio {
namespace {

settings_app::backend_choice::Found probe_audio_service() {
  const auto kind = settings_app::choose_audio_backend();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == media::audio::BackendKind::simulated) return std::string(settings_app::backend_choice::kSimulatedDevice);
  return std::string("PipeWire server");
}

constexpr std::array<settings_app::backend_choice::Probe, 1> kSoundProbes = {{
    {.backend = settings_app::backend_choice::Backend::audio,
     .subject = "audio",
     .choose = &probe_audio_service,
     .chooses_simulated_itself = true},
}};

constexpr std::array<actions::PaneItem, 5> kSoundPaneItems = {{
    {"settings.audio-output:", "settings.audio-output"},
    {"settings.audio-input:", "settings.audio-input"},
    {"settings.audio-device:", "settings.audio-device"},
    {"settings.audio-playback:", "settings.audio-playback"},
    {"settings.audio-recording:", "settings.audio-recording"},
}};

actions::Resource audio_pane_section(const actions::SectionContext&) { return actions::sound_section(); }

// The section is built from the last graph read, which may be older than what a request names (a
// device plugged in, a stream started) or, at start, not read at all: such a request asks the
// server again and is judged on that reading. Only the interface thread asks.
std::weak_ptr<media::audio::CachedEnumerator>& graph_asked() {
  static std::weak_ptr<media::audio::CachedEnumerator> asked;
  return asked;
}

std::shared_ptr<media::audio::CachedEnumerator> cached_graph() {
  return std::dynamic_pointer_cast<media::audio::CachedEnumerator>(media::audio::enumerator());
}

std::uint64_t ask_graph() {
  auto cached = cached_graph();
  graph_asked() = cached;
  if (!cached) return 0;
  return cached->ask([] { zorv_ui::wake::WakeHandle::create().poke(); });
}

bool graph_ended(std::uint64_t reading) {
  const auto cached = cached_graph();
  // A backend chosen anew since (the server came up) was read as it was installed.
  if (!cached || cached != graph_asked().lock()) return true;
  return cached->ended(reading);
}

zorv_ui::widget::WidgetBox load_audio_pane(const settings_app::PaneCells& cells, std::optional<float>) {
  return load_attached(cells.intent, cells.status);
}

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::Sound,
          .section = &audio_pane_section,
          .items = kSoundPaneItems,
          .load = &load_audio_pane,
          .performs_intents = true,
          .probes = kSoundProbes,
          .ask_listing = &ask_graph,
          .listing_ended = &graph_ended};
}

}  // namespace panes::audio
