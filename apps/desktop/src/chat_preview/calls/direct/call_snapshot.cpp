// The direct call's snapshots on the interface: the loop that hands every
// snapshot the synchronisation publishes to the main window, and the
// handler that turns one into the ringing call (announced once), the call
// surface's record of the call, the chat of a taken call and the status loop.

#include <algorithm>
#include <utility>

#include "veska/desktop/chat_preview/calls/call_popout.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/direct_call.hpp"
#include "veska/desktop/chat_preview/calls/screen_fullscreen.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/chat_rules/view_helpers.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/network_status/network_status.hpp"
#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/chat_preview/window_hooks.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::calls {

namespace {

using client_core::calls::CallDescriptor;
using client_core::calls::CallSnapshot;
using client_core::calls::CallState;

/// The ringing call's chime, and its banner's target kind.
constexpr std::uint8_t k_chime_incoming_call = 10;
constexpr std::uint8_t k_call_banner = 1;
/// Positions in the account's notification switches.
constexpr std::size_t k_switch_enabled = 0;
constexpr std::size_t k_switch_sound = 1;
constexpr std::size_t k_switch_calls = 5;

bool voice_room_joined(const ChatPreview& view) {
  return (view.call_surface_state && view.call_surface_state->joined_room) || view.community_view->voice_session;
}

/// A new slot for the call that rings: its own focus handles, nothing saved,
/// drawn in `window`, or in the call's pop-out window when the caller is not
/// muted and the main window is not the active one.
DirectCallSlot new_slot(const ChatPreview& view, const CallDescriptor& call, bool muted, quirn::Window* window,
                        ViewContext& cx) {
  quirn::FocusHandle dialog = cx.app().focus_handle();
  const quirn::FocusHandle decline = cx.app().focus_handle();
  const quirn::FocusHandle accept = cx.app().focus_handle();
  // The card itself is no Tab stop: Tab goes round its two buttons.
  dialog.tab_stop(false);
  DirectCallSlot slot(DialogFocus{dialog, accept, decline});
  slot.call_id = call.id;
  slot.peer = call.peer;
  slot.peer_name = call.peer_name;
  slot.peer_display_name = call.peer_display_name;
  if (window != nullptr) slot.dialog_window = window->id();
  const auto& popout = view.call_surface_state->popout_window;
  if (!muted && window != nullptr && !window->is_active() && popout) slot.dialog_window = popout->window;
  return slot;
}

/// The ringing call's banner and chime, by the notification page's switches.
void announce_call(ChatPreview& view, const CallDescriptor& call, ViewContext& cx) {
  const chat_rules::NotificationSettings settings = chat_rules::notification_settings(view);
  notification_banner::InAppNotification record;
  record.kind = k_call_banner;
  record.target.uuid = call.id;
  record.peer_account = call.peer;
  record.title = "Входящий звонок";
  record.body = call.peer_display_name.value_or(call.peer_name);
  record.source_kind = 0;
  record.avatar_id = call.peer;
  const bool calls_on = settings.enabled[k_switch_calls];
  const std::uint8_t volume = std::min<std::uint8_t>(settings.volume, 100);
  notification_banner::notify_event(view, std::move(record), settings.enabled[k_switch_enabled] && calls_on,
                                    calls_on && settings.enabled[k_switch_sound] && volume > 0, volume,
                                    k_chime_incoming_call, cx);
}

/// A taken call comes to the front: full screen, the pop-out window, the
/// network panel, a joined voice room and the settings give way to it.
void make_room_for_taken_call(ChatPreview& view, quirn::Window* window, ViewContext& cx) {
  CallSurfaceState& state = *view.call_surface_state;
  state.status_text.reset();
  // Full screen gives way: a share shown alone in this window first, then
  // the call's own mode, the window switched back when the mode switched it.
  if (window != nullptr) {
    (void)exit_call_fullscreen(view, *window, cx);
    if (state.call_fullscreen && state.call_view && !state.popout_window) (void)exit_call_fullscreen(view, *window, cx);
  }
  state.call_fullscreen.reset();
  close_call_popout(view, cx);
  // Closing the network panel gives the focus back to the main view.
  (void)network_status::close_network_panel(view, cx);
  (void)leave_voice_room(view, cx);
  if (window != nullptr) settings::close_settings(view, *window, cx);
}

/// The direct chat with the call's peer, added when the list lacks it.
std::optional<std::size_t> chat_of_call(ChatPreview& view, const CallDescriptor& call, ViewContext& cx) {
  const auto key = protocol::DmKey::create(view.online->session->account_id(), call.peer);
  if (!key) return std::nullopt;
  // A listed chat keeps the names its conversation gave it: the call's
  // record may carry the user name alone.
  if (const auto found = direct_chats::find_chat(view.direct_chats, *key)) return found;
  client_core::dm::Conversation conversation;
  conversation.id = *key;
  conversation.peer_id = call.peer;
  conversation.peer_username = call.peer_name;
  conversation.peer_display_name = call.peer_display_name;
  return direct_chats::ensure_chat_composer(view, conversation, cx);
}

}  // namespace

