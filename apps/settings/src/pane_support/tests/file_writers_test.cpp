#include "pane_support/file_writers.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/file_lock.hpp"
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

// Another holder keeps a file's lock: the first job gives up after its limit, and the jobs queued
// behind it by then fail at once with the same text, each after a single try, so one that finds
// the lock free by then still takes it. A lock of another file is not judged by it, and a job
// queued after the failure waits its own limit again.
TEST_F(FileWriters, JobsQueuedBehindAGiveUpOnAHeldLockFailAtOnceWithTheSameText) {
  constexpr auto kLimit = 400ms;
  char dir_template[] = "/tmp/file-writers-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir = dir_template;
  const std::filesystem::path held_lock = dir / "shortcuts.json.lock";
  const std::filesystem::path other_lock = dir / "other.json.lock";
  // flock belongs to the open file: a second open of it excludes this one like another program.
  int holder = ::open(held_lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  struct Outcome {
    std::optional<std::string> failure;  // none when the lock was taken
    std::chrono::milliseconds took{};
  };
  std::mutex mutex;
  std::vector<Outcome> outcomes(6);
  const auto lock_job = [&](std::size_t n, std::filesystem::path path, std::function<void()> after = {}) {
    return [&, n, path, after] {
      const auto started = std::chrono::steady_clock::now();
      auto lock = base::lock_exclusive(path, path.stem().string(), kLimit);
      const auto took =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      {
        std::lock_guard guard(mutex);
        outcomes[n] = Outcome{lock ? std::nullopt : std::optional(lock.error().text), took};
      }
      if (after) after();
    };
  };
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(fw::queue(SharedFile::shortcuts, lock_job(0, held_lock)));
  ASSERT_TRUE(fw::queue(SharedFile::shortcuts, lock_job(1, held_lock)));
  ASSERT_TRUE(fw::queue(SharedFile::shortcuts, lock_job(2, other_lock)));
  ASSERT_TRUE(eventually([] { return fw::unfinished(SharedFile::shortcuts) == 0; }));
  const auto all_answered = std::chrono::steady_clock::now() - sent;

  const std::string in_use = base::in_use_text("shortcuts.json");
  EXPECT_EQ(outcomes[0].failure, in_use);
  EXPECT_GE(outcomes[0].took, kLimit);
  EXPECT_EQ(outcomes[1].failure, in_use);
  EXPECT_LT(outcomes[1].took, 100ms) << "a job queued behind the give-up waited again";
  EXPECT_EQ(outcomes[2].failure, std::nullopt) << "a free lock of another file was refused";
  EXPECT_LT(all_answered, kLimit + 300ms);

  // Queued after the failure: a try of its own, the whole limit.
  ASSERT_TRUE(fw::queue(SharedFile::shortcuts, lock_job(3, held_lock)));
  ASSERT_TRUE(eventually([] { return fw::unfinished(SharedFile::shortcuts) == 0; }));
  EXPECT_EQ(outcomes[3].failure, in_use);
  EXPECT_GE(outcomes[3].took, kLimit);

  // The holder lets go once a job has given up: the job queued behind it takes the lock at its try.
  ASSERT_TRUE(fw::queue(SharedFile::shortcuts, lock_job(4, held_lock, [&] { ::close(std::exchange(holder, -1)); })));
  ASSERT_TRUE(fw::queue(SharedFile::shortcuts, lock_job(5, held_lock)));
  ASSERT_TRUE(eventually([] { return fw::unfinished(SharedFile::shortcuts) == 0; }));
  EXPECT_EQ(outcomes[4].failure, in_use);
  EXPECT_EQ(outcomes[5].failure, std::nullopt);
  EXPECT_LT(outcomes[5].took, 100ms);
  std::filesystem::remove_all(dir);
}

}  // namespace file_writers_test
