#pragma once

/// The headless test platform. Everything runs on the test's thread and only
/// when the test drives it: the main queue is drained by run_until_idle(),
/// background work runs there too (in order, after the interface work), and
/// time moves only when the test clock is advanced.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/main_queue.hpp"
#include "veska/quirn/platform.hpp"

namespace veska::quirn {

/// The clock seam of the test platform: one clock for network and interface
/// timers in tests. Callbacks run on the thread that advances the clock, in
/// the order of their deadlines.
class TestClock {
 public:
  virtual ~TestClock() = default;
  [[nodiscard]] virtual Instant now() const = 0;
  virtual void call_at(Instant due, std::move_only_function<void()> callback) = 0;
  /// Moves time forward, firing every callback that becomes due.
  virtual void advance(Duration by) = 0;
};

/// A stand-alone TestClock, for tests that need no network timers.
class ManualClock final : public TestClock {
 public:
  [[nodiscard]] Instant now() const override;
  void call_at(Instant due, std::move_only_function<void()> callback) override;
  void advance(Duration by) override;
  [[nodiscard]] std::size_t pending() const;

 private:
  struct Entry {
    Instant due;
    std::uint64_t order;
    std::move_only_function<void()> callback;
  };
  mutable std::mutex m_mutex;
  Instant m_now{};
  std::uint64_t m_next_order = 0;
  std::vector<Entry> m_entries;
};

class TestDispatcher final : public PlatformDispatcher {
 public:
  TestDispatcher(std::shared_ptr<TestClock> clock, MainQueue::Sender sender);

  [[nodiscard]] bool is_main_thread() const override;
  void dispatch(Runnable runnable, TaskPriority priority) override;
  void dispatch_on_main_thread(Runnable runnable, TaskPriority priority) override;
  void dispatch_after(Duration delay, Runnable runnable) override;
  void spawn_realtime(std::move_only_function<void()> work) override;
  [[nodiscard]] Instant now() const override;
  [[nodiscard]] Guard increase_timer_resolution() override;

  /// Takes the oldest background runnable, if any.
  Runnable pop_background();
  [[nodiscard]] int timer_resolution_requests() const;
  /// How many wakes of the interface thread were asked for.
  [[nodiscard]] std::uint64_t wakes() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::deque<Runnable> background;
    int timer_requests = 0;
    std::uint64_t wakes = 0;
  };
  std::shared_ptr<TestClock> m_clock;
  MainQueue::Sender m_sender;
  std::thread::id m_main_thread;
  std::shared_ptr<Shared> m_shared;
};

class TestPlatform final : public Platform {
 public:
  explicit TestPlatform(std::shared_ptr<TestClock> clock = std::make_shared<ManualClock>());

  [[nodiscard]] BackgroundExecutor background_executor() const override;
  [[nodiscard]] ForegroundExecutor foreground_executor() const override;
  /// Calls on_launch, then runs until idle; runs the quit callback if quit was asked.
  void run(std::move_only_function<void()> on_launch) override;
  void quit() override;
  void on_quit(std::move_only_function<bool()> callback) override;

  /// Drains the main queue (slice after slice) and the background work until
  /// neither has anything left. Time does not move.
  void run_until_idle();
  /// Advances the test clock, then runs until idle.
  void advance_clock(Duration by);
  /// Runs until `done` holds, waiting (without a time limit) for work that
  /// other threads, such as runtime workers, put into the main queue.
  void run_until(const std::function<bool()>& done);

  [[nodiscard]] TestClock& clock() const { return *m_clock; }
  [[nodiscard]] TestDispatcher& dispatcher() const { return *m_dispatcher; }
  [[nodiscard]] const std::shared_ptr<TestDispatcher>& shared_dispatcher() const { return m_dispatcher; }
  [[nodiscard]] bool quit_requested() const { return m_quit_requested; }
  /// Slices that ended because the 10 ms budget was spent.
  [[nodiscard]] std::uint64_t budget_slices() const { return m_budget_slices; }

 private:
  TestPlatform(std::shared_ptr<TestClock> clock, MainQueue::Ends queue);

  std::shared_ptr<TestClock> m_clock;
  MainQueue::Receiver m_receiver;
  std::shared_ptr<TestDispatcher> m_dispatcher;
  std::move_only_function<bool()> m_on_quit;
  bool m_quit_requested = false;
  std::uint64_t m_budget_slices = 0;
};

}  // namespace veska::quirn
