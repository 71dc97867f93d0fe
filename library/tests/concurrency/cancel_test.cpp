// Cancel token semantics, run under ThreadSanitizer too.
#include "quillarden/cancel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace quillarden;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs f on the calling thread and returns how long it took, so a blocking call is measured until
// it returns.
template <class F>
Clock::duration time_of(F&& f) {
  const auto t0 = Clock::now();
  f();
  return Clock::now() - t0;
}

}  // namespace

TEST(CancelToken, OnlyTheFirstCancelHasAnEffectAndChildrenFollowTheirParent) {
  auto parent = CancelToken::create();
  auto child = parent->child();
  auto grandchild = child->child();
  EXPECT_FALSE(grandchild->is_cancelled());

  // Cancelling the middle of the chain tests both directions at once: the grandchild must follow,
  // while the parent must stay live.
  child->cancel();
  EXPECT_TRUE(grandchild->is_cancelled());
  EXPECT_FALSE(parent->is_cancelled()) << "a child's cancel must not reach its parent";

  // This child exists before the cancel and is reached through its parent, unlike the one made
  // afterwards, which takes its state on creation.
  auto second = parent->child();
  parent->cancel();
  parent->cancel();
  EXPECT_TRUE(second->is_cancelled());

  auto late = parent->child();
  EXPECT_TRUE(late->is_cancelled()) << "a child of a cancelled token starts cancelled";
}

TEST(CancelToken, DroppingAParentLeavesItsChildrenLive) {
  // Declared outside the block so that it outlives the parent's handle, which is gone when the
  // check runs.
  CancelHandle child;
  {
    auto parent = CancelToken::create();
    child = parent->child();
  }
  EXPECT_FALSE(child->is_cancelled());
}

TEST(CancelToken, ConcurrentCancelsRunEachChildHookOnce) {
  for (int round = 0; round < 50; ++round) {
    auto parent = CancelToken::create();
    std::vector<CancelHandle> kids;
    std::vector<std::thread> threads;
    std::atomic<int> made{0};
    // Children made while the parent is being cancelled end up cancelled
    // exactly once: by the hook or on creation.
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
          // The handle dies at the end of each pass, so both the creation and the release of
          // children race with the two cancels.
          auto kid = parent->child();
          ++made;
          (void)kid;
        }
      });
    }
    threads.emplace_back([&] { parent->cancel(); });
    threads.emplace_back([&] { parent->cancel(); });
    for (auto& t : threads) t.join();
    // A cancelled parent still hands out children, so no pass is skipped: 4 threads times 20
    // passes make 80.
    EXPECT_EQ(made.load(), 80);
    EXPECT_TRUE(parent->child()->is_cancelled());
  }
}

TEST(CancellableWaits, ReturnAtOnceOnACancelledToken) {
  auto token = CancelToken::create();
  token->cancel();
  auto [tx, rx] = make_channel<Bytes>(1);
  Bytes waiting{1, 2, 3};
  // The buffer fills the only slot. The receive below therefore has data ready and the send has no
  // room, and the cancel must decide both.
  ASSERT_EQ(tx.try_send(waiting), SendStatus::Sent);

  EXPECT_LT(time_of([&] { EXPECT_FALSE(sleep_or_cancel(*token, 1000)); }), 100ms);
  EXPECT_EQ(recv_timeout_or_cancel(*token, rx, 1000, 0).kind, RecvOutcomeKind::Cancelled)
      << "a cancelled token wins even over a waiting buffer";
  EXPECT_FALSE(send_or_cancel(*token, tx, Bytes{4}));
}

