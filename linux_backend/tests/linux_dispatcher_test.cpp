// The Linux dispatcher and the interface thread's loop: priorities, the wake
// protocol, the budget, delayed work on the test clock, realtime refusal,
// and a stress test of every cross-thread path with the cores kept busy.

#include "veska/linux_backend/linux_dispatcher.hpp"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <latch>
#include <new>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "veska/base/log.hpp"
#include "veska/quirn/executor.hpp"
#include "veska/quirn/task.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::linux_backend {
namespace {

using quirn::Runnable;
using quirn::TaskPriority;

struct Fixture {
  explicit Fixture(DispatcherSystem system = {}, unsigned pool = 2)
      : ends(quirn::MainQueue::create()),
        wake(std::make_shared<Wake>()),
        dispatcher(ends.sender, wake, system, pool),
        loop(ends.receiver, wake, system.now) {
    loop.watch_timers(dispatcher.main_thread_timers());
  }

  quirn::MainQueue::Ends ends;
  std::shared_ptr<Wake> wake;
  LinuxDispatcher dispatcher;
  EventLoop loop;
};

/// How many times the eventfd was signalled since it was last read.
std::uint64_t pending_signals(const Wake& wake) {
  std::uint64_t value = 0;
  if (read(wake.fd(), &value, sizeof value) != sizeof value) return 0;
  // Put it back so the loop still wakes.
  if (value) (void)write(wake.fd(), &value, sizeof value);
  return value;
}

/// Wakes a loop that slept past `limit` with a main-thread runnable every
/// 100 ms, so a test of a wake that never comes fails instead of hanging.
class Watchdog {
 public:
  Watchdog(LinuxDispatcher& dispatcher, std::chrono::milliseconds limit)
      : m_thread([this, &dispatcher, limit] {
          std::unique_lock lock(m_mutex);
          if (m_done.wait_for(lock, limit, [this] { return m_stopped; })) return;
          m_fired = true;
          while (!m_done.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stopped; })) {
            dispatcher.dispatch_on_main_thread(Runnable::from_fn([] {}), TaskPriority::Low);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(m_mutex);
      m_stopped = true;
    }
    m_done.notify_all();
    m_thread.join();
  }
  [[nodiscard]] bool fired() const { return m_fired.load(); }

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_stopped = false;
  std::atomic<bool> m_fired{false};
  std::thread m_thread;
};

/// Runs the loop until `done` or until the watchdog fired; whether `done`.
bool run_until(Fixture& f, const std::function<bool()>& done, EventLoop::Handlers handlers = {}) {
  Watchdog watchdog(f.dispatcher, std::chrono::seconds(5));
  while (!done() && !watchdog.fired()) f.loop.run_once(handlers);
  return done();
}

quirn::Task<void> blink_twice(quirn::ForegroundExecutor foreground, std::vector<bool>* on_main) {
  for (int i = 0; i < 2; ++i) {
    co_await foreground.timer(std::chrono::milliseconds(20));
    on_main->push_back(foreground.is_main_thread());
  }
}

// A foreground timer (a caret's blink) wakes its interface task from the
// loop's own sleep: neither the timer thread nor a pool thread is woken.
TEST(LinuxDispatcher, ForegroundTimersWakeOnlyTheInterfaceThread) {
  Fixture f;
  const std::shared_ptr<quirn::PlatformDispatcher> shared(std::shared_ptr<void>(), &f.dispatcher);
  quirn::ForegroundExecutor foreground(shared);
  std::vector<bool> on_main;
  quirn::Task<void> task = foreground.spawn(blink_twice(foreground, &on_main));
  ASSERT_TRUE(run_until(f, [&] { return task.is_finished(); })) << "the timers never fired";
  EXPECT_EQ(on_main, (std::vector<bool>{true, true}));
  EXPECT_EQ(f.dispatcher.counts().pool, 0u);
  EXPECT_EQ(f.dispatcher.counts().timer_thread, 0u);
}

