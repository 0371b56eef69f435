#include "veska/desktop/chat_preview/calls/call_surface.hpp"

#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/calls/call_screen.hpp"
#include "veska/desktop/chat_preview/calls/room_call.hpp"
#include "veska/desktop/chat_preview/calls/voice_people.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/records/calls.hpp"

namespace veska::desktop::chat_preview::calls {

namespace {

/// A newly recorded call: a fresh generation, no dialog, shown with its HUD,
/// silent when a voice message is being recorded.
CallView& record_call(CallSurfaceState& state, std::uint64_t chat, std::uint8_t kind) {
  ++state.call_view_generation;
  state.call_menu = k_call_menu_none;
  state.call_hidden = false;
  state.hud_hidden = false;
  CallView& call = state.call_view.emplace();
  call.chat_index = chat;
  call.kind = kind;
  if (state.voice_recording) call.saved_devices = SavedDevices{};
  call.microphone_muted = state.voice_recording;
  call.deafened = state.voice_recording;
  const auto level = state.chat_volumes.find(chat);
  call.peer_level = level == state.chat_volumes.end() ? 100 : level->second;
  return call;
}

}  // namespace

bool CallSurfaceState::begin_call(std::uint64_t chat, std::uint8_t kind, quirn::Instant now) {
  if (call_view) {
    if (call_view->chat_index == chat) {
      call_hidden = false;
    } else {
      call_menu_payload = chat;
      call_menu = kind == k_call_kind_room ? k_call_menu_switch_room : k_call_menu_switch_call;
    }
    return false;
  }
  CallView& call = record_call(*this, chat, kind);
  if (kind == k_call_kind_room) {
    call_started_at = now;
    call.phase = CallPhase::Connecting;
  } else {
    call_started_at.reset();
    call.phase = CallPhase::Outgoing;
    call.camera_on = kind == 1;
  }
  return true;
}

void CallSurfaceState::clear_call_view() {
  ++call_view_generation;
  call_view.reset();
  call_menu = k_call_menu_none;
  call_hidden = false;
  hud_hidden = false;
  call_started_at.reset();
}

bool in_connected_call(const ChatPreview& view) {
  if (!view.online || !view.online->session || !view.call_surface_state) return false;
  const CallSurfaceState& state = *view.call_surface_state;
  if (!state.call_view || state.call_view->phase != CallPhase::InCall) return false;
  if (state.call_view->is_room()) return state.joined_room.has_value();
  return state.direct_call && !state.direct_call->call_id.is_nil();
}

// The direct-call worker wakes only on a real change: the watch takes a value
// that differs from the one it holds. An empty digest is no marker.
void publish_calls_digest(ChatPreview& view, std::optional<std::string> digest) {
  if (digest && digest->empty()) digest.reset();
  if (!view.call_surface_state || !view.call_surface_state->direct_call) return;
  auto& marker = view.call_surface_state->direct_call->call_marker;
  if (!marker) return;
  (void)marker->modify_if([&](std::optional<std::string>& value) {
    if (value == digest) return false;
    value = std::move(digest);
    return true;
  });
}

namespace {

/// The shown call as the layers below read it: the screen share's state is
/// the joined room's, else the direct call's.
std::optional<ShownCall> shown_call(const ChatPreview& view) {
  const auto& state = view.call_surface_state;
  if (!state || !state->call_view) return std::nullopt;
  const CallView& call = *state->call_view;
  const RemoteScreenView* screen = nullptr;
  if (state->joined_room) {
    screen = &state->joined_room->screen;
  } else if (state->direct_call) {
    screen = &state->direct_call->screen;
  }
  const bool sharing = screen != nullptr && screen->own_share.kind == client_core::calls::ShareStatus::Kind::Live;
  return ShownCall{call.chat_index, static_cast<std::uint8_t>(call.phase), call.microphone_muted, call.deafened,
                   sharing, call.own_share};
}

}  // namespace

void CallSurfaceState::show_direct_call(std::uint64_t chat, CallPhase phase) {
  CallView& call = record_call(*this, chat, k_call_kind_direct);
  call_started_at.reset();
  call.phase = phase;
}

void install_calls_operations(ChatPreview& view) {
  view.calls_operations->in_connected_call = &in_connected_call;
  view.calls_operations->publish_calls_digest = &publish_calls_digest;
  view.calls_operations->set_screen_volume = [](ChatPreview& self, std::uint8_t level) {
    if (self.call_surface_state) self.call_surface_state->screen_volume = level;
  };
  view.calls_operations->shown_call = &shown_call;
  view.calls_operations->shown_call_chat = [](const ChatPreview& self) {
    return CallSurfaceState::shown_chat_of(self.call_surface_state);
  };
  view.calls_operations->voice_session_running = [](const ChatPreview& self) {
    const auto& calls = self.call_surface_state;
    const bool call = calls && (calls->direct_call || calls->joined_room);
    return call || self.community_view->voice_session.has_value();
  };
  view.calls_operations->sync_call_view_flags = &sync_call_view_flags;
  view.calls_operations->start_direct_call = [](ChatPreview& self, std::size_t chat, ViewContext& cx) {
    start_voice_for_chat(self, chat, k_call_kind_direct, cx);
  };
  view.calls_operations->join_room_call = [](ChatPreview& self, std::size_t chat, ViewContext& cx) {
    start_voice_for_chat(self, chat, k_call_kind_room, cx);
  };
  view.calls_operations->open_chat_row = &open_chat_row;
  view.calls_operations->call_fills_window = [](const ChatPreview& self) {
    // Call full-screen mode draws the surface over the whole main window,
    // unless the call is hidden or popped out.
    const auto& state = self.call_surface_state;
    return state && state->call_view && state->call_fullscreen && !state->call_hidden && !state->popout_window;
  };
  view.calls_operations->room_end_text = [](const ChatPreview& self, std::size_t chat) -> std::optional<std::string> {
    const auto& state = self.call_surface_state;
    if (state && state->room_end && state->room_end->chat == chat) return state->room_end->text;
    return std::nullopt;
  };
  view.calls_operations->recently_left_call = &recently_left_call;
  view.calls_operations->voice_participant_name = &voice_participant_name;
  view.calls_operations->render_popped_out_call = [](ChatPreview& self, std::size_t chat, quirn::ElementContext& ecx,
                                                     ViewContext& cx) -> std::optional<quirn::AnyElement> {
    if (!self.call_surface_state || !self.call_surface_state->popout_window) return std::nullopt;
    return render_call_surface(self, chat, 0, false, false, ecx, cx);
  };
  view.calls_operations->render_voice_rows =
      [](const ChatPreview& self, const std::vector<communities::VoiceParticipantRecord>& participants,
         std::size_t community, std::size_t chat, float width, ViewContext& cx) {
        std::vector<quirn::AnyElement> rows;
        VoiceRowIterator walk{participants, 0, community, chat, width};
        while (auto row = next_voice_participant_row(self, walk, cx)) rows.push_back(std::move(*row));
        return rows;
      };
}

}  // namespace veska::desktop::chat_preview::calls
