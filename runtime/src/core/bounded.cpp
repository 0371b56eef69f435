/*
 * Guards a bounded queue's send and receive ends: one mutex covers the sender count, the
 * receiver's waker and a queue of waiting senders, while the caller's callbacks move the actual
 * items. A full push queues the sender under a key, and a pop wakes the sender at the head, which
 * then pushes again. Wakers are taken under the lock and run after it is released, so woken code
 * can call straight back in.
 */
#include "veska/runtime/bounded.hpp"

namespace veska::runtime::detail {

void BoundedCore::add_sender() noexcept {
  std::lock_guard lock(m_mutex);
  ++m_senders;
}

void BoundedCore::drop_sender() noexcept {
  Waker waker;
  {
    std::lock_guard lock(m_mutex);
    // Only the last sender to leave wakes the receiver, whose next try_pop on an empty queue then
    // reports closed.
    if (--m_senders > 0) return;
    waker = std::move(m_receiver_waker);
  }
  waker.wake();
}

void BoundedCore::close_receiver() noexcept {
  std::vector<Waker> wakers;
  {
    std::lock_guard lock(m_mutex);
    if (m_receiver_gone) return;
    m_receiver_gone = true;
    wakers = m_send_waiters.take_all();
  }
  wake_all(wakers);
}

bool BoundedCore::is_receiver_gone() const noexcept {
  std::lock_guard lock(m_mutex);
  return m_receiver_gone;
}

void BoundedCore::forget_sender(std::uint64_t key) noexcept {
  Waker next;
  {
    std::lock_guard lock(m_mutex);
    // Must be read before the removal, which changes the head.
    const bool was_first = m_send_waiters.front_key() == key;
    m_send_waiters.remove(key);
    // A waiter that leaves at the head may have been woken for room it will
    // not use: pass the turn on.
    if (was_first) next = m_send_waiters.front_waker();
  }
  next.wake();
}

BoundedCore::SendStep BoundedCore::try_push(std::uint64_t* key, const Waker* waker, std::size_t size,
                                            FnRef<void()> push) {
  Waker receiver;
  Waker next_sender;
  {
    std::lock_guard lock(m_mutex);
    if (m_receiver_gone) {
      // Zeroing the key tells its owner that it is no longer queued and has nothing to forget.
      if (key != nullptr && *key != 0) m_send_waiters.remove(std::exchange(*key, 0));
      return SendStep::Closed;
    }
    // Waiting senders go in order: a newcomer is refused even when there is room, as long as
    // somebody else is at the head.
    const bool my_turn = m_send_waiters.empty() || (key != nullptr && m_send_waiters.front_key() == *key);
    if (size >= m_capacity || !my_turn) {
      // A caller that passes a waker must pass a key too, since it is dereferenced here.
      if (waker != nullptr) m_send_waiters.set(*key, *waker);
      return SendStep::Wait;
    }
    push();
    if (key != nullptr && *key != 0) m_send_waiters.remove(std::exchange(*key, 0));
    // With capacity 4, a push at size 2 leaves room for one more, so the next sender is woken. A
    // push at size 3 fills the queue and wakes no sender.
    if (size + 1 < m_capacity) next_sender = m_send_waiters.front_waker();
    receiver = std::move(m_receiver_waker);
  }
  receiver.wake();
  next_sender.wake();
  return SendStep::Pushed;
}

bool BoundedCore::try_pop(const Waker* waker, std::size_t size, FnRef<void()> pop, bool& closed) {
  Waker sender;
  {
    std::lock_guard lock(m_mutex);
    if (size == 0) {
      // Closing is reported only once the queue is empty, so items sent before the last sender
      // left are still delivered.
      closed = m_senders == 0 || m_receiver_gone;
      if (!closed && waker != nullptr && !m_receiver_waker.same_target(*waker)) m_receiver_waker = *waker;
      return false;
    }
    pop();
    sender = m_send_waiters.front_waker();
  }
  sender.wake();
  return true;
}

}  // namespace veska::runtime::detail
