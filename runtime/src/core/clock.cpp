/*
 * Provides the real-time clock and the Sleep future that waits on a clock. Sleep::poll arms a
 * timer with its waker; a single background thread waits for the earliest deadline, collects what
 * is due and wakes it. Timers live in two maps that must change together under the mutex: one
 * ordered by deadline for the thread, one by id for disarm.
 */
#include "veska/runtime/clock.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "veska/runtime/thread.hpp"

namespace veska::runtime {
namespace {

/// std::chrono's clocks, with a timer thread that wakes armed timers.
class RealClock final : public Clock {
 public:
  ~RealClock() override {
    {
      std::lock_guard lock(m_mutex);
      // Set under the lock so that run cannot check the flag, miss this change and then sleep
      // through the notification.
      m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  SteadyTime now() const override { return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now()); }
  SystemTime system_now() const override {
    return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
  }

  std::uint64_t arm(SteadyTime deadline, Waker waker) override {
    std::uint64_t id = 0;
    bool earliest = false;
    {
      std::lock_guard lock(m_mutex);
      id = m_next_id++;
      // The id in the key keeps timers with equal deadlines apart and orders them by arming.
      m_timers.emplace(std::pair(deadline, id), std::move(waker));
      m_deadlines.emplace(id, deadline);
      // The thread needs a nudge only if it would now sleep too long. With 50 and 80 pending,
      // arming 60 changes nothing for it, but arming 30 does.
      earliest = m_timers.begin()->first.second == id;
      // The thread starts with the first timer, so a clock that is only read never has one. Its
      // run blocks on m_mutex until this scope ends.
      if (!m_thread.joinable()) m_thread = NamedThread("veska-timer", [this] { run(); });
    }
    if (earliest) m_changed.notify_one();
    return id;
  }

  void disarm(std::uint64_t id) noexcept override {
    std::lock_guard lock(m_mutex);
    const auto it = m_deadlines.find(id);
    if (it == m_deadlines.end()) return;
    // No notification is needed: the thread at worst wakes at the old deadline, finds nothing due
    // and waits again.
    m_timers.erase(std::pair(it->second, id));
    m_deadlines.erase(it);
  }

 private:
  void run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
      if (m_timers.empty()) {
        m_changed.wait(lock);
        continue;
      }
      const SteadyTime next = m_timers.begin()->first.first;
      if (now() < next) {
        // Waking early, for a new timer or for no reason, is harmless because the loop looks at
        // the earliest deadline again.
        m_changed.wait_until(lock, next);
        continue;
      }
      std::vector<Waker> due;
      const SteadyTime current = now();
      while (!m_timers.empty() && m_timers.begin()->first.first <= current) {
        auto node = m_timers.extract(m_timers.begin());
        m_deadlines.erase(node.key().second);
        due.push_back(std::move(node.mapped()));
      }
      // Woken code may call arm or disarm, which take this mutex. A disarm that comes after the
      // extraction finds no timer, and the wake still happens.
      lock.unlock();
      detail::wake_all(due);
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stopping = false;
  std::uint64_t m_next_id = 1;
  std::map<std::pair<SteadyTime, std::uint64_t>, Waker> m_timers;
  std::map<std::uint64_t, SteadyTime> m_deadlines;
  NamedThread m_thread;
};

}  // namespace

std::shared_ptr<Clock> real_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
  return clock;
}

Sleep::Sleep(Sleep&& other) noexcept
    : m_clock(std::move(other.m_clock)), m_deadline(other.m_deadline), m_timer(std::exchange(other.m_timer, 0)) {}

Sleep& Sleep::operator=(Sleep&& other) noexcept {
  if (this != &other) {
    disarm();
    m_clock = std::move(other.m_clock);
    m_deadline = other.m_deadline;
    m_timer = std::exchange(other.m_timer, 0);
  }
  return *this;
}

Sleep::~Sleep() { disarm(); }

std::optional<Done> Sleep::poll(const Waker& waker) {
  if (m_clock->now() >= m_deadline) {
    disarm();
    return Done{};
  }
  // Re-arming on every poll keeps the latest waker; the old timer is dropped first.
  disarm();
  m_timer = m_clock->arm(m_deadline, waker);
  return std::nullopt;
}

void Sleep::disarm() noexcept {
  // Id 0 means no timer is armed. The exchange makes a second call do nothing, so poll, move
  // assignment and the destructor can call this freely.
  if (m_timer != 0 && m_clock) m_clock->disarm(std::exchange(m_timer, 0));
}

}  // namespace veska::runtime
