#pragma once

/// Runtimes: a pool of worker threads running asynchronous tasks, with a
/// separate pool for blocking jobs.
///
///   Runtime network(Runtime::network_options());
///   JoinHandle<int> handle = network.spawn(fetch_count(client));
///   handle.abort();                       // or drop it: the task runs on
///
/// Each task runs on its own strand: it may move between workers but never
/// runs on two at once.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/clock.hpp"
#include "veska/runtime/join_handle.hpp"

namespace veska::runtime {

struct RuntimeOptions {
  /// Thread name stem; workers are "<name>" (one worker) or "<name>-<n>".
  std::string name = "veska-net";
  std::size_t workers = 2;
  /// Upper bound on blocking-pool threads (made on demand, kept while idle).
  std::size_t blocking_threads = 8;
  /// The clock of the runtime's timers; the real clock when empty.
  std::shared_ptr<Clock> clock;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  /// Stops the workers. Tasks still pending are dropped (their handles report
  /// Cancelled); blocking jobs already running are waited for. Never call it
  /// on one of the runtime's own workers.
  ~Runtime();

  /// The network runtime: two workers named "veska-net-1" and "veska-net-2".
  [[nodiscard]] static RuntimeOptions network_options();
  /// The start-up update runtime: exactly one worker, "veska-update".
  [[nodiscard]] static RuntimeOptions update_options();

  /// Starts `op` as a task. Dropping the handle detaches the task.
  template <typename T>
  JoinHandle<T> spawn(Async<T> op) {
    auto state = std::make_shared<detail::JoinState<T>>();
    spawn_erased(run_task<T>(std::move(op), state, JoinCompleter<T>(state)), *state);
    return JoinHandle<T>(std::move(state));
  }

  /// Starts `op` as a task of the runtime whose worker calls this (from a
  /// running task): for a task that keeps a request running as one branch
  /// of its select. Calling it off a runtime's worker is a programming error.
  template <typename T>
  static JoinHandle<T> spawn_here(Async<T> op) {
    auto state = std::make_shared<detail::JoinState<T>>();
    spawn_erased_here(run_task<T>(std::move(op), state, JoinCompleter<T>(state)), *state);
    return JoinHandle<T>(std::move(state));
  }

  /// Runs `fn()` on the blocking pool. A job that has started runs to its end
  /// even if its handle is dropped or aborted; one aborted before it starts never runs.
  template <typename F>
  auto spawn_blocking(F fn) -> JoinHandle<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto state = std::make_shared<detail::JoinState<R>>();
    post_blocking(completing_job(std::move(fn), state), state);
    return JoinHandle<R>(std::move(state));
  }

  /// spawn_blocking on the blocking pool of the runtime whose worker calls
  /// this (from a running task); off a worker it is a programming error.
  template <typename F>
  static auto spawn_blocking_here(F fn) -> JoinHandle<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto state = std::make_shared<detail::JoinState<R>>();
    post_blocking_here(completing_job(std::move(fn), state), state);
    return JoinHandle<R>(std::move(state));
  }

  /// Runs `op` as a task and blocks the calling thread until it finishes.
  /// Must not be called on one of this runtime's workers.
  template <typename T>
  TaskOutcome<T> block_on(Async<T> op) {
    VESKA_VERIFY_MSG(!on_worker(), "block_on on a worker of the same runtime");
    auto handle = spawn(std::move(op));
    return wait_blocking(handle);
  }

  /// The tasks of every runtime of this process whose bookkeeping is still
  /// held: those running, and for a moment those that have just ended. A
  /// test seam (and a figure to read from a debugger in a long-running
  /// client): nothing in the program decides by it.
  [[nodiscard]] static std::size_t live_task_count() noexcept;

  [[nodiscard]] const std::shared_ptr<Clock>& clock() const noexcept;
  /// True on this runtime's worker threads.
  [[nodiscard]] bool on_worker() const noexcept;

  struct Impl;

 private:
  template <typename T>
  static Async<void> run_task(Async<T> op, std::shared_ptr<detail::JoinState<T>> state,
                               [[maybe_unused]] JoinCompleter<T> unstarted) {
    // A frame destroyed without finishing (its runtime shut down) reports
    // Cancelled. A frame destroyed before it first ran (the runtime went with
    // its start still queued) never made the guard below: its parameters go
    // with it all the same, and `unstarted` reports Cancelled then, so that
    // nobody waits on the handle for good.
    detail::TaskGuard guard(*state);
    co_await started_from_own_post();
    // The operation's frame goes before its end is reported, so that a
    // waiter finds what the frame held (a file, a socket) released: on
    // Windows an open file keeps its name until it is closed.
    if constexpr (std::is_void_v<T>) {
      co_await std::move(op);
      { [[maybe_unused]] Async<T> finished = std::move(op); }
      state->complete({});
    } else {
      T value = co_await std::move(op);
      { [[maybe_unused]] Async<T> finished = std::move(op); }
      state->complete(std::move(value));
    }
  }

  /// Tells the task's coroutine thread that it already runs from a post of
  /// its own (see spawn_erased), so co_spawn need not post once more before
  /// reporting its end.
  static Async<void> started_from_own_post();
  void spawn_erased(Async<void> task, detail::JoinStateBase& state);
  static void spawn_erased_here(Async<void> task, detail::JoinStateBase& state);
  /// The blocking job that runs `fn` and completes `state` with its result.
  /// `fn` and what it holds (an open file, say) are destroyed first: the task
  /// that awaits the result may remove that file as soon as it resumes.
  template <typename F, typename R>
  static std::move_only_function<void()> completing_job(F fn, std::shared_ptr<detail::JoinState<R>> state) {
    return [fn = std::optional<F>(std::move(fn)), state = std::move(state)]() mutable {
      if constexpr (std::is_void_v<R>) {
        (*fn)();
        fn.reset();
        state->complete({});
      } else {
        R value = (*fn)();
        fn.reset();
        state->complete(std::move(value));
      }
    };
  }
  void post_blocking(std::move_only_function<void()> job, std::shared_ptr<detail::JoinStateBase> state);
  static void post_blocking_here(std::move_only_function<void()> job, std::shared_ptr<detail::JoinStateBase> state);

  std::unique_ptr<Impl> m_impl;
};

}  // namespace veska::runtime