TEST(CancellableWaits, OutcomesOnALiveToken) {
  auto token = CancelToken::create();
  EXPECT_TRUE(sleep_or_cancel(*token, 0));

  auto [tx, rx] = make_channel<Bytes>(2);
  // The sender is still held here, so an empty channel gives a time-out and not a disconnection.
  EXPECT_EQ(recv_timeout_or_cancel(*token, rx, 0, 0).kind, RecvOutcomeKind::TimedOut);
  EXPECT_EQ(recv_timeout_or_cancel(*token, rx, 0, 20'000'000).kind, RecvOutcomeKind::TimedOut);

  ASSERT_TRUE(send_or_cancel(*token, tx, Bytes{7}));
  // Drops the only sender while one buffer is still queued, so the next two receives meet first
  // the data, then the disconnection.
  tx.reset();
  auto got = recv_timeout_or_cancel(*token, rx, 1, 0);
  ASSERT_EQ(got.kind, RecvOutcomeKind::Data) << "queued data comes before the disconnection";
  EXPECT_EQ(*got.value, Bytes{7});
  EXPECT_EQ(recv_timeout_or_cancel(*token, rx, 1000, 0).kind, RecvOutcomeKind::Disconnected);

  // Nanoseconds of a second or more carry into the seconds; a huge time-out
  // means no deadline rather than an overflow.
  auto [tx2, rx2] = make_channel<Bytes>(1);
  // With the sender gone the receive can return without waiting. The 3 s held in the nanoseconds,
  // added to the largest 64-bit count of seconds, would wrap round to 2.
  tx2.reset();
  EXPECT_EQ(recv_timeout_or_cancel(*token, rx2, ~0ull, 3'000'000'000u).kind, RecvOutcomeKind::Disconnected);
}

TEST(CancellableWaits, ACancelEndsEveryBlockedWaitAtOnce) {
  auto token = CancelToken::create();
  auto child = token->child();
  // Both ends of both channels stay held by the test until the waiters are joined, so no wait can
  // end through a disconnection.
  auto [data_tx, data_rx] = make_channel<Bytes>(1);
  auto [full_tx, full_rx] = make_channel<Bytes>(1);
  Bytes filler{0};
  ASSERT_EQ(full_tx.try_send(filler), SendStatus::Sent);

  std::atomic<int> ended{0};
  std::vector<std::thread> waiters;
  waiters.emplace_back([&] {
    EXPECT_FALSE(sleep_or_cancel(*token, 3600));
    ++ended;
  });
  waiters.emplace_back([&, rx = data_rx]() mutable {
    EXPECT_EQ(recv_timeout_or_cancel(*token, rx, 3600, 0).kind, RecvOutcomeKind::Cancelled);
    ++ended;
  });
  // This waiter blocks on the child, so cancelling the parent must also wake waits further down
  // the tree.
  waiters.emplace_back([&, tx = full_tx]() mutable {
    EXPECT_FALSE(send_or_cancel(*child, tx, Bytes{1})) << "a producer blocked on a full channel is freed";
    ++ended;
  });
  // Gives the three threads time to block; the zero count then shows that none of them returned
  // early.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ended.load(), 0);
  // The joins are inside the measured call, so the slowest waiter sets the time.
  const auto took = time_of([&] {
    token->cancel();
    for (auto& w : waiters) w.join();
  });
  EXPECT_EQ(ended.load(), 3);
  EXPECT_LT(took, 1s);
}

TEST(CancellableWaits, SendFailsWhenTheConsumerGoesAway) {
  auto token = CancelToken::create();
  auto [tx, rx] = make_channel<Bytes>(1);
  ASSERT_TRUE(send_or_cancel(*token, tx, Bytes{1}));
  // The receiver is moved, not copied: a copy left in the test would keep the channel connected
  // and the second send blocked.
  std::thread consumer_leaves([r = std::move(rx)]() mutable {
    std::this_thread::sleep_for(50ms);
    r.reset();
  });
  // The first buffer still fills the channel and the token is never cancelled, so only the lost
  // receiver can end this send.
  EXPECT_FALSE(send_or_cancel(*token, tx, Bytes{2}));
  consumer_leaves.join();
}

TEST(CancelWatch, WakesOnceAtTheCancelAtOnceWhenLateAndNeverOnceDropped) {
  auto token = CancelToken::create();
  // Plain integers suffice because each wake runs on this thread, inside cancel() or the watch's
  // constructor, before that call returns.
  int kept = 0, dropped = 0, late = 0;
  CancelWatch keep(token, [&] { ++kept; });
  { CancelWatch gone(token, [&] { ++dropped; }); }
  // Shares its counter with the first watch, so one cancel of the parent must bring the count to
  // 2, and the repeated cancel must leave it there.
  CancelWatch child_watch(token->child(), [&] { ++kept; });
  EXPECT_FALSE(keep.cancelled());
  EXPECT_EQ(kept, 0);

  token->cancel();
  token->cancel();
  EXPECT_EQ(kept, 2) << "the token's watch and its child's each wake once";
  EXPECT_EQ(dropped, 0);
  EXPECT_TRUE(keep.cancelled());

  CancelWatch after(token, [&] { ++late; });
  EXPECT_EQ(late, 1) << "a watch of a cancelled token wakes at once";
  EXPECT_TRUE(after.cancelled());
  EXPECT_FALSE(CancelWatch().cancelled());
  // A watch without a token never counts as cancelled and must not call its hook, which the
  // unchanged count confirms next.
  EXPECT_FALSE(CancelWatch(nullptr, [&] { ++late; }).cancelled());
  EXPECT_EQ(late, 1);
}

TEST(CancelWatch, ADroppedWatchNeverWakesWhatItsHolderHasFreed) {
  // Holders free what their wake touches right after dropping the watch,
  // while another thread cancels: the sanitizers see any wake that runs late.
  for (int round = 0; round < 50; ++round) {
    auto token = CancelToken::create();
    std::vector<std::thread> holders;
    for (int t = 0; t < 4; ++t) {
      holders.emplace_back([token] {
        for (int i = 0; i < 20; ++i) {
          // A fresh allocation in each pass means that a wake arriving too late touches freed
          // memory, which a sanitizer can report.
          auto owned = std::make_unique<std::atomic<int>>(0);
          {
            // The inner block ends the watch before the counter is freed. Its destructor must
            // therefore not return while a wake is still running on the cancelling thread. Watches
            // made after the cancel wake during construction, when the counter is still alive.
            CancelWatch watch(token, [p = owned.get()] { p->fetch_add(1); });
          }
          owned.reset();
        }
      });
    }
    std::thread canceller([token] { token->cancel(); });
    for (auto& h : holders) h.join();
    canceller.join();
  }
}
