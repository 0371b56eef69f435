// The call surface's controls: the 2.5 s fade of the controls after the
// pointer stops, the local example's phase timer, the microphone and
// headphones switches with their chimes, the camera switch, and the hang-up.

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "veska/desktop/chat_preview/calls/call_popout.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/call_view_updates.hpp"
#include "veska/desktop/chat_preview/calls/screen_fullscreen.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/chat_rules/view_helpers.hpp"
#include "veska/desktop/chat_preview/window_hooks.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::calls {

namespace {

using client_core::calls::CallCommand;

constexpr auto k_controls_hide_delay = std::chrono::milliseconds(k_call_controls_hide_ms);
constexpr auto k_outgoing_ring = std::chrono::seconds(6);
constexpr auto k_room_connecting = std::chrono::milliseconds(650);

/// The microphone and sound chimes of the call interface.
constexpr std::uint8_t k_chime_microphone_off = 6;
constexpr std::uint8_t k_chime_microphone_on = 7;
constexpr std::uint8_t k_chime_sound_off = 8;
constexpr std::uint8_t k_chime_sound_on = 9;

bool controls_signed_in(const ChatPreview& view) { return view.online && view.online->session; }

/// The shown call when it is in call; none otherwise.
CallView* in_call(ChatPreview& view) {
  if (!view.call_surface_state || !view.call_surface_state->call_view) return nullptr;
  CallView& call = *view.call_surface_state->call_view;
  return call.phase == CallPhase::InCall ? &call : nullptr;
}

/// Plays the chime of a switch that changed (sound first, then the
/// microphone) when sounds and the microphone-and-speaker sounds are on.
void chime_for_switches(ChatPreview& view, const CallView& before, const CallView& after) {
  std::uint8_t kind = 0;
  if (before.deafened != after.deafened) {
    kind = after.deafened ? k_chime_sound_off : k_chime_sound_on;
  } else if (before.microphone_muted != after.microphone_muted) {
    kind = after.microphone_muted ? k_chime_microphone_off : k_chime_microphone_on;
  }
  const chat_rules::NotificationSettings settings = chat_rules::notification_settings(view);
  const std::uint8_t volume = std::min<std::uint8_t>(settings.volume, 100);
  if (kind == 0 || !settings.enabled[1] || !settings.audio_controls || volume == 0 || !view.play_chime) return;
  view.play_chime(kind, static_cast<float>(volume) / 100.0F);
}

/// The common end of both switches: the session hears the flags (also
/// unchanged ones) unless this is the local example, a chime, a redraw.
void apply_switches(ChatPreview& view, const CallView& before, ViewContext& cx) {
  const CallView after = *view.call_surface_state->call_view;
  if (controls_signed_in(view)) {
    set_voice_mute(view, after.microphone_muted, after.deafened, cx);
  }
  chime_for_switches(view, before, after);
  cx.notify();
}

}  // namespace

void schedule_call_phase_timer(ChatPreview& view, ViewContext& cx) {
  if (!view.call_surface_state || !view.call_surface_state->call_view) return;
  CallSurfaceState& state = *view.call_surface_state;
  quirn::Duration delay{};
  switch (state.call_view->phase) {
    case CallPhase::Outgoing: delay = k_outgoing_ring; break;
    case CallPhase::Connecting: delay = k_room_connecting; break;
    case CallPhase::Incoming:
    case CallPhase::InCall: return;
  }
  const std::uint64_t generation = state.call_view_generation;
  state.call_phase_timer = start_delayed_step(
      delay, [generation](ChatPreview& target, ViewContext& tcx) { settle_call_view_phase(target, generation, tcx); },
      cx);
}

void reveal_call_controls(ChatPreview& view, ViewContext& cx) {
  if (!view.call_surface_state || view.call_surface_state->hud_hidden) return;
  CallSurfaceState& state = *view.call_surface_state;
  const bool shown_now = !state.controls_visible;
  if (shown_now) {
    state.controls_visible = true;
    ++state.controls_visibility_counter;
  }
  // Every movement restarts the countdown: the old timer is dropped (cancelled).
  state.controls_hide_timer = start_delayed_step(
      k_controls_hide_delay, [](ChatPreview& target, ViewContext& tcx) { auto_hide_call_controls(target, tcx); }, cx);
  if (shown_now) cx.notify();
}

