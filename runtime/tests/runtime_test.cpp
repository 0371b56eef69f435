#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "veska/runtime/bounded.hpp"
#include "veska/runtime/notify.hpp"
#include "veska/runtime/oneshot.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/runtime/select.hpp"
#include "veska/runtime/semaphore.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/runtime/thread.hpp"
#include "veska/runtime/watch.hpp"
#include "veska/testing/expected_matchers.hpp"
#include "veska/testing/gate.hpp"

namespace veska::runtime {
namespace {

using namespace std::chrono_literals;
using veska::testing::HasError;
using veska::testing::HasValue;

using veska::testing::Gate;

using Flag = std::shared_ptr<std::atomic<bool>>;
Flag make_flag() { return std::make_shared<std::atomic<bool>>(false); }

/// Sets its flag when destroyed: stands for a connection a task owns.
struct Sentinel {
  Flag closed;
  ~Sentinel() { closed->store(true); }
};

RuntimeOptions test_options(std::shared_ptr<Clock> clock, std::size_t workers = 2, std::size_t blocking = 4) {
  RuntimeOptions options;
  options.name = "veska-test";
  options.workers = workers;
  options.blocking_threads = blocking;
  options.clock = std::move(clock);
  return options;
}

Async<int> answer() { co_return 42; }

Async<std::string> worker_name_after_awaiting(Runtime& rt) {
  auto inner = rt.spawn(answer());
  auto value = co_await wait(inner);
  co_return current_thread_name() + ":" + std::to_string(value.value_or(-1));
}

TEST(Runtime, BlockOnRunsOnTheSingleUpdateWorkerAndAwaitsSpawnedTasks) {
  Runtime update(Runtime::update_options());
  EXPECT_THAT(update.block_on(worker_name_after_awaiting(update)), HasValue(std::string("veska-update:42")));
}

/// Whether a task started inside its spawner's spawn() call, on its thread.
struct InlineProbe {
  std::atomic<bool> spawning = false;
  std::atomic<std::thread::id> spawner;
};

Async<bool> started_inside_spawn(std::shared_ptr<InlineProbe> probe) {
  co_return probe->spawning.load() && probe->spawner.load() == std::this_thread::get_id();
}

Async<bool> spawn_a_child(Runtime& rt) {
  auto probe = std::make_shared<InlineProbe>();
  probe->spawner = std::this_thread::get_id();
  probe->spawning = true;
  auto child = rt.spawn(started_inside_spawn(probe));
  probe->spawning = false;
  auto inside = co_await wait(child);
  co_return inside.value_or(true);
}

class SpawnFromATask : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SpawnFromATask, NeverStartsTheNewTaskBeforeTheSpawnerContinues) {
  Runtime rt(test_options(nullptr, GetParam()));
  EXPECT_THAT(rt.block_on(spawn_a_child(rt)), HasValue(false));
}

INSTANTIATE_TEST_SUITE_P(Workers, SpawnFromATask, ::testing::Values(1, 2));

Async<void> signal_after_change(Watch<int>::Receiver rx, Oneshot<int>::Sender done) {
  const bool changed = co_await wait(rx.changed());
  done.send(changed ? rx.get_and_mark_seen() : -1);
}

TEST(Runtime, DroppingTheJoinHandleDetachesTheTask) {
  Runtime rt(test_options(nullptr));
  auto [tx, rx] = Watch<int>::channel(0);
  auto [done_tx, done_rx] = Oneshot<int>::channel();
  { auto dropped = rt.spawn(signal_after_change(rx, std::move(done_tx))); }
  tx.send(5);
  EXPECT_EQ(wait_blocking(done_rx), std::optional<int>(5));
}

Async<int> throws_after_yield() {
  co_await yield_now();
  throw std::runtime_error("broken");
}

TEST(Runtime, AnExceptionBecomesAFailedOutcome) {
  Runtime rt(test_options(nullptr));
  auto handle = rt.spawn(throws_after_yield());
  EXPECT_THAT(wait_blocking(handle), HasError(TaskFailure::Failed));
}

// ---- abort at each kind of suspension ----

struct AbortFixture {
  std::shared_ptr<TestClock> clock = TestClock::create();
  std::unique_ptr<Runtime> rt = std::make_unique<Runtime>(test_options(clock));
  std::pair<Bounded<int>::Sender, Bounded<int>::Receiver> bounded = Bounded<int>::channel(1);
  std::pair<Watch<int>::Sender, Watch<int>::Receiver> watch = Watch<int>::channel(0);
  std::shared_ptr<Semaphore> semaphore = Semaphore::create(0);
  std::pair<JoinHandle<int>, JoinCompleter<int>> other = JoinHandle<int>::create();
};

struct AbortCase {
  std::string name;
  std::function<Async<void>(AbortFixture&)> suspend;
};

Async<void> owning_task(Flag reached, Flag closed, Flag resumed, Async<void> suspension) {
  Sentinel connection{std::move(closed)};
  reached->store(true);
  co_await std::move(suspension);
  resumed->store(true);
}

class AbortAt : public ::testing::TestWithParam<AbortCase> {};

TEST_P(AbortAt, StopsTheTaskUnwindsWhatItOwnsAndReportsCancelled) {
  AbortFixture f;
  auto reached = make_flag();
  auto closed = make_flag();
  auto resumed = make_flag();
  auto handle = f.rt->spawn(owning_task(reached, closed, resumed, GetParam().suspend(f)));
  handle.abort();
  EXPECT_THAT(wait_blocking(handle), HasError(TaskFailure::Cancelled));
  EXPECT_TRUE(reached->load());
  EXPECT_TRUE(closed->load());
  EXPECT_FALSE(resumed->load());
}

Async<void> receive_bounded(Bounded<int>::Receiver* rx) { (void)co_await wait(rx->recv()); }
Async<void> watch_change(Watch<int>::Receiver rx) { (void)co_await wait(rx.changed()); }
Async<void> acquire(std::shared_ptr<Semaphore> s) { (void)co_await wait(s->acquire()); }
Async<void> join_other(JoinHandle<int>* h) { (void)co_await wait(*h); }
Async<void> spin_yield() {
  for (;;) co_await yield_now();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AbortAt,
    ::testing::Values(
        AbortCase{"bounded_receive", [](AbortFixture& f) { return receive_bounded(&f.bounded.second); }},
        AbortCase{"watch_change", [](AbortFixture& f) { return watch_change(f.watch.second); }},
        AbortCase{"semaphore_acquire", [](AbortFixture& f) { return acquire(f.semaphore); }},
        AbortCase{"test_clock_timer", [](AbortFixture& f) { return delay(f.clock, 1h); }},
        AbortCase{"join_handle", [](AbortFixture& f) { return join_other(&f.other.first); }},
        AbortCase{"executor_yield", [](AbortFixture&) { return spin_yield(); }}),
    [](const auto& info) { return info.param.name; });

Async<int> finishes_without_suspending(std::shared_ptr<Gate> started, std::shared_ptr<Gate> proceed) {
  started->count_down();
  proceed->wait();  // blocks the worker on purpose: the abort lands while the task runs
  co_return 1;
}

/// Sets its flag as the frame that holds it goes, after a pause that gives
/// a waiter woken too early the time to look.
struct SetWhenGone {
  Flag gone;
  ~SetWhenGone() {
    std::this_thread::sleep_for(20ms);
    gone->store(true);
  }
};

Async<int> value_holding(Flag gone) {
  SetWhenGone holder{std::move(gone)};
  co_return 7;
}

Async<void> nothing_holding(Flag gone) {
  SetWhenGone holder{std::move(gone)};
  co_return;
}

TEST(Runtime, ATasksFrameIsGoneBeforeItsEndIsReported) {
  Runtime rt(test_options(nullptr));
  auto value_gone = make_flag();
  EXPECT_EQ(rt.block_on(value_holding(value_gone)).value(), 7);
  EXPECT_TRUE(value_gone->load());
  auto void_gone = make_flag();
  auto handle = rt.spawn(nothing_holding(void_gone));
  EXPECT_TRUE(wait_blocking(handle).has_value());
  EXPECT_TRUE(void_gone->load());
}

TEST(Runtime, AValueProducedAfterAbortIsReportedAsCancelled) {
  Runtime rt(test_options(nullptr));
  auto started = std::make_shared<Gate>(1);
  auto proceed = std::make_shared<Gate>(1);
  auto handle = rt.spawn(finishes_without_suspending(started, proceed));
  started->wait();
  handle.abort();
  proceed->count_down();
  EXPECT_THAT(wait_blocking(handle), HasError(TaskFailure::Cancelled));
}

TEST(Runtime, ShuttingDownCancelsTasksStillWaiting) {
  auto [tx, rx] = Bounded<int>::channel(1);
  auto closed = make_flag();
  JoinHandle<void> handle;
  {
    Runtime rt(test_options(nullptr));
    handle = rt.spawn(owning_task(make_flag(), closed, make_flag(), receive_bounded(&rx)));
    // Let it reach its wait.
    EXPECT_THAT(rt.block_on(yield_now()), HasValue());
  }
  EXPECT_THAT(wait_blocking(handle), HasError(TaskFailure::Cancelled));
  EXPECT_TRUE(closed->load());
}

// ---- what a task leaves behind ----

/// Waits, at most five seconds, for the process's live task count to fall to
/// `expected`: a task's bookkeeping goes just after its end is reported.
::testing::AssertionResult live_tasks_return_to(std::size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::size_t live = Runtime::live_task_count();
  while (live != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
    live = Runtime::live_task_count();
  }
  if (live == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << live << " tasks still held after 5 s, expected " << expected;
}

Async<int> returns_at_once(int value) { co_return value; }

Async<void> waits_on(Watch<int>::Receiver rx) {
  for (;;) (void)co_await wait(rx.changed());
}

TEST(Runtime, FinishedTasksLeaveNothingBehindWhileTheRuntimeRuns) {
  for (const std::size_t workers : {std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE(workers);
    Runtime rt(test_options(nullptr, workers));
    const std::size_t before = Runtime::live_task_count();
    std::vector<JoinHandle<int>> handles;
    handles.reserve(1000);
    for (int i = 0; i < 1000; ++i) handles.push_back(rt.spawn(returns_at_once(i)));
    for (int i = 0; i < 1000; ++i) ASSERT_THAT(wait_blocking(handles[i]), HasValue(i));
    handles.clear();
    EXPECT_TRUE(live_tasks_return_to(before));
  }
}

TEST(Runtime, AbortedTasksLeaveNothingBehindWhileTheRuntimeRuns) {
  Runtime rt(test_options(nullptr));
  const std::size_t before = Runtime::live_task_count();
  auto [tx, rx] = Watch<int>::channel(0);
  std::vector<JoinHandle<void>> handles;
  handles.reserve(1000);
  for (int i = 0; i < 1000; ++i) handles.push_back(rt.spawn(waits_on(rx)));
  // Half of them reach their wait first, half are aborted before they start.
  EXPECT_THAT(rt.block_on(yield_now()), HasValue());
  for (auto& handle : handles) handle.abort();
  for (auto& handle : handles) ASSERT_THAT(wait_blocking(handle), HasError(TaskFailure::Cancelled));
  handles.clear();
  EXPECT_TRUE(live_tasks_return_to(before));
}

TEST(Runtime, TasksStillWaitingWhenTheRuntimeGoesLeaveNothingBehind) {
  const std::size_t before = Runtime::live_task_count();
  auto [tx, rx] = Watch<int>::channel(0);
  std::vector<JoinHandle<void>> handles;
  {
    Runtime rt(test_options(nullptr));
    for (int i = 0; i < 100; ++i) handles.push_back(rt.spawn(waits_on(rx)));
    EXPECT_THAT(rt.block_on(yield_now()), HasValue());
  }
  for (auto& handle : handles) ASSERT_THAT(wait_blocking(handle), HasError(TaskFailure::Cancelled));
  EXPECT_EQ(Runtime::live_task_count(), before);
}

/// Holds the runtime's worker thread until `release` opens.
Async<void> hold_worker(Gate* holding, Gate* release) {
  holding->count_down();
  release->wait();
  co_return;
}

Async<int> note_start(Flag started) {
  started->store(true);
  co_return 1;
}

// A task whose wake is already queued on its worker when abort() returns:
// it stops at the await it was woken from instead of taking one more step
// (a request after a timer, say), and the message that woke it stays.
class AbortWhileWoken : public ::testing::TestWithParam<std::size_t> {};

TEST_P(AbortWhileWoken, StopsAtTheAwaitAndLeavesWhatWokeIt) {
  const std::size_t workers = GetParam();
  Runtime rt(test_options(nullptr, workers));
  auto [tx, rx] = Bounded<int>::channel(1);
  auto reached = make_flag();
  auto closed = make_flag();
  auto resumed = make_flag();
  auto handle = rt.spawn(owning_task(reached, closed, resumed, receive_bounded(&rx)));
  while (!reached->load()) std::this_thread::yield();
  // Every worker held: the task's first step has ended, so it is parked.
  Gate holding(static_cast<std::ptrdiff_t>(workers));
  Gate release(1);
  std::vector<JoinHandle<void>> holders;
  for (std::size_t i = 0; i < workers; ++i) holders.push_back(rt.spawn(hold_worker(&holding, &release)));
  holding.wait();
  ASSERT_TRUE(tx.try_send(1).has_value());  // the wake is queued behind the holders
  handle.abort();
  release.count_down();
  EXPECT_THAT(wait_blocking(handle), HasError(TaskFailure::Cancelled));
  EXPECT_TRUE(closed->load());
  EXPECT_FALSE(resumed->load());
  EXPECT_EQ(rx.try_recv(), std::optional<int>(1));
}

INSTANTIATE_TEST_SUITE_P(Workers, AbortWhileWoken, ::testing::Values(1, 2));

TEST(Runtime, ATaskWhoseStartIsStillQueuedWhenTheRuntimeGoesReportsCancelled) {
  // Its frame is destroyed before it ever ran, so nothing inside it could
  // finish its handle: without an owner that goes with the frame, whoever
  // awaits the handle waits for good.
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto started = make_flag();
    JoinHandle<int> handle;
    Gate release(1);
    std::thread releaser;
    {
      Runtime rt(test_options(nullptr, 1, 1));
      Gate holding(1);
      JoinHandle<void> holder = rt.spawn(hold_worker(&holding, &release));
      holding.wait();
      handle = rt.spawn(note_start(started));  // queued behind the held worker
      // Released once the destructor below has stopped the worker's loop.
      releaser = std::thread([&release] {
        std::this_thread::sleep_for(50ms);
        release.count_down();
      });
    }
    releaser.join();
    if (started->load()) continue;  // the worker took it before it stopped
    ASSERT_TRUE(handle.is_finished());
    EXPECT_THAT(wait_blocking(handle), HasError(TaskFailure::Cancelled));
    return;
  }
  GTEST_SKIP() << "the worker always started the queued task before it stopped";
}

// ---- blocking pool ----

TEST(Runtime, ABlockingJobRunsToItsEndAfterItsHandleIsDropped) {
  Runtime rt(test_options(nullptr));
  auto gate = std::make_shared<Gate>(1);
  auto [done_tx, done_rx] = Oneshot<int>::channel();
  {
    auto dropped = rt.spawn_blocking([gate, tx = std::move(done_tx)]() mutable {
      gate->wait();
      tx.send(7);
    });
    dropped.abort();  // started or not: a started job is never interrupted
  }
  gate->count_down();
  auto got = wait_blocking(done_rx);
  // Aborted before it started, the job never runs; once started it finishes.
  EXPECT_TRUE(got == std::optional<int>(7) || got == std::nullopt);
}

/// Sets its flag when destroyed, a little late: stands for a file whose
/// closing waits on a busy disk.
struct SlowSentinel {
  explicit SlowSentinel(Flag flag) : closed(std::move(flag)) {}
  SlowSentinel(const SlowSentinel&) = delete;
  SlowSentinel& operator=(const SlowSentinel&) = delete;
  ~SlowSentinel() {
    std::this_thread::sleep_for(20ms);
    closed->store(true);
  }
  Flag closed;
};

// What a blocking job holds is released before its end is reported, so the
// task that awaited it may remove the job's file at once (Windows refuses
// to remove a file still open).
TEST(Runtime, ABlockingJobsCapturesAreGoneBeforeItsEndIsReported) {
  Runtime rt(test_options(nullptr));
  auto value_closed = make_flag();
  auto value = rt.spawn_blocking([held = std::make_shared<SlowSentinel>(value_closed)] { return 3; });
  EXPECT_THAT(wait_blocking(value), HasValue(3));
  EXPECT_TRUE(value_closed->load());
  auto void_closed = make_flag();
  auto nothing = rt.spawn_blocking([held = std::make_shared<SlowSentinel>(void_closed)] {});
  EXPECT_TRUE(wait_blocking(nothing).has_value());
  EXPECT_TRUE(void_closed->load());
}

// An exception (an allocation that failed, say) ends at the pool's
// boundary: the job's handle reports a failure and the pool thread lives on
// to run the next job.
TEST(Runtime, ABlockingJobThatThrowsFailsItsHandleAndThePoolRunsOn) {
  Runtime rt(test_options(nullptr, 1, 1));
  auto failing = rt.spawn_blocking([]() -> int { throw std::bad_alloc(); });
  EXPECT_THAT(wait_blocking(failing), HasError(TaskFailure::Failed));
  auto unknown = rt.spawn_blocking([]() -> int { throw 1; });
  EXPECT_THAT(wait_blocking(unknown), HasError(TaskFailure::Failed));
  auto next = rt.spawn_blocking([] { return 5; });
  EXPECT_THAT(wait_blocking(next), HasValue(5));
}

TEST(Runtime, ABlockingJobAbortedBeforeItStartsNeverRuns) {
  Runtime rt(test_options(nullptr, 2, 1));
  auto gate = std::make_shared<Gate>(1);
  auto running = std::make_shared<Gate>(1);
  auto first = rt.spawn_blocking([gate, running] {
    running->count_down();
    gate->wait();
    return 1;
  });
  running->wait();
  auto ran = make_flag();
  auto second = rt.spawn_blocking([ran] { ran->store(true); });
  second.abort();
  first.abort();  // already running: finishes, but its value is reported Cancelled
  gate->count_down();
  EXPECT_THAT(wait_blocking(second), HasError(TaskFailure::Cancelled));
  EXPECT_THAT(wait_blocking(first), HasError(TaskFailure::Cancelled));
  EXPECT_FALSE(ran->load());
}

Async<std::size_t> permit_into_blocking_job(Runtime* rt, std::shared_ptr<Semaphore> semaphore) {
  auto permit = co_await wait(semaphore->acquire());
  auto job = rt->spawn_blocking([p = std::move(*permit), semaphore]() mutable {
    const std::size_t while_held = semaphore->available_permits();
    p.release();
    return while_held;
  });
  auto held = co_await wait(job);
  co_return held.value_or(99);
}

TEST(Runtime, ASemaphorePermitMovesIntoABlockingJob) {
  Runtime rt(test_options(nullptr));
  auto semaphore = Semaphore::create(1);
  EXPECT_THAT(rt.block_on(permit_into_blocking_job(&rt, semaphore)), HasValue(0U));
  EXPECT_EQ(semaphore->available_permits(), 1U);
}

// ---- timers on the test clock ----

Async<void> sleep_then_send(std::shared_ptr<Clock> clock, Clock::Duration d, Bounded<int>::Sender tx, int id) {
  co_await delay(clock, d);
  (void)co_await wait(tx.send(id));
}

Async<std::vector<int>> drive_timers(Runtime* rt, std::shared_ptr<TestClock> clock) {
  auto [tx, rx] = Bounded<int>::channel(8);
  std::vector<JoinHandle<void>> tasks;
  tasks.push_back(rt->spawn(sleep_then_send(clock, 30ms, tx, 3)));
  tasks.push_back(rt->spawn(sleep_then_send(clock, 10ms, tx, 1)));
  tasks.push_back(rt->spawn(sleep_then_send(clock, 20ms, tx, 2)));
  tasks.push_back(rt->spawn(sleep_then_send(clock, 50ms, tx, 5)));
  // The runtime's own thread runs this: a blocking wait would stall the
  // sleeps it waits for, so it yields, for a few real seconds at most.
  const auto give_up = std::chrono::steady_clock::now() + TestClock::k_wait_limit;
  while (clock->armed() < 4 && std::chrono::steady_clock::now() < give_up) co_await yield_now();
  if (clock->armed() < 4) co_return std::vector<int>{};
  std::vector<int> got;
  for (int step = 0; step < 3; ++step) {
    clock->advance(10ms);
    got.push_back((co_await wait(rx.recv())).value_or(-1));
  }
  for (auto& task : tasks) task.abort();
  co_return got;
}

TEST(Runtime, TimersOnTheTestClockFireInDeadlineOrderWithoutSleeping) {
  auto clock = TestClock::create();
  Runtime rt(test_options(clock, 1));
  EXPECT_THAT(rt.block_on(drive_timers(&rt, clock)), HasValue(std::vector<int>{1, 2, 3}));
}

Async<void> wait_forever(Bounded<int>::Receiver* rx, Flag closed) {
  Sentinel connection{std::move(closed)};
  (void)co_await wait(rx->recv());
}

Async<bool> timed_out(Async<std::expected<void, TimedOut>> op) { co_return !(co_await std::move(op)).has_value(); }

Async<void> advance_later(std::shared_ptr<TestClock> clock) {
  const auto give_up = std::chrono::steady_clock::now() + TestClock::k_wait_limit;
  while (clock->armed() < 1 && std::chrono::steady_clock::now() < give_up) co_await yield_now();
  clock->advance(5s);
}

TEST(Runtime, WithTimeoutCancelsTheOperationWhenTheDeadlinePasses) {
  auto clock = TestClock::create();
  Runtime rt(test_options(clock, 1));
  auto [tx, rx] = Bounded<int>::channel(1);
  auto closed = make_flag();
  auto driver = rt.spawn(advance_later(clock));
  EXPECT_THAT(rt.block_on(timed_out(with_timeout(wait_forever(&rx, closed), clock, 5s))), HasValue(true));
  EXPECT_TRUE(closed->load());
  EXPECT_THAT(wait_blocking(driver), HasValue());
}

Async<void> finish_soon(Bounded<int>::Receiver* rx) { (void)co_await wait(rx->recv()); }

TEST(Runtime, RaceEndsWithTheFirstAndUnwindsTheOther) {
  Runtime rt(test_options(nullptr, 1));
  auto [tx, rx] = Bounded<int>::channel(1);
  auto [tx2, rx2] = Bounded<int>::channel(1);
  auto closed = make_flag();
  ASSERT_TRUE(tx.try_send(1));
  EXPECT_THAT(rt.block_on(race(wait_forever(&rx2, closed), finish_soon(&rx))), HasValue(1U));
  EXPECT_TRUE(closed->load());
}

// A request kept running across rounds of a select: every change of the
// watch makes a round, the same spawned request stays the branch, and once
// the watch closes the request is abandoned with abort().
Async<int> request_until_answer(Bounded<int>::Receiver* answers, std::shared_ptr<std::atomic<int>> starts,
                                Flag closed) {
  starts->fetch_add(1);
  Sentinel sentinel{std::move(closed)};
  co_return (co_await wait(answers->recv())).value_or(-1);
}

Async<int> rounds_over_a_kept_request(Watch<int>::Receiver changes, Bounded<int>::Receiver* answers,
                                      std::shared_ptr<std::atomic<int>> starts, Flag closed) {
  auto request = Runtime::spawn_here(request_until_answer(answers, std::move(starts), std::move(closed)));
  for (;;) {
    auto changed = changes.changed();
    auto turn = co_await wait(select(SelectOrder::Fair, request, changed));
    if (turn.index() == 0) co_return std::get<0>(turn).value_or(-2);
    if (!std::get<1>(turn)) {
      request.abort();
      co_return 0;
    }
    (void)changes.get_and_mark_seen();
  }
}

TEST(Runtime, ASpawnedRequestIsKeptAcrossSelectRoundsAndAbortedWhenAbandoned) {
  Runtime rt(test_options(nullptr));
  for (const bool answer_it : {true, false}) {
    auto [tx, rx] = Watch<int>::channel(0);
    auto [atx, arx] = Bounded<int>::channel(1);
    auto starts = std::make_shared<std::atomic<int>>(0);
    auto closed = make_flag();
    auto run = rt.spawn(rounds_over_a_kept_request(rx, &arx, starts, closed));
    for (int i = 1; i <= 50; ++i) tx.send(i);
    if (answer_it) {
      ASSERT_TRUE(wait_blocking(atx.send(9)));
    } else {
      auto gone = std::move(tx);
    }
    EXPECT_THAT(wait_blocking(run), HasValue(answer_it ? 9 : 0));
    while (!closed->load()) std::this_thread::yield();  // the request ended or unwound
    EXPECT_EQ(starts->load(), 1);
  }
}

// ---- channels between tasks ----

Async<void> echo(Bounded<int>::Receiver in, Bounded<int>::Sender out) {
  while (auto item = co_await wait(in.recv())) {
    if (!co_await wait(out.send(*item + 1))) co_return;
  }
}

Async<int> ping_pong(Runtime* rt, int rounds) {
  auto [to_echo, echo_in] = Bounded<int>::channel(1);
  auto [echo_out, from_echo] = Bounded<int>::channel(1);
  auto echoer = rt->spawn(echo(std::move(echo_in), std::move(echo_out)));
  int value = 0;
  for (int i = 0; i < rounds; ++i) {
    (void)co_await wait(to_echo.send(value));
    value = (co_await wait(from_echo.recv())).value_or(-1000);
  }
  { auto close = std::move(to_echo); }
  (void)co_await wait(echoer);
  co_return value;
}

TEST(Runtime, BoundedChannelCarriesItemsBetweenTasksAndClosesWithTheSender) {
  Runtime rt(test_options(nullptr));
  EXPECT_THAT(rt.block_on(ping_pong(&rt, 5000)), HasValue(5000));
}

}  // namespace
}  // namespace veska::runtime
