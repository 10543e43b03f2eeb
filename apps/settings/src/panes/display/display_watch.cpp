#include "panes/display/display_watch.hpp"

#include <string>
#include <utility>

#include "base/log.hpp"
#include "pane_support/workers.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace panes::display {

namespace {

constexpr std::string_view kWatchThread = "settings-display-watch";

}  // namespace

std::unique_ptr<SnapshotWatch> SnapshotWatch::start(const std::filesystem::path& file, std::function<std::string()> look) {
  auto opened = base::FileWatch::open(file);
  if (!opened) {
    base::log::warn("the display snapshot is not watched", {.op = "display_watch", .error = opened.error()});
    return nullptr;
  }
  std::shared_ptr<base::FileWatch> watch = std::move(*opened);
  auto changed = std::make_shared<std::atomic<bool>>(false);
  const auto wake = zorv_ui::wake::WakeHandle::create();
  // The worker holds the watch and the mark too: both stay until the pane and the worker are done.
  const bool started = settings_app::workers::spawn(std::string(kWatchThread), [watch, changed, wake, look = std::move(look)] {
    // Every wake draws a frame, and the file is shared with the other simulated services: only a
    // change of what the pane draws from it wakes the loop.
    std::string seen = look();
    while (watch->wait()) {
      std::string now = look();
      if (now == seen) continue;
      seen = std::move(now);
      changed->store(true);
      wake.wake();
    }
  });
  if (!started) {
    base::log::warn("the display snapshot is not watched", {.op = "spawn", .error = std::string(kWatchThread)});
    return nullptr;
  }
  // The wait ends with the loop too, so that the program's end never waits for a pane it drops
  // without destroying (a handed-over one, or one at exit).
  wake.on_shut_down(watch, [weak = std::weak_ptr<base::FileWatch>(watch)] {
    if (const auto w = weak.lock()) w->stop();
  });
  return std::unique_ptr<SnapshotWatch>(new SnapshotWatch(std::move(watch), std::move(changed)));
}

SnapshotWatch::~SnapshotWatch() { m_watch->stop(); }

}  // namespace panes::display
