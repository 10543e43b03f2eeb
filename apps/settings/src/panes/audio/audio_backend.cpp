/*
 * Settles on one source of audio and installs a complete set of backends for it: graph enumerator,
 * runtime control, volume control and backend kind. The choice depends on whether a simulated
 * device is named and whether a PipeWire read succeeds. Each successful path installs its whole
 * set before returning the kind; otherwise nothing is installed and the caller gets the reason.
 */
#include "panes/audio/audio_backend.hpp"

#include <cstdlib>
#include <memory>

#include "base/environment.hpp"
#include "base/log.hpp"
#include "media/audio_runtime.hpp"
#include "media/pipewire/pipewire_audio.hpp"
#include "media/pipewire/pipewire_runtime.hpp"
#include "os_actions/audio.hpp"
#include "pane_support/backend_choice.hpp"
#include "sim_device/device.hpp"

namespace settings_app {

namespace {

// The same SimulatedAudio object is the cache's source and the second argument to install, so both
// roles work on one simulated state.
void install_simulated(std::string_view why, std::string_view error = {}) {
  namespace audio = media::audio;
  auto simulated = std::make_shared<audio::SimulatedAudio>();
  audio::install(std::make_shared<audio::CachedEnumerator>(simulated, simulated->enumerate()), simulated);
  audio::install_runtime_control(std::make_shared<audio::SimulatedAudioRuntime>());
  os_actions::audio::install(std::make_shared<os_actions::audio::SimulatedVolume>());
  audio::set_backend_kind(audio::BackendKind::simulated);
  base::log::info(std::string("audio backend chosen: simulated device (") + std::string(why) + ")",
                  {.op = "audio_backend", .error = error});
}

}  // namespace

std::expected<media::audio::BackendKind, std::string> choose_audio_backend() {
  namespace audio = media::audio;
  // An empty variable counts as no device named.
  const bool simulated_device = base::environment::non_empty_value(sim_device::kPathEnv).has_value();
  if (!backend_choice::asks_service(backend_choice::Backend::audio, simulated_device)) {
    install_simulated("a simulated device is named");
    return audio::BackendKind::simulated;
  }
  auto pipewire = std::make_shared<audio::PipeWireAudio>();
  auto graph = pipewire->read();
  if (graph) {
    // The graph just read is moved into the cache, so no second read is needed to fill it.
    audio::install(std::make_shared<audio::CachedEnumerator>(pipewire, std::move(*graph)), pipewire);
    audio::install_runtime_control(std::make_shared<audio::PipeWireAudioRuntime>());
    os_actions::audio::install(std::make_shared<os_actions::audio::WpctlVolume>());
    audio::set_backend_kind(audio::BackendKind::pipewire);
    base::log::info(simulated_device ? "audio backend chosen: PipeWire server (through the stand-in programs)"
                                     : "audio backend chosen: PipeWire server",
                    {.op = "audio_backend"});
    return audio::BackendKind::pipewire;
  }
  // With a device named, this is reached only if asks_service still chose the server; the read
  // error then goes to the log, not the caller.
  if (simulated_device) {
    install_simulated("no PipeWire server answers", graph.error());
    return audio::BackendKind::simulated;
  }
  // Without a named device nothing stands in: the pane says the sound server is absent.
  std::string why = "no PipeWire server answers";
  if (!graph.error().empty()) why += " (" + graph.error() + ")";
  return std::unexpected(std::move(why));
}

}  // namespace settings_app
