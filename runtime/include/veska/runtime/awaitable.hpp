#pragma once

/// The one light Boost header of the project: operations are coroutines
/// returning Async<T> (boost::asio::awaitable<T>), and this header lets them
/// await the runtime's own waitables. Only boost/asio/awaitable.hpp comes in;
/// everything heavier lives in the runtime's sources.
///
///   Async<void> pump(Bounded<int>::Receiver rx) {
///     while (auto item = co_await wait(rx.recv())) use(*item);
///   }
///
/// A task that is aborted stops at its next suspension point: the await
/// throws, the task's frames unwind (closing what they own) and its join
/// handle reports Cancelled. Operations report their own errors as values.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "veska/runtime/clock.hpp"
#include "veska/runtime/waker.hpp"

namespace veska::runtime {

/// An asynchronous operation yielding T.
template <typename T = void>
using Async = boost::asio::awaitable<T>;

/// The deadline of with_timeout passed first.
struct TimedOut {
  friend bool operator==(TimedOut, TimedOut) = default;
};

namespace detail {

using PollThunk = bool (*)(void* context, const Waker& waker);

/// The waker of one await from a runtime task: the runtime's op that
/// resumes the task, reused from the thread's last await when nothing else
/// holds that one any more.
class ParkWaker {
 public:
  ParkWaker();
  ParkWaker(const ParkWaker&) = delete;
  ParkWaker& operator=(const ParkWaker&) = delete;
  ~ParkWaker();

  [[nodiscard]] const Waker& waker() const noexcept { return m_waker; }
  [[nodiscard]] Waker::Target* target() const noexcept { return m_target.get(); }

 private:
  std::shared_ptr<Waker::Target> m_target;
  Waker m_waker;
};

/// Suspends until `poll(context, waker.waker())` answers true (it has
/// answered false once already); throws when the awaiting task is cancelled
/// meanwhile.
Async<void> park(PollThunk poll, void* context, ParkWaker& waker);

/// The state of one await of a pollable of type F, for park.
template <typename F>
struct WaitContext {
  F* pollable;
  std::optional<typename F::Output> out;

  static bool poll(void* raw, const Waker& waker) {
    auto& c = *static_cast<WaitContext*>(raw);
    if (auto ready = c.pollable->poll(waker)) c.out.emplace(std::move(*ready));
    return c.out.has_value();
  }
};

// A pollable that is ready at once is awaited without suspending (and
// without a second coroutine frame).
template <typename F>
Async<typename F::Output> wait_on(F& pollable) {
  WaitContext<F> context{&pollable, std::nullopt};
  ParkWaker waker;
  if (!WaitContext<F>::poll(&context, waker.waker())) co_await park(&WaitContext<F>::poll, &context, waker);
  co_return std::move(*context.out);
}

template <typename F>
Async<typename F::Output> wait_owned(F pollable) {
  WaitContext<F> context{&pollable, std::nullopt};
  ParkWaker waker;
  if (!WaitContext<F>::poll(&context, waker.waker())) co_await park(&WaitContext<F>::poll, &context, waker);
  co_return std::move(*context.out);
}

/// Runs both and finishes with the first to finish (0 or 1), cancelling the
/// other and waiting until it has unwound. Which one starts first is random.
Async<std::size_t> race_erased(Async<void> first, Async<void> second);

template <typename T>
Async<void> store_into(Async<T> op, std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>& out) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
    out.emplace(true);
  } else {
    out.emplace(co_await std::move(op));
  }
}

}  // namespace detail

/// Awaits a pollable from a runtime task. An lvalue is referred to (keep it
/// alive until the await ends); an rvalue is moved into the operation.
template <typename F>
  requires Pollable<std::remove_cvref_t<F>>
Async<typename std::remove_cvref_t<F>::Output> wait(F&& pollable) {
  if constexpr (std::is_lvalue_reference_v<F>) {
    return detail::wait_on(pollable);
  } else {
    return detail::wait_owned(std::move(pollable));
  }
}

/// Sleeps on `clock` (the pollable sleep_for / sleep_until of clock.hpp, as an operation).
Async<void> delay(std::shared_ptr<Clock> clock, Clock::Duration duration);
Async<void> delay_until(std::shared_ptr<Clock> clock, Clock::SteadyTime deadline);

/// Lets every other ready task of the executor run first.
/// Test seam: tests order an executor's tasks with it; the program's tasks wait on events.
Async<void> yield_now();

/// A fair race of two operations: the index of the first to finish; the other
/// is cancelled and has unwound when this returns.
inline Async<std::size_t> race(Async<void> first, Async<void> second) {
  return detail::race_erased(std::move(first), std::move(second));
}

/// `op`, unless `clock` reaches `deadline` first: then op is cancelled.
template <typename T>
Async<std::expected<T, TimedOut>> with_deadline(Async<T> op, std::shared_ptr<Clock> clock,
                                                Clock::SteadyTime deadline) {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
  const std::size_t winner = co_await detail::race_erased(detail::store_into(std::move(op), out),
                                                          delay_until(std::move(clock), deadline));
  if (winner != 0 || !out) co_return std::unexpected(TimedOut{});
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<void, TimedOut>();
  } else {
    co_return std::move(*out);
  }
}

template <typename T>
Async<std::expected<T, TimedOut>> with_timeout(Async<T> op, std::shared_ptr<Clock> clock, Clock::Duration timeout) {
  const auto deadline = clock->now() + timeout;
  return with_deadline(std::move(op), std::move(clock), deadline);
}

}  // namespace veska::runtime
