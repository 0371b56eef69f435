#pragma once

/// What flows between the chat-sync transports and the interface: the
/// items of the update channel and the value of the socket chat-version
/// channel, with the channel types of one run.

#include <cstdint>
#include <variant>

#include "veska/client_core/chat_sync/versions.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/chat_sync/interest.hpp"
#include "veska/runtime/bounded.hpp"
#include "veska/runtime/watch.hpp"

namespace veska::client_core::chat_sync {

/// What the chat socket says about the chat version, read by both long polls.
struct SocketChatVersion {
  enum class State : std::uint8_t {
    None,     ///< no socket is delivering: the long polls may poll
    Pending,  ///< the socket is chosen and has neither delivered nor failed yet
    Known,    ///< the socket delivered `version` last
  };
  State state = State::None;
  ChatVersion version = {};

  [[nodiscard]] static SocketChatVersion none() { return {}; }
  [[nodiscard]] static SocketChatVersion pending() { return {State::Pending, {}}; }
  [[nodiscard]] static SocketChatVersion known(ChatVersion version) { return {State::Known, std::move(version)}; }

  friend bool operator==(const SocketChatVersion&, const SocketChatVersion&) = default;
};

/// One item for the interface: the interest the transport served and a
/// checked interface update, or the error that ended a request or a connection.
struct ChatSyncUpdate {
  SyncInterest interest;
  std::expected<UiUpdate, ClientError> result;
};

using InterestWatch = runtime::Watch<SyncInterest>;
using SocketVersionWatch = runtime::Watch<SocketChatVersion>;
using UpdateChannel = runtime::Bounded<ChatSyncUpdate>;

/// The update channel holds one item: a transport is at most one item ahead
/// of the interface.
inline constexpr std::size_t k_update_capacity = 1;

}  // namespace veska::client_core::chat_sync
