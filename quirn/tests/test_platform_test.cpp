#include "veska/quirn/test_platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "veska/testing/clock_wait.hpp"

namespace veska::quirn {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class TestPlatformTest : public ::testing::Test {
 protected:
  TestPlatform platform;
  TestDispatcher& dispatcher = platform.dispatcher();
  std::vector<std::string> log;

  Runnable note(std::string name, Duration cost = Duration::zero()) {
    return Runnable::from_fn([this, name = std::move(name), cost] {
      log.push_back(name);
      // A runnable that takes `cost` of the interface thread's time.
      if (cost > Duration::zero()) platform.clock().advance(cost);
    });
  }
};

TEST_F(TestPlatformTest, MainQueueHonoursPrioritiesAndTheBudgetOnTheTestClock) {
  dispatcher.dispatch_on_main_thread(note("low", 6ms), TaskPriority::Low);
  dispatcher.dispatch_on_main_thread(note("high", 6ms), TaskPriority::High);
  dispatcher.dispatch_on_main_thread_default(note("default"));
  dispatcher.dispatch_on_main_thread(note("medium"), TaskPriority::Medium);
  EXPECT_EQ(dispatcher.wakes(), 1u);
  EXPECT_TRUE(log.empty());
  platform.run_until_idle();
  // high (0 ms), medium (6 ms), low (6 ms): the budget ends the slice at 12 ms.
  EXPECT_THAT(log, ElementsAre("high", "medium", "low", "default"));
  EXPECT_EQ(platform.budget_slices(), 1u);
}

TEST_F(TestPlatformTest, DelayedAndBackgroundWorkRunsWhenDriven) {
  dispatcher.dispatch_after(30ms, note("after 30"));
  dispatcher.dispatch_after(10ms, note("after 10"));
  dispatcher.dispatch(note("background"), TaskPriority::Low);
  dispatcher.spawn_realtime([this] { log.push_back("realtime"); });
  platform.run_until_idle();
  EXPECT_THAT(log, ElementsAre("background", "realtime"));
  platform.advance_clock(10ms);
  platform.advance_clock(20ms);
  EXPECT_THAT(log, ElementsAre("background", "realtime", "after 10", "after 30"));
}

// Work left waiting (on a timer, in the background list, in the main queue)
// often owns a task holding the dispatcher, which holds the clock and the
// queue that hold that work. Destroying the platform releases all of it, so
// nothing keeps itself alive; the clock, shared with the network side, may
// live on and fire its timers into nothing.
// run_until wakes for work another thread queues, and a condition that never
// holds fails the wait with a text once its real-time limit has passed.
TEST_F(TestPlatformTest, RunUntilWaitsForOtherThreadsAndGivesUpAfterItsLimit) {
  std::thread other([&] { dispatcher.dispatch_on_main_thread_default(note("from another thread")); });
  platform.run_until([&] { return !log.empty(); });
  other.join();
  EXPECT_THAT(log, ElementsAre("from another thread"));
  // Background work from another thread wakes the wait too, long before
  // its limit.
  const auto started = std::chrono::steady_clock::now();
  std::thread background([&] { dispatcher.dispatch(note("background from another thread"), TaskPriority::Low); });
  platform.run_until([&] { return log.size() == 2; }, 3s);
  background.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_THAT(log, ElementsAre("from another thread", "background from another thread"));
  try {
    platform.run_until([] { return false; }, 50ms);
    ADD_FAILURE() << "run_until returned although its condition never held";
  } catch (const veska::testing::WaitGaveUp& gave_up) {
    EXPECT_THAT(gave_up.what(), ::testing::HasSubstr("run_until gave up after 50 ms"));
  }
}

TEST(TestPlatformTeardown, WaitingWorkHoldingTheDispatcherIsReleasedWithThePlatform) {
  const auto clock = runtime::TestClock::create();
  std::weak_ptr<TestDispatcher> watched;
  bool ran = false;
  {
    TestPlatform platform(clock);
    const std::shared_ptr<TestDispatcher> dispatcher = platform.shared_dispatcher();
    watched = dispatcher;
    dispatcher->dispatch_after(10ms, Runnable::from_fn([dispatcher, &ran] { ran = true; }));
    dispatcher->dispatch(Runnable::from_fn([dispatcher, &ran] { ran = true; }), TaskPriority::Low);
    dispatcher->dispatch_on_main_thread_default(Runnable::from_fn([dispatcher, &ran] { ran = true; }));
    EXPECT_EQ(clock->armed(), 1u);
  }
  EXPECT_TRUE(watched.expired()) << "the waiting work and the dispatcher it holds are released";
  clock->advance(20ms);
  EXPECT_FALSE(ran);
}

TEST_F(TestPlatformTest, TimerResolutionGuardsStack) {
  {
    Guard first = dispatcher.increase_timer_resolution();
    {
      Guard second = dispatcher.increase_timer_resolution();
      EXPECT_EQ(dispatcher.timer_resolution_requests(), 2);
    }
    EXPECT_EQ(dispatcher.timer_resolution_requests(), 1);
  }
  EXPECT_EQ(dispatcher.timer_resolution_requests(), 0);
}

TEST_F(TestPlatformTest, BackgroundJobValueArrivesThroughAJoinHandle) {
  auto handle = platform.background_executor().spawn([] { return 6 * 7; });
  auto failing = platform.background_executor().spawn([]() -> int { throw 1; });
  EXPECT_FALSE(handle.is_finished());
  platform.run_until_idle();
  EXPECT_EQ(handle.poll(Waker()), runtime::TaskOutcome<int>(42));
  EXPECT_EQ(failing.poll(Waker()), runtime::TaskOutcome<int>(std::unexpected(runtime::TaskFailure::Failed)));
}

TEST(TestPlatformDeathTest, RealtimePriorityIsRefusedByDispatch) {
  TestPlatform platform;
  EXPECT_DEATH(platform.dispatcher().dispatch(Runnable::from_fn([] {}), TaskPriority::RealtimeAudio),
               "RealtimeAudio priority should use spawn_realtime, not dispatch");
}

}  // namespace
}  // namespace veska::quirn
