#pragma once

/// quirn's dispatcher on Linux and the interface thread's event loop.
///
/// Background work runs on `veska-pool-N` threads that take the oldest
/// runnable of the highest non-empty priority level; delayed work waits on
/// one `veska-timers` thread and then goes to the pool; realtime work gets a
/// thread of its own that asks for SCHED_FIFO. Main-thread work goes into the
/// shared main queue; the push that sets the queue's wake flag writes the
/// loop's eventfd, so one wake serves any number of runnables. Delayed work
/// bound for the interface thread (quirn's foreground timers: a caret's
/// blink, an animation's next step) waits in the loop itself, which sleeps
/// until the earliest is due: such a timer wakes no other thread.
///
/// The loop polls the X connection's descriptor (when there is one), the
/// eventfd and a timerfd (the frame clock), with the earliest interface
/// timer as its time limit. A wake or a due interface timer drains the main
/// queue under its 10 ms budget; a spent budget handles pending X events and
/// due frames first and then wakes the loop again.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/main_queue.hpp"

namespace veska::linux_backend {

/// What tests replace: the clock, and the request for realtime priority
/// (0 on success, otherwise the errno it was refused with).
struct DispatcherSystem {
  std::function<quirn::Instant()> now;
  std::function<int()> raise_to_realtime;
};

/// The eventfd the interface thread sleeps on.
class Wake {
 public:
  Wake();
  ~Wake();
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;

  /// Adds one to the counter; false when the write failed.
  bool signal() const;
  /// Reads and clears the counter (nothing happens when it is zero).
  void clear() const;
  [[nodiscard]] int fd() const { return m_fd; }

 private:
  int m_fd = -1;
};

/// Delayed work bound for the interface thread, shared by the dispatcher
/// (which adds to it from any thread) and the interface thread's loop (which
/// sleeps until the earliest is due and then queues what is due). Until a
/// loop watches it, the dispatcher leaves such work to its timer thread; once
/// the loop is gone, what waits is released unrun, as the main queue releases
/// its runnables when its receiver goes.
class MainThreadTimers {
 public:
  /// `now` is the dispatcher's clock.
  MainThreadTimers(quirn::MainQueue::Sender sender, std::function<quirn::Instant()> now);
  MainThreadTimers(const MainThreadTimers&) = delete;
  MainThreadTimers& operator=(const MainThreadTimers&) = delete;

  enum class Added : std::uint8_t {
    /// Kept; an earlier one is due first, so the loop's time limit stands.
    Kept,
    /// Kept as the earliest: a loop sleeping on a later limit must look again.
    KeptEarliest,
    /// No loop watches: the runnable was left to the caller.
    Unwatched,
  };
  /// Keeps the runnable until `due` on the clock while a loop watches.
  Added add(quirn::Instant due, quirn::Runnable& runnable);
  /// How long until the earliest is due (zero once it is), or nothing while none waits.
  [[nodiscard]] std::optional<quirn::Duration> until_due() const;
  /// Moves the due runnables into the main queue at priority Low, in due
  /// order (then in the order they were added); how many moved.
  std::size_t queue_due();
  [[nodiscard]] std::size_t size() const;

  /// The loop starts or stops watching; stopping releases what waits unrun.
  void watch();
  void unwatch();

 private:
  struct Entry {
    quirn::Instant due;
    std::uint64_t sequence;
    quirn::Runnable runnable;
  };

  quirn::MainQueue::Sender m_sender;
  std::function<quirn::Instant()> m_now;
  mutable std::mutex m_mutex;
  std::vector<Entry> m_entries;  // a heap ordered by due time, then sequence
  std::uint64_t m_sequence = 0;
  bool m_watched = false;
};

/// How much work went to the dispatcher's own threads (a test seam: idle
/// work that should stay on the interface thread shows here).
struct DispatchCounts {
  /// Runnables queued for the pool, by dispatch or by the timer thread.
  std::uint64_t pool = 0;
  /// Runnables given to the timer thread.
  std::uint64_t timer_thread = 0;
};

class LinuxDispatcher final : public quirn::PlatformDispatcher {
 public:
  /// Made on the interface thread; `pool_threads` 0 means one per core (at least two).
  LinuxDispatcher(quirn::MainQueue::Sender main_sender, std::shared_ptr<Wake> wake, DispatcherSystem system = {},
                  unsigned pool_threads = 0);
  ~LinuxDispatcher() override;

  [[nodiscard]] bool is_main_thread() const override;
  void dispatch(quirn::Runnable runnable, quirn::TaskPriority priority) override;
  void dispatch_on_main_thread(quirn::Runnable runnable, quirn::TaskPriority priority) override;
  void dispatch_after(quirn::Duration delay, quirn::Runnable runnable) override;
  void spawn_realtime(std::move_only_function<void()> work) override;
  [[nodiscard]] quirn::Instant now() const override;
  /// Linux timers are precise already: a guard that does nothing.
  [[nodiscard]] quirn::Guard increase_timer_resolution() override;
  /// Keeps the runnable in the interface thread's loop while one watches
  /// (waking the loop when another thread adds an earlier one).
  [[nodiscard]] bool try_dispatch_on_main_thread_after(quirn::Duration delay, quirn::Runnable& runnable) override;

