#pragma once
// Asks the running program for its action list again and again while a test does something slow,
// and keeps the slowest answer: the action endpoint must keep answering while a backend hangs.
// Each answer's time leaves out what the client's own start costs in this build (measured with a
// request that reads no service right before), so a slow sanitizer build does not count as a wait.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "settings_home.hpp"

namespace e2e {

class ListWatch {
 public:
  explicit ListWatch(const SettingsHome& home)
      : m_thread([this, &home] {
          while (!m_stop) {
            const auto overhead = home.client_overhead();
            const auto started = std::chrono::steady_clock::now();
            const auto listed = home.action({"list"});
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started - overhead)
                                .count();
            if (listed.status == 0) ++m_answers;
            m_slowest_ms = std::max<long>(m_slowest_ms, ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}
  ~ListWatch() { stop(); }
  ListWatch(const ListWatch&) = delete;
  ListWatch& operator=(const ListWatch&) = delete;

  void stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  [[nodiscard]] int answers() const { return m_answers; }
  [[nodiscard]] long slowest_ms() const { return m_slowest_ms; }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_answers{0};
  std::atomic<long> m_slowest_ms{0};
  std::thread m_thread;
};

}  // namespace e2e
