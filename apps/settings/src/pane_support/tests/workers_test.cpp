#include "pane_support/workers.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "base/log.hpp"

namespace workers_test {

namespace workers = settings_app::workers;

struct FakeUpdates {
  std::optional<std::string> deployment_failure;
  mutable int reads = 0;
  std::expected<void, std::string> run_deployment_update() const {
    if (deployment_failure) return std::unexpected(*deployment_failure);
    return {};
  }
  std::expected<std::optional<std::string>, std::string> read_update_status() const {
    ++reads;
    return std::optional<std::string>();  // no previous image
  }
};

TEST(UpdateCheckWorker, FailedDeploymentUpdateReadsNothingElse) {
  int release_reads = 0;
  const auto read_release = [&release_reads] {
    ++release_reads;
    return std::string("Zorv OS 3");
  };
  const auto probe = [](const std::optional<std::string>& rollback) {
    return std::string(rollback ? "with rollback" : "without rollback");
  };
  FakeUpdates failing{.deployment_failure = "unit failed"};
  const auto stamp = [] { return std::string("Monday, 14 December 2026 13:05"); };
  const auto result = workers::update_check(failing, read_release, probe, stamp);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "unit failed");
  EXPECT_EQ(failing.reads, 0);
  EXPECT_EQ(release_reads, 0);

  FakeUpdates fine;
  const auto report = workers::update_check(fine, read_release, probe, stamp);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->os_release, "Zorv OS 3");
  ASSERT_TRUE(report->rollback);
  EXPECT_FALSE(*report->rollback);
  EXPECT_EQ(report->service_status, "without rollback");
  EXPECT_EQ(report->checked_at, "Monday, 14 December 2026 13:05");
}

TEST(OneShotWorker, ThrownFailuresTravelInTheMessageAndTheUiIsWoken) {
  auto [tx, rx] = base::channel<std::expected<int, std::string>>();
  const auto waker = std::make_shared<zorv_ui::wake::LoopWaker>();
  (void)waker->take_pending();
  workers::run_one_shot<std::expected<int, std::string>>(
      tx, []() -> std::expected<int, std::string> { throw std::runtime_error("backend crashed"); },
      [](std::string e) -> std::expected<int, std::string> { return std::unexpected(e); },
      zorv_ui::wake::WakeHandle(waker));
  auto message = rx.try_recv();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->error(), "backend crashed");
  EXPECT_TRUE(waker->take_pending());
}

TEST(OneShotWorker, SendToAGonePaneIsDroppedQuietly) {
  auto [tx, rx] = base::channel<int>();
  { auto gone = std::move(rx); }
  const auto waker = std::make_shared<zorv_ui::wake::LoopWaker>();
  workers::run_one_shot<int>(tx, [] { return 1; }, [](std::string) { return 0; }, zorv_ui::wake::WakeHandle(waker));
  EXPECT_TRUE(waker->take_pending());  // woken whether or not the send succeeded
}

struct FakePrinters {
  using Answer = std::expected<int, std::string>;
  Answer queue_answer = 1;
  mutable std::vector<std::string> calls;
  Answer queues() const {
    calls.push_back("queues");
    return queue_answer;
  }
  Answer jobs() const {
    calls.push_back("jobs");
    return 2;
  }
  Answer scanners() const {
    calls.push_back("scanners");
    return 3;
  }
};

// A print service that did not answer for the queues within its limit hangs: the jobs are not
// asked for and take its error; any other failure leaves the next list to be asked.
TEST(PrinterStatusWorker, AsksQueuesJobsAndScannersInThatOrderUnlessTheServiceHangs) {
  using Answer = FakePrinters::Answer;
  const std::string hung = "print service at /run/cups.sock did not answer within 10 seconds";
  struct Case {
    std::string_view name;
    Answer queues;
    std::vector<std::string> calls;
    Answer jobs;
  };
  const Case cases[] = {
      {"answering", 1, {"queues", "jobs", "scanners"}, 2},
      {"refusing", std::unexpected(std::string("Forbidden")), {"queues", "jobs", "scanners"}, 2},
      {"hanging", std::unexpected(hung), {"queues", "scanners"}, std::unexpected(hung)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<FakePrinters>();
    backend->queue_answer = c.queues;
    EXPECT_EQ(workers::printer_status(std::shared_ptr<const FakePrinters>(backend)),
              std::make_tuple(c.queues, c.jobs, Answer(3)));
    EXPECT_EQ(backend->calls, c.calls);
  }
}

TEST(AccountCheckWorker, ReportsNothingWhileRunningAndFailsWhenTheWorkerVanishes) {
  using Kind = zorv_ui::widget::OperationOutcome::Kind;
  auto [tx, rx] = base::channel<workers::CheckResult>();
  EXPECT_FALSE(workers::poll_account_check(rx));
  { auto gone = std::move(tx); }  // ended without sending
  const auto outcome = workers::poll_account_check(rx);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, Kind::failed);
  EXPECT_EQ(outcome->code, "account_connection_failed");
  EXPECT_FALSE(outcome->message.empty());
}

