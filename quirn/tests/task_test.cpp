/*
 * Checks how coroutine tasks are spawned, suspended, woken, cancelled and released, using a
 * platform whose queue and clock move when the test drives them. A typical test spawns a coroutine
 * that awaits a hand-completed operation, runs the queue until idle so that the operation holds a
 * waker, then completes it and runs the queue again. A log shared with the coroutine records how
 * far its body got, and a flag set by a probe in its frame records when that frame is destroyed.
 * Later tests cover nesting, timers, priorities and threads.
 */
#include "veska/quirn/task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "veska/quirn/executor.hpp"
#include "veska/quirn/test_platform.hpp"

namespace veska::quirn {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A pollable completed by hand, from any thread: stands in for an operation
// running elsewhere.
template <typename T>
class Completion {
 public:
  // Looking for the value and storing the waker happen under one lock. A completion on another
  // thread therefore comes either before, and its value is found here, or after, and it finds the
  // waker; no wake is lost between the two.
  std::optional<T> poll(const Waker& waker) {
    std::lock_guard lock(m_state->mutex);
    ++m_state->polls;
    if (m_state->value) return std::move(m_state->value);
    m_state->waker = waker;
    return std::nullopt;
  }
  // The waker is copied under the lock but called after it is released, because a wake that led
  // back to poll would try to lock the same mutex again.
  void complete(T value) const {
    Waker waker;
    {
      std::lock_guard lock(m_state->mutex);
      m_state->value = std::move(value);
      waker = m_state->waker;
    }
    waker.wake();
  }
  // No value is stored, so the poll that follows finds nothing and the awaiting coroutine stays
  // suspended.
  void wake_spuriously() const {
    Waker waker;
    {
      std::lock_guard lock(m_state->mutex);
      waker = m_state->waker;
    }
    waker.wake();
  }
  int polls() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->polls;
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<T> value;
    Waker waker;
    int polls = 0;
  };
  // Copies share this state, so the copy in a coroutine's frame sees what the test completes
  // through its own. It also lets complete be const.
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Passed as a parameter, it lives in the coroutine frame from its creation
// and marks when the frame is destroyed.
struct FrameProbe {
  explicit FrameProbe(bool* flag) : destroyed(flag) {}
  // The moved-from probe loses its pointer, so temporaries destroyed on the way into the frame
  // leave the flag alone and just the last holder sets it.
  FrameProbe(FrameProbe&& other) noexcept : destroyed(std::exchange(other.destroyed, nullptr)) {}
  ~FrameProbe() {
    if (destroyed != nullptr) *destroyed = true;
  }
  bool* destroyed;
};

// The completion and the probe are taken by value and live in the frame, while the log is a plain
// pointer and must outlive the task.
Task<int> wait_for(Completion<int> completion, std::vector<std::string>* log, [[maybe_unused]] FrameProbe probe) {
  log->push_back("started");
  const int value = co_await completion;
  log->push_back("resumed " + std::to_string(value));
  co_return value * 2;
}

// The executor is initialised from the platform, so the platform has to be declared first.
class TaskTest : public ::testing::Test {
 protected:
  TestPlatform platform;
  ForegroundExecutor executor = platform.foreground_executor();
  std::vector<std::string> log;
  bool destroyed = false;
};

// Traced with 21: the body starts on the first run, suspends, resumes on the second run and
// returns 21 × 2 = 42.
TEST_F(TaskTest, SpawningAndWakingNeverRunTheTaskInline) {
  Completion<int> completion;
  Task<int> task = executor.spawn(wait_for(completion, &log, FrameProbe(&destroyed)));
  EXPECT_TRUE(log.empty());  // not inside spawn
  platform.run_until_idle();
  EXPECT_THAT(log, ElementsAre("started"));
  completion.complete(21);
  EXPECT_THAT(log, ElementsAre("started"));  // not inside the wake
  EXPECT_FALSE(task.is_finished());
  platform.run_until_idle();
  EXPECT_THAT(log, ElementsAre("started", "resumed 21"));
  EXPECT_EQ(task.try_take(), 42);
  EXPECT_FALSE(destroyed);  // the frame keeps the result until the handle goes
  // Assigning an empty task drops the old handle, and the frame goes with it.
  task = Task<int>();
  EXPECT_TRUE(destroyed);
}

TEST_F(TaskTest, DroppingTheHandleCancelsAndALateWakeDoesNothing) {
  Completion<int> completion;
  {
    Task<int> task = executor.spawn(wait_for(completion, &log, FrameProbe(&destroyed)));
    platform.run_until_idle();
  }
  EXPECT_TRUE(destroyed);
  // The completion still holds the waker from the first poll, so this wakes a task whose frame is
  // already gone.
  completion.complete(1);
  platform.run_until_idle();
  EXPECT_THAT(log, ElementsAre("started"));
}

// The body has not started here, yet the frame already holds its parameters and must still be
// destroyed.
TEST_F(TaskTest, DroppingTheHandleBeforeTheFirstPollCancels) {
  Completion<int> completion;
  { Task<int> task = executor.spawn(wait_for(completion, &log, FrameProbe(&destroyed))); }
  EXPECT_TRUE(destroyed);
  platform.run_until_idle();
  EXPECT_TRUE(log.empty());
}

TEST_F(TaskTest, DetachedTaskRunsToTheEndAndReleasesItsFrame) {
  Completion<int> completion;
  // Nobody can take the result of a detached task, so its frame goes as soon as the body ends.
  executor.spawn(wait_for(completion, &log, FrameProbe(&destroyed))).detach();
  platform.run_until_idle();
  completion.complete(5);
  platform.run_until_idle();
  EXPECT_THAT(log, ElementsAre("started", "resumed 5"));
  EXPECT_TRUE(destroyed);
}

TEST_F(TaskTest, SpuriousWakesRepollWithoutResuming) {
  Completion<int> completion;
  Task<int> task = executor.spawn(wait_for(completion, &log, FrameProbe(&destroyed)));
  platform.run_until_idle();
  completion.wake_spuriously();
  completion.wake_spuriously();
  platform.run_until_idle();
  EXPECT_EQ(completion.polls(), 2);  // the first poll, then one for both wakes
  EXPECT_THAT(log, ElementsAre("started"));
}

// The receiving end is destroyed before the spawn, so the queue cannot accept the runnable. The
// checks follow without running any loop, which shows that the cancellation happens within spawn
// itself.
TEST_F(TaskTest, RunnableReleasedUnrunCancelsItsTask) {
  auto ends = MainQueue::create();
  auto dispatcher = std::make_shared<TestDispatcher>(runtime::TestClock::create(), ends.sender);
  { auto receiver = std::move(ends.receiver); }  // the interface loop is gone
  Completion<int> completion;
  Task<int> task = ForegroundExecutor(dispatcher).spawn(wait_for(completion, &log, FrameProbe(&destroyed)));
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(log.empty());
}

Task<int> add_one(int value) { co_return value + 1; }

// Completed with 10, the steps give 1 + 1 = 2, then 10, then 10 + 1 = 11, for a total of 13.
Task<int> nested(Completion<int> completion) {
  const int first = co_await add_one(1);      // runs within this task
  const int second = co_await completion;     // suspends the whole task
  const int third = co_await add_one(second);
  co_return first + third;
}

// The awaited handle stays with the caller, which must keep it alive until this task is done.
Task<int> await_spawned(Task<int>* other) { co_return co_await *other; }

TEST_F(TaskTest, AwaitsUnspawnedAndSpawnedTasks) {
  Completion<int> completion;
  Task<int> inner = executor.spawn(nested(completion));
  Task<int> outer = executor.spawn(await_spawned(&inner));
  platform.run_until_idle();
  EXPECT_FALSE(outer.is_finished());
  // One completion finishes both tasks in the next run: the inner one resumes and ends, which in
  // turn lets the outer one finish.
  completion.complete(10);
  platform.run_until_idle();
  EXPECT_EQ(outer.try_take(), 2 + 11);
}

Task<void> sleep_then(ForegroundExecutor executor, std::vector<std::string>* log) {
  // The clock is read when the body first runs, not at the spawn, so the logged time covers the
  // timer alone.
  const Instant start = executor.now();
  co_await executor.timer(50ms);
  log->push_back("woke after " + std::to_string((executor.now() - start) / 1ms));
}

TEST_F(TaskTest, TimersFollowTheTestClock) {
  Task<void> task = executor.spawn(sleep_then(executor, &log));
  // This run lets the body reach the timer; the 50 ms count from here, so 49 ms must leave it
  // asleep and one more must wake it. Advancing the clock also runs the woken task, as no further
  // run follows.
  platform.run_until_idle();
  platform.advance_clock(49ms);
  EXPECT_TRUE(log.empty());
  platform.advance_clock(1ms);
  EXPECT_THAT(log, ElementsAre("woke after 50"));
  EXPECT_TRUE(task.is_finished());
}

Task<void> sleep_probed(ForegroundExecutor executor, std::vector<std::string>* log,
                        [[maybe_unused]] FrameProbe probe) {
  co_await executor.timer(50ms);
  log->push_back("woke");
}

// A detached task waiting on a timer when its platform goes: the timer's
// runnable is released unrun, and with it the waker that held the task, so
// the frame (which holds the timer) does not keep itself alive.
TEST(TaskTeardown, DetachedTaskWaitingOnATimerIsReleasedWithThePlatform) {
  std::vector<std::string> log;
  bool destroyed = false;
  // The clock is created outside the platform's scope so that it can still be advanced once the
  // platform is gone.
  const auto clock = runtime::TestClock::create();
  {
    TestPlatform platform(clock);
    const ForegroundExecutor executor = platform.foreground_executor();
    executor.spawn(sleep_probed(executor, &log, FrameProbe(&destroyed))).detach();
    platform.run_until_idle();
    // One armed timer proves that the task is suspended on it, so the release checked below is
    // that of a waiting task.
    EXPECT_EQ(clock->armed(), 1u);
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
  clock->advance(60ms);
  EXPECT_TRUE(log.empty());
}

Task<void> note(std::vector<std::string>* log, std::string name) {
  log->push_back(std::move(name));
  co_return;
}

TEST_F(TaskTest, PriorityDecidesTheOrderOfFirstPolls) {
  // The handles are kept here because dropping one would cancel its task before the queue runs.
  std::vector<Task<void>> tasks;
  // Spawning from low to high is the reverse of the expected order, so a plain first-in, first-out
  // queue would fail.
  tasks.push_back(executor.spawn(note(&log, "low"), TaskPriority::Low));
  tasks.push_back(executor.spawn(note(&log, "medium"), TaskPriority::Medium));
  tasks.push_back(executor.spawn(note(&log, "high"), TaskPriority::High));
  platform.run_until_idle();
  EXPECT_THAT(log, ElementsAre("high", "medium", "low"));
}

TEST_F(TaskTest, CompletionFromAnotherThreadIsPickedUp) {
  Completion<int> completion;
  Task<int> task = executor.spawn(wait_for(completion, &log, FrameProbe(&destroyed)));
  platform.run_until_idle();
  std::thread worker([completion] { completion.complete(4); });
  // The worker may complete at any moment, and the queue can be idle before it does, so the test
  // waits for the task to finish instead of for an idle queue.
  platform.run_until([&] { return task.is_finished(); });
  worker.join();
  EXPECT_EQ(task.try_take(), 8);
}

// A dispatcher that keeps main-thread runnables, so a test can run one on the wrong thread.
class CapturingDispatcher final : public PlatformDispatcher {
 public:
  // The main thread is whichever one constructed the dispatcher, as m_main is set at that point.
  bool is_main_thread() const override { return std::this_thread::get_id() == m_main; }
  void dispatch(Runnable, TaskPriority) override {}
  void dispatch_on_main_thread(Runnable runnable, TaskPriority) override { captured.push_back(std::move(runnable)); }
  void dispatch_after(Duration, Runnable) override {}
  void spawn_realtime(std::move_only_function<void()>) override {}
  Instant now() const override { return {}; }
  Guard increase_timer_resolution() override { return {}; }
  std::vector<Runnable> captured;

 private:
  std::thread::id m_main = std::this_thread::get_id();
};

// The statement runs in a child process, so the fatal error ends that process and not the test
// run. The runnable is captured on the constructing thread and then run on a second one, which is
// the misuse that must be caught.
TEST(TaskDeathTest, PollingOffTheInterfaceThreadIsFatal) {
  EXPECT_DEATH(
      {
        auto dispatcher = std::make_shared<CapturingDispatcher>();
        Task<int> task = ForegroundExecutor(dispatcher).spawn(add_one(1));
        std::thread([&] { dispatcher->captured.front().run(); }).join();
      },
      "an interface task was resumed off the interface thread");
}

}  // namespace
}  // namespace veska::quirn
