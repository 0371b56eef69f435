#pragma once

/// Oneshot<T>: one value from one sender to one receiver.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "veska/runtime/waker.hpp"

namespace veska::runtime {
namespace detail {

class OneshotCore {
 public:
  OneshotCore() = default;
  OneshotCore(const OneshotCore&) = delete;
  OneshotCore& operator=(const OneshotCore&) = delete;

  void drop_sender() noexcept;
  void drop_receiver() noexcept;
  [[nodiscard]] bool is_receiver_gone() const noexcept;

 protected:
  /// Stores through `store` unless the receiver is gone; wakes the receiver.
  bool deliver(FnRef<void()> store);
  /// Under the lock: `take` when a value was delivered. True when finished
  /// (taken, or the sender is gone); otherwise registers `waker`.
  bool poll_value(const Waker* waker, FnRef<bool()> take);

  mutable std::mutex m_mutex;

 private:
  bool m_sent = false;
  bool m_sender_gone = false;
  bool m_receiver_gone = false;
  Waker m_waker;
};

template <typename T>
class OneshotState final : public OneshotCore {
 public:
  bool send(T& value) {
    return deliver([&] { m_value.emplace(std::move(value)); });
  }
  /// Outer empty: not yet. Inner empty: the sender went away without a value.
  std::optional<std::optional<T>> poll(const Waker* waker) {
    std::optional<T> out;
    const bool finished = poll_value(waker, [&] {
      if (!m_value) return false;
      out.emplace(std::move(*m_value));
      m_value.reset();
      return true;
    });
    if (!finished) return std::nullopt;
    return std::optional<std::optional<T>>(std::move(out));
  }

 private:
  std::optional<T> m_value;
};

}  // namespace detail

template <typename T>
struct Oneshot {
  class Sender {
   public:
    explicit Sender(std::shared_ptr<detail::OneshotState<T>> state) noexcept : m_state(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        drop();
        m_state = std::move(other.m_state);
      }
      return *this;
    }
    ~Sender() { drop(); }

    /// Delivers `value`; false (and the value is dropped) when the receiver is gone.
    bool send(T value) {
      auto state = std::exchange(m_state, nullptr);
      if (!state) return false;
      const bool delivered = state->send(value);
      state->drop_sender();
      return delivered;
    }
    [[nodiscard]] bool is_closed() const noexcept { return !m_state || m_state->is_receiver_gone(); }

   private:
    void drop() noexcept {
      if (auto state = std::exchange(m_state, nullptr)) state->drop_sender();
    }
    std::shared_ptr<detail::OneshotState<T>> m_state;
  };

  /// The receiving side, itself pollable: the value, or nothing when the
  /// sender went away without sending.
  class Receiver {
   public:
    using Output = std::optional<T>;
    explicit Receiver(std::shared_ptr<detail::OneshotState<T>> state) noexcept : m_state(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        drop();
        m_state = std::move(other.m_state);
      }
      return *this;
    }
    ~Receiver() { drop(); }

    std::optional<Output> poll(const Waker& waker) { return m_state->poll(&waker); }
    /// The value if it has arrived.
    std::optional<T> try_recv() {
      auto out = m_state->poll(nullptr);
      if (!out) return std::nullopt;
      return std::move(*out);
    }

   private:
    void drop() noexcept {
      if (auto state = std::exchange(m_state, nullptr)) state->drop_receiver();
    }
    std::shared_ptr<detail::OneshotState<T>> m_state;
  };

  static std::pair<Sender, Receiver> channel() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {Sender(state), Receiver(std::move(state))};
  }
};

}  // namespace veska::runtime
