#pragma once

/// A bounded lock-free ring of small samples with one producer and one
/// consumer where a push never waits: a full ring loses its oldest samples.
/// The producer drops them by moving the read position itself, with a
/// compare-and-swap the consumer also makes when it takes samples; a consumer
/// whose samples were dropped under it sees its swap fail and reads again, so
/// it never keeps a sample the producer has overwritten. Slots are atomics,
/// so that read is never torn either. Storage is allocated once.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "veska/base/verify.hpp"

namespace veska::platform::audio {

template <typename T>
class SampleRing {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8, "a ring slot is one lock-free atomic");

 public:
  explicit SampleRing(std::size_t capacity)
      : m_capacity(capacity), m_slots(std::make_unique<std::atomic<T>[]>(capacity)) {
    VESKA_VERIFY(capacity > 0);
  }
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  [[nodiscard]] std::size_t capacity() const { return m_capacity; }

  /// Samples waiting now (any thread; exact only on the consumer's side).
  [[nodiscard]] std::size_t size() const {
    const std::uint64_t head = m_head.load(std::memory_order_acquire);
    const std::uint64_t tail = m_tail.load(std::memory_order_acquire);
    return tail > head ? static_cast<std::size_t>(std::min<std::uint64_t>(tail - head, m_capacity)) : 0;
  }

  /// Producer: appends `count` samples, dropping the oldest ones that no
  /// longer fit (of a batch larger than the ring only its end is kept).
  void push(const T* values, std::size_t count) {
    if (count > m_capacity) {
      values += count - m_capacity;
      count = m_capacity;
    }
    if (count == 0) return;
    const std::uint64_t tail = m_tail.load(std::memory_order_relaxed);
    const std::uint64_t end = tail + count;
    if (end > m_capacity) {
      const std::uint64_t lowest = end - m_capacity;
      std::uint64_t head = m_head.load(std::memory_order_acquire);
      while (head < lowest &&
             !m_head.compare_exchange_weak(head, lowest, std::memory_order_acq_rel, std::memory_order_acquire)) {
      }
    }
    // One division for the batch, which lands in at most two runs of slots.
    const std::size_t slot = static_cast<std::size_t>(tail % m_capacity);
    const std::size_t first = std::min(count, m_capacity - slot);
    for (std::size_t i = 0; i < first; ++i) m_slots[slot + i].store(values[i], std::memory_order_release);
    for (std::size_t i = first; i < count; ++i) m_slots[i - first].store(values[i], std::memory_order_release);
    m_tail.store(end, std::memory_order_release);
  }

  void push(T value) { push(&value, 1); }

  /// Consumer: moves up to `count` of the oldest samples to `out`; returns
  /// how many.
  std::size_t pop(T* out, std::size_t count) {
    std::uint64_t head = m_head.load(std::memory_order_acquire);
    for (;;) {
      const std::uint64_t tail = m_tail.load(std::memory_order_acquire);
      if (tail <= head) return 0;
      const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>({tail - head, count, m_capacity}));
      std::size_t slot = static_cast<std::size_t>(head % m_capacity);
      for (std::size_t i = 0; i < taken; ++i) {
        out[i] = m_slots[slot].load(std::memory_order_acquire);
        if (++slot == m_capacity) slot = 0;
      }
      if (m_head.compare_exchange_strong(head, head + taken, std::memory_order_acq_rel, std::memory_order_acquire)) {
        return taken;
      }
      // The producer dropped some of them meanwhile: `head` is fresh, read again.
    }
  }

  /// Consumer: throws away up to `count` of the oldest samples.
  std::size_t discard(std::size_t count) {
    std::uint64_t head = m_head.load(std::memory_order_acquire);
    for (;;) {
      const std::uint64_t tail = m_tail.load(std::memory_order_acquire);
      if (tail <= head) return 0;
      const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(tail - head, count));
      if (m_head.compare_exchange_strong(head, head + taken, std::memory_order_acq_rel, std::memory_order_acquire)) {
        return taken;
      }
    }
  }

  /// Consumer: empties the ring.
  void clear() { discard(m_capacity); }

 private:
  std::size_t m_capacity;
  std::unique_ptr<std::atomic<T>[]> m_slots;
  alignas(64) std::atomic<std::uint64_t> m_head{0};
  alignas(64) std::atomic<std::uint64_t> m_tail{0};
};

/// One stereo pair at the device rate.
struct StereoPair {
  float left = 0.0F;
  float right = 0.0F;
};

/// The microphone's 48 kHz mono samples: 7,680 (160 ms).
using CaptureRing = SampleRing<float>;
inline constexpr std::size_t k_capture_ring_samples = 7680;
/// The speaker's pairs at the device rate.
using PlaybackRing = SampleRing<StereoPair>;
/// The echo canceller's far end: 3,840 mono samples (80 ms).
inline constexpr std::size_t k_reference_ring_samples = 3840;

}  // namespace veska::platform::audio