void toggle_call_microphone(ChatPreview& view, ViewContext& cx) {
  CallView* call = in_call(view);
  if (call == nullptr) return;
  const CallView before = *call;
  // A recording holds the call silent: the switches stay as they are.
  if (!call->saved_devices) {
    if (call->microphone_muted) {
      call->microphone_muted = false;
      call->deafened = false;
    } else {
      call->microphone_muted = true;
    }
  }
  apply_switches(view, before, cx);
}

void toggle_call_deafen(ChatPreview& view, ViewContext& cx) {
  CallView* call = in_call(view);
  if (call == nullptr) return;
  const CallView before = *call;
  if (!call->saved_devices) {
    call->deafened = !before.deafened;
    call->microphone_muted = !before.deafened;
  }
  apply_switches(view, before, cx);
}

void toggle_call_camera(ChatPreview& view, ViewContext& cx) {
  CallView* call = in_call(view);
  if (call == nullptr) return;
  call->camera_on = !call->camera_on;
  if (controls_signed_in(view)) set_voice_mute(view, call->microphone_muted, call->deafened, cx);
  cx.notify();
}

void toggle_call_fullscreen(ChatPreview& view, bool in_popout, quirn::Window& window, ViewContext& cx) {
  if (in_popout) {
    window.toggle_fullscreen();
    cx.notify();
    return;
  }
  if (!view.call_surface_state) return;
  CallSurfaceState& state = *view.call_surface_state;
  const std::optional<bool> before = std::exchange(state.call_fullscreen, std::nullopt);
  if (!before) {
    // Entering: remembered whether the mode is what made the window full screen.
    const bool was_fullscreen = window.is_fullscreen();
    state.call_fullscreen = !was_fullscreen;
    if (!was_fullscreen) window.toggle_fullscreen();
  } else if (*before && window.is_fullscreen()) {
    window.toggle_fullscreen();
  }
  state.controls_visible = true;
  view.refocus_view = true;
  cx.notify();
}

void hang_up(ChatPreview& view, ViewContext& cx) {
  // A screen shown full screen goes first, wherever it is shown: its window
  // and the focus come back before the call's surface goes.
  exit_screen_fullscreen_anywhere(view, cx);
  // The engine side first: the joined room is left (its end chime and its
  // pictures included), else the direct call ends: the peer's pictures leave
  // the surface and every window's atlas, and a call that has an id is ended
  // through the worker.
  if (view.call_surface_state) {
    CallSurfaceState& state = *view.call_surface_state;
    const bool signed_in = controls_signed_in(view);
    const bool room_left = signed_in && leave_voice_room(view, cx);
    if (!room_left && state.direct_call) {
      state.direct_call->screen.stop_playback(cx.app());
      if (signed_in && !state.direct_call->call_id.is_nil()) {
        const protocol::Uuid id = state.direct_call->call_id;
        state.direct_call->call_id = protocol::Uuid{};
        send_call_command(view, CallCommand{CallCommand::Kind::End, id, protocol::Uuid{}}, cx);
      }
    }
  }
  if (view.call_surface_state) {
    CallSurfaceState& state = *view.call_surface_state;
    state.call_phase_timer.reset();
    state.controls_hide_timer.reset();
    state.controls_visible = true;
    state.controls_visibility_counter = 0;
    state.menu_saved_focus.reset();
    // Full screen entered by the call's toggle ends with the call; one the
    // window had before stays.
    const std::optional<bool> fullscreen = std::exchange(state.call_fullscreen, std::nullopt);
    if (fullscreen.value_or(false) && view.main_window) {
      quirn::Window* window = cx.app().window(*view.main_window);
      if (window != nullptr && window->is_fullscreen()) window->toggle_fullscreen();
    }
    // A phase timer still in flight finds another generation and changes nothing.
    state.clear_call_view();
    // The call's own window goes with it (its view would also remove it on its next frame).
    if (const std::optional<CallPopoutWindow> popout = std::exchange(state.popout_window, std::nullopt)) {
      remove_call_popout_window(cx, popout->window);
    }
  }
  sync_voice_overlay(view, cx);
  view.refocus_view = true;
  cx.notify();
}

}  // namespace veska::desktop::chat_preview::calls
