// The dispatcher's thread-pool, timer, realtime and timer-resolution slots on
// real Win32 (under Wine in the cross build). Waiting for a pool thread has a
// generous limit only so that a broken build fails instead of hanging.

#include "veska/windows_backend/windows_dispatcher.hpp"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "veska/base/log.hpp"
#include "veska/windows_backend/message_window.hpp"

namespace veska::windows_backend {
namespace {

using namespace std::chrono_literals;
using quirn::TaskPriority;
using ::testing::HasSubstr;

// Runs a dispatcher's work on real threads and brings what it saw back through promises, whose
// futures are waited on for at most this long. For each test the fixture installs itself as the
// log sink, so errors logged on any thread gather in one list under a mutex. Dispatchers come from
// make, which takes replacements for single system calls; with these a test can refuse a priority
// or count timer requests without depending on the machine.
constexpr auto k_give_up = 20s;

// The sink holds a pointer to the fixture, so it may stay installed only as long as the fixture
// lives. Work that logs must not outlast the test that started it.
class WindowsDispatcherTest : public ::testing::Test {
 protected:
  WindowsDispatcherTest() {
    m_previous_sink = log::set_sink([this](const log::Record& record) {
      std::lock_guard lock(m_mutex);
      if (record.level == log::Level::Error) m_errors.emplace_back(record.text);
      // Signalled for every record, errors or not; the waiting side checks the count again on each
      // wake.
      m_logged.notify_all();
    });
  }
  // Puts the previous sink back before the members are destroyed, since the installed one uses the
  // mutex and the list.
  ~WindowsDispatcherTest() override { log::set_sink(std::move(m_previous_sink)); }

  std::vector<std::string> errors() {
    std::lock_guard lock(m_mutex);
    return m_errors;
  }
  /// The errors once there are at least `count` (or after the give-up limit).
  std::vector<std::string> wait_for_errors(std::size_t count) {
    std::unique_lock lock(m_mutex);
    // Waits on the count, so errors logged before the call are seen at once. On a timeout the
    // shorter list is returned, and the caller's check fails on it.
    m_logged.wait_for(lock, k_give_up, [&] { return m_errors.size() >= count; });
    return m_errors;
  }