// Interface timers run when due on the dispatcher's clock, earliest first and
// in the order they were added among equals, and never before.
TEST(LinuxDispatcher, InterfaceTimersRunInDueOrderOnTheDispatchersClock) {
  auto clock = runtime::TestClock::create();
  DispatcherSystem system;
  system.now = [clock] { return clock->now(); };
  Fixture f(system);
  std::string order;
  auto add = [&](quirn::Duration delay, char name) {
    Runnable r = Runnable::from_fn([&order, name] { order += name; });
    ASSERT_TRUE(f.dispatcher.try_dispatch_on_main_thread_after(delay, r));
    EXPECT_FALSE(r) << "the dispatcher took the runnable";
  };
  add(std::chrono::milliseconds(30), 'c');
  add(std::chrono::milliseconds(10), 'a');
  add(std::chrono::milliseconds(10), 'b');
  add(quirn::Duration(0), 'z');
  add(std::chrono::hours(24 * 365 * 250), 'n');  // beyond the clock's range: saturates, never runs
  struct Step {
    int advance_ms;
    const char* ran;
  };
  for (const Step& step : {Step{0, "z"}, Step{10, "zab"}, Step{19, "zab"}, Step{1, "zabc"}}) {
    clock->advance(std::chrono::milliseconds(step.advance_ms));
    // Nothing is left due: a round ends when its time limit passes.
    f.loop.run_once({});
    EXPECT_EQ(order, step.ran) << "after " << step.advance_ms << " ms more";
  }
  EXPECT_EQ(f.dispatcher.main_thread_timers()->size(), 1u);
  EXPECT_EQ(f.dispatcher.counts().pool, 0u);
}

// A timer added by another thread wakes a loop asleep without a limit.
TEST(LinuxDispatcher, AnInterfaceTimerAddedOffTheInterfaceThreadWakesTheLoop) {
  Fixture f;
  std::atomic<bool> ran{false};
  bool on_main = false;
  std::thread other([&] {
    Runnable r = Runnable::from_fn([&] {
      on_main = f.dispatcher.is_main_thread();
      ran = true;
    });
    EXPECT_TRUE(f.dispatcher.try_dispatch_on_main_thread_after(std::chrono::milliseconds(5), r));
  });
  Watchdog watchdog(f.dispatcher, std::chrono::seconds(5));
  while (!ran && !watchdog.fired()) f.loop.run_once({});
  other.join();
  EXPECT_FALSE(watchdog.fired()) << "the loop slept through the timer";
  EXPECT_TRUE(on_main);
}

// Without a loop watching them, interface timers are refused (the caller
// falls back to the timer thread); when the loop goes, the waiting ones are
// released unrun, as queued main-thread work is, so the tasks they hold end.
TEST(LinuxDispatcher, InterfaceTimersNeedAWatchingLoopAndGoWithIt) {
  auto ends = quirn::MainQueue::create();
  auto wake = std::make_shared<Wake>();
  LinuxDispatcher dispatcher(ends.sender, wake, {}, 1);
  auto released = std::make_shared<int>(0);
  std::weak_ptr<int> held = released;
  Runnable unwatched = Runnable::from_fn([] {});
  EXPECT_FALSE(dispatcher.try_dispatch_on_main_thread_after(quirn::Duration(0), unwatched));
  EXPECT_TRUE(unwatched) << "a refused runnable stays with the caller";
  {
    EventLoop loop(ends.receiver, wake, nullptr);
    loop.watch_timers(dispatcher.main_thread_timers());
    Runnable r = Runnable::from_fn([released = std::move(released)] {});
    EXPECT_TRUE(dispatcher.try_dispatch_on_main_thread_after(std::chrono::hours(1), r));
    EXPECT_FALSE(held.expired());
  }
  EXPECT_TRUE(held.expired()) << "the loop's end kept a waiting timer";
  Runnable after = Runnable::from_fn([] {});
  EXPECT_FALSE(dispatcher.try_dispatch_on_main_thread_after(quirn::Duration(0), after));
}

// The frame clock of an idle window: the first tick after a quiet interval
// comes at once (the change is drawn in the round that made it, with no
// wake-up of its own), yet never sooner than an interval after the last tick.
TEST(LinuxDispatcher, ResumedFrameClockTicksAtOnceAfterAQuietIntervalAndNeverSooner) {
  Fixture f;
  int frames = 0;
  bool timer_ran = false;
  EventLoop::Handlers handlers{nullptr, [&] { ++frames; }};
  f.loop.set_frame_interval(std::chrono::seconds(20));
  f.loop.pause_frame_clock();
  f.loop.resume_frame_clock();
  ASSERT_TRUE(run_until(f, [&] { return frames == 1; }, handlers)) << "the first tick waited for an interval";
  f.loop.pause_frame_clock();
  f.loop.resume_frame_clock();
  Runnable r = Runnable::from_fn([&] { timer_ran = true; });
  ASSERT_TRUE(f.dispatcher.try_dispatch_on_main_thread_after(std::chrono::milliseconds(50), r));
  ASSERT_TRUE(run_until(f, [&] { return timer_ran; }, handlers));
  EXPECT_EQ(frames, 1) << "a tick came sooner than an interval after the last";
}

