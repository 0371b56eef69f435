#pragma once

/// The task that holds one voice-room session from the user's join until it
/// is over: it joins the room's call, runs media sessions one after another,
/// rejoins within 60 s when a session is lost, and on the way out publishes
/// the text to show and withdraws its membership.

#include <functional>
#include <memory>

#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/group_call/room_control.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::group_call {

inline constexpr const char* k_room_busy = "Уже есть активный звонок.";
inline constexpr const char* k_room_limit = "Достигнут лимит голосового канала.";
inline constexpr const char* k_room_unavailable = "Голосовой канал недоступен.";
inline constexpr const char* k_room_lost = "Не удалось восстановить связь с голосовым каналом.";

/// Makes the membership key of a join that starts over; random version-4
/// UUIDs unless a test needs to know the keys in advance.
using MembershipKeyMaker = std::function<protocol::Uuid()>;

/// Runs the voice-room session of `room`, joining first under `key`, until
/// the user leaves (`RoomShared::close` or `leave`) or it fails; the
/// interface follows it through `control` and `status` only.
runtime::Async<void> run_voice_room(ApiClient api, session::Session session, protocol::Uuid room, protocol::Uuid key,
                                    std::shared_ptr<RoomShared> control, std::shared_ptr<RoomStatus> status,
                                    MembershipKeyMaker next_key = {});

}  // namespace veska::client_core::group_call
