#pragma once
// The print queues and jobs as last read, for the catalogue and the runner's checks, which run on
// the UI thread. A reading of the print service may take up to its time limit (10 s against a
// scheduler that does not answer), so the readings run on a worker and the lists are handed out
// from the one last-reading cache at once; the Printers pane hands in what its own status reading
// found.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os_actions/printing.hpp"
#include "pane_support/snapshot_cache.hpp"

namespace settings_app::printer_listing {

struct Listing {
  std::vector<os_actions::printing::PrintQueue> queues;
  std::vector<os_actions::printing::PrintJob> jobs;
};

template <class T>
using ListSource = std::function<std::expected<std::vector<T>, std::string>()>;

// Both lists, or the failure of the first that could not be read: a failed reading must not
// count as "no printers", which would drop every item until the next reading.
[[nodiscard]] std::expected<Listing, std::string> read_listing(const ListSource<os_actions::printing::PrintQueue>& queues,
                                                               const ListSource<os_actions::printing::PrintJob>& jobs);

// The program's cache over `os_actions::printing`, its readings on the program's workers.
SnapshotCache<Listing>& process_cache();
// What a listing of the section shows: the last lists (empty before the first reading came back),
// with the next reading started.
[[nodiscard]] Listing listed();
// The last lists, starting nothing.
[[nodiscard]] Listing last();
// The last lists that were read, starting nothing; none while no reading has succeeded, so an
// unread list is never taken for an empty one.
[[nodiscard]] std::optional<Listing> last_read();
// A listing read elsewhere becomes the last one.
void store(Listing listing);

}  // namespace settings_app::printer_listing
