#include "zorv_ui/launch/launch.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/environment.hpp"
#include "base/interface_thread.hpp"
#include "base/log.hpp"
#include "zorv_actions/endpoint/client.hpp"
#include "zorv_actions/endpoint/endpoint.hpp"
#include "zorv_actions/endpoint/local_socket.hpp"
#include "zorv_actions/endpoint/protocol.hpp"
#include "zorv_ui/action_endpoint/widget_root.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/icons/icons.hpp"
#include "zorv_ui/launch/event_loop.hpp"
#include "zorv_ui/launch/signal_stop.hpp"
#include "zorv_ui/platform_sdl/sdl_backend.hpp"

namespace zorv_ui::launch {

namespace {

constexpr Size kFallbackWindow{1280, 800};
// A second start that finds the program running waits at most this long for it to open the
// result, so a person who starts it twice sees the window at once or an error.
constexpr std::chrono::milliseconds kHandoverLimit{900};
// Once the holder took the request, its answer may wait for its window's first build, which may
// wait in turn for the service its first pane reads.
constexpr std::chrono::milliseconds kAnswerLimit{8000};
constexpr std::chrono::milliseconds kConnectRetry{10};
// How long the wait before the first build goes without looking at the window and the signals.
constexpr std::chrono::milliseconds kBuildWaitSlice{20};
// How long the end of a run waits for the outcomes of other programs' requests already waiting:
// a change waits for a shared file's lock at most base::kSharedFileLockLimit, and is then given a
// moment to be answered. The program's whole exit grace (3 s) leaves the rest to its workers.
constexpr std::chrono::milliseconds kRequestsGrace{2500};
constexpr const char* kWithoutWindow = "set DISPLAY or WAYLAND_DISPLAY";
constexpr int kIconPixels = 64;

std::optional<std::chrono::steady_clock::time_point> g_run_ended_at;

bool env_is(std::string_view name, std::string_view value) { return base::environment::value(name) == value; }

draw::Surface icon_image(std::uint16_t icon_number) {
  draw::Surface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconPixels, kIconPixels));
  cairo_t* cr = cairo_create(image.get());
  const theme::Theme theme = theme::Theme::dark();
  constexpr double kRadius = kIconPixels * 0.22;
  constexpr double kSide = kIconPixels;
  cairo_new_sub_path(cr);
  cairo_arc(cr, kSide - kRadius, kRadius, kRadius, -M_PI / 2, 0);
  cairo_arc(cr, kSide - kRadius, kSide - kRadius, kRadius, 0, M_PI / 2);
  cairo_arc(cr, kRadius, kSide - kRadius, kRadius, M_PI / 2, M_PI);
  cairo_arc(cr, kRadius, kRadius, kRadius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, theme.accent.r, theme.accent.g, theme.accent.b, 1.0);
  cairo_fill(cr);
  text_render::TextRenderer renderer;
  const double inset = kSide * 0.18;
  icons::draw_number(icon_number, cr, renderer, Rect{inset, inset, kSide - 2 * inset, kSide - 2 * inset},
                     theme.accent_text);
  cairo_destroy(cr);
  return image;
}

// Ends a start that failed. The program's workers (its start-up probes among them) may still
// run, so the static objects they use are not destroyed under them.
[[noreturn]] void fail_start(int status) {
  (void)std::fflush(nullptr);
  std::_Exit(status);
}

// What a request of another program still waiting when this one ends is told: the program's
// workers may still carry it out before the process is gone.
std::string ended_unfinished(const LaunchDescriptor& d) {
  return fmt::format("{} ended before this finished; it may still be carried out",
                     d.title.empty() ? d.app_id : d.title);
}

// What one attempt to reach the instance came to.
enum class Reached : std::uint8_t {
  opened,      // the instance opened the result
  nobody,      // nobody accepted, or the holder closed the connection unanswered (it is ending)
  not_opened,  // the instance answered without opening it, or did not answer in time
};

