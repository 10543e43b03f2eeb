/*
 * Reads the print queues and then the jobs into one listing, and keeps the latest outcome in a
 * cache shared by the whole process. The short functions at the end go through that cache: some
 * turn a missing or failed reading into empty lists, one keeps that difference visible, and one
 * puts in a listing obtained elsewhere.
 */
#include "panes/printers/printer_listing.hpp"

#include <string>
#include <utility>

namespace settings_app::printer_listing {

// The jobs are not asked for once the queues have failed, which spares a second wait on the
// service.
std::expected<Listing, std::string> read_listing(const ListSource<os_actions::printing::PrintQueue>& queues,
                                                 const ListSource<os_actions::printing::PrintJob>& jobs) {
  auto queue_list = queues();
  if (!queue_list) return std::unexpected(std::move(queue_list.error()));
  auto job_list = jobs();
  if (!job_list) return std::unexpected(std::move(job_list.error()));
  return Listing{std::move(*queue_list), std::move(*job_list)};
}

SnapshotCache<Listing>& process_cache() {
  // Never destroyed: a worker may still use it while the program's static objects go at exit.
  static auto& cache = *new SnapshotCache<Listing>("zorv-printer-list", [](const std::optional<Listing>&) {
    return read_listing([] { return os_actions::printing::queues(); }, [] { return os_actions::printing::jobs(); });
  });
  return cache;
}

namespace {

// Two checks, as there may be no reading yet or one that failed; both give empty lists.
Listing value_of(std::optional<SnapshotCache<Listing>::Reading> reading) {
  if (!reading || !*reading) return {};
  return std::move(**reading);
}

}  // namespace

Listing listed() { return value_of(process_cache().listed()); }
Listing last() { return value_of(process_cache().last()); }

std::optional<Listing> last_read() {
  auto reading = process_cache().last();
  if (!reading || !*reading) return std::nullopt;
  return std::move(**reading);
}
void store(Listing listing) { process_cache().store(std::move(listing)); }

}  // namespace settings_app::printer_listing
