#pragma once

/// Interface-thread tasks.
///
/// A Task<T> is a coroutine that runs only on the interface thread. Writing one:
///
///   Task<int> load(AsyncApp cx, runtime::JoinHandle<int> job) {
///     auto outcome = co_await job;          // suspends without blocking the thread
///     co_await cx.foreground().timer(50ms);
///     co_return outcome ? *outcome : 0;
///   }
///   Task<int> task = executor.spawn(load(cx, std::move(job)));
///
/// A coroutine's parameters are copied into its frame, but a lambda's captures
/// are not: write task bodies as functions (or capture-less lambdas) that take
/// everything they need as parameters.
///
/// Rules:
/// - Creating a Task runs nothing; it starts when spawned on a ForegroundExecutor.
///   Spawning or waking never runs the task inside the spawning or waking call:
///   its first poll and every resumption come on a later turn of the main queue.
/// - Dropping a spawned handle cancels the task: its frame is destroyed and a
///   late wake does nothing. detach() lets it run on without the handle.
/// - Inside a task, `co_await` accepts another Task (an unspawned one runs as a
///   part of this task; a spawned one is waited for) and any pollable: an object
///   with `std::optional<R> poll(const Waker&)` that stores the waker while pending
///   and wakes it, from any thread, when it becomes ready.
/// - A task resumed off the interface thread stops the program.

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/fatal.hpp"
#include "veska/quirn/runnable.hpp"
#include "veska/runtime/waker.hpp"

namespace veska::quirn {

/// Wakes a suspended interface-thread task: the runtime's generic waker. A
/// task's waker posts the task to the main queue, once, however often it is
/// woken meanwhile; it is safe to use from any thread, and waking a finished or
/// cancelled task does nothing.
using Waker = runtime::Waker;

/// The value of an awaited Task<void> or timer.
using Unit = runtime::Done;

template <typename T>
class Task;

namespace detail {

/// What the innermost frame of a task waits for: a poll to repeat when the
/// task is woken, and the frame to resume once that poll is ready.
struct PendingPoll {
  bool (*poll)(void* awaiter, const Waker& waker) = nullptr;
  void* awaiter = nullptr;
  std::coroutine_handle<> resume;
};

/// The shared bookkeeping of one spawned task. Reference-counted by the
/// handle, every queued runnable and every waker.
class TaskHeader final : public RunnableTarget {
 public:
  TaskHeader(std::shared_ptr<PlatformDispatcher> dispatcher, TaskPriority priority, std::coroutine_handle<> root);
  TaskHeader(const TaskHeader&) = delete;
  TaskHeader& operator=(const TaskHeader&) = delete;

  void add_ref() noexcept { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept;

  /// Queues the first poll. Called once by the executor.
  void start();
  void wake();
  void run() override;
  void drop_unrun() noexcept override;

  /// The handle is dropped: cancels the task unless it has finished.
  void drop_handle() noexcept;
  /// The handle lets go without cancelling.
  void detach() noexcept;

  void mark_completed() noexcept;
  [[nodiscard]] bool completed() const noexcept;
  [[nodiscard]] bool cancelled() const noexcept;
  /// Marks the result as taken; false when it already was.
  bool take_result() noexcept { return !std::exchange(m_result_taken, true); }

  void set_pending(const PendingPoll& pending) noexcept { m_pending = pending; }
  /// Another task waits for this one: woken on completion.
  void set_join_waker(const Waker& waker) { m_join_waker = waker; }
  /// This task's waker (one shared target per task while any waker lives).
  [[nodiscard]] Waker waker();

  [[nodiscard]] std::coroutine_handle<> root() const noexcept { return m_root; }
  /// Stops the program unless called on the interface thread.
  void verify_main_thread() const;

 private:
  ~TaskHeader() = default;
  void destroy_frame() noexcept;
  void dispatch_runnable();

  std::atomic<std::uint32_t> m_refs{1};
  std::atomic<std::uint32_t> m_state{0};
  std::shared_ptr<PlatformDispatcher> m_dispatcher;
  TaskPriority m_priority;
  // Interface-thread only from here on.
  std::coroutine_handle<> m_root;
  PendingPoll m_pending;
  Waker m_join_waker;
  std::weak_ptr<runtime::Waker::Target> m_waker_target;
  bool m_cancel_requested = false;
  bool m_result_taken = false;
};

template <typename T, typename Ref>
class TaskAwaiter;

template <typename P>
using PollOutput = typename decltype(std::declval<P&>().poll(std::declval<const Waker&>()))::value_type;

/// Anything with `poll(const Waker&)` answering an optional: the runtime's
/// handles, channels and timers, other tasks, the framework's own timer.
template <typename P>
concept Pollable = requires(P& p, const Waker& w) {
  { p.poll(w).has_value() } -> std::convertible_to<bool>;
};

/// Awaits a pollable: polls it once at the suspension point and again after
/// every wake, and resumes the frame only when it is ready.
template <typename P>
class PollAwaiter {
 public:
  using Output = PollOutput<std::remove_reference_t<P>>;
  explicit PollAwaiter(P&& pollable) : m_pollable(std::forward<P>(pollable)) {}