Reached ask_to_open(const std::filesystem::path& socket_path, const std::string& result_id,
                    std::chrono::milliseconds answer_limit) {
  namespace ep = zorv_actions::endpoint;
  auto client = ep::EndpointClient::connect(socket_path);
  if (!client) {
    base::log::info("the running instance did not accept", {.op = "second_start", .error = client.error()});
    return Reached::nobody;
  }
  auto answer = client->call(nlohmann::json{{"op", "open"}, {"result", result_id}}, answer_limit);
  if (!answer) {
    base::log::warn("the running instance did not answer", {.op = "second_start", .error = answer.error()});
    // A holder that is ending closes the connection unanswered; one that is frozen lets the
    // answer's time run out, and waiting for it again would only wait that long again.
    const bool gone = answer.error().find("closed the connection") != std::string::npos ||
                      answer.error().starts_with("cannot send");
    return gone ? Reached::nobody : Reached::not_opened;
  }
  const auto status = answer->contains("status") && (*answer)["status"].is_string()
                          ? ep::status_from_name((*answer)["status"].get<std::string>())
                          : std::nullopt;
  if (status == ep::Status::succeeded || status == ep::Status::handled || status == ep::Status::ok) {
    return Reached::opened;
  }
  // A holder that is ending refuses the request: the next try finds the lock free, or the next holder.
  if (answer->contains("code") && (*answer)["code"].is_string() && (*answer)["code"].get<std::string>() == ep::kEndingCode) {
    return Reached::nobody;
  }
  const std::string message =
      answer->contains("message") && (*answer)["message"].is_string() ? (*answer)["message"].get<std::string>() : "";
  base::log::warn("the running instance did not open the result", {.op = "second_start", .error = message});
  return Reached::not_opened;
}

// Waits for what the first build wants in place, looking at the window and the stop signals
// between the asks; true when a stop came first.
bool stopped_before_build(const LaunchDescriptor& d, Backend& backend) {
  using Clock = std::chrono::steady_clock;
  if (!d.ready_to_build) return false;
  const auto end = Clock::now() + d.build_wait;
  for (;;) {
    // Nothing is drawn yet, so nothing can be clicked: only the window's close matters.
    (void)backend.poll_events();
    if (backend.should_quit()) return true;
    const auto now = Clock::now();
    if (now >= end) return false;
    const auto slice = std::min(kBuildWaitSlice, std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
    if (d.ready_to_build(std::max(slice, std::chrono::milliseconds(1)))) return false;
  }
}

}  // namespace

Handover hand_over(const std::filesystem::path& socket_path, const std::string& result_id,
                   std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto left = [deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  };
  for (;;) {
    switch (ask_to_open(socket_path, result_id, std::max(left(), std::chrono::milliseconds(1)))) {
      case Reached::opened:
        return Handover::done;
      case Reached::not_opened:
        return Handover::failed;
      case Reached::nobody:
        break;
    }
    if (left() <= kConnectRetry) return Handover::failed;
    std::this_thread::sleep_for(kConnectRetry);
  }
}

std::optional<int> second_start(const LaunchDescriptor& descriptor) {
  if (descriptor.second_start_open.empty()) return std::nullopt;
  // Only a start that would serve the endpoint (a window, or a headless server) can find itself
  // second; a headless run that only draws serves nobody.
  if (env_is("ZORV_UI_BACKEND", "headless") && !env_is("ZORV_HEADLESS_SERVE", "1")) return std::nullopt;
  auto path = zorv_actions::endpoint::default_socket_path();
  if (!path) return std::nullopt;
  const std::string& name = descriptor.title.empty() ? descriptor.app_id : descriptor.title;
  // Until the limit, either the holder of the lock takes the result or this start takes the lock:
  // a holder that is ending lets it go within the limit, and this start then is the instance.
  const auto deadline = std::chrono::steady_clock::now() + kHandoverLimit;
  for (;;) {
    const auto held = zorv_actions::endpoint::hold_instance_lock(*path);
    if (!held) {
      std::fprintf(stderr, "%s cannot start: %s\n", name.c_str(), held.error().c_str());
      return 1;
    }
    if (*held) return std::nullopt;
    const Reached reached = ask_to_open(*path, descriptor.second_start_open, kAnswerLimit);
    if (reached == Reached::opened) return 0;
    if (reached == Reached::not_opened || std::chrono::steady_clock::now() + kConnectRetry >= deadline) break;
    std::this_thread::sleep_for(kConnectRetry);
  }
  std::fprintf(stderr, "%s is already running but did not come to the front\n", name.c_str());
  return 1;
}

