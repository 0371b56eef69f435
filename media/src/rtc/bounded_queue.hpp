#pragma once

// A first-in first-out queue with a limit: past it the oldest item goes. Its
// storage is one vector reused once drained, so a queue that is filled and
// emptied on every turn allocates nothing in steady state (a std::deque of
// large items allocates a block every few pushes).

#include <cstddef>
#include <utility>
#include <vector>

namespace veska::media::rtc {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t limit) : m_limit(limit) {}

  void push(T item) { emplace(std::move(item)); }

  /// Makes the newest item in place and returns it.
  template <typename... Args>
  T& emplace(Args&&... args) {
    if (size() >= m_limit) ++m_head;
    // Keep the dead front from growing when the queue is never quite empty.
    if (m_head > 64 && m_head * 2 > m_items.size()) {
      m_items.erase(m_items.begin(), m_items.begin() + static_cast<std::ptrdiff_t>(m_head));
      m_head = 0;
    }
    return m_items.emplace_back(std::forward<Args>(args)...);
  }

  [[nodiscard]] bool empty() const noexcept { return m_head == m_items.size(); }
  [[nodiscard]] std::size_t size() const noexcept { return m_items.size() - m_head; }

  /// The oldest item; the queue must not be empty.
  T pop() {
    T item = std::move(front());
    drop_front();
    return item;
  }

  /// The oldest item in place, for a caller that takes from it before
  /// `drop_front`; the queue must not be empty.
  [[nodiscard]] T& front() noexcept { return m_items[m_head]; }
  void drop_front() {
    if (++m_head == m_items.size()) {
      m_items.clear();
      m_head = 0;
    }
  }

 private:
  std::vector<T> m_items;
  std::size_t m_head = 0;
  std::size_t m_limit;
};

}  // namespace veska::media::rtc
