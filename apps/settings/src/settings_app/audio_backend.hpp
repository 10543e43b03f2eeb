#pragma once
// The audio backend the program runs on, chosen once at start-up: the PipeWire server when one
// answers, the simulated device otherwise, and then for everything (graph, volume and mute,
// default devices, levels, profiles, routing, speaker test, microphone meter), never a mix.
#include "media/audio.hpp"

namespace settings_app {

// Reads the PipeWire server once (`pw-dump`); installs its backends when that succeeds, the
// simulated device's otherwise, and logs which. The reading becomes the first picture of the
// graph, so nothing on the UI thread waits for the server afterwards.
media::audio::BackendKind choose_audio_backend();

}  // namespace settings_app
