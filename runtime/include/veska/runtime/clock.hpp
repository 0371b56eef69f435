#pragma once

/// The clock seam. Every timer and deadline of the network side reads a Clock,
/// so tests drive time with a TestClock instead of sleeping.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "veska/runtime/waker.hpp"

namespace veska::runtime {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using SteadyTime = std::chrono::time_point<std::chrono::steady_clock, Duration>;
  using SystemTime = std::chrono::time_point<std::chrono::system_clock, Duration>;

  virtual ~Clock() = default;

  /// Monotonic time, for timers and deadlines.
  [[nodiscard]] virtual SteadyTime now() const = 0;
  /// Wall-clock time, for stamps shown to people or sent to the service.
  [[nodiscard]] virtual SystemTime system_now() const = 0;

  /// Wakes `waker` once the monotonic time reaches `deadline` (soon, when it
  /// already has). Returns the timer's id for `disarm`; never 0.
  virtual std::uint64_t arm(SteadyTime deadline, Waker waker) = 0;
  /// Forgets a timer that has not fired; does nothing otherwise.
  virtual void disarm(std::uint64_t id) noexcept = 0;
};

/// The process's real clock: std::chrono's clocks, and one timer thread
/// ("veska-timer") started on the first armed timer.
[[nodiscard]] std::shared_ptr<Clock> real_clock();

/// Completes when `clock` reaches the deadline. Pollable; Output is Done.
class Sleep {
 public:
  using Output = Done;

  Sleep(std::shared_ptr<Clock> clock, Clock::SteadyTime deadline) noexcept
      : m_clock(std::move(clock)), m_deadline(deadline) {}
  Sleep(Sleep&& other) noexcept;
  Sleep& operator=(Sleep&& other) noexcept;
  Sleep(const Sleep&) = delete;
  Sleep& operator=(const Sleep&) = delete;
  ~Sleep();

  std::optional<Done> poll(const Waker& waker);
  [[nodiscard]] Clock::SteadyTime deadline() const noexcept { return m_deadline; }

 private:
  void disarm() noexcept;

  std::shared_ptr<Clock> m_clock;
  Clock::SteadyTime m_deadline;
  std::uint64_t m_timer = 0;
};

[[nodiscard]] inline Sleep sleep_until(std::shared_ptr<Clock> clock, Clock::SteadyTime deadline) {
  return Sleep(std::move(clock), deadline);
}

[[nodiscard]] inline Sleep sleep_for(std::shared_ptr<Clock> clock, Clock::Duration duration) {
  const auto deadline = clock->now() + duration;
  return Sleep(std::move(clock), deadline);
}

}  // namespace veska::runtime
