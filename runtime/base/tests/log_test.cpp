/*
 * Each test opens a sink in its own scope, logs, and then reads the collected events back. Between
 * them they cover the fields one event carries, the level filter, and writers on several threads.
 */
#include "base/log.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace log_test {

TEST(Log, SinkRecordsTargetMessageAndFields) {
  base::log::TestSink sink;
  base::log::warn("failed to persist audio prefs",
                  {.op = "audio_prefs_save", .error = "disk full", .device = "hw:0"});
  auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, base::log::Level::warn);
  EXPECT_EQ(events[0].target, "zorv::settings");
  EXPECT_EQ(events[0].op, "audio_prefs_save");
  EXPECT_EQ(events[0].error, "disk full");
  EXPECT_EQ(events[0].field("device"), "hw:0");
  // A field the event was not given reads as an empty string rather than failing.
  EXPECT_EQ(events[0].field("stream"), "");
  EXPECT_TRUE(sink.contains("failed to persist audio prefs", "audio_prefs_save"));
  EXPECT_FALSE(sink.contains("failed to persist audio prefs", "other"));
}

TEST(Log, LevelFilterDropsVerboseEvents) {
  base::log::TestSink sink;
  base::log::set_max_level(base::log::Level::warn);
  base::log::info("hidden");
  base::log::warn("shown");
  // The level is set on the logger, not on the sink, so it is put back for whatever logs next.
  base::log::set_max_level(base::log::Level::info);
  auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "shown");
}

TEST(Log, ConcurrentWritersLoseNoEvent) {
  base::log::TestSink sink;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 250; ++i) base::log::info("tick");
    });
  }
  for (auto& t : threads) t.join();
  // Joining first means every write is done: 4 threads of 250 events make 1000.
  EXPECT_EQ(sink.events().size(), 1000u);
}

}  // namespace log_test
