#pragma once

/// The framework's two executors. Both are small copyable handles around the
/// platform's dispatcher.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/task.hpp"
#include "veska/runtime/join_handle.hpp"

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

  /// Runs `job()` on a pool thread; an interface task awaits its value through
  /// the join handle. Dropping the handle does not stop the job; abort() keeps
  /// a job that has not started from running. A job that throws, or that is
  /// released unrun, ends as a TaskFailure.
  template <typename F>
  runtime::JoinHandle<std::invoke_result_t<F&>> spawn(F job, TaskPriority priority = TaskPriority::Medium) const {
    using R = std::invoke_result_t<F&>;
    auto [handle, completer] = runtime::JoinHandle<R>::create();
    spawn_detached(
        [job = std::move(job), completer = std::move(completer)]() mutable {
          if (completer.is_aborted()) return;  // the dropped completer reports Cancelled
          try {
            if constexpr (std::is_void_v<R>) {
              job();
              completer.complete(runtime::TaskOutcome<void>());
            } else {
              completer.complete(job());
            }
          } catch (...) {
            completer.fail(runtime::TaskFailure::Failed);
          }
        },
        priority);
    return std::move(handle);
  }

  [[nodiscard]] const std::shared_ptr<PlatformDispatcher>& dispatcher() const { return m_dispatcher; }

 private:
  std::shared_ptr<PlatformDispatcher> m_dispatcher;
};

}  // namespace veska::quirn
