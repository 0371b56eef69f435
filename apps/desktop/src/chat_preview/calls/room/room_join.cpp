// Joining a community voice room: the room's session started on the network
// runtime under a fresh client id, the loop that brings its published state
// to the interface, the call recorded on the surface; dropping the joined
// room, and the memory of the calls just left.

#include <algorithm>
#include <tuple>
#include <utility>

#include "veska/client_core/group_call/voice_room.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/room_call.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/window_hooks.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::desktop::chat_preview::calls {

namespace {

using client_core::group_call::RoomShared;
using client_core::group_call::RoomStatus;

constexpr std::uint8_t k_highest_room_level = 200;

/// Waits for each newer state of the room joined under `client_id` and
/// applies the newest (those published meanwhile are skipped); ends when
/// the session dropped its state, the view is gone or the room was left.
quirn::Task<void> watch_room_state(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                   RoomStatus::Watch::Receiver states, protocol::Uuid client_id) {
  for (;;) {
    // g++12: the pollable is a named local built before the await.
    auto changed = states.changed();
    if (!co_await changed) co_return;
    const client_core::group_call::RoomStatusValue value = states.get_and_mark_seen();
    if (!app.is_app_alive()) co_return;
    bool current = false;
    const bool applied = app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
                           apply_room_state(preview, client_id, value, cx);
                           const auto& state = preview.call_surface_state;
                           current = state && state->joined_room && state->joined_room->client_id == client_id;
                         }).has_value();
    if (!applied || !current) co_return;
  }
}

}  // namespace

void join_voice_room(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  std::optional<chat_rules::RoomTarget> target = chat_rules::server_room_target(view, chat);
  if (!target) return;
  if (!view.online || view.online->session == nullptr || !view.online->runtime || !view.call_surface_state) return;
  CallSurfaceState& state = *view.call_surface_state;
  // Joining never replaces a joined room.
  if (state.joined_room) return;
  state.room_end.reset();
  std::shared_ptr<client_core::calls::VoiceRoomEngine> engine =
      state.room_engine ? state.room_engine : view.online->room_engine;
  if (!engine) return;
  state.status_text.reset();

  const protocol::Uuid client_id = client_core::message_actions::random_uuid();
  const bool recording = state.voice_recording;
  auto shared = std::make_shared<RoomShared>(std::move(engine));
  shared->set_mute(recording, recording);
  auto status = std::make_shared<RoomStatus>();
  // Subscribed before the session starts: the empty state counts as seen,
  // the first value applied is the session's first.
  RoomStatus::Watch::Receiver states = status->subscribe();
  view.online->runtime->spawn(client_core::group_call::run_voice_room(view.online->http_client, *target->session,
                                                                      target->room_id, client_id, shared, status));

  const quirn::Instant now = cx.app().foreground_executor().now();
  state.call_view.reset();
  // Recorded silent while a voice message is recorded; its end gives the
  // switches back unmuted.
  (void)state.begin_call(chat, k_call_kind_room, now);

  std::uint8_t screen_level = 100;
  std::map<protocol::Uuid, std::uint8_t> levels;
  if (view.shared_preferences) {
    std::tie(screen_level, levels) = view.shared_preferences->inspect([](const Preferences& preferences) {
      return std::pair(std::min(preferences.screen_audio_level, k_highest_room_level), preferences.peer_levels);
    });
  }
  shared->set_screen_audio_level(screen_level);

  JoinedRoom& joined = state.joined_room.emplace();
  joined.shared = std::move(shared);
  joined.client_id = client_id;
  joined.room_id = target->room_id;
  joined.chat = chat;
  joined.session = std::move(target->session);
  joined.peer_levels = std::move(levels);
  joined.status = std::move(status);
  start_room_screen(view, joined, cx);
  joined.state_loop = cx.spawn([states = std::move(states), client_id](quirn::WeakEntity<ChatPreview> weak,
                                                                       quirn::AsyncApp app) mutable {
    return watch_room_state(std::move(weak), std::move(app), std::move(states), client_id);
  });

  // The community lists and the surface read the session from here.
  communities::VoiceSessionView& session = view.community_view->voice_session.emplace();
  session.chat = chat;
  session.room_id = joined.room_id;
  session.started = now;
  session.own_muted = recording;
  session.own_deafened = recording;

  sync_voice_overlay(view, cx);
  cx.notify();
}

std::optional<protocol::Uuid> drop_joined_room(ChatPreview& view, ViewContext& cx) {
  if (!view.call_surface_state || !view.call_surface_state->joined_room) return std::nullopt;
  JoinedRoom room = std::move(*view.call_surface_state->joined_room);
  view.call_surface_state->joined_room.reset();
  // Closing first: the session and the pump see it before the engine goes.
  if (room.shared) room.shared->close();
  room.screen.stop_playback(cx.app());
  if (!room.state.membership) return std::nullopt;
  return room.state.membership->call;
}

void remember_recent_call(ChatPreview& view, const protocol::Uuid& room, const protocol::Uuid& call, quirn::Instant now) {
  if (!view.online || view.online->session == nullptr || !view.call_surface_state) return;
  auto& recent = view.call_surface_state->recent_calls;
  std::erase_if(recent, [&](const auto& entry) { return entry.second.at <= now && now - entry.second.at >= k_recent_call_window; });
  recent[room] = RecentCall{.call = call, .at = now};
}

bool recently_left_call(const ChatPreview& view, const protocol::Uuid& room, const protocol::Uuid& listed_call,
                        quirn::Instant now) {
  if (!view.call_surface_state) return false;
  const auto& recent = view.call_surface_state->recent_calls;
  const auto found = recent.find(room);
  if (found == recent.end() || now - found->second.at >= k_recent_call_window) return false;
  return listed_call.is_nil() || listed_call == found->second.call;
}

}  // namespace veska::desktop::chat_preview::calls
