#pragma once

/// A bounded lock-free queue for any number of producers and consumers: a
/// ring of cells, each with a sequence number that tells whose turn it is
/// (the classic bounded MPMC design). Nothing waits: a push into a full
/// queue fails, or with `force_push` drops the oldest element first; a pop
/// of an empty queue returns nothing. The storage is allocated once, at
/// construction; elements must be default-constructible (an empty cell holds
/// a default element).
///
/// A cell's sequence counts two steps per turn: 2p while it waits for the
/// push of position p, 2p + 1 once that element is in, and 2(p + capacity)
/// once it has been popped. The classic one-step count cannot tell a full
/// one-cell ring from an empty one (both read p + 1), so a push into a full
/// queue of capacity 1 would overwrite the element nobody had taken yet.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "veska/base/verify.hpp"

namespace veska::media::session {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : m_capacity(capacity), m_cells(std::make_unique<Cell[]>(capacity)) {
    VESKA_VERIFY(capacity > 0);
    for (std::size_t i = 0; i < capacity; ++i) m_cells[i].sequence.store(2 * i, std::memory_order_relaxed);
  }
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  [[nodiscard]] std::size_t capacity() const { return m_capacity; }

  /// Stores `value` unless the queue is full (then false and `value` is kept).
  [[nodiscard]] bool try_push(T& value) {
    std::uint64_t position = m_tail.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = m_cells[position % m_capacity];
      const std::uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
      const auto difference = static_cast<std::int64_t>(sequence - 2 * position);
      if (difference == 0) {
        if (m_tail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
          cell.value = std::move(value);
          cell.sequence.store(2 * position + 1, std::memory_order_release);
          return true;
        }
      } else if (difference < 0) {
        return false;
      } else {
        position = m_tail.load(std::memory_order_relaxed);
      }
    }
  }

  [[nodiscard]] bool try_push(T&& value) { return try_push(value); }

  /// Stores `value`, dropping the oldest elements while the queue is full.
  /// Returns how many were dropped.
  std::size_t force_push(T value) {
    std::size_t dropped = 0;
    while (!try_push(value)) {
      if (try_pop()) ++dropped;
    }
    return dropped;
  }

  /// The oldest element, or nothing when the queue is empty.
  [[nodiscard]] std::optional<T> try_pop() {
    std::uint64_t position = m_head.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = m_cells[position % m_capacity];
      const std::uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
      const auto difference = static_cast<std::int64_t>(sequence - (2 * position + 1));
      if (difference == 0) {
        if (m_head.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
          std::optional<T> out(std::in_place, std::move(cell.value));
          cell.value = T{};  // what the element held goes now, not when the cell is reused
          cell.sequence.store(2 * (position + m_capacity), std::memory_order_release);
          return out;
        }
      } else if (difference < 0) {
        return std::nullopt;
      } else {
        position = m_head.load(std::memory_order_relaxed);
      }
    }
  }

  /// How many elements are queued; exact only while nobody pushes or pops.
  [[nodiscard]] std::size_t size() const {
    const std::uint64_t head = m_head.load(std::memory_order_acquire);
    const std::uint64_t tail = m_tail.load(std::memory_order_acquire);
    return tail > head ? static_cast<std::size_t>(tail - head) : 0;
  }

  /// Pops everything that is queued now.
  void drain() {
    while (try_pop()) {
    }
  }

 private:
  struct Cell {
    std::atomic<std::uint64_t> sequence{0};
    T value{};
  };

  std::size_t m_capacity;
  std::unique_ptr<Cell[]> m_cells;
  alignas(64) std::atomic<std::uint64_t> m_head{0};
  alignas(64) std::atomic<std::uint64_t> m_tail{0};
};

}  // namespace veska::media::session
