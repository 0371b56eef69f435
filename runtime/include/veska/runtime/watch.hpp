#pragma once

/// Watch<T>: a single-value channel in which the latest value wins.
///
/// Senders replace the value; receivers wait for a value newer than the last
/// one they marked seen, and copy the value out under a short read lock. A new
/// receiver (subscribed, or copied from another) counts the current value as
/// already seen. The channel closes when its last sender is gone: a receiver
/// waiting for a change then ends, unless a newer value is still waiting.
/// Senders see the other side's liveness too: how many receivers are left,
/// and a wait that ends when the last one is gone (a producer that only
/// works for its readers stops then, even while it waits for other news).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "veska/runtime/waker.hpp"

namespace veska::runtime {
namespace detail {

class WatchCore {
 public:
  WatchCore() = default;
  WatchCore(const WatchCore&) = delete;
  WatchCore& operator=(const WatchCore&) = delete;

  void add_sender() noexcept;
  void drop_sender() noexcept;
  [[nodiscard]] bool is_closed() const noexcept;
  [[nodiscard]] std::uint64_t version() const noexcept;
  /// True: a version newer than `seen` exists. False: closed with nothing newer.
  /// Otherwise registers `waker` under `key`.
  std::optional<bool> poll_changed(std::uint64_t seen, std::uint64_t& key, const Waker& waker);
  void forget(std::uint64_t key) noexcept;

  void add_receiver() noexcept;
  void drop_receiver() noexcept;
  [[nodiscard]] std::size_t receiver_count() const noexcept;
  /// Done once no receiver is left; otherwise registers `waker` under `key`.
  std::optional<Done> poll_unobserved(std::uint64_t& key, const Waker& waker);
  void forget_unobserved(std::uint64_t key) noexcept;

 protected:
  /// Runs `write` under the write lock, moves to a new version and wakes every waiting receiver.
  void publish(FnRef<void()> write);
  /// As publish, but only when `write` reports a change: otherwise neither a
  /// new version nor a wake-up. Gives whether it published.
  bool publish_if(FnRef<bool()> write);

  mutable std::shared_mutex m_mutex;
  std::uint64_t m_version = 1;

 private:
  std::size_t m_senders = 0;
  std::size_t m_receivers = 0;
  bool m_closed = false;
  WaitSet m_waiters;
  WaitSet m_unobserved_waiters;
};

template <typename T>
class WatchState final : public WatchCore {
 public:
  explicit WatchState(T initial) : m_value(std::move(initial)) {}

  void send(T value) {
    publish([&] { m_value = std::move(value); });
  }
  /// Runs `change(value)` under the write lock as a new version (a part
  /// replaced without copying the whole value).
  template <typename F>
  void modify(F& change) {
    publish([&] { change(m_value); });
  }
  template <typename F>
  bool modify_if(F& change) {
    return publish_if([&] { return static_cast<bool>(change(m_value)); });
  }
  /// A copy of the value and its version, taken under the read lock.
  std::pair<T, std::uint64_t> read() const {
    std::shared_lock lock(m_mutex);
    return {m_value, m_version};
  }
  /// `part(value)` and the version, taken under the read lock.
  template <typename F>
  auto read_part(F& part) const -> std::pair<std::invoke_result_t<F&, const T&>, std::uint64_t> {
    std::shared_lock lock(m_mutex);
    return {part(std::as_const(m_value)), m_version};
  }

 private:
  T m_value;
};

}  // namespace detail

template <typename T>
struct Watch {
  class Receiver;
  class Sender;

  /// Pollable: done once the channel has no receiver left (at once when it
  /// has none now). Refers to its sender, which must outlive it.
  class Unobserved {
   public:
    using Output = Done;
    explicit Unobserved(const Sender& sender) noexcept : m_state(sender.m_state.shared().get()) {}
    Unobserved(Unobserved&& other) noexcept : m_state(other.m_state), m_key(std::exchange(other.m_key, 0)) {}
    Unobserved& operator=(Unobserved&&) = delete;
    ~Unobserved() {
      if (m_key != 0) m_state->forget_unobserved(m_key);
    }
    std::optional<Done> poll(const Waker& waker) { return m_state->poll_unobserved(m_key, waker); }

   private:
    detail::WatchState<T>* m_state;
    std::uint64_t m_key = 0;
  };

  /// The sending side. Copies are further senders of the same channel.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<detail::WatchState<T>> state) noexcept : m_state(std::move(state)) {}

