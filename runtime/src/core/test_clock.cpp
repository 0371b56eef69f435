/*
 * Offers a clock that moves only when a test calls advance, plus waits that let the test see which
 * timers other threads have armed. advance steps from deadline to deadline and fires timers in
 * order, moving steady and system time by the same amounts. The waits run on real time: they
 * repeat a condition until it holds or a limit passes, and a failure text lists the pending
 * timers. One mutex guards the times and both timer maps, and is released while wakers and
 * conditions run.
 */
#include "veska/runtime/test_clock.hpp"

#include <algorithm>
#include <cstdio>

namespace veska::runtime {
namespace {
// 2026-01-01 00:00:00 UTC.
constexpr std::chrono::seconds k_system_start{1767225600};

/// A duration in milliseconds, as failure texts show it ("+8000 ms", "+0.5 ms").
std::string text_of(Clock::Duration duration) {
  char text[64];
  // Six significant digits are kept, so 1234567 ms reads "+1.23457e+06 ms".
  std::snprintf(text, sizeof text, "%+g ms", std::chrono::duration<double, std::milli>(duration).count());
  return text;
}
}  // namespace

TestClock::TestClock() : TestClock(SteadyTime(std::chrono::hours(1000)), SystemTime(k_system_start)) {}

TestClock::TestClock(SteadyTime steady_start, SystemTime system_start)
    : m_steady(steady_start), m_system(system_start) {}

Clock::SteadyTime TestClock::now() const {
  std::lock_guard lock(m_mutex);
  return m_steady;
}

Clock::SystemTime TestClock::system_now() const {
  std::lock_guard lock(m_mutex);
  return m_system;
}

std::uint64_t TestClock::arm(SteadyTime deadline, Waker waker) {
  std::unique_lock lock(m_mutex);
  const std::uint64_t id = m_next_id++;
  // A deadline the clock has passed fires now: a sleep that read the time just
  // before another thread's advance went by would otherwise wait for the next
  // advance, which may never come. While an advance runs, its loop sees the
  // timer and fires it itself, in deadline order.
  if (deadline <= m_steady && m_advancing == 0) {
    lock.unlock();
    m_changed.notify_all();
    waker.wake();
    // This id is in neither map, so disarming it later does nothing.
    return id;
  }
  m_timers.emplace(std::pair(deadline, id), std::move(waker));
  m_deadlines.emplace(id, deadline);
  lock.unlock();
  m_changed.notify_all();
  return id;
}

void TestClock::disarm(std::uint64_t id) noexcept {
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_deadlines.find(id);
    if (it == m_deadlines.end()) return;
    m_timers.erase(std::pair(it->second, id));
    m_deadlines.erase(it);
  }
  m_changed.notify_all();
}

void TestClock::advance(Duration duration) {
  std::unique_lock lock(m_mutex);
  // Fixed before the loop, so time that passes step by step inside it does not push the end
  // further away.
  const SteadyTime target = m_steady + duration;
  // A count rather than a flag, so that overlapping advances keep arm from firing past deadlines
  // until the last one ends.
  ++m_advancing;
  for (;;) {
    // Looked up afresh each round, because woken code may arm more timers. Advancing by 100 with a
    // timer at 30 stops there; if the woken code arms one for 50 later, it fires at 80 in the same
    // advance.
    if (m_timers.empty() || m_timers.begin()->first.first > target) break;
    auto node = m_timers.extract(m_timers.begin());
    m_deadlines.erase(node.key().second);
    const SteadyTime deadline = node.key().first;
    // A timer armed during the advance for a moment already passed fires without turning time
    // back.
    if (deadline > m_steady) {
      m_system += deadline - m_steady;
      m_steady = deadline;
    }
    Waker waker = std::move(node.mapped());
    // The waker may run code that arms, disarms or reads this clock, which would block on the held
    // mutex.
    lock.unlock();
    waker.wake();
    lock.lock();
  }
  --m_advancing;
  // Covers the stretch after the last fired timer: in the example above, the steps are 30, 50 and
  // finally 20.
  m_system += target - m_steady;
  m_steady = target;
  lock.unlock();
  m_changed.notify_all();
}

std::size_t TestClock::armed() const {
  std::lock_guard lock(m_mutex);
  return m_timers.size();
}

std::optional<Clock::SteadyTime> TestClock::next_deadline() const {
  std::lock_guard lock(m_mutex);
  if (m_timers.empty()) return std::nullopt;
  return m_timers.begin()->first.first;
}

