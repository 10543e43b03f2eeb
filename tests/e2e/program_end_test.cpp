// The built program ends within its one exit grace when asked to (SIGTERM): at once when nothing
// runs, and within the grace when a change it carries out is held by its service for far longer,
// which is not waited for past the grace.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "serving.hpp"

namespace e2e {
namespace program_end_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ProgramEnd : public ServingTest {
 protected:
  // The leak check a sanitizer build runs once the program is through takes seconds on a loaded
  // machine; it is not the program's end, and the other tests' ends run it.
  void SetUp() override { serve({{"ASAN_OPTIONS", "detect_leaks=0:report_globals=0"}}); }

  // How long the process lived on after SIGTERM; it ended normally.
  Clock::duration end_after_sigterm() {
    settings->signal(SIGTERM);
    const auto signalled = Clock::now();
    const auto status = settings->wait_exit(20s);
    const auto took = Clock::now() - signalled;
    std::printf("gone %lld ms after SIGTERM\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe_end(status);
    return took;
  }
};

TEST_F(ProgramEnd, AnIdleProgramIsGoneWithinHalfASecondOfSigterm) {
  ASSERT_EQ(invoke("settings.section:sound", {"open"}).status, 0);
  // Idle: the first readings are done and the loop sleeps until something arrives.
  std::this_thread::sleep_for(1s);
  const auto took = end_after_sigterm();
  EXPECT_LT(took, 500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

TEST_F(ProgramEnd, AProgramWhoseUsersChangeIsHeldIsGoneWithinItsGraceOfSigterm) {
  wait_listed("settings.section:users", "settings.user:robin");
  // The accounts service answers the change 20 s late.
  home.answer_late("users", 20000);
  Process change({ZORV_ACTION_BINARY, "invoke", "settings.user:robin", "set-admin", "--confirm"}, home.env());
  ASSERT_TRUE(change.wait_line("running", 10s)) << "the change was not taken";
  const auto took = end_after_sigterm();
  EXPECT_LT(took, 3200ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  // The request was told the program ended before it finished.
  const std::string said = change.read_all(5s);
  EXPECT_NE(said.find("failed:"), std::string::npos) << said;
}

}  // namespace program_end_test
}  // namespace e2e
