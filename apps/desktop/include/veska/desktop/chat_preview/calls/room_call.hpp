#pragma once

/// A community voice room on the interface: the join that starts the room's
/// session on the network runtime and the loop that carries its published
/// state back, the update applying each state to the joined room (chimes,
/// the end text, the end of the room), and the memory of the rooms whose
/// call the user has just left. Interface thread only.

#include <chrono>
#include <cstddef>
#include <memory>

#include "veska/client_core/calls/screen_share.hpp"
#include "veska/client_core/calls/voice_room_engine.hpp"
#include "veska/client_core/group_call/room_control.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/clock.hpp"
#include "veska/runtime/watch.hpp"

namespace veska::quirn {
class ImageSource;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview::calls {

struct JoinedRoom;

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
/// Hands the room's media the per-person levels by participant slot: the
/// room's own copy of the levels (at most 200), 100 for anyone without one.
void push_room_peer_levels(const JoinedRoom& room);
/// Sets person `account`'s level in the joined room (100 removes the entry)
/// and hands its media the new levels; false when the level was the same.
bool set_room_peer_level(JoinedRoom& room, const protocol::Uuid& account, std::uint8_t level);

// --- The room's screen pictures ---

struct ScreenWants;

/// One value of a room's screen channel: the own share's status, the newest
/// pictures (none when this value brings none) and four flag bytes.
struct RoomScreenState {
  client_core::calls::ShareStatus own_status;
  std::shared_ptr<const quirn::ImageSource> own_preview;
  std::shared_ptr<const quirn::ImageSource> remote;
  std::uint8_t screen_track = 0;
  std::uint8_t own_preview_wanted = 0;
  std::uint8_t remote_present = 0;
  std::uint8_t remote_wanted = 0;

  /// The same status and flags (the pictures are not compared).
  [[nodiscard]] bool same_flags(const RoomScreenState& other) const noexcept {
    return own_status == other.own_status && screen_track == other.screen_track &&
           own_preview_wanted == other.own_preview_wanted && remote_present == other.remote_present &&
           remote_wanted == other.remote_wanted;
  }
};
using RoomScreenChannel = runtime::Watch<RoomScreenState>;

/// The idle wait of the pump between two polls.
inline constexpr runtime::Clock::Duration k_room_screen_idle = std::chrono::milliseconds(100);

/// Runs on the network runtime while the room is joined: polls the room's
/// engine with the two wanted flags, converts its frames on a blocking
/// worker, keeps `screen_sharing` of the room (waking `sync_now` on a
/// change) and publishes a value when the status or a flag changed or new
/// pictures came. Runs again at once after pictures, else waits for the
/// room's `changed`, the engine's screen signal or 100 ms. Ends when the
/// room closes or nobody reads the channel.
runtime::Async<void> run_room_screen_pump(std::shared_ptr<client_core::group_call::RoomShared> room,
                                          RoomScreenChannel::Sender screens, std::shared_ptr<ScreenWants> wants,
                                          std::shared_ptr<runtime::Clock> clock);
/// Starts the room's screen pump on the network runtime and the loop that
/// applies its values (the room's view flags shared with the pump).
void start_room_screen(ChatPreview& view, JoinedRoom& room, ViewContext& cx);
/// Chime 4 (a share went live) or 5 (it stopped), read from the stored
/// preferences (silent without them), sounds and the share switch on.
void play_room_share_chime(ChatPreview& view, bool started);
/// One value of the screen loop of the join `client_id`, into the room's
/// screen view: the pictures kept only while wanted and live (or present),
/// a failed share's text as the notice, the share chimes. False when dropped.
bool apply_room_screen_state(ChatPreview& view, const protocol::Uuid& client_id, const RoomScreenState& value,
                             ViewContext& cx);

}  // namespace veska::desktop::chat_preview::calls
