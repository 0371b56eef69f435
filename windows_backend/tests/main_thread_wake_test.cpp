/*
 * Exercises the hand-over of tasks to the main thread without a window or a real clock. A dispatch
 * puts a task in the queue and asks the fake channel for a wake; a wake then drains the receiving
 * end by priority until the queue is empty or the time budget is spent. Both sides share a flag
 * saying that a wake is pending, which shows here only through the channel's counters. Time moves
 * only when a task runs and adds its duration to the clock, so slice lengths are exact. Log errors
 * are caught by a sink that the fixture installs and later puts back.
 */
#include "veska/windows_backend/main_thread_wake.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "veska/base/log.hpp"

namespace veska::windows_backend {
namespace {

using namespace std::chrono_literals;
using quirn::TaskPriority;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Stands in for the message window: counts posts and can refuse them.
class FakeWakeChannel final : public WakeChannel {
 public:
  // Refusals are used up first, one per attempt, so setting refuse_posts to 1 fails the next post
  // and lets the one after it succeed.
  std::expected<void, Hresult> post_wake() override {
    ++post_attempts;
    if (refuse_posts > 0) {
      --refuse_posts;
      return std::unexpected(Hresult{0x80070578u});
    }
    ++posted;
    return {};
  }
  void handle_paint_and_input() override { ++input_handled; }

  // Counts refused posts too, so zero here means that the channel was not asked at all, while zero
  // in posted can also mean a refusal.
  int post_attempts = 0;
  int posted = 0;
  int refuse_posts = 0;
  int input_handled = 0;
};

class MainThreadWakeTest : public ::testing::Test {
 protected:
  MainThreadWakeTest() {
    // The sink captures this fixture, so it must not outlive it; the sink it replaces is kept for
    // the destructor.
    m_previous_sink = log::set_sink([this](const log::Record& record) {
      if (record.level == log::Level::Error) errors.emplace_back(record.text);
    });
  }
  // The destructor's body runs before the members are destroyed, so the old sink is back before
  // errors goes away.
  ~MainThreadWakeTest() override { log::set_sink(std::move(m_previous_sink)); }

  // A runnable that records its name and moves the test clock on.
  quirn::Runnable task(std::string name, std::chrono::nanoseconds takes = 0ns) {
    return quirn::Runnable::from_fn([this, name = std::move(name), takes] {
      ran.push_back(name);
      clock += takes;
    });
  }
  void dispatch(std::string name, TaskPriority priority, std::chrono::nanoseconds takes = 0ns) {
    queue_for_main_thread(ends.sender, task(std::move(name), takes), priority, channel);
  }
  // What the message window does with one WM_BACKEND_RUN_TASKS.
  MainThreadTasksOutcome on_wake() {
    // The clock is passed as a function and read afresh at each call, so the drain sees the time
    // its own tasks have added.
    return run_main_thread_tasks(ends.receiver, [this] { return clock; }, channel);
  }

  quirn::MainQueue::Ends ends = quirn::MainQueue::create();
  FakeWakeChannel channel;
  quirn::Instant clock{};
  std::vector<std::string> ran;
  std::vector<std::string> errors;

