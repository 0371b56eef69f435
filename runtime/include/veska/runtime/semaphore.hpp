#pragma once

/// Semaphore: a fair asynchronous counting semaphore. Waiters get permits in
/// arrival order. A Permit is a movable value, so it can travel into a
/// blocking job and be released there.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "veska/runtime/bounded.hpp"
#include "veska/runtime/waker.hpp"

namespace veska::runtime {

class Semaphore : public std::enable_shared_from_this<Semaphore> {
  struct Token {};

 public:
  /// One permit; released when destroyed.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : m_semaphore(std::move(other.m_semaphore)) {}
    Permit& operator=(Permit&& other) noexcept;
    ~Permit() { release(); }
    void release() noexcept;
    [[nodiscard]] bool valid() const noexcept { return m_semaphore != nullptr; }

   private:
    friend class Semaphore;
    explicit Permit(std::shared_ptr<Semaphore> semaphore) noexcept : m_semaphore(std::move(semaphore)) {}
    std::shared_ptr<Semaphore> m_semaphore;
  };

  /// Pollable: a permit, or ChannelClosed once the semaphore is closed.
  class Acquire {
   public:
    using Output = std::expected<Permit, ChannelClosed>;
    explicit Acquire(std::shared_ptr<Semaphore> semaphore) noexcept : m_semaphore(std::move(semaphore)) {}
    Acquire(Acquire&& other) noexcept;
    Acquire& operator=(Acquire&&) = delete;
    ~Acquire();
    std::optional<Output> poll(const Waker& waker);

   private:
    std::shared_ptr<Semaphore> m_semaphore;
    std::uint64_t m_key = 0;
  };

  Semaphore(Token, std::size_t permits) noexcept : m_available(permits) {}
  [[nodiscard]] static std::shared_ptr<Semaphore> create(std::size_t permits) {
    return std::make_shared<Semaphore>(Token{}, permits);
  }

  [[nodiscard]] Acquire acquire() { return Acquire(shared_from_this()); }
  /// A permit when one is free now and nobody waits.
  /// Test seam: tests take permits with it outside a task; the program awaits acquire().
  std::optional<Permit> try_acquire();
  /// Makes every waiting and later acquire fail; permits held stay valid.
  void close();
  /// Test seam: tests read what is left free; the program only acquires.
  [[nodiscard]] std::size_t available_permits() const;

 private:
  void release_one() noexcept;

  mutable std::mutex m_mutex;
  std::size_t m_available;
  bool m_closed = false;
  detail::WaitSet m_waiters;
  std::vector<std::uint64_t> m_granted;  // waiters handed a permit, not yet polled
};

}  // namespace veska::runtime
