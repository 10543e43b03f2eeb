/*
 * Checks base::channel by dropping its ends in chosen orders and reading what the other end
 * reports. Values already queued come out before a disconnection is seen, and the error tells an
 * empty queue, a timeout and the loss of the senders apart. An end is dropped by moving it into a
 * local that dies with its scope, which means that a moved-from end must no longer count.
 */
#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(Channel, DeliversValuesInOrderThenReportsEmpty) {
  auto [tx, rx] = base::channel<std::string>();
  EXPECT_TRUE(tx.send("one"));
  EXPECT_TRUE(tx.send("two"));
  EXPECT_EQ(rx.try_recv().value(), "one");
  EXPECT_EQ(rx.try_recv().value(), "two");
  EXPECT_EQ(rx.try_recv().error(), base::RecvError::empty);
}

TEST(Channel, ReceiverSeesDisconnectionOnlyAfterLastCloneIsGoneAndQueueDrained) {
  auto [tx, rx] = base::channel<int>();
  auto clone = std::make_unique<base::Sender<int>>(tx);
  {
    auto dropped = std::move(tx);
    dropped.send(1);
  }
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.try_recv().error(), base::RecvError::empty);  // the clone still counts
  clone->send(2);
  clone.reset();
  EXPECT_EQ(rx.try_recv().value(), 2);  // queued values survive their senders
  EXPECT_EQ(rx.try_recv().error(), base::RecvError::disconnected);
  EXPECT_EQ(rx.recv().error(), base::RecvError::disconnected);
  EXPECT_TRUE(rx.senders_gone());
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
  auto [tx, rx] = base::channel<std::shared_ptr<int>>();
  // The queued copy raises the use count to 2, so a final count of 1 shows that the queue let go
  // of it.
  auto value = std::make_shared<int>(7);
  EXPECT_TRUE(tx.send(value));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.receiver_alive());
  EXPECT_FALSE(tx.send(value));
  // Values that were queued but never read are released with the receiver.
  EXPECT_EQ(value.use_count(), 1);
}

TEST(Channel, BlockingRecvWakesWhenLastSenderLeavesAnotherThread) {
  auto [tx, rx] = base::channel<int>();
  std::thread worker([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    tx.send(5);
    // Destroys the sender inside the thread; no further value is coming, so only this can end the
    // second recv.
    auto gone = std::move(tx);
  });
  EXPECT_EQ(rx.recv().value(), 5);
  EXPECT_EQ(rx.recv().error(), base::RecvError::disconnected);
  worker.join();
}

TEST(Channel, CloserEndsABlockingRecvFromAnotherThreadWhileSendersRemain) {
  auto [tx, rx] = base::channel<int>();
  tx.send(1);
  const auto close = rx.closer();
  std::thread closing([&close] {
    std::this_thread::sleep_for(20ms);
    close();
  });
  // What was queued is still read; then the receiver ends although `tx` lives.
  EXPECT_EQ(rx.recv().value(), 1);
  // The sender is alive and idle, so without the closer this would block forever.
  EXPECT_EQ(rx.recv().error(), base::RecvError::disconnected);
  closing.join();
  EXPECT_TRUE(rx.senders_gone());
}

TEST(Channel, RecvForTimesOutWhileSendersRemain) {
  auto [tx, rx] = base::channel<int>();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(30ms).error(), base::RecvError::timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  tx.send(3);
  EXPECT_EQ(rx.recv_for(1s).value(), 3);
}

TEST(Channel, ManyProducersLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  auto [tx, rx] = base::channel<int>();
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    // Each worker holds its own copy of the sender. With the original dropped below, the reading
    // loop ends exactly when the last worker has finished, after 8 x 2000 = 16000 values.
    workers.emplace_back([tx] {
      for (int i = 0; i < kPerThread; ++i) tx.send(1);
    });
  }
  { auto gone = std::move(tx); }
  long total = 0;
  while (auto v = rx.recv()) total += *v;
  for (auto& w : workers) w.join();
  EXPECT_EQ(total, kThreads * kPerThread);
}
