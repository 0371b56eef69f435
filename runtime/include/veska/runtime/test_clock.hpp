#pragma once

/// A clock that moves only when a test moves it.

#include <map>
#include <mutex>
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
};

}  // namespace veska::runtime
