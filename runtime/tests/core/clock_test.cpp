#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core_test_support.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/expected_matchers.hpp"

namespace veska::runtime {
namespace {

using namespace std::chrono_literals;
using test::CountingWaker;

struct TimerOrderCase {
  std::string name;
  std::vector<std::chrono::milliseconds> deadlines;  // armed in this order, relative to start
  std::chrono::milliseconds advance;
  std::vector<int> fired;  // indices into deadlines, in firing order
};

class TestClockOrder : public ::testing::TestWithParam<TimerOrderCase> {};

TEST_P(TestClockOrder, FiresDueTimersInDeadlineThenArmingOrder) {
  const auto& c = GetParam();
  auto clock = TestClock::create();
  const auto start = clock->now();
  std::vector<int> fired;
  std::vector<Clock::SteadyTime> seen_at;
  for (int i = 0; i < static_cast<int>(c.deadlines.size()); ++i) {
    clock->arm(start + c.deadlines[i], Waker::from([&, i] {
      fired.push_back(i);
      seen_at.push_back(clock->now());
    }));
  }
  clock->advance(c.advance);
  EXPECT_EQ(fired, c.fired);
  for (std::size_t k = 0; k < fired.size(); ++k) EXPECT_EQ(seen_at[k], std::max(start, start + c.deadlines[fired[k]]));
  EXPECT_EQ(clock->now(), start + c.advance);
  EXPECT_EQ(clock->armed(), c.deadlines.size() - c.fired.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TestClockOrder,
    ::testing::Values(TimerOrderCase{"nothing_due", {10ms, 20ms}, 5ms, {}},
                      TimerOrderCase{"armed_out_of_order", {30ms, 10ms, 20ms}, 30ms, {1, 2, 0}},
                      TimerOrderCase{"equal_deadlines_keep_arming_order", {10ms, 5ms, 10ms, 10ms}, 10ms, {1, 0, 2, 3}},
                      TimerOrderCase{"past_deadline_fires_first", {-5ms, 1ms}, 1ms, {0, 1}},
                      TimerOrderCase{"stops_at_target", {10ms, 11ms}, 10ms, {0}}),
    [](const auto& info) { return info.param.name; });

TEST(TestClock, TimerArmedByAWakeInsideTheStepFiresInTheSameAdvance) {
  auto clock = TestClock::create();
  const auto start = clock->now();
  std::vector<std::string> fired;
  clock->arm(start + 10ms, Waker::from([&] {
    fired.push_back("first");
    clock->arm(clock->now() + 5ms, Waker::from([&] { fired.push_back("second"); }));
    clock->arm(clock->now() + 50ms, Waker::from([&] { fired.push_back("late"); }));
  }));
  clock->advance(20ms);
  EXPECT_THAT(fired, ::testing::ElementsAre("first", "second"));
  EXPECT_EQ(clock->next_deadline(), start + 60ms);
}

TEST(TestClock, ADeadlineAlreadyReachedFiresWhenArmed) {
  auto clock = TestClock::create();
  for (const auto offset : {0ms, -1ms}) {
    CountingWaker w;
    clock->arm(clock->now() + offset, w.waker);
    EXPECT_EQ(w.wakes(), 1);
  }
  EXPECT_EQ(clock->armed(), 0U);
}

TEST(TestClock, ADueTimerArmedDuringAnAdvanceFiresInItsOrderNotInsideTheWaker) {
  auto clock = TestClock::create();
  const auto start = clock->now();
  std::vector<std::string> fired;
  clock->arm(start + 10ms, Waker::from([&] {
    fired.push_back("first begins");
    clock->arm(start + 5ms, Waker::from([&] { fired.push_back("overdue"); }));
    fired.push_back("first ends");
  }));
  clock->arm(start + 10ms, Waker::from([&] { fired.push_back("second"); }));
  clock->advance(10ms);
  EXPECT_THAT(fired, ::testing::ElementsAre("first begins", "first ends", "overdue", "second"));
}

TEST(TestClock, SystemTimeMovesWithSteadyTime) {
  auto clock = TestClock::create();
  const auto before = clock->system_now();
  clock->advance(90s);
  EXPECT_EQ(clock->system_now() - before, 90s);
}

TEST(Sleep, CompletesOnlyWhenTheClockReachesItsDeadline) {
  auto clock = TestClock::create();
  CountingWaker w;
  auto sleep = sleep_for(clock, 100ms);
  EXPECT_FALSE(sleep.poll(w.waker));
  EXPECT_FALSE(sleep.poll(w.waker));  // polling again re-arms, it does not stack timers
  EXPECT_EQ(clock->armed(), 1U);
  clock->advance(99ms);
  EXPECT_EQ(w.wakes(), 0);
  clock->advance(1ms);
  EXPECT_EQ(w.wakes(), 1);
  EXPECT_TRUE(sleep.poll(w.waker));
}

TEST(Sleep, DroppingItDisarmsItsTimer) {
  auto clock = TestClock::create();
  CountingWaker w;
  {
    auto sleep = sleep_for(clock, 1s);
    EXPECT_FALSE(sleep.poll(w.waker));
  }
  EXPECT_EQ(clock->armed(), 0U);
  clock->advance(2s);
  EXPECT_EQ(w.wakes(), 0);
}

// A wait for a timer that is never armed gives up after its real-time limit
// with a text naming the timers that are pending, instead of spinning.
TEST(TestClockWait, GivesUpAfterItsLimitNamingThePendingTimers) {
  auto clock = TestClock::create();
  CountingWaker w;
  auto sleep = sleep_for(clock, 250ms);
  ASSERT_FALSE(sleep.poll(w.waker));
  const auto started = std::chrono::steady_clock::now();
  const auto waited = clock->wait_for_timer_in(8s, 100ms);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  ASSERT_FALSE(waited.has_value());
  EXPECT_THAT(waited.error(), ::testing::HasSubstr("+8000 ms"));
  EXPECT_THAT(waited.error(), ::testing::HasSubstr("1 timer(s) pending: now +250 ms"));
  EXPECT_THAT(clock->wait_for_armed(2, 10ms), veska::testing::HasError());
}

// The waits return once another thread arms the timer they wait for.
TEST(TestClockWait, ReturnsWhenAnotherThreadArmsTheTimer) {
  auto clock = TestClock::create();
  CountingWaker w;
  std::optional<Sleep> sleep;
  std::thread armer([&] {
    std::this_thread::sleep_for(20ms);  // lets the wait start first
    sleep.emplace(sleep_for(clock, 8s));
    (void)sleep->poll(w.waker);
  });
  EXPECT_THAT(clock->wait_for_timer_in(8s), veska::testing::HasValue());
  armer.join();
  EXPECT_THAT(clock->wait_for_next_in(8s), veska::testing::HasValue());
  EXPECT_THAT(clock->wait_for_armed(1), veska::testing::HasValue());
  EXPECT_THAT(clock->wait_for_timer_at(clock->now() + 8s), veska::testing::HasValue());
}

// Sleeps are polled on one thread while another keeps advancing the clock.
// Whenever an advance falls between a poll's reading of the time and its
// arming of the timer, the timer is armed for a time already passed: it must
// fire at once, not at the next advance, which a waiting test may never make.
// A wake on the advancing thread is in time only when the clock reads the
// sleep's own deadline; one that never came, for a deadline reached, is lost.
TEST(TestClockStress, ASleepArmedAcrossAnAdvanceStillWakes) {
  constexpr int k_rounds = 8000;
  constexpr int k_sleeps_per_round = 16;
  struct Record {
    Clock::SteadyTime deadline;
    std::atomic<int> wakes = 0;
    std::atomic<bool> late = false;
    bool done_at_once = false;
  };
  const veska::testing::BusyCores busy;
  auto clock = TestClock::create();
  std::atomic<bool> stop = false;
  std::thread advancer([&] {
    while (!stop.load()) clock->advance(1ms);
  });
  const auto advancing_thread = advancer.get_id();
  std::vector<std::unique_ptr<Record>> records;
  std::vector<Sleep> pending;
  for (int round = 0; round < k_rounds; ++round) {
    for (int n = 0; n < k_sleeps_per_round; ++n) {
      auto sleep = sleep_for(clock, 1ns);
      auto& record = *records.emplace_back(std::make_unique<Record>());
      record.deadline = sleep.deadline();
      const Waker waker = Waker::from([&record, &clock, advancing_thread] {
        if (std::this_thread::get_id() == advancing_thread && clock->now() != record.deadline) record.late = true;
        record.wakes.fetch_add(1);
      });
      // Polled twice: the second poll drops its timer between reading the
      // time and arming again, which widens the gap an advance can fall in.
      record.done_at_once = sleep.poll(waker).has_value() || sleep.poll(waker).has_value();
      if (!record.done_at_once) pending.push_back(std::move(sleep));
    }
  }
  stop = true;
  advancer.join();
  int lost = 0;
  for (const auto& record : records) {
    if (record->late || (!record->done_at_once && record->wakes == 0 && record->deadline <= clock->now())) ++lost;
  }
  EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace veska::runtime
