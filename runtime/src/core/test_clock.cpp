#include "veska/runtime/test_clock.hpp"

namespace veska::runtime {
namespace {
// 2026-01-01 00:00:00 UTC.
constexpr std::chrono::seconds k_system_start{1767225600};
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
    waker.wake();
    return id;
  }
  m_timers.emplace(std::pair(deadline, id), std::move(waker));
  m_deadlines.emplace(id, deadline);
  return id;
}

void TestClock::disarm(std::uint64_t id) noexcept {
  std::lock_guard lock(m_mutex);
  const auto it = m_deadlines.find(id);
  if (it == m_deadlines.end()) return;
  m_timers.erase(std::pair(it->second, id));
  m_deadlines.erase(it);
}

void TestClock::advance(Duration duration) {
  std::unique_lock lock(m_mutex);
  const SteadyTime target = m_steady + duration;
  ++m_advancing;
  for (;;) {
    if (m_timers.empty() || m_timers.begin()->first.first > target) break;
    auto node = m_timers.extract(m_timers.begin());
    m_deadlines.erase(node.key().second);
    const SteadyTime deadline = node.key().first;
    if (deadline > m_steady) {
      m_system += deadline - m_steady;
      m_steady = deadline;
    }
    Waker waker = std::move(node.mapped());
    lock.unlock();
    waker.wake();
    lock.lock();
  }
  --m_advancing;
  m_system += target - m_steady;
  m_steady = target;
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
  const auto it = m_timers.lower_bound({deadline, 0});
  return it != m_timers.end() && it->first.first == deadline;
}

}  // namespace veska::runtime
