/*
 * Keeps the sender count and waiting receivers of a broadcast channel under one mutex. When the
 * last sender leaves, the waiters are taken under the lock and woken outside it, and their next
 * check finds the channel closed.
 */
#include "veska/runtime/broadcast.hpp"

namespace veska::runtime::detail {

void BroadcastCore::add_sender() noexcept {
  std::lock_guard lock(m_mutex);
  ++m_senders;
}

void BroadcastCore::drop_sender() noexcept {
  std::vector<Waker> wakers;
  {
    std::lock_guard lock(m_mutex);
    if (--m_senders > 0) return;
    wakers = m_waiters.take_all();
  }
  wake_all(wakers);
}

void BroadcastCore::forget(std::uint64_t key) noexcept {
  std::lock_guard lock(m_mutex);
  m_waiters.remove(key);
}

std::uint64_t BroadcastCore::next_version() const noexcept {
  std::lock_guard lock(m_mutex);
  return m_next_version;
}

// Takes no lock itself, so the caller must hold m_mutex; the same goes for take_waiters. A key of
// 0 means not registered.
bool BroadcastCore::closed_or_register(std::uint64_t& key, const Waker* waker) {
  if (m_senders == 0) {
    if (key != 0) m_waiters.remove(std::exchange(key, 0));
    return true;
  }
  if (waker != nullptr) m_waiters.set(key, *waker);
  return false;
}

std::vector<Waker> BroadcastCore::take_waiters() noexcept { return m_waiters.take_all(); }

}  // namespace veska::runtime::detail
