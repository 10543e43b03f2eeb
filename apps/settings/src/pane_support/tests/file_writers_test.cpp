#include "pane_support/file_writers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "settings_app/testing/held_writer.hpp"

namespace file_writers_test {

namespace fw = settings_app::file_writers;
using namespace std::chrono_literals;
using fw::SharedFile;

// Polls until `done` holds or the deadline passes.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class FileWriters : public ::testing::Test {
 protected:
  void TearDown() override {
    held.let_go_all();
    held_shortcuts.let_go_all();
    EXPECT_TRUE(settings_app::workers::finish_workers(5s)) << "a writer did not end once its queue was empty";
  }

  settings_app::testing::HeldWriter held;
  settings_app::testing::HeldWriter held_shortcuts{SharedFile::shortcuts};
};

// Jobs asked while an earlier one waits run after it, one at a time and in the order asked,
// whichever thread asked; a job that throws ends alone and the next one runs.
TEST_F(FileWriters, JobsOfOneFileRunOneAtATimeInTheOrderAsked) {
  held.hold();
  std::mutex mutex;
  std::vector<int> order;
  int running = 0;
  int most = 0;
  const auto job = [&](int n) {
    return [&, n] {
      {
        std::lock_guard lock(mutex);
        most = std::max(most, ++running);
      }
      std::this_thread::sleep_for(5ms);
      std::lock_guard lock(mutex);
      order.push_back(n);
      --running;
      if (n == 2) throw std::runtime_error("the file is in use");
    };
  };
  for (int n = 1; n <= 4; ++n) {
    std::thread asking([&] { ASSERT_TRUE(fw::queue(SharedFile::settings, job(n))); });
    asking.join();
  }
  EXPECT_EQ(fw::unfinished(SharedFile::settings), 5U);
  std::this_thread::sleep_for(20ms);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(order.empty()) << "a job ran while an earlier one still waited";
  }
  held.let_go();
  ASSERT_TRUE(eventually([] { return fw::unfinished(SharedFile::settings) == 0; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(most, 1);
}

// Each file has its own writer: a job of another file does not wait behind a held one.
TEST_F(FileWriters, AHeldFileLeavesTheOthersWriting) {
  held.hold();
  for (const SharedFile other : {SharedFile::shortcuts, SharedFile::desktop_controls, SharedFile::mimeapps,
                                 SharedFile::extension_defaults, SharedFile::agent_providers}) {
    SCOPED_TRACE(fw::file_name(other));
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    ASSERT_TRUE(fw::queue(other, [ran] { ran->set_value(); }));
    EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
  }
  EXPECT_EQ(fw::unfinished(SharedFile::settings), 1U);
}

// A worker's step waits for its turn on the writer and takes the answer, or what was thrown.
TEST_F(FileWriters, ThroughAnswersInTurnAndPassesOnAFailure) {
  held_shortcuts.hold();
  auto asked = std::async(std::launch::async, [] { return fw::through(SharedFile::shortcuts, [] { return 42; }); });
  EXPECT_EQ(asked.wait_for(50ms), std::future_status::timeout) << "the step did not wait for the job before it";
  held_shortcuts.let_go();
  EXPECT_EQ(asked.get(), 42);
  EXPECT_THROW(fw::through(SharedFile::shortcuts, []() -> int { throw std::runtime_error("gone"); }),
               std::runtime_error);
}

}  // namespace file_writers_test
