// The printer lists the catalogue and the runner read on the UI thread: handed out at once from
// what a worker last read, never waiting on a print service that does not answer.
#include "settings_app/printer_listing.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using settings_app::printer_listing::Cache;
using settings_app::printer_listing::Listing;

Listing listing_of(std::string queue) {
  Listing listing;
  listing.queues.push_back(os_actions::printing::PrintQueue{.name = std::move(queue)});
  return listing;
}

std::string first_queue(const Listing& listing) { return listing.queues.empty() ? "" : listing.queues.front().name; }

// A print service whose readings wait until the test lets one through; a reading may throw.
struct GatedService {
  std::mutex mutex;
  std::condition_variable changed;
  std::string queue = "Office";
  bool fail = false;
  int open = 0;
  int started = 0;

  Listing read() {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    changed.wait(lock, [&] { return open > 0; });
    --open;
    if (fail) throw std::runtime_error("scheduler gone");
    return listing_of(queue);
  }
  void let_one_through() {
    std::lock_guard lock(mutex);
    ++open;
    changed.notify_all();
  }
  int readings() {
    std::lock_guard lock(mutex);
    return started;
  }
};

// Runs each reading on a thread of its own, joined when the test ends.
struct Threads {
  std::vector<std::thread> running;
  bool refuse = false;
  ~Threads() {
    for (auto& t : running) t.join();
  }
  settings_app::printer_listing::Spawner spawner() {
    return [this](std::move_only_function<void()> job) {
      if (refuse) return false;
      running.emplace_back(std::move(job));
      return true;
    };
  }
};

bool shows(Cache& cache, const std::string& queue) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    if (first_queue(cache.current()) == queue) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

TEST(PrinterListing, ListsComeAtOnceWhileOneReadingWaitsOnTheService) {
  auto service = std::make_shared<GatedService>();
  Threads threads;
  Cache cache([service] { return service->read(); }, threads.spawner(), 0ms, 0ms);

  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(cache.current().queues.empty()) << "nothing read yet";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_TRUE(cache.reading());
  EXPECT_LE(service->readings(), 1) << "one reading at a time";

  service->let_one_through();
  EXPECT_TRUE(shows(cache, "Office"));

  // A reading that fails leaves the last lists in place.
  {
    std::lock_guard lock(service->mutex);
    service->fail = true;
  }
  service->let_one_through();
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (cache.reading() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(first_queue(cache.current()), "Office");
  service->let_one_through();  // the reading the last call started
}

TEST(PrinterListing, FirstCallWaitsBrieflyForAQuickServiceAndStoredListsReplaceTheCache) {
  Threads threads;
  int readings = 0;
  Cache cache(
      [&] {
        ++readings;
        return listing_of("Lab");
      },
      threads.spawner(), 1h, 5s);
  EXPECT_EQ(first_queue(cache.current()), "Lab") << "a service that answers at once is there on the first call";
  EXPECT_EQ(first_queue(cache.current()), "Lab");
  cache.store(listing_of("Hall"));
  EXPECT_EQ(first_queue(cache.current()), "Hall");
  for (auto& t : threads.running) t.join();
  threads.running.clear();
  EXPECT_EQ(readings, 1) << "a listing younger than the age limit is not read again";
}

TEST(PrinterListing, AReaderThatCannotStartIsTriedAgain) {
  Threads threads;
  threads.refuse = true;
  Cache cache([] { return listing_of("Office"); }, threads.spawner(), 0ms, 0ms);
  EXPECT_TRUE(cache.current().queues.empty());
  EXPECT_FALSE(cache.reading());
  threads.refuse = false;
  EXPECT_TRUE(shows(cache, "Office"));
}

}  // namespace
