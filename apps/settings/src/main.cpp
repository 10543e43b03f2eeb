// The program's entry: hands the launch descriptor to the runtime's launcher, or, asked with
// "--headless --render-dir DIR", renders every pane into DIR.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <utility>

#include "base/session_bus.hpp"
#include "actions/pane_registration.hpp"
#include "actions/preference_writes.hpp"
#include "pane_support/backend_choice.hpp"
#include "settings_app/launch.hpp"
#include "zorv_ui/launch/signal_stop.hpp"

int main(int argc, char** argv) {
  const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
  // Before any thread exists.
  base::never_start_a_session_bus();
  if (const auto dir = settings_app::headless_render_dir(args)) {
    // The pictures show what the window shows: every service is chosen as the window chooses it,
    // and each pane drawn once its choice is made (each probe keeps its own limit).
    settings_app::start_choosing_backends(settings_app::sidebar_order().front());
    for (const actions::PaneRegistration& entry : actions::pane_registrations()) {
      if (entry.prefetch) settings_app::backend_choice::hold(entry.prefetch);
    }
    settings_app::backend_choice::start_held();
    return settings_app::render_all_panes(*dir);
  }
  const auto start = settings_app::start_pane(args);
  if (!start) {
    std::fprintf(stderr, "settings: %s\nusage: zorv-settings [settings.section:<pane>]\n", start.error().c_str());
    return 2;
  }
  auto descriptor = settings_app::launch_descriptor({}, *start);
  // Before any backend is probed, so that a second start hands over at once.
  if (const auto handed = zorv_ui::launch::second_start(descriptor)) return *handed;
  // Before the first worker, so that every thread leaves the stop signals to the run's watcher.
  zorv_ui::launch::block_stop_signals();
  // Before any window or pane exists; a pane whose service is still being chosen waits for the
  // choice in its loading state, so every part of the program uses the same backend.
  settings_app::start_choosing_backends(start->value_or(settings_app::sidebar_order().front()));
  // The listings the catalogue reads from their last reading; each reads on its own worker, once
  // the window is open.
  for (const actions::PaneRegistration& entry : actions::pane_registrations()) {
    if (entry.prefetch) settings_app::backend_choice::hold(entry.prefetch);
  }
  // The interface loop runs from here on: a change of a shared file, which may wait for another
  // program's lock, is done on the file's writer and never stops the window or the action endpoint.
  actions::preference_writes::write_on_workers(true);
  zorv_ui::launch::run_or_exit(std::move(descriptor));
  // A worker still blocked after the grace (a command near its time limit) must not run while the
  // static objects it may use are destroyed, so the program then ends without destroying them.
  if (!settings_app::end_of_run()) {
    (void)std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