int run_prepared(LaunchDescriptor& d, Backend& backend, const BeforeRun& before_run) {
  if (!d.build) {
    base::log::warn("launch descriptor has no build callback", {.op = "launch"});
    return 1;
  }
  if (d.allow_start && !d.allow_start()) return 0;
  std::unique_ptr<persist::Store> store;
  if (d.persistence != nullptr) store = d.persistence(d.app_id);
  app::App app(d.app_id);
  if (d.register_actions) d.register_actions(app);
  // Before the root is built, which may wait for a slow service: a second start reaches this
  // instance as soon as it holds the instance lock, and its request waits for the loop.
  if (before_run) {
    if (auto ready = before_run(app); !ready) {
      const std::string& name = d.title.empty() ? d.app_id : d.title;
      std::fprintf(stderr, "%s cannot start: %s\n", name.c_str(), ready.error().c_str());
      app.endpoint().stop();
      return 1;
    }
  }
  if (stopped_before_build(d, backend)) {
    // Asked to end before there was anything to show: a start from now on becomes the instance,
    // and what came meanwhile is told to ask that one.
    g_run_ended_at = std::chrono::steady_clock::now();
    app.endpoint().step_down();
    app.endpoint().end_waiting(ended_unfinished(d));
    app.endpoint().stop();
    if (d.on_exit) d.on_exit();
    return 0;
  }
  // From the first build to the end of the requests, this thread is the window's.
  const base::interface_thread::Mark interface;
  widget::WidgetBox root = d.build();
  if (!root) {
    base::log::warn("build callback returned no root widget", {.op = "launch"});
    app.endpoint().stop();
    return 1;
  }
  {
    EventLoop loop(app, std::move(root), backend);
    if (auto file = base::environment::non_empty_value(kWindowReportVariable)) loop.report_to(std::move(*file));
    loop.run_until_quit();
    g_run_ended_at = std::chrono::steady_clock::now();
    // A display that went away ends the program here, without taking down the window's tree,
    // closing a window nobody can see or waiting for any worker: what they write is replaced
    // whole or not at all.
    if (const auto lost = backend.lost_display()) {
      app.endpoint().stop();
      if (d.release_outside) d.release_outside();
      const std::string& name = d.title.empty() ? d.app_id : d.title;
      (void)std::fputs(display_lost_line(name, *lost).c_str(), stderr);
      fail_start(1);
    }
    // The end of the run: nobody new reaches this program, a start meanwhile becomes the
    // instance, and the requests already waiting get their outcomes before the program ends.
    // One still waiting when the grace is over is told so, never left to a closed connection.
    loop.finish_requests(kRequestsGrace);
    app.endpoint().end_waiting(ended_unfinished(d));
    app.endpoint().stop();
  }
  if (d.on_exit) d.on_exit();
  return 0;
}

int run_with_backend(LaunchDescriptor& d, Backend& backend) { return run_prepared(d, backend, {}); }

std::chrono::steady_clock::time_point run_ended_at() {
  return g_run_ended_at.value_or(std::chrono::steady_clock::now());
}

void run_or_exit(LaunchDescriptor descriptor) {
  Size size = kFallbackWindow;
  if (descriptor.default_window_size) {
    const auto [w, h] = descriptor.default_window_size();
    if (w > 0 && h > 0) size = {static_cast<double>(w), static_cast<double>(h)};
  }
  if (const auto handed = second_start(descriptor)) {
    if (*handed == 0) return;
    fail_start(*handed);
  }
  const bool serving_headless = env_is("ZORV_HEADLESS_SERVE", "1");
  // Every thread started from here on leaves the two signals to it; a program that starts workers
  // earlier blocks them first (`block_stop_signals`).
  SignalStop signals;
  int status = 0;
  const std::string& title = descriptor.title.empty() ? descriptor.app_id : descriptor.title;
  if (auto window = platform_sdl::open_default_window(title, size)) {
    if (descriptor.icon) {
      const draw::Surface image = icon_image(*descriptor.icon);
      (*window)->set_icon(image.get());
    }
    StoppableBackend backend(**window, signals);
    status = action_endpoint::run_with_actions(descriptor, backend);
  } else if (!env_is("ZORV_UI_BACKEND", "headless")) {
    // Nobody asked for a run without a window: one the person cannot see would do nothing, and
    // ending with success would hide that.
    std::string reason = window.error();
    std::ranges::replace(reason, '\n', ' ');
    std::fprintf(stderr, "%s cannot open a window (%s): %s\n", title.c_str(), reason.c_str(),
                 descriptor.without_window.empty() ? kWithoutWindow : descriptor.without_window.c_str());
    fail_start(1);
  } else {
    HeadlessBackend headless(size);
    if (auto dir = base::environment::non_empty_value("ZORV_HEADLESS_FRAMES")) headless.write_frames_to(std::move(*dir));
    StoppableBackend backend(headless, signals);
    // Serving waits for other programs; a rendering run ends once nothing is left to do, so it
    // has nobody to serve and leaves the socket to a program that does.
    if (serving_headless) {
      status = action_endpoint::run_with_actions(descriptor, backend);
    } else {
      headless.set_quit_when_idle(true);
      status = run_with_backend(descriptor, backend);
    }
  }
  if (status != 0) fail_start(status);
}

}  // namespace zorv_ui::launch