TEST(LinuxDispatcher, PoolRunsHigherLevelsFirstAndEachLevelInOrder) {
  Fixture f({}, 1);
  std::latch started(1);
  std::atomic<bool> release{false};
  f.dispatcher.dispatch(Runnable::from_fn([&] {
                          started.count_down();
                          release.wait(false);
                        }),
                        TaskPriority::High);
  started.wait();
  std::mutex mutex;
  std::string order;
  std::atomic<int> done{0};
  auto record = [&](char c) {
    return Runnable::from_fn([&, c] {
      std::lock_guard lock(mutex);
      order += c;
      done.fetch_add(1);
      done.notify_all();
    });
  };
  f.dispatcher.dispatch(record('l'), TaskPriority::Low);
  f.dispatcher.dispatch(record('m'), TaskPriority::Medium);
  f.dispatcher.dispatch(record('H'), TaskPriority::High);
  f.dispatcher.dispatch(record('h'), TaskPriority::High);
  release = true;
  release.notify_all();
  for (int seen = done.load(); seen < 4; seen = done.load()) done.wait(seen);
  EXPECT_EQ(order, "Hhml");
}

TEST(LinuxDispatcher, ManyMainThreadDispatchesWakeTheLoopOnceAndRunInOneDrain) {
  Fixture f;
  int ran = 0;
  std::latch dispatched(1);
  f.dispatcher.dispatch(Runnable::from_fn([&] {
                          for (int i = 0; i < 10; ++i) {
                            f.dispatcher.dispatch_on_main_thread(Runnable::from_fn([&] { ++ran; }), TaskPriority::Low);
                          }
                          dispatched.count_down();
                        }),
                        TaskPriority::Medium);
  dispatched.wait();
  EXPECT_EQ(pending_signals(*f.wake), 1u);
  EXPECT_EQ(ran, 0);  // never inside the dispatch
  f.loop.run_once({});
  EXPECT_EQ(ran, 10);
  EXPECT_TRUE(f.dispatcher.is_main_thread());
}

// A paused frame clock wakes nothing: an idle window costs no wake-ups. The
// loop is woken by a main-thread task 30 ms on, thirty ticks of a running
// clock; resumed, the clock ticks again.
TEST(LinuxDispatcher, PausedFrameClockWakesNothingUntilResumed) {
  Fixture f;
  int frames = 0;
  bool woken = false;
  EventLoop::Handlers handlers{nullptr, [&] { ++frames; }};
  f.loop.set_frame_interval(std::chrono::milliseconds(1));
  f.loop.run_once(handlers);
  ASSERT_EQ(frames, 1) << "the running clock wakes the loop";
  f.loop.pause_frame_clock();
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    f.dispatcher.dispatch_on_main_thread(Runnable::from_fn([&] { woken = true; }), TaskPriority::Medium);
  });
  // A tick already due when the clock paused may still be read once.
  f.loop.run_once(handlers);
  if (!woken) f.loop.run_once(handlers);
  waker.join();
  EXPECT_TRUE(woken);
  EXPECT_LE(frames, 2) << "the paused clock kept ticking";
  EXPECT_EQ(f.loop.frame_interval(), std::chrono::milliseconds(1));
  const int before = frames;
  f.loop.resume_frame_clock();
  f.loop.run_once(handlers);
  EXPECT_EQ(frames, before + 1);
}

TEST(LinuxDispatcher, SpentBudgetHandlesEventsThenWakesItselfAgain) {
  // Each clock reading moves 4 ms on: the budget is spent after a few runnables.
  auto clock = std::make_shared<std::atomic<std::int64_t>>(0);
  DispatcherSystem system;
  system.now = [clock] { return quirn::Instant(quirn::Duration(clock->fetch_add(4'000'000))); };
  Fixture f(system);
  int ran = 0;
  for (int i = 0; i < 8; ++i) {
    f.dispatcher.dispatch_on_main_thread(Runnable::from_fn([&] { ++ran; }), TaskPriority::Medium);
  }
  int events = 0;
  EventLoop::Handlers handlers{[&] { ++events; }, nullptr};
  f.loop.run_once(handlers);
  EXPECT_GT(ran, 0);
  EXPECT_LT(ran, 8);
  EXPECT_EQ(f.loop.budget_slices(), 1u);
  EXPECT_GE(events, 2);  // before sleeping, and after the spent budget
  EXPECT_EQ(pending_signals(*f.wake), 1u);
  while (ran < 8) f.loop.run_once(handlers);
  EXPECT_EQ(ran, 8);
}

