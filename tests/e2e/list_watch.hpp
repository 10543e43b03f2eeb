#pragma once
// Asks the running program for its action list, and searches it, again and again while a test
// does something slow, and keeps the slowest answers: the action endpoint must keep answering
// while a backend hangs. Each answer's time leaves out what the client's own start costs in this
// build (measured with a request that reads no service right before), so a slow sanitizer build
// does not count as a wait.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "settings_home.hpp"

namespace e2e {

class ListWatch {
 public:
  // `query`: what each search looks for; `list_args` what each list names after "list".
  explicit ListWatch(const SettingsHome& home, std::string query = "wi", std::vector<std::string> list_args = {})
      : m_thread([this, &home, query = std::move(query), list_args = std::move(list_args)] {
          std::vector<std::string> list = {"list"};
          list.insert(list.end(), list_args.begin(), list_args.end());
          while (!m_stop) {
            const auto listed = timed(home, list);
            if (listed.first) ++m_answers;
            m_slowest_ms = std::max<long>(m_slowest_ms, listed.second);
            {
              std::lock_guard lock(m_mutex);
              m_list_ms.push_back(listed.second);
            }
            const auto searched = timed(home, {"search", query});
            if (searched.first) ++m_search_answers;
            m_slowest_search_ms = std::max<long>(m_slowest_search_ms, searched.second);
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
  [[nodiscard]] int search_answers() const { return m_search_answers; }
  [[nodiscard]] long slowest_search_ms() const { return m_slowest_search_ms; }
  // The middle of the list times seen so far (0 before the first).
  [[nodiscard]] long median_list_ms() const {
    std::lock_guard lock(m_mutex);
    if (m_list_ms.empty()) return 0;
    std::vector<long> sorted = m_list_ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }

 private:
  // Whether the request answered, and how long it took beyond the client's own start.
  static std::pair<bool, long> timed(const SettingsHome& home, const std::vector<std::string>& args) {
    const auto overhead = home.client_overhead();
    const auto started = std::chrono::steady_clock::now();
    const auto answered = home.action(args);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started - overhead).count();
    return {answered.status == 0, static_cast<long>(ms)};
  }

  std::atomic<bool> m_stop{false};
  std::atomic<int> m_answers{0};
  std::atomic<long> m_slowest_ms{0};
  std::atomic<int> m_search_answers{0};
  std::atomic<long> m_slowest_search_ms{0};
  mutable std::mutex m_mutex;
  std::vector<long> m_list_ms;
  std::thread m_thread;
};

}  // namespace e2e
