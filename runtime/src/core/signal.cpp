/*
 * Broadcasts an event to listeners by counting raises in a generation number. Each Listener
 * remembers the last number it saw, so a raise between two polls is noticed even though no waker
 * was registered at the time. Raising takes the waiting wakers under the lock and runs them
 * outside it.
 */
#include "veska/runtime/signal.hpp"

#include <utility>
#include <vector>

namespace veska::runtime {
namespace detail {

void SignalState::raise() {
  std::vector<Waker> wakers;
  {
    std::lock_guard lock(m_mutex);
    ++m_generation;
    wakers = m_waiters.take_all();
  }
  wake_all(wakers);
}

std::uint64_t SignalState::generation() const noexcept {
  std::lock_guard lock(m_mutex);
  return m_generation;
}

std::optional<Done> SignalState::poll(std::uint64_t& seen, std::uint64_t& key, const Waker& waker) {
  std::lock_guard lock(m_mutex);
  // Raises merge: a listener that saw 2 while the generation went to 5 completes once, then waits
  // for 6.
  if (m_generation != seen) {
    seen = m_generation;
    if (key != 0) m_waiters.remove(std::exchange(key, 0));
    return Done{};
  }
  m_waiters.set(key, waker);
  return std::nullopt;
}

void SignalState::forget(std::uint64_t key) noexcept {
  std::lock_guard lock(m_mutex);
  m_waiters.remove(key);
}

}  // namespace detail

Signal::Signal() : m_state(std::make_shared<detail::SignalState>()) {}

// Starting from the current generation means that earlier raises do not count for a new listener.
// The number is read through the member, as the parameter has been moved from.
Signal::Listener::Listener(std::shared_ptr<detail::SignalState> state) noexcept
    : m_state(std::move(state)), m_seen(m_state->generation()) {}

Signal::Listener::Listener(Listener&& other) noexcept
    : m_state(std::move(other.m_state)), m_seen(other.m_seen), m_key(std::exchange(other.m_key, 0)) {}

Signal::Listener& Signal::Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    // The key belongs to the old state's queue, so it must be withdrawn before m_state is
    // replaced.
    if (m_key != 0) m_state->forget(m_key);
    m_state = std::move(other.m_state);
    m_seen = other.m_seen;
    m_key = std::exchange(other.m_key, 0);
  }
  return *this;
}

Signal::Listener::~Listener() {
  if (m_key != 0) m_state->forget(m_key);
}

std::optional<Done> Signal::Listener::poll(const Waker& waker) { return m_state->poll(m_seen, m_key, waker); }

bool Signal::Listener::pending() const noexcept { return m_state->generation() != m_seen; }

// Skips raises so far without completing; a registered waker stays queued.
void Signal::Listener::clear() noexcept { m_seen = m_state->generation(); }

}  // namespace veska::runtime
