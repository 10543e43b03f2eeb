#include "settings_app/saved_look.hpp"

#include <string>
#include <utility>

#include "base/log.hpp"
#include "pane_support/workers.hpp"
#include "records/local_settings.hpp"
#include "settings_store/paths.hpp"

namespace settings_app {

namespace {

constexpr std::string_view kWatchThread = "settings-look-watch";

}  // namespace

void SavedLookSeen::reading_started() {
  const std::lock_guard lock(m_mutex);
  ++m_started;
}

void SavedLookSeen::reading_ended(const std::optional<AppearancePrefs>& read) {
  const std::lock_guard lock(m_mutex);
  if (read) m_read = *read;
  ++m_ended;
}

bool SavedLookSeen::differs(const AppearancePrefs& saved) const {
  const std::lock_guard lock(m_mutex);
  return m_started != m_ended || m_read != saved;
}

std::shared_ptr<base::FileWatch> start_saved_look_watch(std::shared_ptr<SavedLookSeen> seen,
                                                        zorv_ui::wake::WakeHandle wake) {
  const auto path = settings_store::settings_path();
  if (!path) return nullptr;
  auto opened = base::FileWatch::open(*path);
  if (!opened) {
    base::log::warn("settings.json is not watched", {.op = "look-watch", .error = opened.error()});
    return nullptr;
  }
  std::shared_ptr<base::FileWatch> watch = std::move(*opened);
  // The worker holds the watch too: it stays open until both are done with it.
  auto body = [watch, seen = std::move(seen), wake]() {
    // The first look compares what was saved before the watch began with what the window read.
    do {
      if (wake.is_shut_down()) return;
      const LocalSettings saved = load_local_settings();
      // A document that cannot be read says nothing about the look: the window keeps its own.
      if (!saved.load_failure && seen->differs(saved.appearance)) wake.wake();
    } while (watch->wait());
  };
  if (!workers::spawn(std::string(kWatchThread), std::move(body))) return nullptr;
  // The watch ends with the loop, whether or not the window is still there to stop it.
  wake.on_shut_down(watch, [weak = std::weak_ptr<base::FileWatch>(watch)] {
    if (const auto w = weak.lock()) w->stop();
  });
  return watch;
}

}  // namespace settings_app
