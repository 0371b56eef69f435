#pragma once

/// Broadcast<T>: every receiver sees every value sent after it subscribed, in
/// order; values carry increasing versions. A receiver that falls more than
/// the capacity behind skips ahead and is told how many it missed. Sending
/// wakes all waiting receivers. The channel closes when its last sender is gone.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "veska/runtime/waker.hpp"

namespace veska::runtime {

struct BroadcastError {
  enum class Kind : std::uint8_t { Closed, Lagged };
  Kind kind;
  std::uint64_t missed = 0;  ///< for Lagged: how many values were skipped
  friend bool operator==(const BroadcastError&, const BroadcastError&) = default;
};

namespace detail {

class BroadcastCore {
 public:
  explicit BroadcastCore(std::size_t capacity) noexcept : m_capacity(capacity == 0 ? 1 : capacity) {}
  BroadcastCore(const BroadcastCore&) = delete;
  BroadcastCore& operator=(const BroadcastCore&) = delete;
  void add_sender() noexcept;
  void drop_sender() noexcept;
  void forget(std::uint64_t key) noexcept;
  [[nodiscard]] std::uint64_t next_version() const noexcept;

 protected:
  /// Under the lock: true when every sender is gone; otherwise registers `waker` (when given).
  bool closed_or_register(std::uint64_t& key, const Waker* waker);
  /// Takes every waiting receiver's waker (under the lock).
  std::vector<Waker> take_waiters() noexcept;

  mutable std::mutex m_mutex;
  std::size_t m_capacity;
  std::uint64_t m_next_version = 1;  // version of the next value sent

 private:
  std::size_t m_senders = 0;
  WaitSet m_waiters;
};

template <typename T>
class BroadcastState final : public BroadcastCore {
 public:
  using BroadcastCore::BroadcastCore;
  using Result = std::expected<std::pair<std::uint64_t, T>, BroadcastError>;

  std::uint64_t send(T value) {
    std::vector<Waker> wakers;
    std::uint64_t version = 0;
    {
      std::lock_guard lock(m_mutex);
      version = m_next_version++;
      m_values.push_back(std::move(value));
      if (m_values.size() > m_capacity) m_values.pop_front();
      wakers = take_waiters();
    }
    wake_all(wakers);
    return version;
  }

  std::optional<Result> poll(std::uint64_t& next, std::uint64_t& key, const Waker* waker) {
    std::lock_guard lock(m_mutex);
    const std::uint64_t oldest = m_next_version - m_values.size();
    if (next < oldest) {
      const std::uint64_t missed = oldest - next;
      next = oldest;
      return Result(std::unexpected(BroadcastError{BroadcastError::Kind::Lagged, missed}));
    }
    if (next < m_next_version) {
      const std::uint64_t version = next++;
      return Result(std::in_place, version, m_values[static_cast<std::size_t>(version - oldest)]);
    }
    if (closed_or_register(key, waker)) return Result(std::unexpected(BroadcastError{BroadcastError::Kind::Closed, 0}));
    return std::nullopt;
  }

 private:
  std::deque<T> m_values;
};

}  // namespace detail

template <typename T>
struct Broadcast {
  class Receiver;

  class Sender {
   public:
    explicit Sender(std::shared_ptr<detail::BroadcastState<T>> state) noexcept : m_state(std::move(state)) {}
    /// Sends `value` to every receiver; returns its version.
    std::uint64_t send(T value) { return m_state->send(std::move(value)); }
    /// A receiver of the values sent from now on.
    [[nodiscard]] Receiver subscribe() const { return Receiver(m_state.shared()); }

   private:
    detail::SenderHold<detail::BroadcastState<T>> m_state;
  };

  /// Pollable: the next value with its version, or Closed / Lagged. Refers to
  /// its receiver, which must outlive it.
  class Recv {
   public:
    using Output = std::expected<std::pair<std::uint64_t, T>, BroadcastError>;
    explicit Recv(Receiver& receiver) noexcept : m_receiver(&receiver) {}
    Recv(Recv&& other) noexcept : m_receiver(other.m_receiver), m_key(std::exchange(other.m_key, 0)) {}
    Recv& operator=(Recv&&) = delete;
    ~Recv() {
      if (m_key != 0) m_receiver->m_state->forget(m_key);
    }
    std::optional<Output> poll(const Waker& waker) {
      return m_receiver->m_state->poll(m_receiver->m_next, m_key, &waker);
    }

   private:
    Receiver* m_receiver;
    std::uint64_t m_key = 0;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<detail::BroadcastState<T>> state) noexcept
        : m_state(std::move(state)), m_next(m_state->next_version()) {}
    [[nodiscard]] Recv recv() noexcept { return Recv(*this); }

   private:
    friend class Recv;
    std::shared_ptr<detail::BroadcastState<T>> m_state;
    std::uint64_t m_next;
  };

  static std::pair<Sender, Receiver> channel(std::size_t capacity) {
    auto state = std::make_shared<detail::BroadcastState<T>>(capacity);
    Sender sender(state);
    Receiver receiver(std::move(state));
    return {std::move(sender), std::move(receiver)};
  }
};

}  // namespace veska::runtime
