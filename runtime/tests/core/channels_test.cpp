/*
 * Checks the channels and waiting primitives mostly by polling their waits by hand with counting
 * wakers, so that a single thread can step through an interleaving and see who was woken at which
 * point. An empty poll result means the wait is parked; a filled one carries the outcome. Inner
 * scopes that move a sender or receiver into a local destroy it at that exact step. Two tests use
 * real threads instead: the one with many unbounded senders and the one that releases a semaphore
 * permit elsewhere.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core_test_support.hpp"
#include "veska/runtime/bounded.hpp"
#include "veska/runtime/broadcast.hpp"
#include "veska/runtime/notify.hpp"
#include "veska/runtime/oneshot.hpp"
#include "veska/runtime/race.hpp"
#include "veska/runtime/semaphore.hpp"
#include "veska/runtime/unbounded.hpp"
#include "veska/runtime/watch.hpp"
#include "veska/testing/expected_matchers.hpp"

namespace veska::runtime {
namespace {

using test::CountingWaker;
using veska::testing::HasError;
using veska::testing::HasValue;

// ---- Watch ----

TEST(Watch, LatestValueWinsAndOneWakeCoversABurst) {
  // The send of 1 takes the parked waiter out of the set, so the sends of 2 and 3 find nobody to
  // wake. Three sends thus give one wake, and the read after it finds 3, with the two older values
  // gone.
  auto [tx, rx] = Watch<int>::channel(0);
  CountingWaker w;
  auto changed = rx.changed();
  EXPECT_FALSE(changed.poll(w.waker));
  tx.send(1);
  tx.send(2);
  tx.send(3);
  EXPECT_EQ(w.wakes(), 1);
  EXPECT_EQ(changed.poll(w.waker), true);
  EXPECT_EQ(rx.get_and_mark_seen(), 3);
  EXPECT_FALSE(rx.has_changed());
}

TEST(Watch, NewAndCopiedReceiversCountTheCurrentValueAsSeen) {
  auto [tx, rx] = Watch<std::string>::channel("a");
  tx.send("b");
  ASSERT_TRUE(rx.has_changed());
  // Both ways of getting another receiver start at the current version, so "b" can be read through
  // the copy but does not count as a change for it.
  auto copied = rx;
  auto subscribed = tx.subscribe();
  EXPECT_FALSE(copied.has_changed());
  EXPECT_FALSE(subscribed.has_changed());
  EXPECT_EQ(copied.get(), "b");
  EXPECT_TRUE(rx.has_changed());  // the original keeps its own mark
}

TEST(Watch, AChangeReportedAsNoneNeitherAdvancesTheVersionNorWakes) {
  auto [tx, rx] = Watch<int>::channel(5);
  CountingWaker w;
  auto changed = rx.changed();
  EXPECT_FALSE(changed.poll(w.waker));
  // The value is already 5, so the callback returns false without writing. The waiter must stay
  // parked through this call, because the next one expects to wake the same registration.
  EXPECT_FALSE(tx.modify_if([](int& value) { return value == 5 ? false : (value = 5, true); }));
  EXPECT_EQ(w.wakes(), 0);
  EXPECT_FALSE(rx.has_changed());
  EXPECT_TRUE(tx.modify_if([](int& value) {
    value = 6;
    return true;
  }));
  EXPECT_EQ(w.wakes(), 1);
  EXPECT_EQ(changed.poll(w.waker), true);
  EXPECT_EQ(rx.get_and_mark_seen(), 6);
}

// One way for a wait to end when the senders go away, with the answer it must give.
struct WatchCloseCase {
  std::string name;
  bool send_before_close;
  bool expected;  // what changed() answers after the last sender is gone
};

class WatchClose : public ::testing::TestWithParam<WatchCloseCase> {};

// Two senders exist, so dropping the first must leave the channel open. The wait is parked before
// the send and the close, which makes both of them act on a registered waiter.
TEST_P(WatchClose, LastSenderGoneEndsTheWaitUnlessANewerValueWaits) {
  auto [tx, rx] = Watch<int>::channel(0);
  auto extra_sender = tx;
  CountingWaker w;
  auto changed = rx.changed();
  EXPECT_FALSE(changed.poll(w.waker));
  if (GetParam().send_before_close) tx.send(7);
  { auto gone = std::move(tx); }
  EXPECT_FALSE(rx.is_closed());  // one sender is left
  { auto gone = std::move(extra_sender); }
  EXPECT_TRUE(rx.is_closed());
  // The wake comes from the send if there was one, otherwise from the close. The wait is not
  // polled in between, so it has not registered again by the time the last sender goes.
  EXPECT_GE(w.wakes(), 1);
  EXPECT_EQ(changed.poll(w.waker), GetParam().expected);
  if (GetParam().expected) {
    EXPECT_EQ(rx.get_and_mark_seen(), 7);
    // Once 7 is marked as seen nothing newer is left, so a fresh wait on the closed channel
    // answers false at once instead of parking.
    EXPECT_EQ(rx.changed().poll(w.waker), false);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WatchClose,
                         ::testing::Values(WatchCloseCase{"nothing_newer", false, false},
                                           WatchCloseCase{"newer_value_waiting", true, true}),
                         [](const auto& info) { return info.param.name; });

// ---- Bounded ----

TEST(Bounded, CapacityOneMakesTheSecondSenderWaitUntilTheItemIsTaken) {
  // One slot is enough to show the whole handover: 1 fills it, the send of 2 parks, taking 1 wakes
  // that sender, and its next poll puts 2 into the slot.
  auto [tx, rx] = Bounded<int>::channel(1);
  CountingWaker ws;
  CountingWaker wr;
  auto first = tx.send(1);
  EXPECT_THAT(*first.poll(ws.waker), HasValue());
  auto second = tx.send(2);
  EXPECT_FALSE(second.poll(ws.waker));
  EXPECT_EQ(tx.try_send(3), std::unexpected(TrySendError::Full));
  auto recv = rx.recv();
  // The outer optional says that the poll is ready and the inner one holds the item.
  EXPECT_EQ(recv.poll(wr.waker), std::optional<std::optional<int>>(1));
  EXPECT_EQ(ws.wakes(), 1);
  EXPECT_THAT(*second.poll(ws.waker), HasValue());
  EXPECT_EQ(rx.try_recv(), 2);
  // The same receive object can be polled again after it gave an item. Both items are taken by
  // now, so it parks.
  EXPECT_FALSE(recv.poll(wr.waker));
}

TEST(Bounded, WaitingSendersGoInArrivalOrder) {
  auto [tx, rx] = Bounded<std::string>::channel(1);
  CountingWaker w;
  // Fills the only slot, so that both sends below have to queue.
  ASSERT_TRUE(tx.try_send("a"));
  auto b = tx.send("b");
  auto c = tx.send("c");
  EXPECT_FALSE(b.poll(w.waker));
  EXPECT_FALSE(c.poll(w.waker));
  EXPECT_EQ(rx.try_recv(), "a");
  EXPECT_FALSE(c.poll(w.waker));  // room, but b came first
  EXPECT_TRUE(b.poll(w.waker));
  EXPECT_EQ(rx.try_recv(), "b");
  EXPECT_TRUE(c.poll(w.waker));
  EXPECT_EQ(rx.try_recv(), "c");
}

TEST(Bounded, AWaiterThatLeavesPassesItsTurnOn) {
  auto [tx, rx] = Bounded<int>::channel(1);
  CountingWaker wb;
  CountingWaker wc;
  ASSERT_TRUE(tx.try_send(1));
  // Held in an optional so that the waiting send can be destroyed in the middle of the test.
  auto b = std::make_optional(tx.send(2));
  auto c = tx.send(3);
  EXPECT_FALSE(b->poll(wb.waker));
  EXPECT_FALSE(c.poll(wc.waker));
  EXPECT_EQ(rx.try_recv(), 1);
  // Taking 1 freed the slot while b was first in line. If b left without handing its turn on, c
  // would stay parked beside an empty slot with nobody to wake it.
  b.reset();
  EXPECT_GE(wc.wakes(), 1);
  EXPECT_TRUE(c.poll(wc.waker));
}

TEST(Bounded, ReceiveReportsClosedOnlyWhenEverySenderIsGoneAndNothingIsLeft) {
  auto [tx, rx] = Bounded<int>::channel(2);
  CountingWaker w;
  ASSERT_TRUE(tx.try_send(1));
  auto clone = tx;
  { auto gone = std::move(tx); }
  auto recv = rx.recv();
  // The item sent before the first sender went away is still delivered.
  EXPECT_EQ(recv.poll(w.waker), std::optional<std::optional<int>>(1));
  EXPECT_FALSE(recv.poll(w.waker));  // a sender is left
  { auto gone = std::move(clone); }
  EXPECT_EQ(w.wakes(), 1);
  // Ready with an empty inner optional is the end of the channel, unlike the empty outer optional
  // above, which means that the receive is still waiting.
  EXPECT_EQ(recv.poll(w.waker), std::optional<std::optional<int>>(std::in_place, std::nullopt));
}

TEST(Bounded, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = Bounded<int>::channel(1);
  CountingWaker w;
  ASSERT_TRUE(tx.try_send(1));
  auto waiting = tx.send(2);
  // The slot is taken by 1, so this send is parked when the receiver goes. It must be woken to
  // learn of the failure, or its task would wait forever.
  EXPECT_FALSE(waiting.poll(w.waker));
  { auto gone = std::move(rx); }
  EXPECT_EQ(w.wakes(), 1);
  EXPECT_THAT(*waiting.poll(w.waker), HasError(ChannelClosed{}));
  EXPECT_EQ(tx.try_send(3), std::unexpected(TrySendError::Closed));
  EXPECT_TRUE(tx.is_closed());
}

// ---- Unbounded ----

TEST(Unbounded, SendsNeverWaitAndCloseLikeBounded) {
  auto [tx, rx] = Unbounded<int>::channel();
  // Nothing is received until all 1000 sends are through, so a hidden capacity below that would
  // show up as a failed send.
  for (int i = 0; i < 1000; ++i) ASSERT_THAT(tx.send(i), HasValue());
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(rx.try_recv(), i);
  CountingWaker w;
  auto recv = rx.recv();
  EXPECT_FALSE(recv.poll(w.waker));
  ASSERT_THAT(tx.send(7), HasValue());
  EXPECT_EQ(w.wakes(), 1);
  EXPECT_EQ(recv.poll(w.waker), std::optional<std::optional<int>>(7));
  { auto gone = std::move(tx); }
  // The 7 was already taken, so the closed and empty channel reports its end.
  EXPECT_EQ(recv.poll(w.waker), std::optional<std::optional<int>>(std::in_place, std::nullopt));

  auto [tx2, rx2] = Unbounded<int>::channel();
  { auto gone = std::move(rx2); }
  EXPECT_THAT(tx2.send(1), HasError(ChannelClosed{}));
  EXPECT_TRUE(tx2.is_closed());
}

// Senders on several threads and a receiver parked on another: every item
// arrives once, each sender's items in its order, and the receiver sees the
// end only after the last sender is gone.
TEST(Unbounded, CrossThreadSendersAndAParkedReceiver) {
  constexpr int k_senders = 4;
  constexpr int k_items = 5000;
  for (int round = 0; round < 20; ++round) {
    auto [tx, rx] = Unbounded<std::pair<int, int>>::channel();
    std::vector<std::thread> senders;
    for (int s = 0; s < k_senders; ++s) {
      // Each thread owns a copy of the sender that goes away with the thread. The original is
      // dropped right after the threads start, since a sender left in this scope would keep the
      // receive loop from ending.
      senders.emplace_back([s, sender = tx] {
        for (int i = 0; i < k_items; ++i) ASSERT_TRUE(sender.send({s, i}).has_value());
      });
    }
    { auto gone = std::move(tx); }
    std::vector<int> next(k_senders, 0);
    int received = 0;
    for (;;) {
      auto recv = rx.recv();
      auto item = wait_blocking(recv);
      if (!item) break;
      // For every sender, next holds the number its next item must carry. A lost, repeated or
      // swapped item breaks the match at once.
      ASSERT_EQ(item->second, next[static_cast<std::size_t>(item->first)]++);
      ++received;
    }
    for (auto& sender : senders) sender.join();
    // A round expects 4 * 5000 = 20000 items. The order check alone would miss items lost from the
    // end of a sender's run.
    EXPECT_EQ(received, k_senders * k_items);
  }
}

// ---- Oneshot ----

TEST(Oneshot, DeliversOnceOrReportsTheSenderGone) {
  {
    auto [tx, rx] = Oneshot<int>::channel();
    CountingWaker w;
    EXPECT_FALSE(rx.poll(w.waker));
    EXPECT_TRUE(tx.send(5));
    EXPECT_EQ(w.wakes(), 1);
    // A value sent gives a filled inner optional; the sender dropped without sending gives an
    // empty one in the next block.
    EXPECT_EQ(rx.poll(w.waker), std::optional<std::optional<int>>(5));
  }
  {
    auto [tx, rx] = Oneshot<int>::channel();
    CountingWaker w;
    EXPECT_FALSE(rx.poll(w.waker));
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.poll(w.waker), std::optional<std::optional<int>>(std::in_place, std::nullopt));
  }
  {
    auto [tx, rx] = Oneshot<int>::channel();
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    // With the receiver gone, send reports that the value could not be delivered.
    EXPECT_FALSE(tx.send(1));
  }
}

// ---- Notify ----

TEST(Notify, NotifyOneWakesTheOldestWaiterOrIsStoredForTheNext) {
  Notify notify;
  CountingWaker w1;
  CountingWaker w2;
  auto first = notify.notified();
  auto second = notify.notified();
  EXPECT_FALSE(first.poll(w1.waker));
  EXPECT_FALSE(second.poll(w2.waker));
  // Both waiters are parked, in the order of their first polls, and a single notification may
  // reach only the first.
  notify.notify_one();
  EXPECT_EQ(w1.wakes(), 1);
  EXPECT_EQ(w2.wakes(), 0);
  EXPECT_TRUE(first.poll(w1.waker));
  EXPECT_FALSE(second.poll(w2.waker));
  notify.notify_waiters();
  EXPECT_TRUE(second.poll(w2.waker));
  notify.notify_one();  // nobody waits: stored once
  // The temporary takes the stored notification on its first poll, so the next one finds nothing
  // and parks.
  EXPECT_TRUE(notify.notified().poll(w1.waker));
  EXPECT_FALSE(notify.notified().poll(w1.waker));
}

TEST(Notify, ANotificationForAWaiterThatLeavesGoesToTheNext) {
  Notify notify;
  CountingWaker w;
  auto first = std::make_optional(notify.notified());
  auto second = notify.notified();
  EXPECT_FALSE(first->poll(w.waker));
  EXPECT_FALSE(second.poll(w.waker));
  notify.notify_one();
  // The notification was already meant for first, which leaves before polling to collect it. It
  // must move on to second, or it would be lost.
  first.reset();
  EXPECT_TRUE(second.poll(w.waker));
}

// ---- Semaphore ----

TEST(Semaphore, PermitsGoToWaitersInArrivalOrder) {
  auto semaphore = Semaphore::create(1);
  CountingWaker wb;
  CountingWaker wc;
  auto held = semaphore->try_acquire();
  ASSERT_TRUE(held);
  auto b = semaphore->acquire();
  auto c = semaphore->acquire();
  EXPECT_FALSE(b.poll(wb.waker));
  EXPECT_FALSE(c.poll(wc.waker));
  // Releasing the permit hands it to b before b polls again. That is why try_acquire fails below
  // although nobody holds the permit yet.
  held.reset();
  EXPECT_EQ(wb.wakes(), 1);
  EXPECT_EQ(wc.wakes(), 0);
  EXPECT_FALSE(semaphore->try_acquire());  // a newcomer does not overtake the queue
  auto b_permit = b.poll(wb.waker);
  ASSERT_TRUE(b_permit && b_permit->has_value());
  EXPECT_FALSE(c.poll(wc.waker));
  (*b_permit)->release();
  // The permit goes to c only after b gives it back, so at most one of them holds it at a time.
  EXPECT_TRUE(c.poll(wc.waker));
}

TEST(Semaphore, APermitGrantedToAWaiterThatLeavesGoesToTheNext) {
  auto semaphore = Semaphore::create(1);
  CountingWaker w;
  auto held = semaphore->try_acquire();
  ASSERT_TRUE(held);
  auto b = std::make_optional(semaphore->acquire());
  auto c = semaphore->acquire();
  EXPECT_FALSE(b->poll(w.waker));
  EXPECT_FALSE(c.poll(w.waker));
  held.reset();
  // At this point b has been granted the permit but has not collected it. Destroying b must pass
  // the permit to c, or the semaphore would have lost it for good.
  b.reset();
  auto permit = c.poll(w.waker);
  ASSERT_TRUE(permit);
  EXPECT_THAT(*permit, HasValue());
}

TEST(Semaphore, APermitMovesToAnotherThreadAndIsReleasedThere) {
  auto semaphore = Semaphore::create(1);
  auto permit = semaphore->try_acquire();
  ASSERT_TRUE(permit);
  EXPECT_EQ(semaphore->available_permits(), 0U);
  // The permit moves into the thread's closure, and the lambda is mutable because release changes
  // it. The join makes the release visible to the count below.
  std::thread worker([p = std::move(*permit)]() mutable { p.release(); });
  worker.join();
  EXPECT_EQ(semaphore->available_permits(), 1U);
}

TEST(Semaphore, CloseFailsWaitingAcquires) {
  // With no permits at all the acquire has to park, so only the close can end it.
  auto semaphore = Semaphore::create(0);
  CountingWaker w;
  auto waiting = semaphore->acquire();
  EXPECT_FALSE(waiting.poll(w.waker));
  semaphore->close();
  EXPECT_EQ(w.wakes(), 1);
  auto out = waiting.poll(w.waker);
  ASSERT_TRUE(out);
  EXPECT_THAT(*out, HasError(ChannelClosed{}));
}

// ---- Broadcast ----

TEST(Broadcast, EveryReceiverSeesEveryValueInOrderAndLaggardsSkipAhead) {
  // The capacity of 2 is what makes the slow receiver lag: it is woken for 10 but does not poll
  // until 11 and 12 have been sent.
  auto [tx, rx] = Broadcast<int>::channel(2);
  auto second = tx.subscribe();
  CountingWaker w1;
  CountingWaker w2;
  auto r1 = rx.recv();
  auto r2 = second.recv();
  EXPECT_FALSE(r1.poll(w1.waker));
  EXPECT_FALSE(r2.poll(w2.waker));
  const auto v1 = tx.send(10);
  EXPECT_EQ(w1.wakes(), 1);
  EXPECT_EQ(w2.wakes(), 1);
  EXPECT_THAT(*r1.poll(w1.waker), HasValue(std::pair(v1, 10)));
  tx.send(11);
  tx.send(12);
  // Of 10, 11 and 12 the buffer keeps the last two, so exactly 1 value was missed. The lag is
  // reported once, and the receiver then goes on from the oldest value kept.
  EXPECT_THAT(*r2.poll(w2.waker), HasError(BroadcastError{BroadcastError::Kind::Lagged, 1}));
  EXPECT_THAT(*r2.poll(w2.waker), HasValue(std::pair(v1 + 1, 11)));
  EXPECT_THAT(*r2.poll(w2.waker), HasValue(std::pair(v1 + 2, 12)));
  { auto gone = std::move(tx); }
  EXPECT_THAT(*r2.poll(w2.waker), HasError(BroadcastError{BroadcastError::Kind::Closed, 0}));
}

// ---- Race ----

TEST(Race, FinishesWithWhicheverSideIsReady) {
  auto [tx, rx] = Oneshot<int>::channel();
  Notify notify;
  CountingWaker w;
  // The sender stays alive in this scope on purpose: dropping it would make the oneshot side ready
  // too. Index 1 stands for the second argument, the notification.
  auto race_of = race(std::move(rx), notify.notified());
  EXPECT_FALSE(race_of.poll(w.waker));
  notify.notify_one();
  auto out = race_of.poll(w.waker);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->index(), 1U);
}

}  // namespace
}  // namespace veska::runtime
