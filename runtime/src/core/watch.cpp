/*
 * Tracks the version, the sender and receiver counts and the parked waiters behind a watched
 * value, all under one mutex. Publishing writes the value and raises the version in one locked
 * step, then wakes the waiters taken from the set. Wakers run after the lock is released, so a
 * woken waiter can poll again without meeting a held mutex.
 */
#include "veska/runtime/watch.hpp"

namespace veska::runtime::detail {

void WatchCore::add_sender() noexcept {
  std::unique_lock lock(m_mutex);
  ++m_senders;
}

void WatchCore::drop_sender() noexcept {
  std::vector<Waker> wakers;
  {
    std::unique_lock lock(m_mutex);
    if (--m_senders > 0) return;
    m_closed = true;
    wakers = m_waiters.take_all();
  }
  wake_all(wakers);
}

bool WatchCore::is_closed() const noexcept {
  std::shared_lock lock(m_mutex);
  return m_closed;
}

std::uint64_t WatchCore::version() const noexcept {
  std::shared_lock lock(m_mutex);
  return m_version;
}

// A newer version wins over closing. With seen at 3, version 4 gives true even when closed,
// version 3 gives false when closed, and version 3 while open queues the waker and gives nullopt.
// A finished wait resets its key to zero.
std::optional<bool> WatchCore::poll_changed(std::uint64_t seen, std::uint64_t& key, const Waker& waker) {
  std::unique_lock lock(m_mutex);
  if (m_version > seen || m_closed) {
    if (key != 0) m_waiters.remove(std::exchange(key, 0));
    return m_version > seen;
  }
  m_waiters.set(key, waker);
  return std::nullopt;
}

void WatchCore::forget(std::uint64_t key) noexcept {
  std::unique_lock lock(m_mutex);
  m_waiters.remove(key);
}

void WatchCore::add_receiver() noexcept {
  std::unique_lock lock(m_mutex);
  ++m_receivers;
}

void WatchCore::drop_receiver() noexcept {
  std::vector<Waker> wakers;
  {
    std::unique_lock lock(m_mutex);
    if (--m_receivers > 0) return;
    wakers = m_unobserved_waiters.take_all();
  }
  wake_all(wakers);
}

std::size_t WatchCore::receiver_count() const noexcept {
  std::shared_lock lock(m_mutex);
  return m_receivers;
}

std::optional<Done> WatchCore::poll_unobserved(std::uint64_t& key, const Waker& waker) {
  std::unique_lock lock(m_mutex);
  if (m_receivers == 0) {
    if (key != 0) m_unobserved_waiters.remove(std::exchange(key, 0));
    return Done{};
  }
  m_unobserved_waiters.set(key, waker);
  return std::nullopt;
}

void WatchCore::forget_unobserved(std::uint64_t key) noexcept {
  std::unique_lock lock(m_mutex);
  m_unobserved_waiters.remove(key);
}

void WatchCore::publish(FnRef<void()> write) {
  std::vector<Waker> wakers;
  {
    std::unique_lock lock(m_mutex);
    write();
    ++m_version;
    wakers = m_waiters.take_all();
  }
  wake_all(wakers);
}

// When write returns false, the version and the waiters stay untouched, so write must not have
// changed the value in that case.
bool WatchCore::publish_if(FnRef<bool()> write) {
  std::vector<Waker> wakers;
  {
    std::unique_lock lock(m_mutex);
    if (!write()) return false;
    ++m_version;
    wakers = m_waiters.take_all();
  }
  wake_all(wakers);
  return true;
}

}  // namespace veska::runtime::detail
