#pragma once

/// The framework's two executors. Both are small copyable handles around the
/// platform's dispatcher.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/task.hpp"

namespace veska::quirn {

/// A one-shot timer on the dispatcher's clock, awaited from an interface task:
///   co_await executor.timer(50ms);
/// It starts counting when first polled. Dropping it lets the pending dispatch
/// fire into nothing.
class Timer {
 public:
  using Output = Unit;
  Timer(std::shared_ptr<PlatformDispatcher> dispatcher, Duration delay);

  std::optional<Unit> poll(const Waker& waker);

 private:
  struct State {
    std::mutex mutex;
    bool fired = false;
    Waker waker;
  };
  std::shared_ptr<PlatformDispatcher> m_dispatcher;
  Duration m_delay;
  std::shared_ptr<State> m_state;
};

/// Spawns tasks that run on the interface thread through the main queue.
class ForegroundExecutor {
 public:
  explicit ForegroundExecutor(std::shared_ptr<PlatformDispatcher> dispatcher);

  /// Schedules the task's first poll and returns its handle; dropping the
  /// handle cancels the task. Nothing runs inside this call.
  template <typename T>
  Task<T> spawn(Task<T> task, TaskPriority priority = TaskPriority::Low) const {
    auto lazy = std::exchange(task.m_lazy, nullptr);
    if (!lazy) fatal("spawned a task that was already spawned or empty");
    auto* header = new detail::TaskHeader(m_dispatcher, priority, lazy);
    lazy.promise().adopt(header, nullptr);
    header->add_ref();  // the handle's claim; the constructor's one goes to the first runnable
    Task<T> handle;
    handle.m_header = header;
    header->start();
    return handle;
  }

  /// A timer that completes once the delay has passed on the dispatcher's clock.
  [[nodiscard]] Timer timer(Duration delay) const { return Timer(m_dispatcher, delay); }
  [[nodiscard]] Instant now() const { return m_dispatcher->now(); }
  [[nodiscard]] bool is_main_thread() const { return m_dispatcher->is_main_thread(); }
  [[nodiscard]] const std::shared_ptr<PlatformDispatcher>& dispatcher() const { return m_dispatcher; }

 private:
  std::shared_ptr<PlatformDispatcher> m_dispatcher;
};

/// Runs detached jobs off the interface thread.
class BackgroundExecutor {
 public:
  explicit BackgroundExecutor(std::shared_ptr<PlatformDispatcher> dispatcher);

  /// Runs the job once on a pool thread; nothing waits for it.
  void spawn_detached(std::move_only_function<void()> job, TaskPriority priority = TaskPriority::Medium) const;

  [[nodiscard]] const std::shared_ptr<PlatformDispatcher>& dispatcher() const { return m_dispatcher; }

 private:
  std::shared_ptr<PlatformDispatcher> m_dispatcher;
};

}  // namespace veska::quirn