TEST(LinuxDispatcher, DelayedWorkRunsOnThePoolOnceTheClockHasPassedItsDueTime) {
  auto clock = runtime::TestClock::create();
  DispatcherSystem system;
  system.now = [clock] { return clock->now(); };
  Fixture f(system);
  std::atomic<int> ran{0};
  std::atomic<bool> on_main{true};
  f.dispatcher.dispatch_after(std::chrono::seconds(5), Runnable::from_fn([&] {
                                on_main = f.dispatcher.is_main_thread();
                                ran = 1;
                                ran.notify_all();
                              }));
  f.dispatcher.dispatch_after(std::chrono::hours(24 * 365 * 250), Runnable::from_fn([&] { ran = 99; }));
  clock->advance(std::chrono::seconds(4));
  f.dispatcher.dispatch_after(std::chrono::seconds(100), Runnable::from_fn([] {}));  // makes the timer thread look again
  EXPECT_EQ(ran.load(), 0);
  clock->advance(std::chrono::seconds(1));
  f.dispatcher.dispatch_after(std::chrono::seconds(100), Runnable::from_fn([] {}));
  ran.wait(0);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_FALSE(on_main.load());
}

TEST(LinuxDispatcher, RefusedRealtimePriorityIsLoggedAndTheWorkStillRuns) {
  std::mutex mutex;
  std::vector<std::string> records;
  auto previous = log::set_sink([&](const log::Record& r) {
    std::lock_guard lock(mutex);
    records.emplace_back(r.text);
  });
  DispatcherSystem system;
  system.raise_to_realtime = [] { return EPERM; };
  Fixture f(system);
  std::atomic<bool> ran{false};
  f.dispatcher.spawn_realtime([&] {
    ran = true;
    ran.notify_all();
  });
  ran.wait(false);
  log::set_sink(previous);
  std::lock_guard lock(mutex);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].rfind("thread priority: ", 0), 0u) << records[0];
}

// Waits until `counter` reaches `wanted`, for a few seconds at most.
bool reaches(const std::atomic<int>& counter, int wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (counter.load() < wanted) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A job that throws (a decoder out of memory) would end the program if the
// exception left the pool thread: it is logged there, and the pool goes on.
TEST(LinuxDispatcher, AJobThatThrowsIsLoggedAndThePoolGoesOn) {
  std::mutex mutex;
  std::vector<std::string> records;
  auto previous = log::set_sink([&](const log::Record& r) {
    std::lock_guard lock(mutex);
    records.emplace_back(r.text);
  });
  std::atomic<int> ran{0};
  {
    Fixture f({}, 1);
    f.dispatcher.dispatch(Runnable::from_fn([] { throw std::bad_alloc(); }), TaskPriority::High);
    f.dispatcher.dispatch(Runnable::from_fn([] { throw 7; }), TaskPriority::High);
    f.dispatcher.dispatch_after(quirn::Duration(0), Runnable::from_fn([] { throw std::bad_alloc(); }));
    f.dispatcher.dispatch(Runnable::from_fn([&] { ran.fetch_add(1); }), TaskPriority::Low);
    EXPECT_TRUE(reaches(ran, 1)) << "the pool stopped after a job threw";
  }
  log::set_sink(previous);
  std::lock_guard lock(mutex);
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0], "a pool job ended with an exception: std::bad_alloc");
}

// Throwing jobs from several threads at a pool of three, with every core
// busy: each ordinary job still runs, and nothing ends the program.
TEST(LinuxDispatcher, StressThrowingJobsNeverEndThePool) {
  auto previous = log::set_sink([](const log::Record&) {});
  std::atomic<int> ran{0};
  constexpr int k_senders = 3, k_rounds = 2000;
  {
    veska::testing::BusyCores busy;
    Fixture f({}, 3);
    std::vector<std::thread> senders;
    for (int s = 0; s < k_senders; ++s) {
      senders.emplace_back([&] {
        for (int i = 0; i < k_rounds; ++i) {
          f.dispatcher.dispatch(Runnable::from_fn([] { throw std::bad_alloc(); }), static_cast<TaskPriority>(1 + i % 3));
          f.dispatcher.dispatch(Runnable::from_fn([&] { ran.fetch_add(1); }), static_cast<TaskPriority>(1 + i % 3));
        }
      });
    }
    for (std::thread& t : senders) t.join();
    EXPECT_TRUE(reaches(ran, k_senders * k_rounds)) << ran.load() << " of " << k_senders * k_rounds << " ran";
  }
  log::set_sink(previous);
}

