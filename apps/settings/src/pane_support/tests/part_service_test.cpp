// A drawn pane follows the service one of its parts stands on: an absent service is asked again
// by the re-read rule, one question at a time, and the pane hears once when it answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pane_support/backend_choice.hpp"
#include "pane_support/part_service.hpp"
#include "pane_support/workers.hpp"

namespace part_service_test {

namespace choice = settings_app::backend_choice;
using choice::Backend;
using settings_app::Pane;
using settings_app::PartService;
using namespace std::chrono_literals;

std::atomic<int> g_asked{0};
std::atomic<bool> g_answers{false};
choice::Found daemon_probe() {
  ++g_asked;
  std::this_thread::sleep_for(50ms);
  if (!g_answers) return std::unexpected(std::string("busctl timed out after 10 seconds"));
  return std::string("the test's daemon");
}

// Polls as the pane's passes do until `done`, or a few seconds pass.
template <class Done>
bool passes_until(PartService& service, Done done, bool* became_usable = nullptr) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    const bool back = service.poll();
    if (became_usable != nullptr && back) *became_usable = true;
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(PartService, AnAbsentServiceIsAskedAgainOneQuestionAtATimeUntilItAnswers) {
  g_asked = 0;
  g_answers = false;
  choice::register_probe({.backend = Backend::accounts, .subject = "test-daemon", .choose = &daemon_probe});
  choice::record(Backend::accounts, choice::Outcome::unavailable, "busctl timed out after 10 seconds");

  PartService service(Pane::Users, "automatic-login", 200ms);
  EXPECT_FALSE(service.usable());
  EXPECT_EQ(service.unavailable(), "The accounts service is not available on this device: busctl timed out after 10 seconds");
  ASSERT_TRUE(service.deadline());
  // Not before the rule's time: nothing is asked at once.
  EXPECT_FALSE(service.poll());
  EXPECT_EQ(g_asked, 0);

  // Asked once it is due; while the question runs no other starts and the part says what it said.
  ASSERT_TRUE(passes_until(service, [] { return g_asked == 1; }));
  EXPECT_TRUE(service.asking());
  EXPECT_FALSE(service.deadline());
  EXPECT_TRUE(service.unavailable());
  ASSERT_TRUE(passes_until(service, [&] { return !service.asking(); }));
  EXPECT_EQ(g_asked, 1);
  EXPECT_FALSE(service.usable());

  // It answers at the next question: the pane hears it once, and nothing more is asked.
  g_answers = true;
  bool became_usable = false;
  ASSERT_TRUE(passes_until(service, [&] { return service.usable(); }, &became_usable));
  EXPECT_TRUE(became_usable);
  EXPECT_EQ(g_asked, 2);
  EXPECT_FALSE(service.poll());
  EXPECT_FALSE(service.deadline());
  EXPECT_FALSE(service.unavailable());
  EXPECT_EQ(choice::outcome_of(Backend::accounts), choice::Outcome::machine);

  (void)settings_app::workers::finish_workers(10s);
  choice::record(Backend::accounts, choice::Outcome::undecided);
}

TEST(PartService, RefreshAsksAtOnceAndAPartWithoutAServiceIsAlwaysUsable) {
  g_asked = 0;
  g_answers = false;
  choice::register_probe({.backend = Backend::accounts, .subject = "test-daemon", .choose = &daemon_probe});
  choice::record(Backend::accounts, choice::Outcome::unavailable, "busctl timed out after 10 seconds");
  PartService service(Pane::Users, "automatic-login", 60s);
  service.ask_now();
  EXPECT_TRUE(service.asking());
  // The pane stays drawn meanwhile: asking beside it opens no choice the pane would wait for.
  EXPECT_FALSE(choice::being_chosen(Backend::accounts));
  ASSERT_TRUE(passes_until(service, [&] { return !service.asking(); }));
  EXPECT_EQ(g_asked, 1);
  EXPECT_TRUE(service.unavailable());

  choice::record(Backend::time, choice::Outcome::unavailable, "timedatectl does not answer with a time zone");
  PartService clock_format(Pane::TimeDate, "clock-format");
  EXPECT_TRUE(clock_format.usable());
  EXPECT_FALSE(clock_format.unavailable());
  EXPECT_FALSE(clock_format.deadline());

  (void)settings_app::workers::finish_workers(10s);
  choice::record(Backend::time, choice::Outcome::undecided);
  choice::record(Backend::accounts, choice::Outcome::undecided);
}

}  // namespace part_service_test
