#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core_test_support.hpp"
#include "veska/runtime/test_clock.hpp"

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

}  // namespace
}  // namespace veska::runtime