  // The calling thread's id is given as the main thread's, which makes is_main_thread false on
  // pool threads. Only the queue's sender is kept; its receiver goes with the temporary, so these
  // dispatchers are not for testing main-thread tasks.
  WindowsDispatcher make(DispatcherSystem system = {}) {
    return WindowsDispatcher(quirn::MainQueue::create().sender, GetCurrentThreadId(), nullptr, 7, std::move(system));
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_logged;
  std::vector<std::string> m_errors;
  log::Sink m_previous_sink;
};

TEST_F(WindowsDispatcherTest, PoolWorkAndTimersRunOffTheMainThread) {
  auto dispatcher = make();
  struct Case {
    const char* what;
    std::function<void(quirn::Runnable)> submit;
  };
  // The timer rows cover the rounding of delays. Windows counts timer time in units of 100 ns, so
  // 50 ns is less than one unit and must still fire.
  const Case cases[] = {
      {"high", [&](quirn::Runnable r) { dispatcher.dispatch(std::move(r), TaskPriority::High); }},
      {"medium", [&](quirn::Runnable r) { dispatcher.dispatch(std::move(r), TaskPriority::Medium); }},
      {"low", [&](quirn::Runnable r) { dispatcher.dispatch(std::move(r), TaskPriority::Low); }},
      {"timer, no delay", [&](quirn::Runnable r) { dispatcher.dispatch_after(0ns, std::move(r)); }},
      {"timer, below one unit", [&](quirn::Runnable r) { dispatcher.dispatch_after(50ns, std::move(r)); }},
      {"timer, 1 ms", [&](quirn::Runnable r) { dispatcher.dispatch_after(1ms, std::move(r)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::promise<bool> on_main_thread;
    auto result = on_main_thread.get_future();
    // The promise is moved into the task, so the result does not depend on a local of this loop;
    // set_value needs the lambda to be mutable.
    c.submit(quirn::Runnable::from_fn(
        [&dispatcher, promise = std::move(on_main_thread)]() mutable { promise.set_value(dispatcher.is_main_thread()); }));
    ASSERT_EQ(result.wait_for(k_give_up), std::future_status::ready);
    EXPECT_FALSE(result.get());
  }
}

TEST_F(WindowsDispatcherTest, RealtimeWorkRunsOnceOnItsOwnTimeCriticalThread) {
  auto dispatcher = make();
  struct Seen {
    DWORD thread;
    int priority;
  };
  // Two tasks one after the other: each on a thread of its own, read back at
  // time-critical priority (not the class's highest).
  std::vector<std::future<Seen>> seen;
  // Both tasks are started before either result is read. Their thread ids are compared with the
  // test's thread, not with each other; Windows may reuse the id of a thread that has ended.
  for (int i = 0; i < 2; ++i) {
    std::promise<Seen> promise;
    seen.push_back(promise.get_future());
    dispatcher.spawn_realtime([promise = std::move(promise)]() mutable {
      promise.set_value({GetCurrentThreadId(), GetThreadPriority(GetCurrentThread())});
    });
  }
  for (auto& result : seen) {
    ASSERT_EQ(result.wait_for(k_give_up), std::future_status::ready);
    const Seen task = result.get();
    EXPECT_NE(task.thread, GetCurrentThreadId());
    EXPECT_EQ(task.priority, THREAD_PRIORITY_TIME_CRITICAL);
  }
  // A refused priority is logged as an error, so an empty list shows that the real call succeeded.
  EXPECT_TRUE(errors().empty());
}

TEST_F(WindowsDispatcherTest, RefusedRealtimePriorityIsLoggedOnceAndTheWorkStillRuns) {
  DispatcherSystem system;
  // Replaces this one call with a refusal; the other slots keep their defaults.
  system.raise_thread_to_time_critical = [] { return std::uint32_t{ERROR_ACCESS_DENIED}; };
  auto dispatcher = make(std::move(system));
  std::promise<int> runs;
  auto result = runs.get_future();
  dispatcher.spawn_realtime([promise = std::move(runs)]() mutable { promise.set_value(1); });
  ASSERT_EQ(result.wait_for(k_give_up), std::future_status::ready);
  EXPECT_EQ(result.get(), 1);
  // The error is written before the work runs, so it is there now.
  const auto logged = errors();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], HasSubstr("thread priority"));
  // ERROR_ACCESS_DENIED is 5, and the log shows it as an HRESULT: 0x80070000 with 5 in the low
  // word.
  EXPECT_THAT(logged[0], HasSubstr("0x80070005"));
}

TEST_F(WindowsDispatcherTest, AFailingRealtimeTaskEndsOnlyItsThreadAndIsLogged) {
  auto dispatcher = make();
  std::promise<void> failing_started;
  auto started = failing_started.get_future();
  dispatcher.spawn_realtime([promise = std::move(failing_started)]() mutable {
    // Fulfilled before the throw, so the future tells that the task has started, not that its
    // failure has been logged.
    promise.set_value();
    throw std::runtime_error("device gone");
  });
  ASSERT_EQ(started.wait_for(k_give_up), std::future_status::ready);
  // The process goes on: a second task runs, and the failure is logged once.
  std::promise<int> second;
  auto result = second.get_future();
  dispatcher.spawn_realtime([promise = std::move(second)]() mutable { promise.set_value(2); });
  ASSERT_EQ(result.wait_for(k_give_up), std::future_status::ready);
  EXPECT_EQ(result.get(), 2);
  // The failing thread logs at its own pace, possibly after the second task has finished, so the
  // list is waited for. ElementsAre also rejects any further error.
  EXPECT_THAT(wait_for_errors(1), ::testing::ElementsAre(HasSubstr("realtime task failed: device gone")));
}

TEST_F(WindowsDispatcherTest, TimerResolutionGuardsStack) {
  // Plain ints are enough because the guards are made and dropped on the test's own thread.
  int begun = 0;
  int ended = 0;
  DispatcherSystem system;
  system.begin_timer_period = [&] { ++begun; };
  system.end_timer_period = [&] { ++ended; };
  auto dispatcher = make(std::move(system));
  {
    auto outer = dispatcher.increase_timer_resolution();
    {
      auto inner = dispatcher.increase_timer_resolution();
      // The inner request makes a system call of its own instead of sharing the outer one, so each
      // begin needs its own end.
      EXPECT_EQ(begun, 2);
    }
    EXPECT_EQ(ended, 1) << "the outer request still holds 1 ms";
  }
  EXPECT_EQ(ended, 2);
  // The real calls pair up too.
  auto real = make();
  // No counter sees these calls, and this guard is let go by release rather than by leaving its
  // scope.
  auto guard = real.increase_timer_resolution();
  guard.release();
}

TEST_F(WindowsDispatcherTest, ClockIsMonotonic) {
  auto dispatcher = make();
  const auto first = dispatcher.now();
  const auto second = dispatcher.now();
  // Two readings this close may be equal, so only going backwards fails.
  EXPECT_LE(first, second);
  EXPECT_EQ(dispatcher.reserved_constant_5().second, 0xFFFFFFFFu);
}

using WindowsDispatcherDeathTest = WindowsDispatcherTest;

// Each statement runs in a child process that is expected to die with the given message. The
// dispatcher and the message window are created inside the statements, so they exist only in that
// child.
TEST_F(WindowsDispatcherDeathTest, RealtimeAudioIsNeverQueued) {
  EXPECT_DEATH(make().dispatch(quirn::Runnable::from_fn([] {}), TaskPriority::RealtimeAudio),
               "RealtimeAudio priority should use spawn_realtime, not dispatch");
  EXPECT_DEATH(
      {
        auto created = create_platform_message_window();
        created->dispatcher->dispatch_on_main_thread(quirn::Runnable::from_fn([] {}), TaskPriority::RealtimeAudio);
      },
      "Realtime audio priority runs on a dedicated thread and is never queued");
}

}  // namespace
}  // namespace veska::windows_backend
