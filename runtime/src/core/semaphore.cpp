/*
 * Hands out a limited number of permits in arrival order. A released permit goes straight to the
 * head waiter by listing its key in m_granted, and m_available grows only when nobody waits or the
 * semaphore is closed. The waiter turns the grant into a Permit on its next poll, or passes it on
 * if it is destroyed first.
 */
#include "veska/runtime/semaphore.hpp"

#include <algorithm>

namespace veska::runtime {

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    m_semaphore = std::move(other.m_semaphore);
  }
  return *this;
}

void Semaphore::Permit::release() noexcept {
  // Emptying m_semaphore first makes a second release do nothing.
  if (auto semaphore = std::exchange(m_semaphore, nullptr)) semaphore->release_one();
}

Semaphore::Acquire::Acquire(Acquire&& other) noexcept
    : m_semaphore(std::move(other.m_semaphore)), m_key(std::exchange(other.m_key, 0)) {}

Semaphore::Acquire::~Acquire() {
  if (m_key == 0 || !m_semaphore) return;
  bool granted = false;
  {
    std::lock_guard lock(m_semaphore->m_mutex);
    m_semaphore->m_waiters.remove(m_key);
    auto& list = m_semaphore->m_granted;
    const auto it = std::find(list.begin(), list.end(), m_key);
    if (it != list.end()) {
      list.erase(it);
      granted = true;
    }
  }
  // A permit handed to a waiter that left goes to the next one.
  if (granted) m_semaphore->release_one();
}

std::optional<Semaphore::Acquire::Output> Semaphore::Acquire::poll(const Waker& waker) {
  std::lock_guard lock(m_semaphore->m_mutex);
  auto& list = m_semaphore->m_granted;
  // Grants are checked before closing, so a waiter that was given a permit before close still gets
  // it.
  if (m_key != 0) {
    const auto it = std::find(list.begin(), list.end(), m_key);
    if (it != list.end()) {
      list.erase(it);
      m_key = 0;
      return Output(Permit(m_semaphore));
    }
  }
  if (m_semaphore->m_closed) {
    if (m_key != 0) m_semaphore->m_waiters.remove(std::exchange(m_key, 0));
    return Output(std::unexpected(ChannelClosed{}));
  }
  // A newcomer takes a free permit only if nobody is queued, which keeps the order fair;
  // try_acquire follows the same rule.
  if (m_key == 0 && m_semaphore->m_waiters.empty() && m_semaphore->m_available > 0) {
    --m_semaphore->m_available;
    return Output(Permit(m_semaphore));
  }
  m_semaphore->m_waiters.set(m_key, waker);
  return std::nullopt;
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(m_mutex);
  if (m_closed || !m_waiters.empty() || m_available == 0) return std::nullopt;
  --m_available;
  // Each permit shares ownership of the semaphore, which therefore has to be held by a shared_ptr.
  return Permit(shared_from_this());
}

void Semaphore::close() {
  std::vector<Waker> wakers;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    // Woken waiters are in no grant list, so their next poll returns ChannelClosed.
    wakers = m_waiters.take_all();
  }
  detail::wake_all(wakers);
}

std::size_t Semaphore::available_permits() const {
  std::lock_guard lock(m_mutex);
  return m_available;
}

void Semaphore::release_one() noexcept {
  Waker waker;
  {
    std::lock_guard lock(m_mutex);
    const std::uint64_t key = m_waiters.front_key();
    if (key == 0 || m_closed) {
      ++m_available;
      return;
    }
    // The count stays untouched here: with 0 available and one waiter, a release leaves it at 0
    // and the permit belongs to this key. Raising it too would hand out the same permit twice.
    m_granted.push_back(key);
    waker = m_waiters.take_front();
  }
  waker.wake();
}

}  // namespace veska::runtime
