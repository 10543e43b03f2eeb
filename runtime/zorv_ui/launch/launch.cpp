#include "zorv_ui/launch/launch.hpp"

#include <cstdlib>

#include "base/log.hpp"
#include "zorv_ui/launch/event_loop.hpp"
#include "zorv_ui/platform_sdl/sdl_backend.hpp"

namespace zorv_ui::launch {

namespace {

constexpr Size kFallbackWindow{1280, 800};

}  // namespace

int run_with_backend(LaunchDescriptor& d, Backend& backend) {
  if (!d.build) {
    base::log::warn("launch descriptor has no build callback", {.op = "launch"});
    return 1;
  }
  if (d.allow_start && !d.allow_start()) return 0;
  std::unique_ptr<persist::Store> store;
  if (d.persistence != nullptr) store = d.persistence(d.app_id);
  app::App app;
  widget::WidgetBox root = d.build();
  if (!root) {
    base::log::warn("build callback returned no root widget", {.op = "launch"});
    return 1;
  }
  if (d.register_actions) d.register_actions(app);
  EventLoop loop(app, std::move(root), backend);
  loop.run();
  if (d.on_exit) d.on_exit();
  return 0;
}

void run_or_exit(LaunchDescriptor descriptor) {
  Size size = kFallbackWindow;
  if (descriptor.default_window_size) {
    const auto [w, h] = descriptor.default_window_size();
    if (w > 0 && h > 0) size = {static_cast<double>(w), static_cast<double>(h)};
  }
  // A real window when there is a display; otherwise (or with ZORV_UI_BACKEND=headless) the
  // headless backend, which ends once nothing is left to do.
  if (auto window = platform_sdl::open_default_window(descriptor.app_id, size)) {
    const int status = run_with_backend(descriptor, **window);
    if (status != 0) std::exit(status);
    return;
  }
  HeadlessBackend backend(size);
  backend.set_quit_when_idle(true);
  if (const char* dir = std::getenv("ZORV_HEADLESS_FRAMES"); dir != nullptr && *dir != '\0') {
    backend.write_frames_to(dir);
  }
  const int status = run_with_backend(descriptor, backend);
  if (status != 0) std::exit(status);
}

}  // namespace zorv_ui::launch