    /// Replaces the value and wakes every receiver waiting for a change.
    void send(T value) { m_state->send(std::move(value)); }
    /// Changes the value in place with `change(value)` under the write lock
    /// and wakes every receiver waiting for a change.
    template <typename F>
    void modify(F change) {
      m_state->modify(change);
    }
    /// Runs `change(value)` under the write lock; only when it returns true
    /// does the value count as a new version and wake the receivers (a
    /// writer that would often store what is already there). Gives whether
    /// it did.
    template <typename F>
    bool modify_if(F change) {
      return m_state->modify_if(change);
    }
    /// A new receiver that counts the current value as seen.
    [[nodiscard]] Receiver subscribe() const { return Receiver(m_state.shared()); }
    /// A copy of the current value.
    [[nodiscard]] T get() const { return m_state->read().first; }
    /// `part(value)` of the current value, taken under the read lock (no
    /// copy of the whole value).
    template <typename F>
    [[nodiscard]] auto inspect(F part) const {
      return m_state->read_part(part).first;
    }
    /// How many receivers are left.
    [[nodiscard]] std::size_t receiver_count() const noexcept { return m_state->receiver_count(); }
    /// Waits until no receiver is left (see Unobserved).
    [[nodiscard]] Unobserved unobserved() const noexcept { return Unobserved(*this); }

   private:
    friend class Unobserved;
    detail::SenderHold<detail::WatchState<T>> m_state;
  };

  /// Pollable: true once a newer value than the receiver last marked seen
  /// exists; false when the channel closed with nothing newer. Refers to its
  /// receiver, which must outlive it.
  class Changed {
   public:
    using Output = bool;
    explicit Changed(const Receiver& receiver) noexcept : m_receiver(&receiver) {}
    Changed(Changed&& other) noexcept : m_receiver(other.m_receiver), m_key(std::exchange(other.m_key, 0)) {}
    Changed& operator=(Changed&&) = delete;
    ~Changed() {
      if (m_key != 0) m_receiver->m_state->forget(m_key);
    }
    std::optional<bool> poll(const Waker& waker) {
      return m_receiver->m_state->poll_changed(m_receiver->m_seen, m_key, waker);
    }

   private:
    const Receiver* m_receiver;
    std::uint64_t m_key = 0;
  };

  /// The receiving side. A copy is a new receiver that counts the current value as seen.
  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<detail::WatchState<T>> state) noexcept
        : m_state(std::move(state)), m_seen(m_state->version()) {
      m_state->add_receiver();
    }
    Receiver(const Receiver& other) noexcept : Receiver(other.m_state) {}
    Receiver(Receiver&& other) noexcept : m_state(std::move(other.m_state)), m_seen(other.m_seen) {}
    Receiver& operator=(const Receiver& other) noexcept {
      if (this == &other) return *this;
      other.m_state->add_receiver();
      release();
      m_state = other.m_state;
      m_seen = m_state->version();
      return *this;
    }
    Receiver& operator=(Receiver&& other) noexcept {
      if (this == &other) return *this;
      release();
      m_state = std::move(other.m_state);
      m_seen = other.m_seen;
      return *this;
    }
    ~Receiver() { release(); }

    /// A copy of the current value; does not mark it seen.
    [[nodiscard]] T get() const { return m_state->read().first; }
    /// A copy of the current value, marked seen.
    T get_and_mark_seen() {
      auto [value, version] = m_state->read();
      m_seen = version;
      return value;
    }
    /// `part(current value)`, computed under the read lock (so only the part
    /// is copied out), with the value marked seen.
    template <typename F>
    std::invoke_result_t<F&, const T&> get_part_and_mark_seen(F part) {
      auto [value, version] = m_state->read_part(part);
      m_seen = version;
      return std::move(value);
    }
    /// Whether a value newer than the last one marked seen exists.
    /// Test seam: tests see with it that nothing new was published, without waiting.
    [[nodiscard]] bool has_changed() const noexcept { return m_state->version() > m_seen; }
    /// Waits for a newer value (see Changed).
    [[nodiscard]] Changed changed() const noexcept { return Changed(*this); }
    /// True once every sender is gone.
    [[nodiscard]] bool is_closed() const noexcept { return m_state->is_closed(); }

   private:
    friend class Changed;
    void release() noexcept {
      if (m_state) std::exchange(m_state, nullptr)->drop_receiver();
    }
    std::shared_ptr<detail::WatchState<T>> m_state;
    std::uint64_t m_seen;
  };

  /// A new channel holding `initial`; the returned receiver has seen it.
  static std::pair<Sender, Receiver> channel(T initial) {
    auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
    Sender sender(state);
    Receiver receiver(std::move(state));
    return {std::move(sender), std::move(receiver)};
  }
};

}  // namespace veska::runtime
