// Starting and leaving calls from the chat list and the chat header: the
// voice-room check, the row activation, the call buttons with their switch
// confirmation, the direct-call commands, the local part of leaving a room
// and the wanted flags of the screen pumps.

#include <algorithm>

#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/client_core/calls/call_shared.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/participant_volume.hpp"
#include "veska/desktop/chat_preview/calls/room_call.hpp"
#include "veska/desktop/chat_preview/calls/share_dialog.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/chat_rules/view_helpers.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/communities/community_rules.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/chat_preview/window_hooks.hpp"

namespace veska::desktop::chat_preview::calls {

namespace {

using client_core::calls::CallCommand;

constexpr std::uint8_t k_highest_peer_level = 200;
constexpr std::uint8_t k_call_kind_peer = 0;

bool entry_signed_in(const ChatPreview& view) { return view.online && view.online->session; }

/// The peer of a direct chat: the member that is not the user (none when
/// neither is, or for a chat without a conversation).
std::optional<protocol::Uuid> chat_peer(const ChatPreview& view, const ChatEntry& entry) {
  if (!entry.direct || !entry_signed_in(view)) return std::nullopt;
  const protocol::Uuid own = view.online->session->account_id();
  if (entry.direct->first_member == own) return entry.direct->second_member;
  if (entry.direct->second_member == own) return entry.direct->first_member;
  return std::nullopt;
}

/// Whether the session lets `chat` be called: always, unless it checks
/// call permissions; then the chat's peer must be the one the worker checked
/// last, and that peer takes calls.
bool call_permitted(const ChatPreview& view, std::size_t chat) {
  const auto& state = view.call_surface_state;
  const DirectCallController* direct = state && state->direct_call ? &*state->direct_call : nullptr;
  if (direct == nullptr || !direct->call_permission_check) return true;
  const std::optional<protocol::Uuid> peer = chat_peer(view, view.chats[chat]);
  return peer && direct->checked_peer == *peer && direct->peer_permission == client_core::calls::PeerPermission::Yes;
}

/// A chat the user can open: the chat list refuses blocked conversations
/// and rooms that were deleted or whose community is hidden or closing.
bool chat_openable(const ChatPreview& view, std::size_t chat) {
  return chat < view.chats.size() && !reading::chat_selection_refused(view, chat);
}

/// The direct-call checks of the call button: nobody blocked either way,
/// the session's permission check, and a chat that opens and is not a room.
bool direct_call_allowed(const ChatPreview& view, std::size_t chat) {
  return !reading::is_chat_blocked(view, chat) && call_permitted(view, chat) && chat_openable(view, chat) &&
         !view.chats[chat].room;
}

/// Shows the running call's chat again, or asks whether to switch to the
/// call of `chat`.
void answer_shown_call(ChatPreview& view, std::size_t chat, std::uint8_t kind, ViewContext& cx) {
  CallSurfaceState& state = *view.call_surface_state;
  if (state.call_view->chat_index == chat) {
    state.call_hidden = false;
    reading::select_chat(view, chat, cx);
    cx.notify();
    return;
  }
  state.call_menu_payload = chat;
  state.call_menu = kind == k_call_kind_room ? k_call_menu_switch_room : k_call_menu_switch_call;
  focus_call_dialog(view, cx);
  cx.notify();
}

void place_direct_call(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (!entry_signed_in(view) || chat >= view.chats.size() || !direct_call_allowed(view, chat)) return;
  const auto peer = chat_peer(view, view.chats[chat]);
  if (!peer) return;
  send_call_command(view, CallCommand{CallCommand::Kind::Start, client_core::message_actions::random_uuid(), *peer}, cx);
}

void start_example_voice(ChatPreview& view, std::size_t chat, std::uint8_t kind, ViewContext& cx) {
  if (view.history_probe_running || !chat_openable(view, chat)) return;
  const bool room = view.chats[chat].room.has_value();
  if (kind == k_call_kind_room ? !voice_room_callable(view, chat) : room) return;
  if (!view.call_surface_state) return;
  CallSurfaceState& state = *view.call_surface_state;
  const std::uint8_t menu = state.call_menu;
  const bool recorded = state.begin_call(chat, kind, cx.app().foreground_executor().now());
  if (state.call_menu != menu && state.call_menu <= k_call_menu_switch_room) focus_call_dialog(view, cx);
  if (state.call_menu == k_call_menu_none || state.call_menu == k_call_menu_share_picker) {
    reading::select_chat(view, chat, cx);
    view.refocus_view = true;
    if (recorded) schedule_call_phase_timer(view, cx);
    sync_voice_overlay(view, cx);
  }
  cx.notify();
}

/// Exchanges both wanted flags and tells whether either changed.
bool exchange_wants(ScreenWants& wants, bool remote, bool own) {
  const bool old_remote = wants.remote_screen.exchange(remote);
  const bool old_own = wants.own_preview.exchange(own);
  return old_remote != remote || old_own != own;
}

}  // namespace

void begin_direct_call(const ChatPreview& view, client_core::calls::CallShared& shared, const protocol::Uuid& call,
                       const protocol::Uuid& peer, bool muted) {
  std::uint8_t peer_level = 100;
  if (view.shared_preferences) {
    peer_level = view.shared_preferences->inspect([&](const Preferences& preferences) {
      const auto found = preferences.peer_levels.find(peer);
      return found == preferences.peer_levels.end() ? std::uint8_t{100} : std::min(found->second, k_highest_peer_level);
    });
  }
  // The received screen's level is the account's setting, not the call's.
  shared.set_screen_audio_level(shown_screen_volume(view));
  shared.begin_call(call, peer_level, muted);
}

void play_call_chime(ChatPreview& view, std::uint8_t kind, bool group_on) {
  const chat_rules::NotificationSettings settings = chat_rules::notification_settings(view);
  const std::uint8_t volume = std::min<std::uint8_t>(settings.volume, 100);
  if (!settings.enabled[1] || !group_on || volume == 0 || !view.play_chime) return;
  view.play_chime(kind, static_cast<float>(volume) / 100.0F);
}

bool voice_room_callable(const ChatPreview& view, std::size_t chat) {
  if (chat >= view.chats.size() || !view.chats[chat].room) return false;
  const RoomLink& link = *view.chats[chat].room;
  if (link.community >= view.communities.size()) return false;
  const CommunityEntry& community = view.communities[link.community];
  if (link.room >= community.rooms.size() || community.hidden || community.pending_deletion()) return false;
  const RoomEntry& room = community.rooms[link.room];
  return !room.member_view_denied && communities::room_viewable(room, effective_own_role(community)) && room.voice;
}

void open_chat_row(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (!voice_room_callable(view, chat)) {
    reading::select_chat(view, chat, cx);
    return;
  }
  const bool batch = view.selected_chat && message_tools::server::chat_server_supports_batch_details(view, *view.selected_chat);
  if (!view.history_probe_running && (!entry_signed_in(view) || batch)) {
    start_voice_for_chat(view, chat, k_call_kind_room, cx);
    return;
  }
  if (!chat_rules::server_room_target(view, chat)) {
    reading::select_chat(view, chat, cx);
    return;
  }
  start_voice_for_chat(view, chat, k_call_kind_room, cx);
}

void start_voice_for_chat(ChatPreview& view, std::size_t chat, std::uint8_t kind, ViewContext& cx) {
  if (!entry_signed_in(view)) {
    start_example_voice(view, chat, kind, cx);
    return;
  }
  if (chat >= view.chats.size()) return;
  const bool shown = view.call_surface_state && view.call_surface_state->call_shown();
  if (kind == k_call_kind_room) {
    if (!voice_room_callable(view, chat) || !chat_rules::server_room_target(view, chat)) return;
    if (shown) {
      answer_shown_call(view, chat, kind, cx);
      return;
    }
    reading::select_chat(view, chat, cx);
    if (view.hooks.join_voice_room) view.hooks.join_voice_room(view, chat, cx);
    return;
  }
  // A service that announced no direct calls has none to place.
  if (kind != k_call_kind_peer || !direct_call_allowed(view, chat) || !view.online->features.direct_calls) return;
  if (shown) {
    answer_shown_call(view, chat, kind, cx);
    return;
  }
  place_direct_call(view, chat, cx);
}

void send_call_command(ChatPreview& view, const CallCommand& command, ViewContext& cx) {
  if (!entry_signed_in(view)) return;
  auto& state = view.call_surface_state;
  if (!state || !state->direct_call || !state->direct_call->shared) {
    cx.notify();
    return;
  }
  DirectCallController& calls = *state->direct_call;
  if (command.kind == CallCommand::Kind::Start) {
    begin_direct_call(view, *calls.shared, command.call, command.peer, state->voice_recording);
    calls.call_id = command.call;
    calls.peer = command.peer;
  } else if (command.kind == CallCommand::Kind::End) {
    calls.shared->clear();
  }
  const bool queued = calls.commands && calls.commands->try_send(command).has_value();
  if (!queued) {
    // The worker never heard of the call: the interface shows none either.
    calls.shared->clear();
    calls.call_id = protocol::Uuid{};
    state->status_text = std::string(k_call_command_not_sent);
  }
  cx.notify();
}

void set_voice_mute(ChatPreview& view, bool muted, bool deafened, ViewContext& cx) {
  if (entry_signed_in(view) && view.call_surface_state) {
    CallSurfaceState& state = *view.call_surface_state;
    if (state.joined_room && state.joined_room->shared) {
      state.joined_room->shared->set_mute(muted, deafened);
    } else if (state.direct_call && state.direct_call->shared) {
      auto block = state.direct_call->shared->lock();
      block->muted = muted;
      block->deafened = deafened;
      if (block->engine) block->engine->apply_audio(block->audio());
    }
  }
  cx.notify();
}

bool leave_voice_room(ChatPreview& view, ViewContext& cx) {
  if (!entry_signed_in(view) || !view.community_view->voice_session) return false;
  const bool connected = view.community_view->voice_session->connected;
  if (view.call_surface_state && view.call_surface_state->joined_room) {
    const protocol::Uuid room = view.call_surface_state->joined_room->room_id;
    if (const auto call = drop_joined_room(view, cx)) {
      remember_recent_call(view, room, *call, cx.app().foreground_executor().now());
    }
  }
  view.community_view->voice_session.reset();
  if (connected) play_call_chime(view, 3, chat_rules::notification_settings(view).enabled[7]);
  sync_voice_overlay(view, cx);
  return true;
}

void sync_call_view_flags(ChatPreview& view, bool window_active, bool window_hidden) {
  const auto& state = view.call_surface_state;
  const bool on_screen = !window_hidden && state && view.selected_chat && !state->call_hidden && state->call_view &&
                         state->call_view->chat_index == *view.selected_chat && !settings::settings_shown(view);
  bool own = on_screen && window_active;
  if (on_screen && !window_active && view.shared_preferences) {
    own = !view.shared_preferences->inspect(
        [](const Preferences& preferences) { return preferences.performance.pause_unfocused_preview; });
  }
  if (!entry_signed_in(view) || !state) return;
  if (state->joined_room && exchange_wants(*state->joined_room->screen.wants, on_screen, own) && state->joined_room->shared) {
    state->joined_room->shared->changed.notify_one();
  }
  if (state->direct_call && exchange_wants(*state->direct_call->screen.wants, on_screen, own) && state->direct_call->shared) {
    // The signal is taken under the block's lock and woken after it.
    const std::optional<runtime::Signal> signal = state->direct_call->shared->status_signal();
    if (signal) signal->raise();
  }
}

}  // namespace veska::desktop::chat_preview::calls
