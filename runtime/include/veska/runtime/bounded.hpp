#pragma once

/// Bounded<T>: a many-senders, one-receiver queue of fixed capacity.
///
/// A sender whose item does not fit waits, in arrival order, until the
/// receiver takes one. Receiving reports the channel closed only when every
/// sender is gone and nothing is left; sending fails once the receiver is gone.

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "veska/runtime/waker.hpp"

namespace veska::runtime {

/// The other side of a channel is gone.
struct ChannelClosed {
  friend bool operator==(ChannelClosed, ChannelClosed) = default;
};

enum class TrySendError : std::uint8_t { Full, Closed };

namespace detail {

class BoundedCore {
 public:
  explicit BoundedCore(std::size_t capacity) noexcept : m_capacity(capacity == 0 ? 1 : capacity) {}
  BoundedCore(const BoundedCore&) = delete;
  BoundedCore& operator=(const BoundedCore&) = delete;

  void add_sender() noexcept;
  void drop_sender() noexcept;
  void close_receiver() noexcept;
  [[nodiscard]] bool is_receiver_gone() const noexcept;
  void forget_sender(std::uint64_t key) noexcept;

  enum class SendStep : std::uint8_t { Pushed, Wait, Closed };

 protected:
  /// `size` is read under the lock. Pushes through `push` when there is room and no earlier
  /// sender waits (or `key` is the first waiter); otherwise registers `waker`
  /// (when given) and answers Wait.
  SendStep try_push(std::uint64_t* key, const Waker* waker, FnRef<std::size_t()> size, FnRef<void()> push);
  /// `size` is read under the lock. Pops through `pop` when an item is there. Nothing
  /// popped and every sender gone: true in `closed`. Otherwise registers `waker`.
  bool try_pop(const Waker* waker, FnRef<std::size_t()> size, FnRef<void()> pop, bool& closed);

  mutable std::mutex m_mutex;

 private:
  std::size_t m_capacity;
  std::size_t m_senders = 0;
  bool m_receiver_gone = false;
  WaitSet m_send_waiters;
  Waker m_receiver_waker;
};

template <typename T>
class BoundedState final : public BoundedCore {
 public:
  using BoundedCore::BoundedCore;

  SendStep push(std::uint64_t* key, const Waker* waker, T& value) {
    return try_push(key, waker, [&] { return m_items.size(); }, [&] { m_items.push_back(std::move(value)); });
  }
  std::optional<T> pop(const Waker* waker, bool& closed) {
    std::optional<T> out;
    try_pop(waker, [&] { return m_items.size(); }, [&] {
      out.emplace(std::move(m_items.front()));
      m_items.pop_front();
    }, closed);
    return out;
  }

 private:
  std::deque<T> m_items;
};

}  // namespace detail

template <typename T>
struct Bounded {
  class Receiver;

  /// Pollable: delivers one item. Output: success, or ChannelClosed when the
  /// receiver is gone (the item is then dropped).
  class Send {
   public:
    using Output = std::expected<void, ChannelClosed>;
    Send(std::shared_ptr<detail::BoundedState<T>> state, T value) noexcept
        : m_state(std::move(state)), m_value(std::move(value)) {}
    Send(Send&& other) noexcept
        : m_state(std::move(other.m_state)), m_value(std::move(other.m_value)), m_key(std::exchange(other.m_key, 0)) {}
    Send& operator=(Send&&) = delete;
    ~Send() {
      if (m_key != 0 && m_state) m_state->forget_sender(m_key);
    }

    std::optional<Output> poll(const Waker& waker) {
      if (!m_value) return Output{};
      switch (m_state->push(&m_key, &waker, *m_value)) {
        case detail::BoundedCore::SendStep::Pushed:
          m_value.reset();
          return Output{};
        case detail::BoundedCore::SendStep::Closed:
          m_value.reset();
          return Output(std::unexpected(ChannelClosed{}));
        case detail::BoundedCore::SendStep::Wait:
          break;
      }
      return std::nullopt;
    }

   private:
    std::shared_ptr<detail::BoundedState<T>> m_state;
    std::optional<T> m_value;
    std::uint64_t m_key = 0;
  };

  /// The sending side; copies are further senders.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<detail::BoundedState<T>> state) noexcept : m_state(std::move(state)) {}

    /// Waits for room, then delivers `value`.
    [[nodiscard]] Send send(T value) const { return Send(m_state.shared(), std::move(value)); }
    /// Delivers `value` only when there is room now and no sender is waiting.
    std::expected<void, TrySendError> try_send(T value) const {
      switch (m_state->push(nullptr, nullptr, value)) {
        case detail::BoundedCore::SendStep::Pushed:
          return {};
        case detail::BoundedCore::SendStep::Closed:
          return std::unexpected(TrySendError::Closed);
        case detail::BoundedCore::SendStep::Wait:
          break;
      }
      return std::unexpected(TrySendError::Full);
    }
    [[nodiscard]] bool is_closed() const noexcept { return m_state->is_receiver_gone(); }

   private:
    detail::SenderHold<detail::BoundedState<T>> m_state;
  };

  /// Pollable: the next item, or nothing once the channel is closed and empty.
  /// Refers to its receiver, which must outlive it.
  class Recv {
   public:
    using Output = std::optional<T>;
    explicit Recv(detail::BoundedState<T>& state) noexcept : m_state(&state) {}
    std::optional<Output> poll(const Waker& waker) {
      bool closed = false;
      auto item = m_state->pop(&waker, closed);
      if (item) return Output(std::move(item));
      if (closed) return Output(std::nullopt);
      return std::nullopt;
    }

   private:
    detail::BoundedState<T>* m_state;
  };

  /// The receiving side. Dropping it makes every send fail.
  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<detail::BoundedState<T>> state) noexcept : m_state(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        close();
        m_state = std::move(other.m_state);
      }
      return *this;
    }
    ~Receiver() { close(); }

    [[nodiscard]] Recv recv() { return Recv(*m_state); }
    /// The next item if one is waiting.
    std::optional<T> try_recv() {
      bool closed = false;
      return m_state->pop(nullptr, closed);
    }
    /// Refuses further sends; items already queued can still be received.
    void close() noexcept {
      if (m_state) m_state->close_receiver();
    }

   private:
    std::shared_ptr<detail::BoundedState<T>> m_state;
  };

  static std::pair<Sender, Receiver> channel(std::size_t capacity) {
    auto state = std::make_shared<detail::BoundedState<T>>(capacity);
    Sender sender(state);
    return {std::move(sender), Receiver(std::move(state))};
  }
};

}  // namespace veska::runtime
