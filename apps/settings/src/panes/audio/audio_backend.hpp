#pragma once
// The audio backend the program runs on, chosen once at start-up: the PipeWire server when one
// answers; without it, the named simulated device, or nothing (Sound is then unavailable); and
// then for everything (graph, volume and mute, default devices, levels, profiles, routing,
// speaker test, microphone meter), never a mix.
// A named simulated device is the machine Sound runs on, as for every other pane: the server is
// then not asked, unless the stand-in programs hold the PipeWire tools.
#include <expected>
#include <string>

#include "media/audio.hpp"

namespace settings_app {

// Installs the simulated device's backends when a simulated device is named (and the stand-in
// programs do not hold the PipeWire tools); otherwise reads the PipeWire server once (`pw-dump`)
// and installs its backends when that succeeds. When it does not, the simulated device's are
// installed if one is named; else nothing is, and the answer says why. Logs a choice it makes.
// The reading becomes the first picture of the graph, so nothing on the UI thread waits for the
// server afterwards.
std::expected<media::audio::BackendKind, std::string> choose_audio_backend();

}  // namespace settings_app
