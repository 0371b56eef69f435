/*
 * Lets tasks wait for a notification to one waiter or to the whole current queue. notify_one moves
 * the head waiter's key to m_chosen, or sets m_stored if nobody waits; notify_waiters raises a
 * generation number instead. A woken Notified learns on its next poll, from either sign, that it
 * is done.
 */
#include "veska/runtime/notify.hpp"

#include <algorithm>

namespace veska::runtime {

Notify::Notified::Notified(Notified&& other) noexcept
    : m_notify(other.m_notify), m_key(std::exchange(other.m_key, 0)), m_generation(other.m_generation) {}

Notify::Notified::~Notified() {
  if (m_key == 0) return;
  bool pass_on = false;
  {
    std::lock_guard lock(m_notify->m_mutex);
    m_notify->m_waiters.remove(m_key);
    auto& chosen = m_notify->m_chosen;
    const auto it = std::find(chosen.begin(), chosen.end(), m_key);
    if (it != chosen.end()) {
      chosen.erase(it);
      pass_on = true;
    }
  }
  // A notification meant for this waiter must not be lost with it.
  if (pass_on) m_notify->notify_one();
}

std::optional<Done> Notify::Notified::poll(const Waker& waker) {
  std::lock_guard lock(m_notify->m_mutex);
  auto& chosen = m_notify->m_chosen;
  // Key 0 means this waiter is not queued yet, and only then can it use up a stored notification.
  if (m_key == 0) {
    if (m_notify->m_stored) {
      m_notify->m_stored = false;
      return Done{};
    }
    m_generation = m_notify->m_generation;
    m_notify->m_waiters.set(m_key, waker);
    return std::nullopt;
  }
  const auto it = std::find(chosen.begin(), chosen.end(), m_key);
  // A waiter queued at generation 3 completes once notify_waiters has made it 4. Its key is also
  // cleared from m_chosen, so no stale choice stays behind.
  if (it != chosen.end() || m_generation != m_notify->m_generation) {
    if (it != chosen.end()) chosen.erase(it);
    m_notify->m_waiters.remove(m_key);
    m_key = 0;
    return Done{};
  }
  m_notify->m_waiters.set(m_key, waker);
  return std::nullopt;
}

void Notify::notify_one() {
  Waker waker;
  {
    std::lock_guard lock(m_mutex);
    const std::uint64_t key = m_waiters.front_key();
    if (key == 0) {
      // A flag, not a count: three calls with nobody waiting let one later waiter through.
      m_stored = true;
      return;
    }
    m_chosen.push_back(key);
    // Taking the waiter off the queue makes the next notify_one choose a different one.
    waker = m_waiters.take_front();
  }
  waker.wake();
}

void Notify::notify_waiters() {
  std::vector<Waker> wakers;
  {
    std::lock_guard lock(m_mutex);
    ++m_generation;
    wakers = m_waiters.take_all();
  }
  detail::wake_all(wakers);
}

}  // namespace veska::runtime
