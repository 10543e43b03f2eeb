/*
 * Tests a cache that takes a reading through a callback and waits for it no longer than a time
 * limit, falling back to the last good value. Source plays the service and numbers its readings,
 * so the value returned tells which reading it came from.
 */
#include "settings_app/snapshot_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using settings_app::SnapshotCache;

// A reading source that counts its readings and can be made to hang or throw.
struct Source {
  std::atomic<int> readings{0};
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  std::atomic<bool> hang{false};
  std::atomic<bool> fail{false};
  std::promise<void> release;
  // Shared so that several readings can wait on it; once released it stays ready.
  std::shared_future<void> released = release.get_future().share();

  int read() {
    const int now = ++running;
    // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends once
    // seen is no longer below now.
    for (int seen = most_at_once; now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
    }
    if (hang) released.wait();
    // Lowered before the throw, so a failed reading does not stay counted as running.
    --running;
    if (fail) throw std::runtime_error("service gone");
    return ++readings;
  }
};

TEST(SnapshotCache, EachGetTakesAReadingBegunAfterIt) {
  // The callback shares ownership, so a reading still running on another thread keeps its source.
  auto source = std::make_shared<Source>();
  SnapshotCache<int> cache("test-cache", [source] { return source->read(); }, 2s);
  EXPECT_EQ(cache.get(), 1);
  EXPECT_EQ(cache.get(), 2);
  EXPECT_EQ(cache.get(), 3);
}

TEST(SnapshotCache, AServiceThatHangsGivesTheLastReadingInTimeAndOneReadingAtATime) {
  auto source = std::make_shared<Source>();
  SnapshotCache<int> cache("test-cache", [source] { return source->read(); }, 150ms);
  ASSERT_EQ(cache.get(), 1);
  source->hang = true;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cache.get(), 1) << "the last reading";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
  cache.refresh();
  EXPECT_EQ(source->most_at_once.load(), 1) << "a hanging reading is not joined by more";
  source->hang = false;
  source->release.set_value();
  EXPECT_EQ(cache.get(), 3) << "the hanging reading ends, then a fresh one is taken";
}

TEST(SnapshotCache, NothingBeforeTheFirstReadingAndAFailedReadingKeepsTheLast) {
  auto source = std::make_shared<Source>();
  source->hang = true;
  SnapshotCache<int> cache("test-cache", [source] { return source->read(); }, 100ms);
  EXPECT_EQ(cache.get(), std::nullopt);
  source->hang = false;
  source->release.set_value();
  // The released first reading was number 1, so the fresh one is 2.
  EXPECT_EQ(cache.get(), 2);
  source->fail = true;
  EXPECT_EQ(cache.get(), 2);
}

}  // namespace
