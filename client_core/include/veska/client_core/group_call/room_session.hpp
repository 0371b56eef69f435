#pragma once

/// One media session of a joined voice room: the engine started against
/// the media server, the description exchange and member list kept in step
/// with the service, the live state republished every 100 ms, and the relay
/// fallback when the media does not connect.

#include <memory>
#include <optional>
#include <string>

#include "veska/client_core/group_call/requests.hpp"
#include "veska/client_core/group_call/room_control.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::client_core::group_call {

/// How a session ended.
struct SessionEnd {
  enum class Kind : std::uint8_t { Left, Rejoin, RejoinWithRelay, Failed };
  Kind kind = Kind::Left;
  std::string text;  ///< Failed: the user text
  friend bool operator==(const SessionEnd&, const SessionEnd&) = default;
};

/// The caller's reconnect deadline: read at every turn, cleared on Connected.
using ReconnectDeadline = std::shared_ptr<std::optional<runtime::Clock::SteadyTime>>;

/// Runs the session of `membership` until it ends.
runtime::Async<SessionEnd> run_room_session(ApiClient api, session::Session session, std::shared_ptr<RoomShared> control,
                                            std::shared_ptr<RoomStatus> status, Membership membership,
                                            std::optional<calls::RelayGrant> relay, ReconnectDeadline reconnect);

}  // namespace veska::client_core::group_call
