#pragma once

/// The headless test platform. Everything runs on the test's thread and only
/// when the test drives it: the main queue is drained by run_until_idle(),
/// background work runs there too (in order, after the interface work), and
/// time moves only when the runtime's test clock is advanced, the same clock
/// that drives the network side's timers in the test.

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
#include "veska/runtime/test_clock.hpp"

namespace veska::quirn {

class TestDispatcher final : public PlatformDispatcher {
 public:
  TestDispatcher(std::shared_ptr<runtime::TestClock> clock, MainQueue::Sender sender);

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
  std::shared_ptr<runtime::TestClock> m_clock;
  MainQueue::Sender m_sender;
  std::thread::id m_main_thread;
  std::shared_ptr<Shared> m_shared;
};

class TestPlatform final : public Platform {
 public:
  explicit TestPlatform(std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create());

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

  [[nodiscard]] runtime::TestClock& clock() const { return *m_clock; }
  [[nodiscard]] const std::shared_ptr<runtime::TestClock>& shared_clock() const { return m_clock; }
  [[nodiscard]] TestDispatcher& dispatcher() const { return *m_dispatcher; }
  [[nodiscard]] const std::shared_ptr<TestDispatcher>& shared_dispatcher() const { return m_dispatcher; }
  [[nodiscard]] bool quit_requested() const { return m_quit_requested; }
  /// Slices that ended because the 10 ms budget was spent.
  [[nodiscard]] std::uint64_t budget_slices() const { return m_budget_slices; }

 private:
  TestPlatform(std::shared_ptr<runtime::TestClock> clock, MainQueue::Ends queue);

  std::shared_ptr<runtime::TestClock> m_clock;
  MainQueue::Receiver m_receiver;
  std::shared_ptr<TestDispatcher> m_dispatcher;
  std::move_only_function<bool()> m_on_quit;
  bool m_quit_requested = false;
  std::uint64_t m_budget_slices = 0;
};

}  // namespace veska::quirn
