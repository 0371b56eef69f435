/*
 * Queues the wakers of parked waiters in arrival order, and runs a poll function on a plain thread
 * until it reports done. A waiter holds a key that is zero until its first registration. The take
 * functions move wakers out of the set, so a caller can release its own lock before waking them.
 * WaitSet does no locking of its own.
 */
#include "veska/runtime/waker.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "veska/runtime/race.hpp"
#include "veska/runtime/select.hpp"

namespace veska::runtime::detail {

// A waiter still queued keeps its place, and its waker is replaced only when it targets something
// else. A nonzero key whose entry was already taken joins again at the back under the same key.
void WaitSet::set(std::uint64_t& key, const Waker& waker) {
  if (key != 0) {
    for (auto& entry : m_entries) {
      if (entry.key == key) {
        if (!entry.waker.same_target(waker)) entry.waker = waker;
        return;
      }
    }
  } else {
    key = m_next_key++;
  }
  m_entries.push_back(Entry{key, waker});
}

void WaitSet::remove(std::uint64_t key) noexcept {
  const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.key == key; });
  if (it != m_entries.end()) m_entries.erase(it);
}

bool WaitSet::contains(std::uint64_t key) const noexcept {
  return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.key == key; });
}

std::uint64_t WaitSet::front_key() const noexcept { return m_entries.empty() ? 0 : m_entries.front().key; }

Waker WaitSet::take_front() noexcept {
  if (m_entries.empty()) return {};
  Waker waker = std::move(m_entries.front().waker);
  m_entries.erase(m_entries.begin());
  return waker;
}

std::vector<Waker> WaitSet::take_all() noexcept {
  std::vector<Waker> wakers;
  wakers.reserve(m_entries.size());
  for (auto& entry : m_entries) wakers.push_back(std::move(entry.waker));
  m_entries.clear();
  return wakers;
}

void wake_all(std::vector<Waker>& wakers) noexcept {
  for (const auto& waker : wakers) waker.wake();
  wakers.clear();
}

void block_until(FnRef<bool(const Waker&)> poll) {
  struct Signal {
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
  };
  auto signal = std::make_shared<Signal>();
  const Waker waker = Waker::from([signal] {
    {
      std::lock_guard lock(signal->mutex);
      signal->woken = true;
    }
    signal->cv.notify_one();
  });
  // The poll runs without the mutex held, so a wake may come from inside it. That wake leaves
  // woken set and the wait returns at once.
  while (!poll(waker)) {
    std::unique_lock lock(signal->mutex);
    signal->cv.wait(lock, [&] { return signal->woken; });
    signal->woken = false;
  }
}

namespace {
std::uint64_t next_random() noexcept {
  // xorshift64: fairness needs no more than an unpredictable-enough order.
  thread_local std::uint64_t state = 0x9e3779b97f4a7c15ULL ^ reinterpret_cast<std::uintptr_t>(&state);
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}
}  // namespace

bool coin_flip() noexcept { return (next_random() & 1U) != 0; }

// The bound must not be zero, as it is the divisor.
std::size_t random_below(std::size_t bound) noexcept {
  // The high bits of xorshift are the better mixed ones.
  return static_cast<std::size_t>((next_random() >> 32) % bound);
}

}  // namespace veska::runtime::detail
