#pragma once
// The launcher: a program fills a launch descriptor and hands it over; the runtime builds the
// root widget, registers the program's actions and runs the UI loop until the window closes.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zorv_ui/app/app.hpp"
#include "zorv_ui/launch/backend.hpp"
#include "zorv_ui/persist/persist.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace zorv_ui::launch {

struct LaunchDescriptor {
  std::string app_id;
  std::string title;  // the window's title, shown to people; the application id when empty
  // Runtime lists (extra resources, capabilities and the like); programs pass them empty.
  std::array<std::vector<std::string>, 5> lists;
  std::function<widget::WidgetBox()> build;
  std::function<void(app::App&)> register_actions;
  std::function<std::pair<std::uint32_t, std::uint32_t>()> default_window_size;
  std::function<bool()> allow_start;  // the run goes ahead only when this answers true (or is unset)
  persist::Opener persistence = nullptr;
  std::array<std::uint8_t, 4> flags{};
  // Further optional callbacks.
  std::function<void()> on_exit;
};

// Runs the program on `backend` without the local action endpoint; answers the exit status (0
// after a normal end).
int run_with_backend(LaunchDescriptor& descriptor, Backend& backend);

// The same, with `before_run` called once the program's actions are registered and its loop
// exists (so wake handles made there wake this loop); the launcher starts the endpoint there.
int run_prepared(LaunchDescriptor& descriptor, Backend& backend, const std::function<void(app::App&)>& before_run);

// Runs the program, with the local action endpoint when it publishes its actions, on the
// default backend: a window when there is a display; otherwise (or with ZORV_UI_BACKEND=headless)
// the headless one, where ZORV_HEADLESS_FRAMES names a folder for the frames as PNG files and
// the run ends once nothing is left to do, unless ZORV_HEADLESS_SERVE=1 keeps it serving other
// programs until it is told to stop. SIGTERM and SIGINT end the run normally. Returns after a
// normal end; a launch that cannot start ends the process with status 1.
void run_or_exit(LaunchDescriptor descriptor);

}  // namespace zorv_ui::launch
