// One published state of the joined voice room applied on the interface:
// the members, the connection and the quality codes copied, the chimes of
// people joining and leaving and of a screen share starting or stopping,
// and the end of the room with its text.

#include <algorithm>
#include <array>

#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/room_call.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/window_hooks.hpp"

namespace veska::desktop::chat_preview::calls {

namespace {

using client_core::calls::Member;
using client_core::group_call::RoomStatusValue;

constexpr std::uint8_t k_room_connected = 3;
constexpr std::uint8_t k_unchanged_level = 100;
constexpr std::uint8_t k_highest_level = 200;
constexpr std::uint8_t k_chime_joined = 2;
constexpr std::uint8_t k_chime_left = 3;
constexpr std::uint8_t k_chime_share_started = 4;
constexpr std::uint8_t k_chime_share_stopped = 5;
/// The notification switches of joins and leaves, and of screen shares.
constexpr std::size_t k_join_leave_switch = 7;
constexpr std::size_t k_screen_share_switch = 8;

/// The same person: equal accounts and, when `looked_up` carries a peer id,
/// none or the same one on `other`.
bool same_member(const Member& looked_up, const Member& other) {
  if (looked_up.account != other.account) return false;
  if (!looked_up.peer_id || looked_up.peer_id->is_nil()) return true;
  return !other.peer_id || other.peer_id->is_nil() || *other.peer_id == *looked_up.peer_id;
}

/// Whether someone of `from` other than the own account has no match in `in`.
bool someone_missing(const std::vector<Member>& from, const std::vector<Member>& in, const protocol::Uuid& own) {
  return std::ranges::any_of(from, [&](const Member& member) {
    return member.account != own &&
           std::ranges::none_of(in, [&](const Member& other) { return same_member(member, other); });
  });
}

bool sharing(const std::vector<Member>& members) {
  return std::ranges::any_of(members, [](const Member& member) { return member.screen_sharing; });
}

/// The community lists' and the surface's copy of the session.
void mirror_session(ChatPreview& view, const JoinedRoom& room) {
  communities::VoiceSessionView& session =
      view.community_view->voice_session ? *view.community_view->voice_session : view.community_view->voice_session.emplace();
  const RoomStatusValue& state = room.state;
  session.connected = state.status == k_room_connected;
  session.chat = room.chat;
  session.room_id = room.room_id;
  if (state.membership) session.own_slot = state.membership->slot;
  session.own_quality = state.live.own_levels;
  session.own_speaking = state.live.self_speaking;
  session.screen_sharer_slot.reset();
  if (state.live.sharer_slot) session.screen_sharer_slot = *state.live.sharer_slot;
  session.peers.clear();
  session.peers.reserve(state.members.size());
  for (const Member& member : state.members) {
    communities::VoicePeer& peer = session.peers.emplace_back();
    peer.account_id = member.account;
    peer.slot = member.slot;
    peer.state_known = member.audio.has_value();
    peer.muted = member.audio && member.audio->muted;
    peer.deafened = member.audio && member.audio->deafened;
    peer.quality = member.slot < state.live.slot_levels.size() ? state.live.slot_levels[member.slot] : 0;
    peer.speaking = client_core::group_call::slot_speaking(state.live, member.slot);
    peer.sharing = member.screen_sharing;
  }
}

void end_room(ChatPreview& view, const protocol::Uuid& client_id, const RoomStatusValue& value, ViewContext& cx) {
  CallSurfaceState& state = *view.call_surface_state;
  JoinedRoom& room = *state.joined_room;
  protocol::Uuid call = client_id;
  if (value.membership) {
    call = value.membership->call;
  } else if (room.state.membership) {
    call = room.state.membership->call;
  }
  const bool connected = room.connected_once;
  const protocol::Uuid room_id = room.room_id;
  state.status_text = *value.end_text;
  // The call screen goes with the room: its idle view tells why.
  state.room_end = CallSurfaceState::RoomEnd{room.chat, *value.end_text};
  (void)drop_joined_room(view, cx);
  view.community_view->voice_session.reset();
  remember_recent_call(view, room_id, call, cx.app().foreground_executor().now());
  state.clear_call_view();
  if (connected) play_call_chime(view, k_chime_left, chat_rules::notification_settings(view).enabled[k_join_leave_switch]);
  sync_voice_overlay(view, cx);
  cx.notify();
}

}  // namespace

void push_room_peer_levels(const JoinedRoom& room) {
  std::array<std::uint8_t, 256> levels{};
  levels.fill(k_unchanged_level);
  for (const Member& member : room.state.members) {
    if (member.slot >= levels.size()) continue;
    const auto found = room.peer_levels.find(member.account);
    if (found != room.peer_levels.end()) levels[member.slot] = std::min(found->second, k_highest_level);
  }
  if (!room.shared) return;
  auto media = room.shared->media();
  if (*media) (*media)->apply_peer_levels(levels);
}

bool set_room_peer_level(JoinedRoom& room, const protocol::Uuid& account, std::uint8_t level) {
  level = std::min(level, k_highest_level);
  const auto found = room.peer_levels.find(account);
  const std::uint8_t current = found == room.peer_levels.end() ? k_unchanged_level : std::min(found->second, k_highest_level);
  if (current == level) return false;
  if (level == k_unchanged_level) {
    room.peer_levels.erase(account);
  } else {
    room.peer_levels.insert_or_assign(account, level);
  }
  push_room_peer_levels(room);
  return true;
}

void play_room_share_chime(ChatPreview& view, bool started) {
  // The stored preferences, never an open settings page.
  if (!view.shared_preferences || !view.play_chime) return;
  const NotificationValues values = view.shared_preferences->inspect([](const Preferences& p) { return p.notifications; });
  const std::uint8_t volume = std::min<std::uint8_t>(values.volume, 100);
  if (!values.enabled[1] || !values.enabled[k_screen_share_switch] || volume == 0) return;
  view.play_chime(started ? k_chime_share_started : k_chime_share_stopped, static_cast<float>(volume) / 100.0F);
}

void apply_room_state(ChatPreview& view, const protocol::Uuid& client_id, const RoomStatusValue& value, ViewContext& cx) {
  if (!view.online || view.online->session == nullptr || !view.call_surface_state) return;
  CallSurfaceState& state = *view.call_surface_state;
  if (!state.joined_room || state.joined_room->client_id != client_id) return;
  if (value.end_text) {
    end_room(view, client_id, value, cx);
    return;
  }
  JoinedRoom& room = *state.joined_room;
  const protocol::Uuid own = room.session ? room.session->account_id() : view.online->session->account_id();
  const bool just_connected = value.status == k_room_connected && !room.connected_once;
  if (just_connected) room.connected_once = true;

  // More members than a room holds are cut off: the list is drawn and compared whole.
  std::vector<Member> members(value.members.begin(),
                              value.members.begin() + static_cast<std::ptrdiff_t>(std::min(value.members.size(), k_most_room_members)));
  std::vector<Member>& old = room.state.members;
  bool joined = false;
  bool left = false;
  const bool differ = members != old;
  // The first list of a room is nobody joining.
  if (differ && !old.empty()) {
    joined = someone_missing(members, old, own);
    left = someone_missing(old, members, own);
  }
  const bool was_sharing = sharing(old);
  room.state.membership = value.membership;
  room.state.joined_at = value.joined_at;
  room.state.status = value.status;
  room.state.live = value.live;
  if (differ) {
    room.state.members = std::move(members);
    // The levels follow the people to their new slots.
    push_room_peer_levels(room);
  }
  const bool now_sharing = sharing(room.state.members);

  if (state.call_view && state.call_view->is_room()) {
    state.call_view->phase = value.status == k_room_connected ? CallPhase::InCall : CallPhase::Connecting;
  }
  mirror_session(view, room);

  const bool join_leave_on = chat_rules::notification_settings(view).enabled[k_join_leave_switch];
  if (joined || just_connected) play_call_chime(view, k_chime_joined, join_leave_on);
  if (left) play_call_chime(view, k_chime_left, join_leave_on);
  if (was_sharing != now_sharing) play_room_share_chime(view, now_sharing);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview::calls
