#include "zorv_ui/launch/launch.hpp"

#include <cstdlib>
#include <cstring>

#include "base/log.hpp"
#include "zorv_ui/action_endpoint/widget_root.hpp"
#include "zorv_ui/launch/event_loop.hpp"
#include "zorv_ui/launch/signal_stop.hpp"
#include "zorv_ui/platform_sdl/sdl_backend.hpp"

namespace zorv_ui::launch {

namespace {

constexpr Size kFallbackWindow{1280, 800};

bool env_is(const char* name, const char* value) {
  const char* set = std::getenv(name);
  return set != nullptr && std::strcmp(set, value) == 0;
}

}  // namespace

int run_prepared(LaunchDescriptor& d, Backend& backend, const std::function<void(app::App&)>& before_run) {
  if (!d.build) {
    base::log::warn("launch descriptor has no build callback", {.op = "launch"});
    return 1;
  }
  if (d.allow_start && !d.allow_start()) return 0;
  std::unique_ptr<persist::Store> store;
  if (d.persistence != nullptr) store = d.persistence(d.app_id);
  app::App app(d.app_id);
  widget::WidgetBox root = d.build();
  if (!root) {
    base::log::warn("build callback returned no root widget", {.op = "launch"});
    return 1;
  }
  if (d.register_actions) d.register_actions(app);
  {
    EventLoop loop(app, std::move(root), backend);
    if (before_run) before_run(app);
    loop.run();
    // Nobody reaches the program once its loop is over; the socket goes with it.
    app.endpoint().stop();
  }
  if (d.on_exit) d.on_exit();
  return 0;
}

int run_with_backend(LaunchDescriptor& d, Backend& backend) { return run_prepared(d, backend, {}); }

void run_or_exit(LaunchDescriptor descriptor) {
  Size size = kFallbackWindow;
  if (descriptor.default_window_size) {
    const auto [w, h] = descriptor.default_window_size();
    if (w > 0 && h > 0) size = {static_cast<double>(w), static_cast<double>(h)};
  }
  // Before any thread of the program exists, so that every thread leaves the two signals to it.
  SignalStop signals;
  int status = 0;
  const std::string& title = descriptor.title.empty() ? descriptor.app_id : descriptor.title;
  if (auto window = platform_sdl::open_default_window(title, size)) {
    StoppableBackend backend(**window, signals);
    status = action_endpoint::run_with_actions(descriptor, backend);
  } else {
    HeadlessBackend headless(size);
    if (const char* dir = std::getenv("ZORV_HEADLESS_FRAMES"); dir != nullptr && *dir != '\0') {
      headless.write_frames_to(dir);
    }
    StoppableBackend backend(headless, signals);
    // Serving waits for other programs; a rendering run ends once nothing is left to do, so it
    // has nobody to serve and leaves the socket to a program that does.
    if (env_is("ZORV_HEADLESS_SERVE", "1")) {
      status = action_endpoint::run_with_actions(descriptor, backend);
    } else {
      headless.set_quit_when_idle(true);
      status = run_with_backend(descriptor, backend);
    }
  }
  if (status != 0) std::exit(status);
}

}  // namespace zorv_ui::launch
