#pragma once

/// Join handles: the waiting side of a task.
///
/// A JoinHandle does not own its task. Dropping it detaches the task, which
/// runs on; `abort()` asks the task to stop at its next suspension point.
/// Awaiting the handle (it is a pollable, see waker.hpp) gives the task's
/// value, or a TaskFailure when the task was cancelled or failed.

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "veska/runtime/waker.hpp"

namespace veska::runtime {

/// Why a task produced no value.
enum class TaskFailure : std::uint8_t {
  Cancelled,  ///< aborted, or dropped by a runtime that shut down
  Failed,     ///< ended by an exception
};

template <typename T>
using TaskOutcome = std::expected<T, TaskFailure>;

namespace detail {

/// The part of a task's shared state that does not depend on its value type.
class JoinStateBase {
 public:
  JoinStateBase() = default;
  JoinStateBase(const JoinStateBase&) = delete;
  JoinStateBase& operator=(const JoinStateBase&) = delete;
  virtual ~JoinStateBase() = default;

  /// Marks the task aborted and runs its abort hook once. A task that has
  /// finished is not affected.
  void abort() noexcept;
  [[nodiscard]] bool is_finished() const noexcept;
  [[nodiscard]] bool is_aborted() const noexcept;
  /// What abort() must do to reach the task (set by whoever runs it). Runs at
  /// once when the task was aborted before the hook was set.
  void set_abort_hook(std::move_only_function<void()> hook);
  /// set_abort_hook for a state that no other thread can reach yet (a task
  /// about to be started): no lock.
  void init_abort_hook(std::move_only_function<void()> hook) noexcept { m_abort_hook = std::move(hook); }
  /// Finishes the task without a value (no effect once finished); an aborted task reports Cancelled.
  virtual void fail(TaskFailure failure) = 0;

 protected:
  /// Records a finished task and wakes its waiter; `store` runs under the
  /// lock and gets whether the task was aborted. False if already finished.
  bool finish(FnRef<void(bool aborted)> store);
  /// Runs `take` when finished, else registers `waker`.
  bool poll_finished(const Waker& waker, FnRef<void()> take);

 private:
  static constexpr std::uint8_t k_finished = 1;
  static constexpr std::uint8_t k_aborted = 2;

  /// Guards the waker, the hook, the outcome until finished, and every
  /// change of the flags; the flags are also read without it, and a finished
  /// outcome is taken without it (only the single waiting side touches it then).
  mutable std::mutex m_mutex;
  std::atomic<std::uint8_t> m_flags = 0;
  Waker m_waker;
  std::move_only_function<void()> m_abort_hook;
};

/// Finishes a task's state when the frame holding it goes away unfinished:
/// Failed while an exception unwinds it, Cancelled when it is destroyed.
class TaskGuard {
 public:
  explicit TaskGuard(JoinStateBase& state) noexcept : m_state(state), m_exceptions(std::uncaught_exceptions()) {}
  TaskGuard(const TaskGuard&) = delete;
  TaskGuard& operator=(const TaskGuard&) = delete;
  ~TaskGuard() {
    if (m_state.is_finished()) return;  // the common end: the task stored its outcome
    m_state.fail(std::uncaught_exceptions() > m_exceptions ? TaskFailure::Failed : TaskFailure::Cancelled);
  }

 private:
  JoinStateBase& m_state;
  int m_exceptions;
};

template <typename T>
class JoinState final : public JoinStateBase {
 public:
  /// Stores the task's outcome; an aborted task's value is replaced by Cancelled.
  void complete(TaskOutcome<T> outcome) {
    finish([&](bool aborted) {
      if (aborted) {
        m_outcome.emplace(std::unexpected(TaskFailure::Cancelled));
      } else {
        m_outcome.emplace(std::move(outcome));
      }
    });
  }

  void fail(TaskFailure failure) override { complete(std::unexpected(failure)); }

  std::optional<TaskOutcome<T>> poll(const Waker& waker) {
    std::optional<TaskOutcome<T>> out;
    poll_finished(waker, [&] {
      if (m_outcome) {
        out.emplace(std::move(*m_outcome));
        m_outcome.reset();
      } else {
        out.emplace(std::unexpected(TaskFailure::Cancelled));  // taken before
      }
    });
    return out;
  }

 private:
  std::optional<TaskOutcome<T>> m_outcome;
};

}  // namespace detail

template <typename T>
class JoinCompleter;

/// The waiting side of a task (see the file comment). Move-only.
template <typename T>
class JoinHandle {
 public:
  using Output = TaskOutcome<T>;

  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> state) noexcept : m_state(std::move(state)) {}

  /// A handle with the completer that finishes it: for code that runs tasks
  /// itself, and for tests.
  static std::pair<JoinHandle, JoinCompleter<T>> create();

  /// The outcome once the task has finished; a second poll after that gives Cancelled.
  std::optional<Output> poll(const Waker& waker) { return m_state->poll(waker); }

  /// Cancels the task at its next suspension point. Its outcome becomes
  /// Cancelled unless it had already finished.
  void abort() const noexcept {
    if (m_state) m_state->abort();
  }

  [[nodiscard]] bool is_finished() const noexcept { return m_state && m_state->is_finished(); }
  [[nodiscard]] bool valid() const noexcept { return m_state != nullptr; }

 private:
  std::shared_ptr<detail::JoinState<T>> m_state;
};

/// The finishing side of a JoinHandle. Dropping it unfinished finishes the
/// handle with Cancelled: the task can no longer produce anything.
template <typename T>
class JoinCompleter {
 public:
  JoinCompleter() = default;
  explicit JoinCompleter(std::shared_ptr<detail::JoinState<T>> state) noexcept : m_state(std::move(state)) {}
  JoinCompleter(JoinCompleter&&) noexcept = default;
  JoinCompleter& operator=(JoinCompleter&& other) noexcept {
    if (this != &other) {
      drop();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  ~JoinCompleter() { drop(); }

  void complete(TaskOutcome<T> outcome) {
    if (auto state = std::exchange(m_state, nullptr)) state->complete(std::move(outcome));
  }
  void fail(TaskFailure failure) { complete(std::unexpected(failure)); }

  /// True once the waiting side asked for cancellation.
  [[nodiscard]] bool is_aborted() const noexcept { return m_state && m_state->is_aborted(); }
  void set_abort_hook(std::move_only_function<void()> hook) {
    if (m_state) m_state->set_abort_hook(std::move(hook));
  }

 private:
  void drop() noexcept {
    if (auto state = std::exchange(m_state, nullptr)) state->complete(std::unexpected(TaskFailure::Cancelled));
  }

  std::shared_ptr<detail::JoinState<T>> m_state;
};

template <typename T>
std::pair<JoinHandle<T>, JoinCompleter<T>> JoinHandle<T>::create() {
  auto state = std::make_shared<detail::JoinState<T>>();
  return {JoinHandle<T>(state), JoinCompleter<T>(state)};
}

}  // namespace veska::runtime
