#pragma once

/// Notify: wakes waiting tasks without passing a value.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "veska/runtime/waker.hpp"

namespace veska::runtime {

class Notify {
 public:
  /// Pollable: completes on a notification. Refers to its Notify, which must outlive it.
  class Notified {
   public:
    using Output = Done;
    explicit Notified(Notify& notify) noexcept : m_notify(&notify) {}
    Notified(Notified&& other) noexcept;
    Notified& operator=(Notified&&) = delete;
    ~Notified();
    std::optional<Done> poll(const Waker& waker);

   private:
    Notify* m_notify;
    std::uint64_t m_key = 0;
    std::uint64_t m_generation = 0;
  };

  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  /// Wakes the longest-waiting waiter, or, when none waits, lets the next
  /// wait complete at once (at most one such stored notification).
  void notify_one();
  /// Wakes every waiter waiting now; stores nothing for later waiters.
  void notify_waiters();
  [[nodiscard]] Notified notified() noexcept { return Notified(*this); }

 private:
  std::mutex m_mutex;
  bool m_stored = false;
  std::uint64_t m_generation = 0;
  detail::WaitSet m_waiters;
  std::vector<std::uint64_t> m_chosen;  // waiters picked by notify_one, not yet polled
};

}  // namespace veska::runtime
