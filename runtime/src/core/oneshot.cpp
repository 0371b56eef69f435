/*
 * Coordinates the single handover of a value from a sender to a receiver. The value itself is
 * moved by callbacks that run under the mutex, and delivery or the sender's departure wakes the
 * receiver.
 */
#include "veska/runtime/oneshot.hpp"

namespace veska::runtime::detail {

void OneshotCore::drop_sender() noexcept {
  Waker waker;
  {
    std::lock_guard lock(m_mutex);
    m_sender_gone = true;
    waker = std::move(m_waker);
  }
  waker.wake();
}

void OneshotCore::drop_receiver() noexcept {
  std::lock_guard lock(m_mutex);
  m_receiver_gone = true;
  m_waker = Waker();
}

bool OneshotCore::is_receiver_gone() const noexcept {
  std::lock_guard lock(m_mutex);
  return m_receiver_gone;
}

bool OneshotCore::deliver(FnRef<void()> store) {
  Waker waker;
  {
    std::lock_guard lock(m_mutex);
    // On false the store callback has not run, so the value stays with the caller.
    if (m_receiver_gone || m_sent) return false;
    store();
    m_sent = true;
    waker = std::move(m_waker);
  }
  waker.wake();
  return true;
}

bool OneshotCore::poll_value(const Waker* waker, FnRef<bool()> take) {
  std::lock_guard lock(m_mutex);
  // Taking comes first so that a value sent just before the sender left is still received.
  if (take()) return true;
  if (m_sender_gone || m_sent) return true;  // nothing came, or it was taken before
  if (waker != nullptr) m_waker = *waker;
  return false;
}

}  // namespace veska::runtime::detail
