#pragma once

/// Unbounded<T>: a many-senders, one-receiver queue whose sends never wait.
///
/// For senders that must not be held up by a slow receiver (progress events
/// of background work read on the interface thread). Receiving reports the
/// channel closed only when every sender is gone and nothing is left; sending
/// fails once the receiver is gone.

#include <cstddef>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "veska/runtime/bounded.hpp"

namespace veska::runtime {

template <typename T>
struct Unbounded {
  /// The sending side; copies are further senders.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<detail::BoundedState<T>> state) noexcept : m_state(std::move(state)) {}

    /// Queues `value` at once; fails (dropping it) when the receiver is gone.
    std::expected<void, ChannelClosed> send(T value) const {
      if (m_state->push(nullptr, nullptr, value) == detail::BoundedCore::SendStep::Pushed) return {};
      return std::unexpected(ChannelClosed{});
    }
    [[nodiscard]] bool is_closed() const noexcept { return m_state->is_receiver_gone(); }

   private:
    detail::SenderHold<detail::BoundedState<T>> m_state;
  };

  /// The receiving side: the bounded channel's, whose capacity is never reached.
  using Receiver = typename Bounded<T>::Receiver;

  static std::pair<Sender, Receiver> channel() {
    auto state = std::make_shared<detail::BoundedState<T>>(std::numeric_limits<std::size_t>::max());
    Sender sender(state);
    return {std::move(sender), Receiver(std::move(state))};
  }
};

}  // namespace veska::runtime
