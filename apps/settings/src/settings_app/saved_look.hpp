#pragma once
// The window draws the look saved in settings.json, the defaults' look included. The root reads
// the file again before a layout whenever it is not the file last read, but a window at rest lays
// nothing out: this watch wakes it when another program saves a look other than the one drawn,
// and leaves it asleep for a save that keeps the look.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/file_watch.hpp"
#include "records/desktop_prefs.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace settings_app {

// What the window last read of the saved look, shared between the interface thread, which reads
// it, and the watch's worker, which compares each new save with it.
class SavedLookSeen {
 public:
  // Around each reading of settings.json for the look; `read` is none when the reading failed
  // (the look drawn stays the last one read).
  void reading_started();
  void reading_ended(const std::optional<AppearancePrefs>& read);
  // Whether the window may be drawing another look than `saved`: it read another one, or it is
  // reading now and may have read the file before that save.
  [[nodiscard]] bool differs(const AppearancePrefs& saved) const;

 private:
  mutable std::mutex m_mutex;
  std::optional<AppearancePrefs> m_read;
  std::uint64_t m_started = 0;
  std::uint64_t m_ended = 0;
};

// Watches settings.json on a worker of its own, which wakes `wake`'s loop whenever the file holds
// a look other than the one `seen` says the window read (a file that cannot be read holds none).
// The watch ends with that loop, or once the returned watch is stopped. None without a settings
// path, or when the kernel gives no watch: the window then shows a save at its next layout.
[[nodiscard]] std::shared_ptr<base::FileWatch> start_saved_look_watch(std::shared_ptr<SavedLookSeen> seen,
                                                                      zorv_ui::wake::WakeHandle wake);

}  // namespace settings_app
