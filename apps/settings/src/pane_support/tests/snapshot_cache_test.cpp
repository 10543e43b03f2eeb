#include "pane_support/snapshot_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace snapshot_cache_test {

using namespace std::chrono_literals;
using settings_app::SnapshotCache;
using Cache = SnapshotCache<int>;

// A reading source that counts its readings and can be made to hang, fail or throw.
struct Source {
  std::atomic<int> readings{0};
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  std::atomic<bool> hang{false};
  std::atomic<bool> fail{false};
  std::atomic<bool> throws{false};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> last_seen{-1};  // the last good value the latest reading was given

  Cache::Reading read(const std::optional<int>& last) {
    last_seen = last.value_or(0);
    const int now = ++running;
    for (int seen = most_at_once; now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
    }
    if (hang) released.wait();
    --running;
    if (throws) throw std::runtime_error("service gone");
    if (fail) return std::unexpected(std::string("service timed out after 10 seconds"));
    return ++readings;
  }
};

Cache cache_over(const std::shared_ptr<Source>& source) {
  return Cache("test-cache", [source](const std::optional<int>& last) { return source->read(last); });
}

// Waits up to a few seconds for `done`, which asks nothing of the cache.
template <class Done>
void wait_for(Done done) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
}

// Whether the cache comes to hold `value` within a few seconds, asked as a listing would.
bool comes_to(Cache& cache, int value) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    const auto last = cache.listed();
    if (last && *last && **last == value) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// Settles the cache, then starts a reading that hangs until the source is released; false when
// either did not happen.
bool hold_a_reading(Cache& cache, Source& source) {
  if (!cache.settle(2s)) return false;
  source.hang = true;
  cache.refresh();
  return cache.reading();
}

TEST(SnapshotCache, ListingsAnswerAtOnceWhileAReadingHangsOneReadingAtATime) {
  auto source = std::make_shared<Source>();
  auto cache = cache_over(source);
  ASSERT_TRUE(cache.settle(2s));
  ASSERT_EQ(cache.last(), Cache::Reading(1));
  source->hang = true;
  cache.refresh();
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cache.listed(), Cache::Reading(1)) << "the last reading";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
  }
  EXPECT_TRUE(cache.reading());
  EXPECT_EQ(source->most_at_once.load(), 1) << "a hanging reading is not joined by more";
  source->hang = false;
  source->release.set_value();
  EXPECT_TRUE(comes_to(cache, 2)) << "the hanging reading ends and its value is listed";
}

TEST(SnapshotCache, NothingBeforeTheFirstReadingAndAFailedReadingKeepsTheLastGoodOne) {
  auto source = std::make_shared<Source>();
  source->fail = true;
  auto cache = cache_over(source);
  EXPECT_FALSE(cache.last().has_value()) << "nothing read yet";
  ASSERT_TRUE(cache.settle(2s));
  EXPECT_EQ(cache.last(), Cache::Reading(std::unexpected(std::string("service timed out after 10 seconds"))))
      << "before any good reading the failure is all there is";

  source->fail = false;
  ASSERT_TRUE(cache.settle(2s));
  EXPECT_EQ(cache.last(), Cache::Reading(1));
  for (const bool throws : {false, true}) {
    source->fail = !throws;
    source->throws = throws;
    ASSERT_TRUE(cache.settle(2s));
    EXPECT_EQ(cache.last(), Cache::Reading(1)) << (throws ? "a reading that threw" : "a failed reading");
  }
}

TEST(SnapshotCache, EachReadingIsGivenTheLastGoodValueAndAStoredValueReplacesIt) {
  auto source = std::make_shared<Source>();
  auto cache = cache_over(source);
  ASSERT_TRUE(cache.settle(2s));
  ASSERT_TRUE(cache.settle(2s));
  EXPECT_EQ(source->last_seen.load(), 1);
  cache.store(40);
  EXPECT_EQ(cache.last(), Cache::Reading(40));
  ASSERT_TRUE(cache.settle(2s));
  EXPECT_EQ(source->last_seen.load(), 40);
}

// A reading that asked the service before a change, and ends after the lists that change left
// were stored, must not bring the lists from before the change back.
TEST(SnapshotCache, AReadingBegunBeforeAStoreLeavesTheStoredValue) {
  auto source = std::make_shared<Source>();
  auto cache = cache_over(source);
  ASSERT_TRUE(hold_a_reading(cache, *source));
  cache.store(40);
  source->release.set_value();
  wait_for([&] { return !cache.reading(); });
  ASSERT_FALSE(cache.reading());
  EXPECT_EQ(source->readings.load(), 2) << "the held reading did end";
  EXPECT_EQ(cache.last(), Cache::Reading(40));
  // The next reading is taken as usual.
  source->hang = false;
  ASSERT_TRUE(cache.settle(2s));
  EXPECT_EQ(cache.last(), Cache::Reading(3));
}

