#include "base/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace file_lock_test {

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "file-lock-XXXXXX").string();
    dir = mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir); }

  // Another holder: a second open file of the lock, as another program has.
  int hold(const fs::path& path) const {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    return fd;
  }

  fs::path dir;
};

TEST_F(FileLockTest, AHeldLockFailsAtTheLimitNamingTheFileAndAReleasedOneIsTaken) {
  const fs::path path = dir / "settings.json.lock";
  int other = hold(path);

  auto started = std::chrono::steady_clock::now();
  auto busy = base::lock_exclusive(path, "settings.json", 300ms);
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(busy.has_value());
  EXPECT_TRUE(busy.error().busy);
  EXPECT_EQ(busy.error().text, "settings.json is in use by another program");
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 1500ms);

  std::thread release([other] {
    std::this_thread::sleep_for(150ms);
    ::close(other);
  });
  auto taken = base::lock_exclusive(path, "settings.json", 2000ms);
  release.join();
  ASSERT_TRUE(taken.has_value()) << taken.error().text;
  EXPECT_TRUE(taken->held());

  // While this process holds it, another holder is kept out; once released it gets in.
  auto second = base::lock_exclusive(path, "settings.json", 50ms);
  EXPECT_FALSE(second.has_value());
  taken->release();
  EXPECT_TRUE(base::lock_exclusive(path, "settings.json", 50ms).has_value());
}

TEST_F(FileLockTest, ALockFileThatCannotBeMadeIsAnErrorNotBusy) {
  auto failed = base::lock_exclusive(dir / "missing" / "x.lock", "x", 50ms);
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().busy);
  EXPECT_NE(failed.error().text.find("could not lock"), std::string::npos);
}

// A request that takes a lock twice (a reading that moves a transaction on, then the change asked
// for) waits once in all: its scope's limit bounds both, and a free lock is still taken at once.
TEST_F(FileLockTest, AWaitScopeBoundsEveryLockTakenWithinItByOneLimit) {
  const fs::path path = dir / "device.json.lock";
  int other = hold(path);
  const auto started = std::chrono::steady_clock::now();
  {
    const base::LockWaitScope within(started + 300ms);
    for (int i = 0; i < 2; ++i) {
      auto busy = base::lock_exclusive(path, "device.json", 2000ms);
      ASSERT_FALSE(busy.has_value());
      EXPECT_EQ(busy.error().text, "device.json is in use by another program");
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 1000ms) << "the second lock waited a limit of its own";
    ::close(other);
    EXPECT_TRUE(base::lock_exclusive(path, "device.json", 2000ms).has_value()) << "a free lock is tried after the limit";
  }
  // Outside the scope a lock waits its own limit again.
  other = hold(path);
  const auto again = std::chrono::steady_clock::now();
  EXPECT_FALSE(base::lock_exclusive(path, "device.json", 200ms).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - again, 200ms);
  ::close(other);
}

}  // namespace file_lock_test
