/*
 * Drives select(), which polls several pollables as one and gives a variant whose index names the
 * branch that finished. Most tests poll by hand with a CountingWaker, so results and wake counts
 * can be asserted without a second thread. They cover the order of choice, branches that outlive a
 * select, and wake-ups from three kinds of source. The stress test instead parks a consumer in
 * wait_blocking while two producer threads feed it, and rebuilds its branches on each round.
 */
#include "veska/runtime/select.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "core_test_support.hpp"
#include "veska/runtime/bounded.hpp"
#include "veska/runtime/join_handle.hpp"
#include "veska/runtime/notify.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/runtime/watch.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::runtime {
namespace {

using test::CountingWaker;

/// A pollable that is ready (with its own number) whenever `ready` is set.
struct Flag {
  using Output = int;
  int number;
  bool ready;
  // The waker is ignored, so a Flag that is not ready never causes a wake; that suits tests that
  // poll by hand. A ready Flag stays ready, which lets one select be polled again and again.
  std::optional<int> poll(const Waker&) { return ready ? std::optional<int>(number) : std::nullopt; }
};

TEST(Select, FixedOrderTakesTheFirstReadyBranchInTheOrderGiven) {
  struct Case {
    std::array<bool, 3> ready;
    std::optional<std::size_t> winner;
  };
  const Case cases[] = {
      {{true, true, true}, 0}, {{false, true, true}, 1}, {{false, false, true}, 2}, {{false, false, false}, {}}};
  for (const auto& c : cases) {
    CountingWaker w;
    // A new select each round: with all three branches ready, a start that moved between rounds
    // would soon give an index other than 0.
    for (int round = 0; round < 20; ++round) {
      auto out = select(SelectOrder::Fixed, Flag{0, c.ready[0]}, Flag{1, c.ready[1]}, Flag{2, c.ready[2]}).poll(w.waker);
      ASSERT_EQ(out.has_value(), c.winner.has_value());
      if (out) {
        EXPECT_EQ(out->index(), *c.winner);
      }
    }
  }
}

TEST(Select, FairOrderLetsEveryReadyBranchWin) {
  std::array<Flag, 8> flags{};
  for (int i = 0; i < 8; ++i) flags[static_cast<std::size_t>(i)] = Flag{i, true};
  auto fair = select(SelectOrder::Fair, flags[0], flags[1], flags[2], flags[3], flags[4], flags[5], flags[6],
                     flags[7]);
  std::array<int, 8> wins{};
  CountingWaker w;
  for (int round = 0; round < 4000; ++round) ++wins[fair.poll(w.waker)->index()];
  // 4000 polls over eight ready branches average 500 wins each, so the bound of 250 leaves room
  // for an uneven choice yet catches a favoured branch.
  for (int count : wins) EXPECT_GT(count, 250);
}

TEST(Select, AReferredBranchKeepsItsStateAcrossRoundsAndIsNeitherAbortedNorConsumed) {
  auto [handle, completer] = JoinHandle<int>::create();
  Notify notify;
  CountingWaker w;
  {
    auto round = select(SelectOrder::Fair, handle, notify.notified());
    EXPECT_FALSE(round.poll(w.waker));
    notify.notify_one();
    auto out = round.poll(w.waker);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->index(), 1U);
  }
  EXPECT_FALSE(completer.is_aborted());
  completer.complete(7);
  EXPECT_GE(w.wakes(), 2);  // the notification, then the task's end through the kept registration
  auto round = select(SelectOrder::Fair, handle, notify.notified());
  auto out = round.poll(w.waker);
  ASSERT_TRUE(out);
  // The single notification was used up by the earlier round, so the handle is the one ready
  // branch and the fair order cannot change the result.
  ASSERT_EQ(out->index(), 0U);
  EXPECT_EQ(std::get<0>(*out), TaskOutcome<int>(7));
}

TEST(Select, APendingSelectIsWokenByAnyBranch) {
  auto clock = TestClock::create();
  auto [tx, rx] = Watch<int>::channel(0);
  auto [btx, brx] = Bounded<int>::channel(1);
  // A pass must start with its three branches pending: the sleep is made anew, recv takes the item
  // that was sent, and the watch value is marked seen at the end.
  for (int branch = 0; branch < 3; ++branch) {
    CountingWaker w;
    auto changed = rx.changed();
    auto recv = brx.recv();
    auto round = select(SelectOrder::Fair, sleep_for(clock, std::chrono::seconds(5)), changed, recv);
    ASSERT_FALSE(round.poll(w.waker));
    if (branch == 0) clock->advance(std::chrono::seconds(5));
    if (branch == 1) tx.send(1);
    if (branch == 2) {
      ASSERT_TRUE(btx.try_send(2));
    }
    EXPECT_EQ(w.wakes(), 1);
    auto out = round.poll(w.waker);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->index(), static_cast<std::size_t>(branch));
    (void)rx.get_and_mark_seen();
  }
}

using veska::testing::BusyCores;

// The round shape of the chat socket: a consumer selects between a bounded
// channel fed by one thread and a watch fed by another, parking in between.
// A lost wake-up would hang the consumer (and the test, at its time limit).
TEST(SelectStress, CrossThreadChannelsAndWatchNeverLoseAWake) {
  constexpr int k_items = 8000;
  constexpr int k_values = 2000;
  BusyCores busy;
  auto [btx, brx] = Bounded<int>::channel(1);
  auto [wtx, wrx] = Watch<int>::channel(0);
  // This thread holds a copy of the sender. The original is dropped below, or the channel would
  // stay open after the last item and the loop would never see it end.
  std::thread items([tx = btx] {
    for (int i = 1; i <= k_items; ++i) ASSERT_TRUE(wait_blocking(tx.send(i)));
  });
  std::thread values([tx = std::move(wtx)]() mutable {
    for (int i = 1; i <= k_values; ++i) tx.send(i);
  });
  { auto gone = std::move(btx); }

  int next_item = 1;
  int last_value = 0;
  bool items_open = true;
  bool values_open = true;
  while (items_open || values_open) {
    auto changed = wrx.changed();
    auto recv = brx.recv();
    // Once one source has closed, the loop waits on the other alone, so a branch that has ended
    // cannot keep winning rounds.
    if (items_open && values_open) {
      auto out = wait_blocking(select(SelectOrder::Fair, recv, changed));
      if (out.index() == 0) {
        auto item = std::get<0>(out);
        if (!item) {
          items_open = false;
        } else {
          // Items must arrive without a gap: one taken by a recv that then lost its round would
          // show here as a skipped number.
          ASSERT_EQ(*item, next_item++);
        }
      } else if (!std::get<1>(out)) {
        values_open = false;
      } else {
        const int value = wrx.get_and_mark_seen();
        // The watch keeps the latest value, so the consumer may go from 3 straight to 7, but never
        // back or to the same value twice.
        ASSERT_GT(value, last_value);
        last_value = value;
      }
    } else if (items_open) {
      auto item = wait_blocking(recv);
      if (!item) {
        items_open = false;
      } else {
        ASSERT_EQ(*item, next_item++);
      }
    } else if (!wait_blocking(changed)) {
      values_open = false;
    } else {
      last_value = wrx.get_and_mark_seen();
    }
  }
  items.join();
  values.join();
  EXPECT_EQ(next_item, k_items + 1);
  EXPECT_EQ(wrx.get(), k_values);
}

}  // namespace
}  // namespace veska::runtime
