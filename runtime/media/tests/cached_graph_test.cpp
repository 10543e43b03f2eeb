// The cached audio graph: what the window, the catalogue and the runner read, handed out at once
// while a reading of a slow or frozen server runs on a thread of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "media/audio.hpp"

namespace cached_graph_test {

using namespace std::chrono_literals;
using media::audio::AudioDevice;
using media::audio::AudioGraph;
using media::audio::CachedEnumerator;

AudioGraph graph_with_sink(std::string label) {
  AudioGraph graph;
  graph.sinks.push_back(AudioDevice{.label = std::move(label), .id = 40, .target_id = 40, .is_default = true});
  return graph;
}

// A server whose readings block until the test lets one through (any one, or the n-th begun),
// and fail when told to. A reading answers with what the server held when it began, as a listing
// printed by a slow reader does.
class GatedServer final : public media::audio::AudioEnumerator {
 public:
  AudioGraph enumerate() override { return read().value_or(AudioGraph{}); }
  std::expected<AudioGraph, std::string> read() override {
    std::unique_lock lock(m_mutex);
    const int number = ++m_started;
    const AudioGraph seen = m_graph;
    const bool fail = m_fail;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_open > 0 || m_released.contains(number); });
    if (!m_released.erase(number)) --m_open;
    ++m_finished;
    m_changed.notify_all();
    if (fail) return std::unexpected(std::string("server gone"));
    return seen;
  }
  void release(int number) {
    std::lock_guard lock(m_mutex);
    m_released.insert(number);
    m_changed.notify_all();
  }
  void serve(AudioGraph graph, bool fail = false) {
    std::lock_guard lock(m_mutex);
    m_graph = std::move(graph);
    m_fail = fail;
  }
  void open_one() {
    std::lock_guard lock(m_mutex);
    ++m_open;
    m_changed.notify_all();
  }
  bool wait_started(int count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 5s, [&] { return m_started >= count; });
  }
  bool wait_finished(int count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 5s, [&] { return m_finished >= count; });
  }
  int started() {
    std::lock_guard lock(m_mutex);
    return m_started;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  AudioGraph m_graph;
  bool m_fail = false;
  int m_open = 0;
  std::set<int> m_released;
  int m_started = 0;
  int m_finished = 0;
};

std::string first_sink(const AudioGraph& graph) { return graph.sinks.empty() ? "" : graph.sinks.front().label; }

// Waits until the cache hands out `label` (a finished background reading is taken under its lock).
bool cache_shows(CachedEnumerator& cache, const std::string& label) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    if (first_sink(cache.enumerate()) == label) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(CachedGraph, StalePictureIsHandedOutAtOnceWhileOneReadingRunsBehindIt) {
  auto server = std::make_shared<GatedServer>();
  server->serve(graph_with_sink("Speakers"));
  CachedEnumerator cache(server, graph_with_sink("First"), 0ms);

  // The reading blocks, yet every call answers at once with the last picture and starts no second
  // reading while one runs.
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(first_sink(cache.enumerate()), "First");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  ASSERT_TRUE(server->wait_started(1));
  EXPECT_EQ(server->started(), 1);

  server->open_one();
  ASSERT_TRUE(server->wait_finished(1));
  EXPECT_TRUE(cache_shows(cache, "Speakers"));
  server->open_one();  // lets the reading the last call started end, so the cache can go
}

TEST(CachedGraph, FreshPictureIsNotReadAgainAndAFailedReadingKeepsTheLastOne) {
  auto server = std::make_shared<GatedServer>();
  {
    CachedEnumerator fresh(server, graph_with_sink("First"), 1h);
    EXPECT_EQ(first_sink(fresh.enumerate()), "First");
    EXPECT_EQ(server->started(), 0) << "a picture younger than its age limit is not read again";
  }

  server->serve(AudioGraph{}, true);
  CachedEnumerator cache(server, graph_with_sink("First"), 0ms);
  EXPECT_EQ(first_sink(cache.enumerate()), "First");
  ASSERT_TRUE(server->wait_started(1));
  server->open_one();
  ASSERT_TRUE(server->wait_finished(1));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(first_sink(cache.enumerate()), "First") << "an unreachable server leaves the last picture";
  server->open_one();
}

TEST(CachedGraph, ReadAsksTheServerNowAndKeepsWhatItGot) {
  auto server = std::make_shared<GatedServer>();
  server->serve(graph_with_sink("Headphones"));
  CachedEnumerator cache(server, graph_with_sink("First"), 1h);
  server->open_one();
  auto now = cache.read();
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(first_sink(*now), "Headphones");
  EXPECT_EQ(first_sink(cache.enumerate()), "Headphones");

  server->serve(AudioGraph{}, true);
  server->open_one();
  auto failed = cache.read();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "server gone");
  EXPECT_EQ(first_sink(cache.enumerate()), "Headphones");
}

// A background reading begun before a request's own reading may end after it. The request's
// picture is the newer one: the older reading must neither take away the stream that has just
// appeared nor bring back one that has gone.
TEST(CachedGraph, AReadingThatEndsAfterANewerOneIsDropped) {
  auto server = std::make_shared<GatedServer>();
  server->serve(graph_with_sink("Before"));
  CachedEnumerator cache(server, graph_with_sink("First"), 0ms);
  EXPECT_EQ(first_sink(cache.enumerate()), "First");
  ASSERT_TRUE(server->wait_started(1));  // the background reading has taken "Before"

  server->serve(graph_with_sink("After"));
  std::expected<AudioGraph, std::string> asked = std::unexpected(std::string("not read"));
  std::thread request([&] { asked = cache.read(); });
  ASSERT_TRUE(server->wait_started(2));
  server->release(2);
  request.join();
  ASSERT_TRUE(asked.has_value()) << asked.error();
  EXPECT_EQ(first_sink(*asked), "After");
  EXPECT_EQ(first_sink(cache.enumerate()), "After");

  server->release(1);
  ASSERT_TRUE(server->wait_finished(2));
  // The next call starts another reading (of "After"); the picture it answers with must not
  // have gone back.
  EXPECT_TRUE(cache_shows(cache, "After"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(first_sink(cache.enumerate()), "After") << "the older reading replaced the newer picture";
  server->open_one();  // lets the reading the last calls started end, so the cache can go
}

}  // namespace cached_graph_test
