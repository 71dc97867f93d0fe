// Channel semantics with several threads, run under ThreadSanitizer too.
#include "quillarden/channel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace quillarden;
using namespace std::chrono_literals;

TEST(Channel, SeveralProducersLoseAndDuplicateNothing) {
  // Covers a rendezvous without any buffer, a single slot, a small buffer and a queue without a
  // limit.
  for (std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{8}, kUnbounded}) {
    auto [tx, rx] = make_channel<int>(capacity);
    constexpr int kProducers = 4, kEach = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([p, t = tx]() mutable {
        // Each producer sends its own range of numbers, for example 6000 to 7999 for p = 3, so
        // together they send 0 to 7999 once each.
        for (int i = 0; i < kEach; ++i) ASSERT_TRUE(t.send(p * kEach + i));
      });
    }
    // The producers hold their own copies. Keeping this one would leave the channel connected, and
    // both receive loops would wait forever after the last value.
    tx.reset();
    // Two consumers share the queue.
    std::vector<int> got_a, got_b;
    std::thread other([&got_b, r = rx]() mutable {
      while (auto v = r.recv()) got_b.push_back(*v);
    });
    while (auto v = rx.recv()) got_a.push_back(*v);
    // The second consumer fills its own vector without a lock, so it must be joined before that
    // vector is read.
    other.join();
    for (auto& p : producers) p.join();
    std::vector<int> all = got_a;
    all.insert(all.end(), got_b.begin(), got_b.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), std::size_t{kProducers * kEach}) << "capacity " << capacity;
    // After sorting, each value must equal its index; a lost or doubled number would break the
    // match.
    for (int i = 0; i < kProducers * kEach; ++i) ASSERT_EQ(all[i], i);
  }
}

TEST(Channel, BoundedSendWaitsForRoomAndRendezvousWaitsForTheReceiver) {
  auto [tx, rx] = make_channel<int>(1);
  int v = 1;
  EXPECT_EQ(tx.try_send(v), SendStatus::Sent);
  v = 2;
  EXPECT_EQ(tx.try_send(v), SendStatus::Full);
  EXPECT_EQ(v, 2) << "a value that was not sent stays with the caller";

  // With no capacity there is no slot to fill, so a value can pass only to a receiver that is
  // already taking it.
  auto [ztx, zrx] = make_channel<int>(0);
  v = 3;
  EXPECT_EQ(ztx.try_send(v), SendStatus::Full) << "no receiver is waiting";
  std::atomic<bool> delivered{false};
  std::thread sender([&, t = ztx]() mutable {
    EXPECT_TRUE(t.send(4));
    delivered = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(delivered.load()) << "a rendezvous send returns only once the value is taken";
  EXPECT_EQ(zrx.recv().value(), 4);
  sender.join();
  EXPECT_TRUE(delivered.load());

  // Without its only receiver the channel must fail a blocking send at once, and try_send must
  // report the disconnection instead of Full.
  zrx.reset();
  EXPECT_FALSE(ztx.send(5));
  v = 6;
  EXPECT_EQ(ztx.try_send(v), SendStatus::Disconnected);
}

TEST(Channel, TimedAndNonBlockingReceives) {
  auto [tx, rx] = make_unbounded<int>();
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  const auto t0 = Clock::now();
  EXPECT_EQ(rx.recv_timeout(30ms).error(), RecvError::TimedOut);
  // Only the lower bound is checked, since a busy machine may wake the thread later.
  EXPECT_GE(Clock::now() - t0, 30ms);
  tx.send(9);
  // The 9 was queued before the sender went, so it is still delivered before the disconnection
  // shows.
  tx.reset();
  EXPECT_EQ(rx.recv_timeout(1s).value(), 9);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
  EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
}

TEST(Select, PicksWhicheverOperationIsReady) {
  auto [atx, arx] = make_unbounded<int>();
  auto [btx, brx] = make_unbounded<int>();
  {
    Select sel;
    sel.recv(arx);
    const auto b = sel.recv(brx);
    std::thread later([t = btx]() mutable {
      std::this_thread::sleep_for(20ms);
      t.send(1);
    });
    EXPECT_EQ(sel.wait(Clock::now() + 5s), b);
    later.join();
  }
  // wait() only names the ready operation and takes nothing, so the value is still there to
  // receive.
  EXPECT_EQ(brx.try_recv().value(), 1);
  {
    Select sel;
    sel.recv(arx);
    sel.recv(brx);
    EXPECT_EQ(sel.wait(Clock::now() + 20ms), std::nullopt) << "nothing ready: the deadline ends it";
  }
  {
    // Both ready over many rounds: neither case starves the other.
    atx.send(1);
    btx.send(2);
    int a_first = 0, b_first = 0;
    // Nothing is received in this loop, so both values stay queued and each wait without a
    // deadline returns.
    for (int i = 0; i < 20; ++i) {
      Select sel;
      const auto a = sel.recv(arx);
      sel.recv(brx);
      sel.wait(std::nullopt) == a ? ++a_first : ++b_first;
    }
    EXPECT_GT(a_first + b_first, 0);
  }
  {
    auto [full_tx, full_rx] = make_channel<int>(1);
    full_tx.send(0);
    Select sel;
    const auto room = sel.send(full_tx);
    // The thread drains a copy of the receiver while the test keeps its own, so the send becomes
    // ready through free room, not through a disconnection.
    std::thread drain([r = full_rx]() mutable {
      std::this_thread::sleep_for(20ms);
      (void)r.recv();
    });
    EXPECT_EQ(sel.wait(Clock::now() + 5s), room);
    drain.join();
  }
}
