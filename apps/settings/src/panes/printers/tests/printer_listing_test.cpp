// The printer lists the catalogue and the runner read on the UI thread: a reading of the print
// service that fails must not pass for "no printers".
#include "panes/printers/printer_listing.hpp"

#include <gtest/gtest.h>

namespace printer_listing_test {

using namespace std::chrono_literals;
using os_actions::printing::PrintJob;
using os_actions::printing::PrintQueue;
using settings_app::printer_listing::Listing;
using settings_app::printer_listing::read_listing;

template <class T>
using ListReading = std::expected<std::vector<T>, std::string>;

// A print service whose next answers the test sets.
struct Scheduler {
  std::mutex mutex;
  ListReading<PrintQueue> queues = std::vector<PrintQueue>{PrintQueue{.name = "Office"}};
  ListReading<PrintJob> jobs = std::vector<PrintJob>{PrintJob{.id = "Office-7"}};

  std::expected<Listing, std::string> read() {
    std::lock_guard lock(mutex);
    return read_listing([this] { return queues; }, [this] { return jobs; });
  }
};

TEST(PrinterListing, AFailedReadingKeepsTheLastLists) {
  auto scheduler = std::make_shared<Scheduler>();
  settings_app::SnapshotCache<Listing> cache("test-printers",
                                             [scheduler](const std::optional<Listing>&) { return scheduler->read(); });
  ASSERT_TRUE(cache.settle(5s));
  using Shown = std::pair<std::string, std::string>;
  const Shown office{"Office", "Office-7"};
  const auto shown = [&]() -> Shown {
    const auto last = cache.last();
    if (!last || !*last || (*last)->queues.empty() || (*last)->jobs.empty()) return {};
    return {(*last)->queues.front().name, (*last)->jobs.front().id};
  };
  ASSERT_EQ(shown(), office);

  const struct {
    std::string_view what;
    bool queues_fail;
    bool jobs_fail;
  } failures[] = {{"queues", true, false}, {"jobs", false, true}, {"both", true, true}};
  for (const auto& f : failures) {
    {
      std::lock_guard lock(scheduler->mutex);
      scheduler->queues = f.queues_fail ? ListReading<PrintQueue>(std::unexpected(std::string("lpstat timed out after 10 seconds")))
                                        : ListReading<PrintQueue>(std::vector<PrintQueue>{});
      scheduler->jobs = f.jobs_fail ? ListReading<PrintJob>(std::unexpected(std::string("lpstat timed out after 10 seconds")))
                                    : ListReading<PrintJob>(std::vector<PrintJob>{});
    }
    ASSERT_TRUE(cache.settle(5s));
    EXPECT_EQ(shown(), office) << f.what << " unread";
  }

  // Empty lists read without a failure are the truth: the printers are gone.
  {
    std::lock_guard lock(scheduler->mutex);
    scheduler->queues = std::vector<PrintQueue>{};
    scheduler->jobs = std::vector<PrintJob>{};
  }
  ASSERT_TRUE(cache.settle(5s));
  ASSERT_TRUE(cache.last() && *cache.last());
  EXPECT_TRUE((*cache.last())->queues.empty());
}

}  // namespace printer_listing_test
