#pragma once
// The print queues and jobs as last read, for the catalogue and the runner's checks, which run on
// the UI thread. A reading of the print service may take up to its time limit (10 s against a
// scheduler that does not answer), so the readings run on a worker and the lists are handed out
// from here at once: a listing older than the age limit starts the next reading, and the Printers
// pane hands in what its own status reading found.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "os_actions/printing.hpp"

namespace settings_app::printer_listing {

struct Listing {
  std::vector<os_actions::printing::PrintQueue> queues;
  std::vector<os_actions::printing::PrintJob> jobs;
};

// Reads the print service; an unreadable list counts as empty.
using Reader = std::function<Listing()>;
// Starts a job on a thread of its own; false when none could be started.
using Spawner = std::function<bool(std::move_only_function<void()>)>;

class Cache {
 public:
  // `first_wait`: how long the very first call may wait for the first reading, so that a
  // program just started does not answer with empty lists while the service answers at once.
  Cache(Reader reader, Spawner spawn, std::chrono::milliseconds max_age, std::chrono::milliseconds first_wait);

  // The last listing, at once; starts a reading when it is older than the age limit (or there is
  // none yet) and no reading runs.
  [[nodiscard]] Listing current();
  // A listing read elsewhere becomes the current one.
  void store(Listing listing);
  // True while a reading runs.
  [[nodiscard]] bool reading() const;

 private:
  struct State;
  void start_reading();

  std::shared_ptr<State> m_state;
  Reader m_reader;
  Spawner m_spawn;
  std::chrono::milliseconds m_max_age;
  std::chrono::milliseconds m_first_wait;
};

// The program's cache over `os_actions::printing`, its readings on the program's workers.
Cache& process_cache();
[[nodiscard]] Listing current();
void store(Listing listing);

}  // namespace settings_app::printer_listing