// The service is chosen while a reading made before it runs: that reading's result is dropped,
// nothing counts as answered until the next one ends, and the next one starts by itself.
TEST(SnapshotCache, ARenewalDropsWhatWasReadBeforeAndReadsAgain) {
  auto source = std::make_shared<Source>();
  auto cache = cache_over(source);
  ASSERT_TRUE(hold_a_reading(cache, *source));
  cache.renew();
  EXPECT_FALSE(cache.answered()) << "a reading from before the choice still counts";
  source->release.set_value();
  wait_for([&] { return source->readings >= 3 && !cache.reading(); });
  EXPECT_EQ(source->readings.load(), 3) << "no reading followed the renewal";
  EXPECT_EQ(cache.last(), Cache::Reading(3)) << "the held reading's result was kept";
  EXPECT_EQ(source->most_at_once.load(), 1);
}

// A burst of listings shares one reading; a listing after the interval starts the next, and an
// explicit refresh (the end of a request) is never held back.
TEST(SnapshotCache, ABurstOfListingsStartsOneReading) {
  auto source = std::make_shared<Source>();
  auto cache = cache_over(source);
  ASSERT_TRUE(cache.settle(2s));
  const int before = source->readings;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < Cache::kListingInterval / 2) {
    (void)cache.listed();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(comes_to(cache, before + 1)) << "the burst's one reading ends";
  EXPECT_LE(source->readings - before, 1);
  std::this_thread::sleep_for(Cache::kListingInterval);
  EXPECT_TRUE(comes_to(cache, before + 2)) << "a later listing starts the next reading";
  ASSERT_TRUE(cache.settle(2s));
  EXPECT_EQ(source->readings - before, 3) << "a refresh asked for is started at once";
}

// A client that lists after a change, while a reading that may have asked the service before it
// still runs, is not left with that reading for good: one more starts when it ends, with no
// further listing. A burst that came with the held reading owes nothing.
TEST(SnapshotCache, AListingWhileAnOlderReadingRunsIsOwedTheNextReading) {
  auto source = std::make_shared<Source>();
  auto cache = cache_over(source);
  ASSERT_TRUE(cache.settle(2s));
  source->hang = true;
  cache.refresh();
  (void)cache.listed();  // as old as the reading: shares it
  std::this_thread::sleep_for(Cache::kListingInterval);
  EXPECT_EQ(cache.listed(), Cache::Reading(1)) << "the listing still answers at once";
  source->release.set_value();
  wait_for([&] { return source->readings >= 3; });
  EXPECT_EQ(source->readings.load(), 3) << "the owed reading ran by itself";
  EXPECT_EQ(source->most_at_once.load(), 1);
  ASSERT_TRUE(comes_to(cache, 3));
  std::this_thread::sleep_for(Cache::kListingInterval);
  EXPECT_EQ(source->readings.load(), 3) << "nothing more was owed";
}

// What waits for a reading begun after it asked (a request naming an item the last reading did
// not hold) is not answered by the reading that was already running: only by the next, which
// starts by itself, and whose end is told.
TEST(SnapshotCache, AnAskWhileAReadingRunsEndsWithTheNextReading) {
  auto source = std::make_shared<Source>();
  auto cache = cache_over(source);
  std::atomic<int> told{0};
  cache.on_end([&told] { ++told; });
  const std::uint64_t first = cache.ask();
  wait_for([&] { return cache.ended(first); });
  ASSERT_TRUE(cache.ended(first));
  EXPECT_EQ(cache.last(), Cache::Reading(1));
  wait_for([&] { return told.load() == 1; });
  EXPECT_EQ(told.load(), 1);

  source->hang = true;
  const std::uint64_t running = cache.ask();
  wait_for([&] { return source->running.load() == 1; });
  const std::uint64_t after = cache.ask();
  EXPECT_GT(after, running);
  EXPECT_EQ(cache.ask(), after) << "asks while it runs share the next reading";
  EXPECT_FALSE(cache.ended(running));
  source->hang = false;
  source->release.set_value();
  wait_for([&] { return cache.ended(after); });
  ASSERT_TRUE(cache.ended(after));
  EXPECT_EQ(source->readings.load(), 3);
  EXPECT_EQ(cache.last(), Cache::Reading(3));
  wait_for([&] { return told.load() == 3; });
  EXPECT_EQ(told.load(), 3);
}

TEST(SnapshotCache, AReaderThatCannotStartIsTriedAgain) {
  auto source = std::make_shared<Source>();
  bool refuse = true;
  std::vector<std::thread> threads;
  Cache cache(
      "test-cache", [source](const std::optional<int>& last) { return source->read(last); },
      [&](std::optional<std::string>, std::move_only_function<void()> job) {
        if (refuse) return false;
        threads.emplace_back(std::move(job));
        return true;
      });
  EXPECT_FALSE(cache.listed().has_value());
  EXPECT_FALSE(cache.reading());
  refuse = false;
  EXPECT_TRUE(comes_to(cache, 1));
  for (auto& t : threads) t.join();
}

}  // namespace snapshot_cache_test
