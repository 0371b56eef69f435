#pragma once

/// A clock that moves only when a test moves it.

#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "veska/runtime/clock.hpp"

namespace veska::runtime {

class TestClock final : public Clock {
 public:
  /// Starts at an arbitrary fixed monotonic instant and at 2026-01-01 00:00:00 UTC.
  TestClock();
  TestClock(SteadyTime steady_start, SystemTime system_start);

  [[nodiscard]] static std::shared_ptr<TestClock> create() { return std::make_shared<TestClock>(); }

  [[nodiscard]] SteadyTime now() const override;
  [[nodiscard]] SystemTime system_now() const override;
  std::uint64_t arm(SteadyTime deadline, Waker waker) override;
  void disarm(std::uint64_t id) noexcept override;

  /// Moves both times forward by `duration`, firing every timer that falls due
  /// on the way in deadline order (equal deadlines in arming order). While a
  /// timer's waker runs, the clock reads that timer's deadline. A timer armed
  /// by a waker for a time inside the step fires in the same call.
  void advance(Duration duration);

  /// The number of armed timers.
  [[nodiscard]] std::size_t armed() const;
  /// The earliest armed deadline.
  [[nodiscard]] std::optional<SteadyTime> next_deadline() const;
  /// Whether a timer is armed for exactly `deadline` (a test's way to see
  /// that the code under test waits for a given time, among other timers).
  [[nodiscard]] bool has_timer_at(SteadyTime deadline) const;

  /// How long, in real time, the waits below wait before they give up.
  static constexpr std::chrono::seconds k_wait_limit{5};

  /// Waits in real time until `condition` holds, re-checking it whenever a
  /// timer is armed or disarmed (and every few milliseconds, for conditions
  /// that read other state). After `limit` it gives up with an error naming
  /// the clock's time and the pending timers, so a test whose figure is wrong
  /// fails with that text instead of spinning until the test runner kills it:
  ///   ASSERT_THAT(clock->wait_for_timer_in(8s), HasValue());
  [[nodiscard]] std::expected<void, std::string> wait_until(const std::function<bool()>& condition,
                                                            std::chrono::milliseconds limit = k_wait_limit) const;
  /// Waits until a timer is armed for exactly `deadline`.
  [[nodiscard]] std::expected<void, std::string> wait_for_timer_at(SteadyTime deadline,
                                                                   std::chrono::milliseconds limit = k_wait_limit) const;
  /// Waits until a timer is armed for exactly `after` past the clock's time
  /// (read afresh on every check).
  [[nodiscard]] std::expected<void, std::string> wait_for_timer_in(Duration after,
                                                                   std::chrono::milliseconds limit = k_wait_limit) const;
  /// Waits until the earliest armed timer is for `after` past the clock's time.
  [[nodiscard]] std::expected<void, std::string> wait_for_next_in(Duration after,
                                                                  std::chrono::milliseconds limit = k_wait_limit) const;
  /// Waits until at least `count` timers are armed.
  [[nodiscard]] std::expected<void, std::string> wait_for_armed(std::size_t count,
                                                                std::chrono::milliseconds limit = k_wait_limit) const;
  /// The clock's time and every pending timer, relative to it, for failure texts.
  [[nodiscard]] std::string describe_timers() const;

 private:
  mutable std::mutex m_mutex;
  SteadyTime m_steady;
  SystemTime m_system;
  std::uint64_t m_next_id = 1;
  // Ordered by (deadline, id): ids grow, so equal deadlines keep arming order.
  std::map<std::pair<SteadyTime, std::uint64_t>, Waker> m_timers;
  std::map<std::uint64_t, SteadyTime> m_deadlines;
  // The advances inside their firing loop, which releases the lock while a
  // waker runs: a timer armed meanwhile for a time already passed is left for
  // that loop to fire in deadline order rather than woken at once.
  std::size_t m_advancing = 0;
  // Signalled on every arm, disarm and advance, for the waits.
  mutable std::condition_variable m_changed;
};

}  // namespace veska::runtime
