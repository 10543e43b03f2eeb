/*
 * One reading decides the branch, and each branch installs the same four parts (enumerator with
 * its backend, runtime control, volume, backend kind) before it logs and returns. A part added to
 * one branch needs its counterpart in the other, or the two kinds would mix.
 */
#include "settings_app/audio_backend.hpp"

#include <memory>

#include "base/log.hpp"
#include "media/audio_runtime.hpp"
#include "media/pipewire/pipewire_audio.hpp"
#include "media/pipewire/pipewire_runtime.hpp"
#include "os_actions/audio.hpp"

namespace settings_app {

media::audio::BackendKind choose_audio_backend() {
  namespace audio = media::audio;
  auto pipewire = std::make_shared<audio::PipeWireAudio>();
  auto graph = pipewire->read();
  if (graph) {
    // The reading is moved into the cache, so graph's value must not be used after this line.
    audio::install(std::make_shared<audio::CachedEnumerator>(pipewire, std::move(*graph)), pipewire);
    audio::install_runtime_control(std::make_shared<audio::PipeWireAudioRuntime>());
    os_actions::audio::install(std::make_shared<os_actions::audio::WpctlVolume>());
    audio::set_backend_kind(audio::BackendKind::pipewire);
    base::log::info("audio backend chosen: PipeWire server", {.op = "audio_backend"});
    return audio::BackendKind::pipewire;
  }
  auto simulated = std::make_shared<audio::SimulatedAudio>();
  audio::install(std::make_shared<audio::CachedEnumerator>(simulated, simulated->enumerate()), simulated);
  audio::install_runtime_control(std::make_shared<audio::SimulatedAudioRuntime>());
  os_actions::audio::install(std::make_shared<os_actions::audio::SimulatedVolume>());
  audio::set_backend_kind(audio::BackendKind::simulated);
  // Reached only when the reading failed, which is what makes graph.error() valid here.
  base::log::info("audio backend chosen: simulated device (no PipeWire server answers)",
                  {.op = "audio_backend", .error = graph.error()});
  return audio::BackendKind::simulated;
}

}  // namespace settings_app