  /// Test seam: for the tests of the pool's size.
  [[nodiscard]] unsigned pool_size() const { return static_cast<unsigned>(m_pool.size()); }
  /// The interface thread's timers, for its loop to watch.
  [[nodiscard]] const std::shared_ptr<MainThreadTimers>& main_thread_timers() const { return m_main_timers; }
  [[nodiscard]] DispatchCounts counts() const {
    return {m_pool_count.load(std::memory_order_relaxed), m_timer_count.load(std::memory_order_relaxed)};
  }

 private:
  struct Timer {
    quirn::Instant due;
    std::uint64_t sequence;
    std::shared_ptr<quirn::Runnable> runnable;
  };

  void pool_main();
  void timers_main();
  [[nodiscard]] quirn::Instant due_after(quirn::Duration delay) const;

  quirn::MainQueue::Sender m_main_sender;
  std::shared_ptr<Wake> m_wake;
  DispatcherSystem m_system;
  std::thread::id m_main_thread;
  std::shared_ptr<MainThreadTimers> m_main_timers;
  std::atomic<std::uint64_t> m_pool_count{0};
  std::atomic<std::uint64_t> m_timer_count{0};

  std::mutex m_pool_mutex;
  std::condition_variable m_pool_ready;
  std::deque<quirn::Runnable> m_levels[3];
  bool m_stopping = false;
  std::vector<std::thread> m_pool;

  std::mutex m_timer_mutex;
  std::condition_variable m_timer_ready;
  std::vector<Timer> m_timers;  // a heap ordered by due time, then sequence
  std::uint64_t m_timer_sequence = 0;
  bool m_timers_stopping = false;
  std::thread m_timer_thread;
};

/// The body of a realtime thread: ask for realtime priority (a refusal is
/// logged as "thread priority" with the reason, and the work runs at the
/// priority the thread has), then run the work once.
void run_realtime_task(std::move_only_function<void()> work, const std::function<int()>& raise_to_realtime);

/// The interface thread's loop over the X descriptor, the wake and the frame clock.
class EventLoop {
 public:
  struct Handlers {
    /// Handles every X event that is already queued (nothing when absent).
    std::function<void()> pending_events;
    /// The frame clock fired: run the windows' frame callbacks.
    std::function<void()> frame_due;
  };

  EventLoop(quirn::MainQueue::Receiver receiver, std::shared_ptr<Wake> wake, std::function<quirn::Instant()> now);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  /// Watches the dispatcher's interface-thread timers from now on: the loop
  /// sleeps no longer than until the earliest is due.
  void watch_timers(std::shared_ptr<MainThreadTimers> timers);

  /// The X connection's descriptor to watch, or -1.
  void set_x_fd(int fd) { m_x_fd = fd; }
  /// Starts (interval > 0) or stops the frame clock.
  void set_frame_interval(quirn::Duration interval);
  [[nodiscard]] quirn::Duration frame_interval() const { return m_frame_interval; }
  /// Holds the frame clock while no window waits for a frame, so an idle
  /// window wakes nothing; `resume_frame_clock` starts it again, its first
  /// tick one interval after the last tick: at once when the clock has been
  /// quiet that long (an idle window's change is drawn in the round that
  /// made it, with no wake-up of its own), and never more than one frame per
  /// interval. The interval is kept.
  void pause_frame_clock();
  void resume_frame_clock();

  /// Waits for and handles one round of readiness: X events, a wake (the
  /// main-queue drain) and due frames. Returns false once `stop` was called.
  bool run_once(const Handlers& handlers);
  /// Loops run_once until stop.
  void run(const Handlers& handlers);
  /// Ends the loop after the current round (interface thread only).
  void stop() { m_stopped = true; }
  [[nodiscard]] bool stopped() const { return m_stopped; }
  /// Drains that ended because the budget was spent.
  /// Test seam: for the tests of the drain's budget.
  [[nodiscard]] std::uint64_t budget_slices() const { return m_budget_slices; }

 private:
  void drain(const Handlers& handlers);

  quirn::MainQueue::Receiver m_receiver;
  std::shared_ptr<Wake> m_wake;
  std::function<quirn::Instant()> m_now;
  int m_x_fd = -1;
  int m_timer_fd = -1;
  std::shared_ptr<MainThreadTimers> m_timers;
  quirn::Duration m_frame_interval{0};
  /// When the frame clock last ticked (CLOCK_MONOTONIC, the timerfd's clock).
  quirn::Duration m_last_tick{0};
  bool m_frame_clock_paused = false;
  bool m_stopped = false;
  std::uint64_t m_budget_slices = 0;
};

}  // namespace veska::linux_backend