 private:
  log::Sink m_previous_sink;
};

TEST_F(MainThreadWakeTest, OneWakeServesEveryQueuedTaskInPriorityOrder) {
  dispatch("low 1", TaskPriority::Low);
  dispatch("medium", TaskPriority::Medium);
  dispatch("high 1", TaskPriority::High);
  dispatch("low 2", TaskPriority::Low);
  dispatch("high 2", TaskPriority::High);
  // These five stay behind "low 1" and "low 2", as equal priorities run in the order queued; that
  // is why only the first five of the ten names are compared.
  for (int i = 0; i < 5; ++i) dispatch("more", TaskPriority::Low);
  EXPECT_EQ(channel.posted, 1);
  EXPECT_TRUE(ran.empty()) << "nothing runs inside a dispatch";

  EXPECT_EQ(on_wake(), MainThreadTasksOutcome::Drained);
  ASSERT_EQ(ran.size(), 10u);
  EXPECT_THAT(std::vector(ran.begin(), ran.begin() + 5), ElementsAre("high 1", "high 2", "medium", "low 1", "low 2"));
  EXPECT_EQ(channel.posted, 1);
  EXPECT_EQ(channel.input_handled, 0);

  // The drain cleared the flag: the next dispatch wakes again.
  dispatch("after", TaskPriority::Low);
  EXPECT_EQ(channel.posted, 2);
}

TEST_F(MainThreadWakeTest, TaskQueuedByARunningTaskRunsInTheSameDrainWithoutAWake) {
  queue_for_main_thread(ends.sender, quirn::Runnable::from_fn([this] {
                          ran.push_back("outer");
                          dispatch("inner", TaskPriority::High);
                        }),
                        TaskPriority::Medium, channel);
  EXPECT_EQ(on_wake(), MainThreadTasksOutcome::Drained);
  EXPECT_THAT(ran, ElementsAre("outer", "inner"));
  EXPECT_EQ(channel.posted, 1);
}

TEST_F(MainThreadWakeTest, SpentBudgetHandlesInputAndWakesAgain) {
  // The budget is checked before each task: a drain stops at the first check
  // that finds 10 whole milliseconds gone, so one long task can overrun it.
  struct Case {
    std::chrono::nanoseconds each;
    std::size_t first_slice;
  };
  // With 4 ms tasks the checks find 0, 4 and 8 ms gone and then 12, so three run. At 9999 us the
  // second check finds only 9 whole milliseconds, so a second task still runs. Five tasks of 1 ms
  // end at 5 ms and drain the queue.
  const Case cases[] = {{4ms, 3}, {5ms, 2}, {9999us, 2}, {10ms, 1}, {50ms, 1}, {1ms, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.each.count());
    // Queue, counters and names start afresh for each case, but the clock runs on: the budget
    // counts from the start of a drain, not from zero.
    ends = quirn::MainQueue::create();
    channel = FakeWakeChannel{};
    ran.clear();
    for (int i = 0; i < 5; ++i) dispatch("task", TaskPriority::Medium, c.each);

    const auto outcome = on_wake();
    EXPECT_EQ(ran.size(), c.first_slice);
    if (c.first_slice == 5) {
      EXPECT_EQ(outcome, MainThreadTasksOutcome::Drained);
      continue;
    }
    EXPECT_EQ(outcome, MainThreadTasksOutcome::Reposted);
    EXPECT_EQ(channel.input_handled, 1);
    EXPECT_EQ(channel.posted, 2) << "the drain posts its own wake";
    dispatch("late", TaskPriority::Low);
    EXPECT_EQ(channel.posted, 2) << "a dispatch during a spent slice posts nothing";
    // Later slices finish the rest. With 50 ms tasks each wake runs one of them; the total is the
    // five tasks plus "late".
    while (on_wake() != MainThreadTasksOutcome::Drained) {
    }
    EXPECT_EQ(ran.size(), 6u);
  }
}

TEST_F(MainThreadWakeTest, FailedWakePostIsLoggedAndTheNextDispatchPostsAgain) {
  channel.refuse_posts = 1;
  dispatch("first", TaskPriority::Low);
  EXPECT_EQ(channel.posted, 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("0x80070578"));
  EXPECT_EQ(ends.receiver.size(), 1u) << "the task stays queued";

  dispatch("second", TaskPriority::Low);
  EXPECT_EQ(channel.posted, 1);
  on_wake();
  EXPECT_THAT(ran, ElementsAre("first", "second"));
}

TEST_F(MainThreadWakeTest, FailedRepostClearsTheFlagSoTheNextDispatchWakes) {
  // Three dispatches make one post. The first task takes 20 ms, which spends the budget with two
  // tasks still queued, so the drain has to repost and meets the refusal.
  for (int i = 0; i < 3; ++i) dispatch("slow", TaskPriority::Medium, 20ms);
  channel.refuse_posts = 1;
  EXPECT_EQ(on_wake(), MainThreadTasksOutcome::RepostFailed);
  EXPECT_TRUE(errors.empty()) << "only a dispatch logs a failed post";
  dispatch("next", TaskPriority::Low);
  // One post came from the first "slow" and one from "next"; the refused repost is not counted.
  EXPECT_EQ(channel.posted, 2);
}

TEST_F(MainThreadWakeTest, WithoutAReceiverTheTaskIsReleasedUnrun) {
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  auto sender = ends.sender;
  // The copied sender still belongs to the old queue, whose receiver is destroyed by this
  // assignment.
  ends = quirn::MainQueue::create();  // the old receiver is gone
  // The closure takes over the last shared_ptr, so the weak pointer expires only once the runnable
  // itself has been destroyed.
  queue_for_main_thread(sender, quirn::Runnable::from_fn([alive = std::move(alive)] {}), TaskPriority::High,
                        channel);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(channel.post_attempts, 0);
}

}  // namespace
}  // namespace veska::windows_backend