// Every cross-thread path at once, thousands of times, with every core kept
// busy by spinning threads so that the threads interleave in unusual ways:
// pool work, timer work and realtime work each post to the interface thread,
// whose loop must see every post (a lost wake-up would hang here).
TEST(LinuxDispatcher, StressNoPostToTheInterfaceThreadIsLost) {
  Fixture f({}, 3);
  std::atomic<bool> spinning{true};
  std::vector<std::thread> spinners;
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
    spinners.emplace_back([&] {
      while (spinning.load(std::memory_order_relaxed)) {
      }
    });
  }
  constexpr int k_rounds = 10000;
  int arrived = 0;
  auto post_back = [&] {
    f.dispatcher.dispatch_on_main_thread(Runnable::from_fn([&] { ++arrived; }), TaskPriority::Medium);
  };
  for (int i = 0; i < k_rounds; ++i) {
    f.dispatcher.dispatch(Runnable::from_fn(post_back), static_cast<TaskPriority>(1 + i % 3));
    f.dispatcher.dispatch_after(quirn::Duration(0), Runnable::from_fn(post_back));
    if (i % 100 == 0) f.dispatcher.spawn_realtime(post_back);
    // The interface thread also posts to itself now and then, as tasks do.
    if (i % 7 == 0) f.dispatcher.dispatch_on_main_thread(Runnable::from_fn(post_back), TaskPriority::High);
  }
  const int expected = k_rounds * 2 + k_rounds / 100 + (k_rounds + 6) / 7;
  while (arrived < expected) f.loop.run_once({});
  spinning = false;
  for (std::thread& t : spinners) t.join();
  EXPECT_EQ(arrived, expected);
}

// Interface timers added from pool threads while the loop sleeps, with every
// core busy: each one wakes the loop when it should and runs exactly once.
TEST(LinuxDispatcher, StressInterfaceTimersAddedFromOtherThreadsAreNeverLost) {
  veska::testing::BusyCores busy;
  Fixture f({}, 3);
  constexpr int k_rounds = 3000;
  int arrived = 0;
  for (int i = 0; i < k_rounds; ++i) {
    f.dispatcher.dispatch(Runnable::from_fn([&f, &arrived, i] {
                            Runnable r = Runnable::from_fn([&arrived] { ++arrived; });
                            const auto delay = std::chrono::microseconds(i % 4 == 0 ? 0 : (i % 5) * 200);
                            if (!f.dispatcher.try_dispatch_on_main_thread_after(delay, r)) ADD_FAILURE() << "refused";
                          }),
                          static_cast<TaskPriority>(1 + i % 3));
  }
  Watchdog watchdog(f.dispatcher, std::chrono::seconds(10));
  while (arrived < k_rounds && !watchdog.fired()) f.loop.run_once({});
  EXPECT_FALSE(watchdog.fired()) << arrived << " of " << k_rounds << " arrived before the loop slept through one";
  EXPECT_EQ(arrived, k_rounds);
}

// A dispatcher whose last reference goes with work run on its own pool (a
// task released by its timer after the platform let go) ends there without
// the pool thread joining itself, however the threads interleave.
TEST(LinuxDispatcher, StressTheLastReferenceDroppedOnThePoolEndsTheDispatcher) {
  std::atomic<bool> spinning{true};
  std::vector<std::thread> spinners;
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
    spinners.emplace_back([&] {
      while (spinning.load(std::memory_order_relaxed)) {
      }
    });
  }
  auto ends = quirn::MainQueue::create();
  auto wake = std::make_shared<Wake>();
  for (int round = 0; round < 300; ++round) {
    auto dispatcher = std::make_shared<LinuxDispatcher>(ends.sender, wake, DispatcherSystem{}, 2);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto work = [held = dispatcher, ended]() mutable {
      held.reset();
      *ended = true;
      ended->notify_all();
    };
    if (round % 2 == 0) {
      dispatcher->dispatch(Runnable::from_fn(std::move(work)), TaskPriority::High);
    } else {
      dispatcher->dispatch_after(quirn::Duration(0), Runnable::from_fn(std::move(work)));
    }
    dispatcher.reset();
    ended->wait(false);
  }
  spinning = false;
  for (std::thread& t : spinners) t.join();
}

}  // namespace
}  // namespace veska::linux_backend