bool TestClock::has_timer_at(SteadyTime deadline) const {
  std::lock_guard lock(m_mutex);
  // 0 is the smallest possible id, so this finds the first timer at the deadline whatever its id,
  // or else a later one.
  const auto it = m_timers.lower_bound({deadline, 0});
  return it != m_timers.end() && it->first.first == deadline;
}

std::expected<void, std::string> TestClock::wait_until(const std::function<bool()>& condition,
                                                       std::chrono::milliseconds limit) const {
  // Conditions may read state the clock does not see change, so the wait also
  // wakes on its own every few milliseconds.
  constexpr auto k_recheck = std::chrono::milliseconds(5);
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::unique_lock lock(m_mutex);
    // The snapshot is taken before the condition runs, so a timer armed in the meantime ends the
    // wait below at once. The id also reveals an arm followed by a disarm, which leaves the number
    // of timers unchanged.
    const std::uint64_t seen = m_next_id;
    const std::size_t armed = m_timers.size();
    lock.unlock();
    // Called without the lock because conditions use methods such as now and has_timer_at that
    // take it. It runs at least once, even with a limit of zero.
    if (condition()) return {};
    const auto real_now = std::chrono::steady_clock::now();
    if (real_now >= give_up) break;
    lock.lock();
    // The earlier of the two times is used, so the last wait does not overrun the limit.
    m_changed.wait_until(lock, std::min(give_up, real_now + k_recheck),
                         [&] { return m_next_id != seen || m_timers.size() != armed; });
  }
  return std::unexpected("the test clock's condition did not hold within " + std::to_string(limit.count()) + " ms; " +
                         describe_timers());
}

std::expected<void, std::string> TestClock::wait_for_timer_at(SteadyTime deadline,
                                                              std::chrono::milliseconds limit) const {
  auto waited = wait_until([&] { return has_timer_at(deadline); }, limit);
  if (!waited) {
    // The distance is measured from the clock's time at failure, so it is negative if the clock
    // has moved past the deadline.
    return std::unexpected("no timer was armed for now " + text_of(deadline - now()) + "; " + describe_timers());
  }
  return {};
}

std::expected<void, std::string> TestClock::wait_for_timer_in(Duration after, std::chrono::milliseconds limit) const {
  // The current time is read again at each check, so the wanted deadline moves along if another
  // thread advances the clock.
  auto waited = wait_until([&] { return has_timer_at(now() + after); }, limit);
  if (!waited) {
    return std::unexpected("no timer was armed for now " + text_of(after) + "; " + describe_timers());
  }
  return {};
}

std::expected<void, std::string> TestClock::wait_for_next_in(Duration after, std::chrono::milliseconds limit) const {
  // With no timers the optional is empty and compares unequal, so the wait goes on. An earlier
  // timer also keeps this from holding, unlike in wait_for_timer_in.
  auto waited = wait_until([&] { return next_deadline() == now() + after; }, limit);
  if (!waited) {
    return std::unexpected(
        "the earliest timer was never for now " + text_of(after) + "; " + describe_timers());
  }
  return {};
}

std::expected<void, std::string> TestClock::wait_for_armed(std::size_t count, std::chrono::milliseconds limit) const {
  // More timers than asked for also satisfy the wait.
  auto waited = wait_until([&] { return armed() >= count; }, limit);
  if (!waited) {
    return std::unexpected("fewer than " + std::to_string(count) + " timers were armed; " + describe_timers());
  }
  return {};
}

std::string TestClock::describe_timers() const {
  std::lock_guard lock(m_mutex);
  std::string text = std::to_string(m_timers.size()) + " timer(s) pending";
  constexpr std::size_t k_listed = 32;
  std::size_t listed = 0;
  for (const auto& [key, waker] : m_timers) {
    // The test sees the count before this timer and the code below sees it after. With 40 timers,
    // 32 are listed and the 33rd adds the dots, while the total at the front still says 40.
    if (listed++ == k_listed) {
      text += ", ...";
      break;
    }
    // Two timers give, for example, "2 timer(s) pending: now +30 ms (#4), now +80 ms (#5)".
    text += (listed == 1 ? ": now " : ", now ") + text_of(key.first - m_steady) + " (#" + std::to_string(key.second) + ")";
  }
  return text;
}

}  // namespace veska::runtime
