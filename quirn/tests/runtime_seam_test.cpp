// Interface tasks awaiting the runtime's Boost-free handles, channels and
// timers through its waker seam.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "veska/quirn/app.hpp"
#include "veska/quirn/executor.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/runtime/bounded.hpp"
#include "veska/runtime/clock.hpp"
#include "veska/runtime/join_handle.hpp"

namespace veska::quirn {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using runtime::JoinHandle;
using runtime::TaskFailure;
using runtime::TaskOutcome;

// The handle is taken by value, so the coroutine owns it across the suspension and releases it
// when the task is dropped. Errors other than Cancelled read as "failed".
Task<std::string> describe(JoinHandle<int> job) {
  TaskOutcome<int> outcome = co_await job;
  if (outcome) co_return "value " + std::to_string(*outcome);
  co_return outcome.error() == TaskFailure::Cancelled ? "cancelled" : "failed";
}

struct JoinCase {
  const char* name;
  std::function<void(runtime::JoinCompleter<int>&)> finish;
  const char* expected;
};

class RuntimeSeamTest : public ::testing::TestWithParam<JoinCase> {
 protected:
  TestPlatform platform;
  // Initialised from the platform, so it has to be declared after it.
  ForegroundExecutor executor = platform.foreground_executor();
};

TEST_P(RuntimeSeamTest, AwaitsAJoinHandleFromAnotherThread) {
  auto [handle, completer] = JoinHandle<int>::create();
  Task<std::string> task = executor.spawn(describe(std::move(handle)));
  // Polls the task up to its co_await, so the outcome arrives through a wake. Without this step
  // the job could be finished before the first poll, which is the case tested further down.
  platform.run_until_idle();
  EXPECT_FALSE(task.is_finished());
  // The runtime finishes the job on a worker thread; its wake only queues the task.
  std::thread worker([&, completer = std::move(completer)]() mutable { GetParam().finish(completer); });
  worker.join();
  // The join makes this check certain: the outcome is already set, yet the task has not moved on,
  // because it resumes only when this thread runs the platform.
  EXPECT_FALSE(task.is_finished());
  platform.run_until([&] { return task.is_finished(); });
  EXPECT_EQ(task.try_take(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RuntimeSeamTest,
    ::testing::Values(JoinCase{"Value", [](auto& c) { c.complete(7); }, "value 7"},
                      JoinCase{"Failed", [](auto& c) { c.fail(TaskFailure::Failed); }, "failed"},
                      JoinCase{"Cancelled", [](auto& c) { c.fail(TaskFailure::Cancelled); }, "cancelled"},
                      JoinCase{"CompleterDropped", [](auto& c) { auto gone = std::move(c); }, "cancelled"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RuntimeSeam, AlreadyFinishedJobIsDeliveredInTheFirstPollNotInsideSpawn) {
  TestPlatform platform;
  auto [handle, completer] = JoinHandle<int>::create();
  completer.complete(3);
  Task<std::string> task = platform.foreground_executor().spawn(describe(std::move(handle)));
  // The value is there already, but spawn does not poll inline, so the caller holds its Task
  // before the body runs.
  EXPECT_FALSE(task.is_finished());
  platform.run_until_idle();
  EXPECT_EQ(task.try_take(), "value 3");
}

TEST(RuntimeSeam, DroppingTheInterfaceTaskReleasesTheJoinHandleWithoutStoppingTheJob) {
  TestPlatform platform;
  auto [handle, completer] = JoinHandle<int>::create();
  {
    Task<std::string> task = platform.foreground_executor().spawn(describe(std::move(handle)));
    // Lets the task suspend on the handle first, so that the later completion meets a waker whose
    // task is gone.
    platform.run_until_idle();
  }
  EXPECT_FALSE(completer.is_aborted());
  completer.complete(1);  // the late wake finds nothing to run
  platform.run_until_idle();
}

// The loop tests the optional and not the number, so an item of 0 would not end it; only the empty
// result of a closed channel does.
Task<int> sum_all(runtime::Bounded<int>::Receiver receiver) {
  int total = 0;
  while (std::optional<int> item = co_await receiver.recv()) total += *item;
  co_return total;
}

TEST(RuntimeSeam, ReceivesFromABoundedChannelUntilItCloses) {
  TestPlatform platform;
  auto [sender, receiver] = runtime::Bounded<int>::channel(1);
  Task<int> task = platform.foreground_executor().spawn(sum_all(std::move(receiver)));
  // The thread's closure owns the only sender. It goes once the thread has finished, which closes
  // the channel and lets the sum end at 1 + 2 + 3 + 4 = 10.
  std::thread producer([sender = std::move(sender)]() mutable {
    for (int i = 1; i <= 4; ++i) {
      while (!sender.try_send(i)) std::this_thread::yield();
    }
  });
  // Must come before the join: the channel holds one item, so the producer keeps retrying until
  // the task receives, and the task runs only from here.
  platform.run_until([&] { return task.is_finished(); });
  producer.join();
  EXPECT_EQ(task.try_take(), 10);
}

Task<void> wait_both(ForegroundExecutor executor, std::shared_ptr<runtime::Clock> clock,
                     std::vector<std::string>* log) {
  // Read in the first poll, not at spawn. The log is a plain pointer and must outlive the task.
  const Instant start = executor.now();
  co_await runtime::sleep_for(clock, 20ms);
  log->push_back("network timer at " + std::to_string((executor.now() - start) / 1ms));
  co_await executor.timer(30ms);
  log->push_back("interface timer at " + std::to_string((executor.now() - start) / 1ms));
}

TEST(RuntimeSeam, OneTestClockDrivesNetworkAndInterfaceTimers) {
  TestPlatform platform;
  std::vector<std::string> log;
  Task<void> task =
      platform.foreground_executor().spawn(wait_both(platform.foreground_executor(), platform.shared_clock(), &log));
  // Runs the task to its first sleep while the clock still stands at the start; advancing earlier
  // would shift the start time and with it both timers.
  platform.run_until_idle();
  platform.advance_clock(20ms);
  EXPECT_THAT(log, ElementsAre("network timer at 20"));
  // The second timer begins when the first has fired, so it is due at 20 + 30 = 50 ms; this stops
  // at 49.
  platform.advance_clock(29ms);
  EXPECT_THAT(log, ElementsAre("network timer at 20"));
  platform.advance_clock(1ms);
  EXPECT_THAT(log, ElementsAre("network timer at 20", "interface timer at 50"));
}

}  // namespace
}  // namespace veska::quirn
