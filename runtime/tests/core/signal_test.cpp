/*
 * Checks how Signal listeners store and receive raises, how Maybe behaves as a select branch, and
 * how a watch sender tracks its receivers. A listener holds at most one permit, which a raise sets
 * and a completed poll takes; the hand-polled tests follow that permit through copies, moves and
 * drops. The watch tests do the same for the receiver count and for the wait that ends when it
 * reaches zero. The stress tests repeat both waits across threads, with a time limit on the
 * result.
 */
#include "veska/runtime/signal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "core_test_support.hpp"
#include "veska/runtime/select.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/runtime/watch.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::runtime {
namespace {

using test::CountingWaker;

TEST(Signal, EveryListenerKeepsOnePermitHoweverOftenItWasRaised) {
  struct Case {
    int raises_before;
    bool first_wait_completes;
  };
  // The last row raises three times, yet one poll completes and the next one waits: the raises
  // merge into a single permit.
  const Case cases[] = {{0, false}, {1, true}, {3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raises_before);
    Signal signal;
    auto first = signal.listen();
    auto second = signal.listen();
    for (int i = 0; i < c.raises_before; ++i) signal.raise();
    CountingWaker w;
    // pending() looks without taking the permit, since the poll that follows must still complete.
    EXPECT_EQ(first.pending(), c.first_wait_completes);
    EXPECT_EQ(first.poll(w.waker).has_value(), c.first_wait_completes);
    EXPECT_EQ(second.poll(w.waker).has_value(), c.first_wait_completes);
    // The permit is taken: the next wait waits, whatever came before.
    EXPECT_FALSE(first.poll(w.waker).has_value());
    EXPECT_FALSE(second.poll(w.waker).has_value());
    // The raises came before any waker was registered, and nothing was raised after the polls that
    // had to wait.
    EXPECT_EQ(w.wakes(), 0);
  }
}

TEST(Signal, ARaiseWakesEveryWaitingListenerOnceAndALaterListenerMissesIt) {
  Signal signal;
  auto first = signal.listen();
  auto second = signal.listen();
  CountingWaker a;
  CountingWaker b;
  ASSERT_FALSE(first.poll(a.waker));
  ASSERT_FALSE(second.poll(b.waker));
  ASSERT_FALSE(first.poll(a.waker));  // polling again keeps one registration
  // A copy shares its listeners with the original, so raising through it reaches those made from
  // `signal`.
  const Signal copy = signal;
  copy.raise();
  EXPECT_EQ(a.wakes(), 1);
  EXPECT_EQ(b.wakes(), 1);
  // Made after the raise but before the others take their permits: permits belong to the
  // listeners, so this one finds none.
  auto late = signal.listen();
  EXPECT_TRUE(first.poll(a.waker));
  EXPECT_TRUE(second.poll(b.waker));
  EXPECT_FALSE(late.poll(a.waker));
  late.clear();
}

TEST(Signal, AMovedListenerKeepsItsPermitAndADroppedOneIsNotWoken) {
  Signal signal;
  auto listener = signal.listen();
  signal.raise();
  auto moved = std::move(listener);
  CountingWaker w;
  EXPECT_TRUE(moved.poll(w.waker));
  {
    auto dropped = signal.listen();
    ASSERT_FALSE(dropped.poll(w.waker));
  }
  // `moved` is still alive but has no waker registered, as its last poll completed. A wake here
  // could come just from the registration the dropped listener left behind.
  signal.raise();
  EXPECT_EQ(w.wakes(), 0);
  // A listener outlives every copy of its signal.
  std::optional<Signal::Listener> orphan;
  {
    Signal gone;
    // The signal dies at the end of this block with the permit still untaken, and the poll below
    // must find it.
    orphan.emplace(gone.listen());
    gone.raise();
  }
  EXPECT_TRUE(orphan->poll(w.waker));
}

TEST(Maybe, AnAbsentBranchNeverWinsAPresentOneDoes) {
  Signal signal;
  signal.raise();
  Maybe<Signal::Listener> absent;
  Maybe<Signal::Listener> present(signal.listen());
  EXPECT_FALSE(absent.present());
  CountingWaker w;
  auto clock = std::make_shared<TestClock>();
  auto timer = sleep_for(clock, std::chrono::milliseconds(65));
  // The listener exists before the second raise, so it holds one permit: round 0 gives index 1 and
  // the later rounds find nothing ready. The absent branch still occupies index 0.
  auto listener = signal.listen();
  signal.raise();
  auto both = select(SelectOrder::Fair, absent, listener, timer);
  for (int round = 0; round < 20; ++round) {
    auto out = both.poll(w.waker);
    if (round == 0) {
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(out->index(), 1U);
    } else {
      EXPECT_FALSE(out.has_value());
    }
  }
  clock->advance(std::chrono::milliseconds(65));
  auto out = both.poll(w.waker);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->index(), 2U);
}

