#pragma once

/// The Windows implementation of the framework's dispatcher: background work
/// on the system thread pool, main-thread work through the main-thread queue
/// and the platform message window, delayed work on thread-pool timers,
/// realtime work on its own time-critical thread. Windows only.

#include <cstdint>
#include <functional>

#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/main_queue.hpp"
#include "veska/windows_backend/main_thread_wake.hpp"

struct HWND__;

namespace veska::windows_backend {

using WindowHandle = HWND__*;

/// The few system calls of the dispatcher that tests replace: Wine cannot be
/// made to refuse a thread priority, and the budget is tested on a fake clock.
/// An empty member means the real call.
struct DispatcherSystem {
  /// Slot 7's clock; the performance counter by default.
  std::function<quirn::Instant()> now;
  /// Raises the calling thread to time-critical priority; 0 on success,
  /// otherwise the thread's Windows error code.
  std::function<std::uint32_t()> raise_thread_to_time_critical;
  /// timeBeginPeriod(1) and timeEndPeriod(1).
  std::function<void()> begin_timer_period;
  std::function<void()> end_timer_period;
};

class WindowsDispatcher final : public quirn::PlatformDispatcher, private WakeChannel {
 public:
  /// Made by the message window while it is created, on the interface thread.
  WindowsDispatcher(quirn::MainQueue::Sender main_sender, std::uint32_t main_thread_id, WindowHandle message_window,
                    std::uint64_t validation_number, DispatcherSystem system = {});

  [[nodiscard]] bool is_main_thread() const override;
  void dispatch(quirn::Runnable runnable, quirn::TaskPriority priority) override;
  void dispatch_on_main_thread(quirn::Runnable runnable, quirn::TaskPriority priority) override;
  void dispatch_after(quirn::Duration delay, quirn::Runnable runnable) override;
  void spawn_realtime(std::move_only_function<void()> work) override;
  [[nodiscard]] quirn::Instant now() const override;
  [[nodiscard]] quirn::Guard increase_timer_resolution() override;

  [[nodiscard]] WindowHandle message_window() const { return m_message_window; }
  [[nodiscard]] std::uint64_t validation_number() const { return m_validation_number; }

  /// Posts WM_BACKEND_RUN_TASKS with the validation number to the message window.
  std::expected<void, Hresult> post_wake() override;

 private:
  void handle_paint_and_input() override {}

  quirn::MainQueue::Sender m_main_sender;
  std::uint32_t m_main_thread_id;
  WindowHandle m_message_window;
  std::uint64_t m_validation_number;
  DispatcherSystem m_system;
};

/// The body of a realtime thread: raise the thread to time-critical priority
/// (a refusal is logged as "thread priority" over the Windows error, and the
/// work runs at the priority the thread has), then run the work once.
void run_realtime_task(std::move_only_function<void()> work,
                       const std::function<std::uint32_t()>& raise_thread_to_time_critical);

/// The performance counter as an instant.
[[nodiscard]] quirn::Instant performance_counter_now();

}  // namespace veska::windows_backend