void release_slot(DirectCallSlot slot, quirn::Window* window, ViewContext& cx) {
  if (slot.saved != SavedFocus::Element || !slot.saved_window || !slot.saved_element) return;
  const quirn::GlobalElementId element = *slot.saved_element;
  if (window != nullptr && window->id() == *slot.saved_window) {
    window->element_context().focus(element);
    return;
  }
  // Another window's focus is given back after this update; a window closed meanwhile is skipped.
  cx.defer([id = *slot.saved_window, element](quirn::App& app) {
    if (quirn::Window* saved = app.window(id)) saved->element_context().focus(element);
  });
}

quirn::Task<void> watch_online_calls(client_core::calls::CallSnapshotWatch::Receiver snapshots,
                                     quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app, std::uint64_t epoch) {
  for (;;) {
    // g++12: the pollable is a named local, not a temporary inside co_await.
    auto changed = snapshots.changed();
    const bool open = co_await changed;
    if (!open || !app.is_app_alive()) co_return;
    CallSnapshot snapshot = snapshots.get_and_mark_seen();
    auto updated = app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
      quirn::Window* window = preview.main_window ? cx.app().window(*preview.main_window) : nullptr;
      apply_call_snapshot(preview, std::move(snapshot), epoch, window, cx);
    });
    if (!updated) co_return;
  }
}

void apply_call_snapshot(ChatPreview& view, CallSnapshot snapshot, std::uint64_t epoch, quirn::Window* window,
                         ViewContext& cx) {
  if (!view.online || !view.online->session || view.online->session_epoch != epoch) return;
  if (!view.call_surface_state || !view.call_surface_state->direct_call) return;
  CallSurfaceState& state = *view.call_surface_state;
  DirectCallController& direct = *state.direct_call;
  const std::optional<quirn::WindowId> here = window != nullptr ? std::optional(window->id()) : std::nullopt;
  const bool shown_elsewhere = direct.slot && direct.slot->dialog_window && direct.slot->dialog_window != here;
  const std::optional<CallDescriptor>& call = snapshot.call;
  direct.checked_peer = snapshot.checked_peer;
  direct.peer_permission = snapshot.peer_permission;

  if (call && call->state == CallState::Ringing) {
    if (direct.slot && direct.slot->call_id == call->id) {
      // The same call still rings: only an answer that failed changes the dialog.
      if (snapshot.answer_error) {
        direct.slot->busy = false;
        direct.slot->answer_error = std::move(snapshot.answer_error);
      }
      cx.notify();
      return;
    }
    const bool muted = notification_banner::is_peer_muted(view, call->peer);
    std::optional<DirectCallSlot> replaced = std::exchange(direct.slot, new_slot(view, *call, muted, window, cx));
    if (replaced) release_slot(std::move(*replaced), window, cx);
    announce_call(view, *call, cx);
    cx.notify();
    return;
  }

  std::optional<DirectCallSlot> rang = std::exchange(direct.slot, std::nullopt);
  // The call that rang here was answered: its dialog leaves without giving the focus back.
  if (rang && !(call && call->id == rang->call_id)) release_slot(std::move(*rang), window, cx);
  const bool taken = rang.has_value() && call.has_value();
  if (!taken && voice_room_joined(view)) {
    cx.notify();
    return;
  }
  const protocol::Uuid before = direct.call_id;
  direct.call_id = call ? call->id : protocol::Uuid{};
  if (call) direct.peer = call->peer;
  if (direct.call_id != before) direct.screen.reset(cx.app());
  if (snapshot.notice) state.status_text = std::move(snapshot.notice);

  if (call && call->state == CallState::Connected) {
    if (!direct.status_watch && direct.shared) {
      if (const std::optional<runtime::Signal> signal = direct.shared->status_signal()) {
        direct.status_watch.emplace(
            cx.app().foreground_executor().spawn(watch_call_status(cx.weak_entity(), cx.app().to_async(), *signal)));
      }
    }
  } else {
    direct.status_watch.reset();
  }

  if (!call) {
    if (!before.is_nil()) state.clear_call_view();
  } else {
    if (taken) make_room_for_taken_call(view, window, cx);
    if (const std::optional<std::size_t> chat = chat_of_call(view, *call, cx)) {
      const auto phase = static_cast<CallPhase>(call->state);
      if (call->id != before || before.is_nil() || !state.call_view) {
        state.show_direct_call(*chat, phase);
      } else {
        state.call_view->phase = phase;
      }
      if (taken) {
        reading::select_chat(view, *chat, cx);
        if (direct.shared) begin_direct_call(view, *direct.shared, call->id, call->peer, state.voice_recording);
        if (shown_elsewhere && window != nullptr) raise_window(*window);
      }
    }
  }
  sync_voice_overlay(view, cx);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview::calls
