#pragma once
// The launcher: a program fills a launch descriptor and hands it over; the runtime builds the
// root widget, registers the program's actions and runs the UI loop until the window closes.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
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
  // What the first build waits for (the services its first view reads, say), asked again and
  // again for at most `slice` at a time until it answers true or `build_wait` has passed. Between
  // the asks the window's close and a stop signal are looked at: a stop then ends the run before
  // the build, and the program stops being the instance at once, as a stop in the loop does.
  std::function<bool(std::chrono::milliseconds slice)> ready_to_build;
  std::chrono::milliseconds build_wait{0};
  std::function<void(app::App&)> register_actions;
  std::function<std::pair<std::uint32_t, std::uint32_t>()> default_window_size;
  std::function<bool()> allow_start;  // the run goes ahead only when this answers true (or is unset)
  persist::Opener persistence = nullptr;
  std::array<std::uint8_t, 4> flags{};
  // Further optional callbacks.
  std::function<void()> on_exit;
  // Releases what the program holds outside itself (children tied to it, the sockets of services
  // it serves) on the one way out that skips the program's own end: a display that went away.
  // Called before the process ends there; the program's end step releases it on every other way.
  std::function<void()> release_outside;
  // A program that runs once per user names the search result a second start asks the running
  // instance to open (its window comes to the front); the second start then ends. Empty: every
  // start runs on its own.
  std::string second_start_open;
  // The window's icon: a glyph of the toolkit's icon font on the theme's accent colour.
  std::optional<std::uint16_t> icon;
  // What a person can do when no window can be opened, said after the reason; when empty, the
  // launcher names the display variables.
  std::string without_window;
};

// When the last run's loop was asked to end (now, before any run ended). A program's own end step
// counts its grace from here, so that the requests' grace and its own are one grace, not two.
[[nodiscard]] std::chrono::steady_clock::time_point run_ended_at();

// What became of a start that found the program already running.
enum class Handover : std::uint8_t {
  done,    // the running instance opened the result; this start ends with status 0
  failed,  // nobody accepted, or the instance did not open it in time; this start ends with status 1
};

// Decides whether this start of a program that names `second_start_open` is the instance: it is
// when it takes the instance lock beside the default socket, and holds it from then on. A start
// that finds the lock held hands over to the holder, and while nobody accepts (the holder is
// ending) tries the lock again, up to the hand-over limit: the exit status this start should end
// with (0 once the running instance opened the result, 1 when it did not in time or the lock
// could not be taken). None when this start should run.
[[nodiscard]] std::optional<int> second_start(const LaunchDescriptor& descriptor);

// Asks the instance serving `socket_path` to open `result_id` within `timeout`; the connection
// is tried again while nobody accepts yet, since the instance may still be coming up.
[[nodiscard]] Handover hand_over(const std::filesystem::path& socket_path, const std::string& result_id,
                                 std::chrono::milliseconds timeout);

// Runs the program on `backend` without the local action endpoint; answers the exit status (0
// after a normal end).
int run_with_backend(LaunchDescriptor& descriptor, Backend& backend);

// What must be in place before the loop runs; an error ends the run as a failed start.
using BeforeRun = std::function<std::expected<void, std::string>(app::App&)>;

// The same, with `before_run` called once the program's actions are registered and before its
// root is built (wake handles made there wake the loop that then runs); the launcher starts the
// endpoint there, so that a second start reaches a program still building its window. When it
// fails, the reason goes to standard error and the run answers 1 without running.
int run_prepared(LaunchDescriptor& descriptor, Backend& backend, const BeforeRun& before_run);

// Runs the program, with the local action endpoint when it publishes its actions, on the
// default backend: a window (whose display going away ends the program at once with status 1 and
// one line, the socket removed and no worker waited for); with ZORV_UI_BACKEND=headless the headless one, where
// ZORV_HEADLESS_FRAMES names a folder for the frames as PNG files and the run ends once nothing
// is left to do, unless ZORV_HEADLESS_SERVE=1 keeps it serving other programs until it is told
// to stop. SIGTERM and SIGINT end the run normally. Returns after a normal end; a launch that
// cannot start (no window could be opened: one line on standard error with the reason and
// `without_window`) ends the process with status 1.
void run_or_exit(LaunchDescriptor descriptor);

}  // namespace zorv_ui::launch