  bool await_ready() const noexcept { return false; }

  template <typename Promise>
  bool await_suspend(std::coroutine_handle<Promise> frame) {
    m_header = frame.promise().header();
    if (poll_once(this, m_header->waker())) return false;
    m_header->set_pending(PendingPoll{&poll_once, this, frame});
    return true;
  }

  Output await_resume() {
    m_header->verify_main_thread();
    return std::move(*m_output);
  }

 private:
  static bool poll_once(void* self, const Waker& waker) {
    auto* awaiter = static_cast<PollAwaiter*>(self);
    awaiter->m_output = awaiter->m_pollable.poll(waker);
    return awaiter->m_output.has_value();
  }

  P m_pollable;
  std::optional<Output> m_output;
  TaskHeader* m_header = nullptr;
};

class PromiseBase {
 public:
  std::suspend_always initial_suspend() const noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> frame) noexcept {
      PromiseBase& promise = frame.promise();
      if (promise.m_continuation) return promise.m_continuation;
      promise.m_header->mark_completed();
      return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };
  FinalAwaiter final_suspend() const noexcept { return {}; }

  [[noreturn]] void unhandled_exception() const noexcept { fatal("an interface task ended with an exception"); }

  template <typename U>
  TaskAwaiter<U, Task<U>> await_transform(Task<U>&& task) {
    return TaskAwaiter<U, Task<U>>(std::move(task));
  }
  template <typename U>
  TaskAwaiter<U, Task<U>&> await_transform(Task<U>& task) {
    return TaskAwaiter<U, Task<U>&>(task);
  }
  template <Pollable P>
  PollAwaiter<P> await_transform(P&& pollable) {
    return PollAwaiter<P>(std::forward<P>(pollable));
  }

  [[nodiscard]] TaskHeader* header() const noexcept { return m_header; }
  void adopt(TaskHeader* header, std::coroutine_handle<> continuation) noexcept {
    m_header = header;
    m_continuation = continuation;
  }

 private:
  TaskHeader* m_header = nullptr;
  std::coroutine_handle<> m_continuation;
};

template <typename T>
class Promise : public PromiseBase {
 public:
  Task<T> get_return_object() noexcept;
  template <typename V>
  void return_value(V&& value) {
    m_value.emplace(std::forward<V>(value));
  }
  T take() { return std::move(*m_value); }

 private:
  std::optional<T> m_value;
};

template <>
class Promise<void> : public PromiseBase {
 public:
  Task<void> get_return_object() noexcept;
  void return_void() const noexcept {}
  Unit take() const noexcept { return {}; }
};

}  // namespace detail

class ForegroundExecutor;

/// An interface-thread task: an unspawned coroutine, or the handle of a
/// spawned one (see the file comment). Move-only.
template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  /// What awaiting or polling the task yields: T, or Unit for Task<void>.
  using Output = std::conditional_t<std::is_void_v<T>, Unit, T>;

