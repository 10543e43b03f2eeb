#pragma once
// The hardware snapshot watched while the Displays pane is shown: a monitor plugged in or out is
// drawn at once and without input, and nothing runs while the file stays as it is.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/file_watch.hpp"

namespace panes::display {

class SnapshotWatch {
 public:
  // Watches `file` on a worker of its own, which wakes the loop whenever what `look` reads of it
  // (on that worker) changed. None when the kernel gives no watch or no worker starts: the pane
  // then looks at the file on its passes only.
  [[nodiscard]] static std::unique_ptr<SnapshotWatch> start(const std::filesystem::path& file,
                                                            std::function<std::string()> look);

  SnapshotWatch(const SnapshotWatch&) = delete;
  SnapshotWatch& operator=(const SnapshotWatch&) = delete;
  // Ends the worker's wait.
  ~SnapshotWatch();

  // Whether the file may have changed since the last call.
  [[nodiscard]] bool take_change() { return m_changed->exchange(false); }

 private:
  SnapshotWatch(std::shared_ptr<base::FileWatch> watch, std::shared_ptr<std::atomic<bool>> changed)
      : m_watch(std::move(watch)), m_changed(std::move(changed)) {}

  std::shared_ptr<base::FileWatch> m_watch;
  std::shared_ptr<std::atomic<bool>> m_changed;
};

}  // namespace panes::display
