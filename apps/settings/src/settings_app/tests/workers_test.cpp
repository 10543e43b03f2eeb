/*
 * Runs the worker bodies against real channels and small fake backends, reading each answer back
 * with try_recv. Apart from the brightness loop, which gets a thread that is joined before its
 * results are read, the bodies run on the test's own thread, so their messages are already queued
 * when the call returns. A pane or worker that has gone is imitated by moving its channel end into
 * a scope that closes at once. The fakes keep their records in mutable members because the workers
 * take their backends as const.
 */
#include "settings_app/workers.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

namespace workers = settings_app::workers;

TEST(BrightnessWorker, AppliesLevelsInOrderAndEndsWhenThePaneIsGone) {
  auto [level_tx, level_rx] = base::channel<float>();
  auto [result_tx, result_rx] = base::channel<workers::BrightnessResult>();
  // Written on the worker thread without a lock; reading it is sound because join comes first.
  std::vector<float> applied;
  const workers::BrightnessSetter setter = [&applied](float level) -> std::expected<void, std::string> {
    applied.push_back(level);
    if (level > 100) return std::unexpected(std::string("level out of range"));
    return {};
  };
  for (const float level : {75.0F, 150.0F, 20.0F}) ASSERT_TRUE(level_tx.send(level));
  // The result sender moves into the thread's closure and dies with it, which is why the last
  // try_recv below reports disconnected rather than empty. The setter is captured by reference and
  // must outlive the join.
  std::thread worker([rx = std::move(level_rx), tx = std::move(result_tx), &setter]() mutable {
    workers::brightness_loop(std::move(rx), tx, setter);
  });
  {
    // Destroying this sender is what makes recv fail once the queue is drained; with it still
    // alive, join would wait forever.
    auto dropped = std::move(level_tx);  // the pane goes away with levels still queued
  }
  worker.join();  // ends by itself once the queued levels are applied
  EXPECT_EQ(applied, (std::vector<float>{75.0F, 150.0F, 20.0F}));
  auto first = result_rx.try_recv();
  // The outer expected tells whether a message came, the inner one whether the level was applied:
  // 75 / 100 gives 0.75, while 150 carries the setter's error and the loop goes on to 20.
  ASSERT_TRUE(first && *first);
  EXPECT_FLOAT_EQ(**first, 0.75F);
  auto second = result_rx.try_recv();
  ASSERT_TRUE(second && !*second);
  EXPECT_EQ(second->error(), "level out of range");
  auto third = result_rx.try_recv();
  ASSERT_TRUE(third && *third);
  EXPECT_FLOAT_EQ(**third, 0.2F);
  EXPECT_EQ(result_rx.try_recv().error(), base::RecvError::disconnected);
}

// Stands in for the update backend. The deployment update is not counted in reads, so a count of
// zero proves that the check returned right after it failed.
struct FakeUpdates {
  std::optional<std::string> deployment_failure;
  mutable int reads = 0;
  std::optional<std::string> run_deployment_update() const { return deployment_failure; }
  std::string read_os_release() const {
    ++reads;
    return "Zorv OS 3";
  }
  std::optional<std::string> read_update_status() const {
    ++reads;
    return std::nullopt;  // bootc failed
  }
  // The answer shows which status the check handed over, so a status lost on the way would be
  // noticed.
  std::string probe_update_service_status(const std::optional<std::string>& status) const {
    ++reads;
    return status ? "with status" : "without status";
  }
};

TEST(UpdateCheckWorker, FailedDeploymentUpdateReadsNothingElse) {
  FakeUpdates failing{.deployment_failure = "unit failed"};
  const auto result = workers::update_check(failing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "unit failed");
  EXPECT_EQ(failing.reads, 0);

  // No failure text means the deployment update succeeded. The missing update status does not fail
  // the check; it reaches the report as an empty optional.
  FakeUpdates fine;
  const auto report = workers::update_check(fine);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->os_release, "Zorv OS 3");
  EXPECT_FALSE(report->status_text);
  EXPECT_EQ(report->service_status, "without status");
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

// Each call returns a different number, so swapped places in the tuple show up as well as a wrong
// call order.
struct FakePrinters {
  mutable std::vector<std::string> calls;
  int queues() const {
    calls.push_back("queues");
    return 1;
  }
  int jobs() const {
    calls.push_back("jobs");
    return 2;
  }
  int scanners() const {
    calls.push_back("scanners");
    return 3;
  }
};

TEST(PrinterStatusWorker, AsksQueuesJobsAndScannersInThatOrder) {
  const auto backend = std::make_shared<const FakePrinters>();
  EXPECT_EQ(workers::printer_status(backend), std::make_tuple(1, 2, 3));
  EXPECT_EQ(backend->calls, (std::vector<std::string>{"queues", "jobs", "scanners"}));
}

}  // namespace

namespace {

TEST(AccountCheckWorker, ReportsNothingWhileRunningAndFailsWhenTheWorkerVanishes) {
  using Kind = zorv_ui::widget::OperationOutcome::Kind;
  auto [tx, rx] = base::channel<workers::CheckResult>();
  // The sender is still alive here, so the channel is empty but open, which counts as still
  // running.
  EXPECT_FALSE(workers::poll_account_check(rx));
  { auto gone = std::move(tx); }  // ended without sending
  const auto outcome = workers::poll_account_check(rx);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, Kind::failed);
  EXPECT_EQ(outcome->code, "account_connection_failed");
  EXPECT_FALSE(outcome->message.empty());
}

}  // namespace
