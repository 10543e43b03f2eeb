/*
 * Checks the shared cells together with the loop they wake: versions count accepted publications,
 * refused ones leave value and version alone, and a publication ends a wait on the loop. Cells are
 * created after the fixture has obtained the current loop, so shutting that loop down is what
 * makes them refuse.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "zorv_ui/local_state/local_state.hpp"

namespace zorv_ui::local_state {

// Must stay in this namespace to match the friend declaration in the cell; it reaches the version
// limit without 2^64 publications.
template <typename U>
struct LocalStateTestAccess {
  static void set_version(LocalStateInner<U>& cell, std::uint64_t v) { cell.m_version = v; }
};

namespace local_state_test {

using namespace std::chrono_literals;

// Every test runs against a loop of its own, shut down at the end.
struct CellTest : ::testing::Test {
  std::shared_ptr<wake::LoopWaker> loop = wake::LoopWaker::current();
  ~CellTest() override { loop->shut_down(); }
};

TEST_F(CellTest, NewCellAnswersItsInitialValueAndEachPublicationRaisesTheVersion) {
  auto cell = LocalStateHandle<std::string>::create("first");
  EXPECT_EQ(cell.get(), "first");
  EXPECT_EQ(cell.version(), 0U);
  auto p = cell.set("second");
  EXPECT_TRUE(p.published);
  EXPECT_EQ(p.version, 1U);
  auto copy = cell;  // a copied handle shares the cell
  copy.set("third");
  EXPECT_EQ(cell.get(), "third");
  EXPECT_EQ(cell.version(), 2U);
  EXPECT_TRUE(copy.same_cell(cell));
}

TEST_F(CellTest, PublicationAfterTheLoopShutDownIsRefusedAndKeepsTheOldValue) {
  auto cell = LocalStateHandle<std::uint8_t>::create(255);
  cell.set(3);
  loop->shut_down();
  EXPECT_FALSE(cell.set(7).published);
  EXPECT_EQ(cell.get(), 3);
  EXPECT_EQ(cell.version(), 1U);
  // A cell made for the next loop publishes again.
  auto next = LocalStateHandle<std::uint8_t>::create(255);
  EXPECT_TRUE(next.set(1).published);
  // The fixture's destructor shuts down only its own loop, so the later one is ended here.
  wake::LoopWaker::current()->shut_down();
}

TEST_F(CellTest, CellAtTheLargestVersionAcceptsNoMoreValues) {
  auto cell = LocalStateHandle<int>::create(1);
  LocalStateTestAccess<int>::set_version(*cell.inner(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(cell.set(2).published);
  EXPECT_EQ(cell.get(), 1);
}

TEST_F(CellTest, PublicationWakesTheWaitingLoop) {
  auto cell = LocalStateHandle<int>::create(0);
  // Shows that no wake is pending beforehand, so the one awaited below comes from the publication.
  EXPECT_FALSE(loop->take_pending());
  cell.set(1);
  EXPECT_TRUE(loop->wait_until(std::chrono::steady_clock::now() + 1s));
  EXPECT_FALSE(loop->take_pending());  // taken by the wait
}

TEST_F(CellTest, WorkerThreadsWakeTheLoopAndPublishWithoutLosingVersions) {
  auto cell = LocalStateHandle<int>::create(0);
  const auto handle = wake::WakeHandle::create();
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([cell, handle] {
      for (int i = 0; i < 250; ++i) cell.set(i);
      handle.wake();
    });
  }
  // The wait can return on the first wake while workers still run; only after the joins is the
  // total of 4 × 250 final.
  EXPECT_TRUE(loop->wait_until(std::chrono::steady_clock::now() + 5s));
  for (auto& w : workers) w.join();
  EXPECT_EQ(cell.version(), 1000U);
}

TEST_F(CellTest, NotifierHookRunsOnEveryWake) {
  int calls = 0;
  loop->set_notifier([&] { ++calls; });
  wake::WakeHandle::create().wake();
  EXPECT_EQ(calls, 1);
  // An empty function removes the hook, and with it the reference to the local counter.
  loop->set_notifier({});
  wake::WakeHandle::create().wake();
  EXPECT_EQ(calls, 1);
}

}  // namespace zorv_ui::local_state

}  // namespace local_state_test