TEST(WatchLiveness, TheSenderCountsReceiversThroughCopiesMovesAndAssignments) {
  auto [tx, rx] = Watch<int>::channel(0);
  EXPECT_EQ(tx.receiver_count(), 1U);
  auto copy = rx;
  auto subscribed = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 3U);
  auto moved = std::move(copy);
  EXPECT_EQ(tx.receiver_count(), 3U);
  // Three receivers, less the one overwritten, plus the new copy, is three again.
  moved = subscribed;  // the assigned-over receiver is let go
  EXPECT_EQ(tx.receiver_count(), 3U);
  // Here the target gives up its own place and takes over that of `moved`, so 3 becomes 2: `rx`
  // and `subscribed`.
  subscribed = std::move(moved);
  EXPECT_EQ(tx.receiver_count(), 2U);
  moved = rx;  // a moved-from receiver may be assigned again
  EXPECT_EQ(tx.receiver_count(), 3U);
  auto [other_tx, other_rx] = Watch<int>::channel(0);
  // Assigning across channels must lower the count of the old channel and raise that of the new
  // one: 3 to 2 here, 1 to 2 there.
  moved = other_rx;
  EXPECT_EQ(tx.receiver_count(), 2U);
  EXPECT_EQ(other_tx.receiver_count(), 2U);
}

TEST(WatchLiveness, TheUnobservedWaitEndsWithTheLastReceiverAndWakesOnce) {
  auto [tx, rx] = Watch<int>::channel(0);
  auto copy = rx;
  auto gone = tx.unobserved();
  CountingWaker w;
  ASSERT_FALSE(gone.poll(w.waker));
  { auto dropped = std::move(copy); }
  // A braced move ends one receiver at its closing brace. The first leaves `rx` alive, so there is
  // no wake; the second removes the last receiver.
  EXPECT_EQ(w.wakes(), 0);
  EXPECT_FALSE(gone.poll(w.waker));
  { auto dropped = std::move(rx); }
  EXPECT_EQ(w.wakes(), 1);
  EXPECT_TRUE(gone.poll(w.waker));
  // Without receivers it completes at once; a new subscriber makes it wait again.
  EXPECT_TRUE(tx.unobserved().poll(w.waker));
  auto again = tx.subscribe();
  EXPECT_FALSE(tx.unobserved().poll(w.waker));
}

using veska::testing::BusyCores;

// Two loops watch one signal as the pumps do: register, read the shared
// value, wait. A raise lost between the read and the wait would leave a
// loop short of the last value; the watchdog fails the test instead of
// letting it hang.
TEST(SignalStress, TwoListenersNeverMissTheLastRaise) {
  constexpr std::uint64_t k_raises = 20000;
  BusyCores busy;
  Signal signal;
  std::atomic<std::uint64_t> value{0};
  std::atomic<int> finished{0};
  std::atomic<bool> give_up{false};
  auto watch = [&] {
    // The listener must exist before the first read of `value`. A raise that lands between the
    // read and the wait then leaves a permit, and the wait returns at once.
    auto listener = signal.listen();
    for (;;) {
      if (value.load() == k_raises || give_up.load()) break;
      wait_blocking(listener);
    }
    finished.fetch_add(1);
  };
  std::thread first(watch);
  std::thread second(watch);
  std::thread writer([&] {
    for (std::uint64_t i = 1; i <= k_raises; ++i) {
      // Stored before the raise, so that a loop woken by raise i reads at least i. In the other
      // order a loop could read the old value after the last raise and wait for good.
      value.store(i);
      signal.raise();
    }
  });
  writer.join();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (finished.load() < 2 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  // Read before `give_up` is set, because loops released by it also count themselves as finished.
  const bool both = finished.load() == 2;
  give_up = true;
  // Wakes a loop that is still waiting so it sees `give_up`, and the joins below can return.
  signal.raise();
  first.join();
  second.join();
  EXPECT_TRUE(both) << "a listener missed the last raise";
}

// A producer waits for its readers to go while they come and go on other threads.
TEST(SignalStress, TheUnobservedWaitEndsWhenReceiversLeaveOnOtherThreads) {
  BusyCores busy;
  // The waiter and the leavers start without any ordering, so over the rounds the last receiver
  // may go before, during or after the waiter's first poll.
  for (int round = 0; round < 300; ++round) {
    auto [tx, rx] = Watch<int>::channel(0);
    // Four copies and `rx` itself make five receivers, which go on four threads and this one.
    std::vector<Watch<int>::Receiver> copies(4, rx);
    std::atomic<bool> done{false};
    std::thread waiter([&, sender = &tx] {
      wait_blocking(sender->unobserved());
      done = true;
    });
    std::vector<std::thread> leavers;
    // The receiver moves into the thread's closure and then into a local, so its count drops on
    // that thread.
    for (auto& copy : copies) leavers.emplace_back([receiver = std::move(copy)]() mutable { auto gone = std::move(receiver); });
    { auto gone = std::move(rx); }
    for (auto& leaver : leavers) leaver.join();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done.load() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_TRUE(done.load()) << "the sender kept waiting after its last receiver left, round " << round;
    waiter.join();
  }
}

}  // namespace
}  // namespace veska::runtime
