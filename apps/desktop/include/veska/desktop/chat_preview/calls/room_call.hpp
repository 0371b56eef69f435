#pragma once

/// A community voice room on the interface: the join that starts the room's
/// session on the network runtime and the loop that carries its published
/// state back, the update applying each state to the joined room (chimes,
/// the end text, the end of the room), and the memory of the rooms whose
/// call the user has just left. Interface thread only.

#include <chrono>
#include <cstddef>
#include <memory>

#include "veska/client_core/calls/voice_room_engine.hpp"
#include "veska/client_core/group_call/room_control.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/dispatcher.hpp"

namespace veska::desktop::chat_preview::calls {

/// A left room's call counts as ended for this long.
inline constexpr quirn::Duration k_recent_call_window = std::chrono::seconds(12);
/// The room shown with more members than this is cut to it.
inline constexpr std::size_t k_most_room_members = 256;

/// Joins the voice room of chat `chat`: nothing offline, for a chat that is
/// no reachable server voice room, or while a room is joined. Starts the
/// room's session and the loop of its state, records the room as the call
/// (muted and deafened while a voice message is recorded) and brings the
/// voice overlay in step.
void join_voice_room(ChatPreview& view, std::size_t chat, ViewContext& cx);
/// Applies one published state of the room joined under `client_id`
/// (dropped for another join, offline or without a room).
void apply_room_state(ChatPreview& view, const protocol::Uuid& client_id,
                      const client_core::group_call::RoomStatusValue& state, ViewContext& cx);
/// Drops the joined room: its session told to close, its engine stopped,
/// its loops cancelled, its pictures released. The call id it ran under
/// (none before the room's call was known).
std::optional<protocol::Uuid> drop_joined_room(ChatPreview& view, ViewContext& cx);
/// Records (online only) that room `room`'s call `call` was just left,
/// forgetting the records 12 s old or older.
void remember_recent_call(ChatPreview& view, const protocol::Uuid& room, const protocol::Uuid& call, quirn::Instant now);
/// Whether room `room`'s listed call counts as ended: left less than 12 s
/// ago, and `listed_call` nil or the call that was left.
[[nodiscard]] bool recently_left_call(const ChatPreview& view, const protocol::Uuid& room,
                                      const protocol::Uuid& listed_call, quirn::Instant now);
/// The engine rooms run with until the media engine is installed: it
/// refuses to start with "Не удалось запустить звук".
[[nodiscard]] std::shared_ptr<client_core::calls::VoiceRoomEngine> unavailable_room_engine();

}  // namespace veska::desktop::chat_preview::calls
