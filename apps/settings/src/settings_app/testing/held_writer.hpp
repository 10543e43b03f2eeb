#pragma once
// Another change of a shared file that waits for the test, as one waiting for another program's
// lock: whatever is asked of that file's writer after it waits too. Each `hold` queues one such
// change; `let_go` ends the first still waiting. A test lets every one go (`let_go_all`) before it
// waits for the program's workers to end.
#include <gtest/gtest.h>

#include <deque>
#include <future>

#include "pane_support/file_writers.hpp"

namespace settings_app::testing {

class HeldWriter {
 public:
  explicit HeldWriter(file_writers::SharedFile file = file_writers::SharedFile::settings) : m_file(file) {}
  ~HeldWriter() { let_go_all(); }
  HeldWriter(const HeldWriter&) = delete;
  HeldWriter& operator=(const HeldWriter&) = delete;

  void hold() {
    m_gates.emplace_back();
    EXPECT_TRUE(file_writers::queue(m_file, [gate = m_gates.back().get_future().share()] { gate.wait(); }));
  }
  void let_go() {
    m_gates.front().set_value();
    m_gates.pop_front();
  }
  void let_go_all() {
    while (!m_gates.empty()) let_go();
  }

 private:
  file_writers::SharedFile m_file;
  std::deque<std::promise<void>> m_gates;
};

}  // namespace settings_app::testing