using namespace std::chrono_literals;

struct AnsweringProber final : settings_app::AccountProber {
  std::expected<std::string, std::string> probe_account(const settings_app::AccountRecord& account,
                                                         const base::SecretBuffer&) const override {
    return "signed in to " + account.id;
  }
};
struct ThrowingProber final : settings_app::AccountProber {
  std::expected<std::string, std::string> probe_account(const settings_app::AccountRecord&,
                                                         const base::SecretBuffer&) const override {
    throw std::runtime_error("TLS library aborted");
  }
};

// The check runs on the caller's thread (a worker of the pane's work place): its prober's answer,
// and what the prober threw as a failure in the check's own words.
TEST(AccountCheckWorker, AnswersWhatTheProberSaysAndWhatItThrewAsAFailure) {
  const struct {
    const char* name;
    settings_app::AccountProberHandle prober;
    workers::CheckResult expected;
  } cases[] = {
      {"answering", std::make_shared<AnsweringProber>(), workers::CheckResult("signed in to mail")},
      {"throwing", std::make_shared<ThrowingProber>(),
       std::unexpected(std::string("account check failed: TLS library aborted"))},
      {"none", nullptr, std::unexpected(std::string("account connection checks are not available"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(workers::check_account(c.prober, {.id = "mail", .type_id = "email", .display_name = "Mail"},
                                     base::SecretBuffer("pw")),
              c.expected);
  }
}

// A body that throws ends its own worker, not the program; the others run on.
TEST(Workers, AThrowingBodyEndsOnlyItsWorker) {
  base::log::TestSink sink;
  auto [tx, rx] = base::channel<int>();
  ASSERT_TRUE(workers::spawn("thrower", [tx = tx] {
    (void)tx.send(1);
    throw std::runtime_error("backend crashed");
  }));
  ASSERT_TRUE(workers::spawn(std::nullopt, [] { throw 42; }));
  ASSERT_TRUE(workers::spawn(std::nullopt, [tx = std::move(tx)] { (void)tx.send(2); }));
  ASSERT_TRUE(workers::finish_workers(5s));
  std::vector<int> got;
  while (auto message = rx.try_recv()) got.push_back(*message);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_TRUE(sink.contains("worker failed", "thrower"));
}

// Finishing waits for the running workers, and a worker that has ended has dropped what it held.
TEST(Workers, FinishingJoinsTheWorkersAndTheirCapturesAreGone) {
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  auto [release_tx, release_rx] = base::channel<int>();
  ASSERT_TRUE(workers::spawn(std::nullopt, [held = std::move(held), rx = std::move(release_rx)]() mutable {
    (void)rx.recv_for(5s);
  }));
  EXPECT_FALSE(workers::finish_workers(20ms));  // still waiting for its release
  EXPECT_FALSE(watch.expired());
  ASSERT_TRUE(release_tx.send(1));
  EXPECT_TRUE(workers::finish_workers(5s));
  EXPECT_TRUE(watch.expired());
}

// A pane asks for its workers on the interface thread as it is shown: asking returns at once,
// also while an earlier worker's thread is still on its way out (here its thread-local state takes
// a while to go), and the worker runs with the signals its caller blocks, so a stop signal meant
// for the program's watcher is never taken by a worker.
namespace {
struct SlowToGo {
  ~SlowToGo() { std::this_thread::sleep_for(400ms); }
  void touch() {}
};
thread_local SlowToGo slow_to_go;
}  // namespace

TEST(Workers, AskingForAWorkerNeverWaitsForAnotherAndKeepsTheCallersSignals) {
  auto [ended_tx, ended_rx] = base::channel<int>();
  ASSERT_TRUE(workers::spawn("slow-to-go", [tx = std::move(ended_tx)] {
    slow_to_go.touch();
    (void)tx.send(1);
  }));
  ASSERT_TRUE(ended_rx.recv_for(5s));
  std::this_thread::sleep_for(20ms);  // its body is done; its thread is still ending

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop, &before), 0);
  auto [mask_tx, mask_rx] = base::channel<bool>();
  const auto asked = std::chrono::steady_clock::now();
  const bool started = workers::spawn("signal-mask", [tx = std::move(mask_tx)] {
    sigset_t mine;
    (void)pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    (void)tx.send(sigismember(&mine, SIGTERM) == 1);
  });
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
  ASSERT_TRUE(started);
  EXPECT_LT(took, 200ms) << "asking for a worker waited for another worker's end";
  const auto blocked = mask_rx.recv_for(5s);
  ASSERT_TRUE(blocked);
  EXPECT_TRUE(*blocked) << "the worker took a signal its caller leaves to the program's watcher";
  EXPECT_TRUE(workers::finish_workers(5s));
}

}  // namespace workers_test
