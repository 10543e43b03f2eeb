#include "base/interface_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/bounded_command.hpp"
#include "base/file_lock.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace interface_thread_test {

class InterfaceThreadWaits : public ::testing::Test {
 protected:
  void SetUp() override {
    // The checked thread is the test's own; the death test runs it in a child started afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string pattern = (fs::temp_directory_path() / "interface-thread-XXXXXX").string();
    dir = mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir); }

  // The calls that can wait on another program, each by the name it ends the program with.
  struct Wait {
    const char* name;
    std::function<void()> call;
  };
  [[nodiscard]] std::vector<Wait> waits() const {
    const fs::path lock = dir / "settings.json.lock";
    return {
        {"base::lock_exclusive", [lock] { (void)base::lock_exclusive(lock, "settings.json", 50ms); }},
        {"bounded_command::run",
         [] { (void)bounded_command::run("/usr/bin/true", {}, std::nullopt, bounded_command::kDefaultOutputCap, 5s); }},
        {"bounded_command::Spawned::start",
         [] {
           (void)bounded_command::Spawned::start("/usr/bin/true", {}, std::nullopt,
                                                 bounded_command::kDefaultOutputCap, 5s);
         }},
    };
  }

  fs::path dir;
};

#ifdef ZORV_CHECK_INTERFACE_WAITS

TEST_F(InterfaceThreadWaits, ACallThatCanWaitEndsTheProgramNamingItselfOnTheMarkedThread) {
  for (const Wait& wait : waits()) {
    SCOPED_TRACE(wait.name);
    EXPECT_DEATH(
        {
          const base::interface_thread::Mark interface;
          wait.call();
        },
        std::string("the interface thread called ") + wait.name);
  }
}

TEST_F(InterfaceThreadWaits, TheSameCallsRunOffTheMarkAndATryIsNoWait) {
  {
    const base::interface_thread::Mark interface;
    ASSERT_TRUE(base::interface_thread::marked());
    // One try of a lock cannot wait: it is not refused.
    auto tried = base::lock_exclusive(dir / "settings.json.lock", "settings.json", 0ms);
    EXPECT_TRUE(tried.has_value());
    // Another thread is not the interface's.
    std::thread worker([&] {
      EXPECT_FALSE(base::interface_thread::marked());
      for (const Wait& wait : waits()) wait.call();
    });
    worker.join();
  }
  // The mark ends with its scope.
  EXPECT_FALSE(base::interface_thread::marked());
  for (const Wait& wait : waits()) wait.call();
}

#else

TEST_F(InterfaceThreadWaits, TheReleaseBuildChecksNothing) {
  const base::interface_thread::Mark interface;
  EXPECT_FALSE(base::interface_thread::marked());
  for (const Wait& wait : waits()) wait.call();
}

#endif

}  // namespace interface_thread_test
