#pragma once

/// The dispatcher seam: where every task of the framework ends up. Each
/// platform (the headless test platform, Linux, Windows) implements
/// PlatformDispatcher; the framework's two executors hold it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "veska/quirn/runnable.hpp"

namespace veska::quirn {

/// A reading of the monotonic clock, as the dispatcher's now() gives it (the
/// same type as the runtime clock's steady time, so one test clock drives both).
using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::time_point<std::chrono::steady_clock, Duration>;

/// How urgent a piece of work is. One byte; these four values only.
enum class TaskPriority : std::uint8_t {
  /// Never queued: realtime work gets its own thread through spawn_realtime.
  RealtimeAudio = 0,
  High = 1,
  Medium = 2,
  Low = 3,
};

/// The fatal texts of a RealtimeAudio priority given where it is refused.
inline constexpr std::string_view k_realtime_dispatch_refused =
    "RealtimeAudio priority should use spawn_realtime, not dispatch";
inline constexpr std::string_view k_realtime_main_thread_refused =
    "internal error: entered unreachable code: Realtime audio priority runs on a dedicated thread and is never "
    "queued";

/// An owned object whose release performs an action (ending a raised timer
/// resolution, say). Move-only; an empty guard does nothing.
class Guard {
 public:
  Guard() = default;
  explicit Guard(std::move_only_function<void()> on_release) : m_on_release(std::move(on_release)) {}
  Guard(Guard&& other) noexcept : m_on_release(std::exchange(other.m_on_release, nullptr)) {}
  Guard& operator=(Guard&& other) noexcept {
    if (this != &other) {
      release();
      m_on_release = std::exchange(other.m_on_release, nullptr);
    }
    return *this;
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() { release(); }

  /// Performs the action now (once).
  void release() {
    if (auto action = std::exchange(m_on_release, nullptr)) action();
  }

 private:
  std::move_only_function<void()> m_on_release;
};

/// The fixed two-part answer of the reserved slot 5: the second part is
/// 0xFFFFFFFF, the first carries nothing.
struct ReservedPair {
  std::uint64_t first = 0;
  std::uint32_t second = 0xFFFFFFFFu;
};

/// The platform's dispatcher, in slot order. Safe to use from any thread
/// except where a slot says otherwise.
class PlatformDispatcher {
 public:
  virtual ~PlatformDispatcher() = default;

  /// Slot 0: true on the interface thread (the thread that created the dispatcher).
  [[nodiscard]] virtual bool is_main_thread() const = 0;
  /// Slot 1: runs the runnable off the interface thread. RealtimeAudio is refused
  /// fatally with k_realtime_dispatch_refused.
  virtual void dispatch(Runnable runnable, TaskPriority priority) = 0;
  /// Slot 2: queues the runnable for the interface thread and wakes it. It never
  /// runs inside this call, even on the interface thread. RealtimeAudio is refused
  /// fatally with k_realtime_main_thread_refused (the main queue does this).
  virtual void dispatch_on_main_thread(Runnable runnable, TaskPriority priority) = 0;
  /// Slot 3: runs the runnable off the interface thread once the duration has passed.
  virtual void dispatch_after(Duration delay, Runnable runnable) = 0;
  /// Slot 4: dispatch_on_main_thread with priority Low.
  virtual void dispatch_on_main_thread_default(Runnable runnable) {
    dispatch_on_main_thread(std::move(runnable), TaskPriority::Low);
  }
  /// Slot 5: reserved; does nothing and answers the fixed pair.
  [[nodiscard]] virtual ReservedPair reserved_constant_5() const { return {}; }
  /// Slot 6: runs a one-shot callable on a new thread of the highest priority.
  virtual void spawn_realtime(std::move_only_function<void()> work) = 0;
  /// Slot 7: the current reading of the monotonic clock (the interface side's clock seam).
  [[nodiscard]] virtual Instant now() const = 0;
  /// Slot 8: raises the system timer resolution until the guard is released;
  /// nested guards stack.
  [[nodiscard]] virtual Guard increase_timer_resolution() = 0;
  /// Slot 9: reserved; a guard whose release does nothing.
  [[nodiscard]] virtual Guard reserved_guard_9() { return Guard{}; }

  /// Beyond the ten slots: delayed work bound for the interface thread, where
  /// the platform's interface-thread loop keeps such timers itself (it sleeps
  /// until the earliest is due, so the timer wakes no other thread). Takes the
  /// runnable, to be queued like dispatch_on_main_thread_default once the
  /// duration has passed, and answers true. A platform without such timers
  /// answers false and leaves the runnable to the caller, which goes through
  /// dispatch_after instead.
  [[nodiscard]] virtual bool try_dispatch_on_main_thread_after(Duration /*delay*/, Runnable& /*runnable*/) {
    return false;
  }
};

}  // namespace veska::quirn