  Task() = default;
  Task(Task&& other) noexcept
      : m_lazy(std::exchange(other.m_lazy, nullptr)), m_header(std::exchange(other.m_header, nullptr)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      m_lazy = std::exchange(other.m_lazy, nullptr);
      m_header = std::exchange(other.m_header, nullptr);
    }
    return *this;
  }
  ~Task() { reset(); }

  /// Lets a spawned task run on without this handle.
  void detach() && {
    if (auto* header = std::exchange(m_header, nullptr)) header->detach();
  }

  [[nodiscard]] bool is_spawned() const noexcept { return m_header != nullptr; }
  [[nodiscard]] bool is_finished() const noexcept { return m_header != nullptr && m_header->completed(); }

  /// The result of a finished spawned task, once; the waker is kept and woken
  /// on completion otherwise. Interface thread only.
  std::optional<Output> poll(const Waker& waker) {
    if (m_header == nullptr) fatal("polled a task that was not spawned");
    if (m_header->completed()) {
      if (!m_header->take_result()) fatal("the result of a task was taken twice");
      return promise().take();
    }
    m_header->set_join_waker(waker);
    return std::nullopt;
  }

  /// The result when the spawned task has finished (for tests and the drain
  /// loop's callers); nothing otherwise.
  std::optional<Output> try_take() {
    if (!is_finished()) return std::nullopt;
    return poll(Waker());
  }


 private:
  friend class detail::Promise<T>;
  template <typename U, typename Ref>
  friend class detail::TaskAwaiter;
  friend class ForegroundExecutor;

  explicit Task(std::coroutine_handle<promise_type> lazy) noexcept : m_lazy(lazy) {}

  promise_type& promise() const {
    return std::coroutine_handle<promise_type>::from_address(m_header->root().address()).promise();
  }

  void reset() noexcept {
    if (auto lazy = std::exchange(m_lazy, nullptr)) lazy.destroy();
    if (auto* header = std::exchange(m_header, nullptr)) header->drop_handle();
  }

  std::coroutine_handle<promise_type> m_lazy;
  detail::TaskHeader* m_header = nullptr;
};

namespace detail {
/// Awaits a task: an unspawned one runs as a part of the awaiting task
/// (symmetric transfer, no trip through the queue); a spawned one is polled
/// until it has finished. `Ref` is Task<T> (owned) or Task<T>& (borrowed).
template <typename T, typename Ref>
class TaskAwaiter {
 public:
  using Output = typename Task<T>::Output;
  explicit TaskAwaiter(Ref task) : m_task(std::forward<Ref>(task)) {}

  bool await_ready() const noexcept { return false; }

  template <typename Promise>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> parent) {
    m_header = parent.promise().header();
    if (m_task.m_lazy) {
      m_task.m_lazy.promise().adopt(m_header, parent);
      return m_task.m_lazy;
    }
    if (m_task.m_header == nullptr) fatal("awaited an empty task");
    if (poll_once(this, m_header->waker())) return parent;
    m_header->set_pending(PendingPoll{&poll_once, this, parent});
    return std::noop_coroutine();
  }

  Output await_resume() {
    m_header->verify_main_thread();
    if (m_task.m_lazy) return m_task.m_lazy.promise().take();
    return std::move(*m_output);
  }

 private:
  static bool poll_once(void* self, const Waker& waker) {
    auto* awaiter = static_cast<TaskAwaiter*>(self);
    awaiter->m_output = awaiter->m_task.poll(waker);
    return awaiter->m_output.has_value();
  }

  Ref m_task;
  std::optional<Output> m_output;
  TaskHeader* m_header = nullptr;
};
}  // namespace detail

namespace detail {
template <typename T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

}  // namespace veska::quirn
