// The interface end of the direct call: the loop that applies the screen
// pump's values to the direct call's screen view, and the loop that renders
// the call views again when the peer's speaking or mute state changes.

#include <algorithm>
#include <utility>

#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/direct_call.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/chat_rules/view_helpers.hpp"
#include "veska/desktop/chat_preview/window_hooks.hpp"

namespace veska::desktop::chat_preview::calls {

namespace {

using client_core::calls::ShareStatus;

/// The screen-share start and stop chimes.
constexpr std::uint8_t k_chime_share_start = 4;
constexpr std::uint8_t k_chime_share_stop = 5;

/// The own share's record of the shown call as its status says: the
/// remembered choices while it starts or runs, none otherwise; a failure's
/// text becomes the surface's notice, until a share starts again.
void follow_own_share(ChatPreview& view, CallSurfaceState& surface, const ShareStatus& before,
                      const ShareStatus& status) {
  if (!surface.call_view) return;
  switch (status.kind) {
    case ShareStatus::Kind::Starting:
    case ShareStatus::Kind::Live: {
      if (before.kind == ShareStatus::Kind::Failed && surface.status_text == before.failure) {
        surface.status_text.reset();
      }
      ShareOptions options;
      if (view.shared_preferences) {
        options = view.shared_preferences->inspect([](const Preferences& p) { return p.share_options; });
      }
      surface.call_view->own_share = options;
      break;
    }
    case ShareStatus::Kind::Idle: surface.call_view->own_share.reset(); break;
    case ShareStatus::Kind::Failed:
      surface.call_view->own_share.reset();
      surface.status_text = status.failure;
      break;
  }
}

/// The share chime: the own share's change decides; a change of the peer's
/// share alone plays a start when the peer now shares.
void chime_for_shares(ChatPreview& view, bool own_was_live, bool own_live, bool peer_was_sharing, bool peer_sharing) {
  const bool own_change = own_was_live != own_live;
  const bool peer_change = peer_was_sharing != peer_sharing;
  if (!own_change && !peer_change) return;
  const bool start = own_change ? own_live : peer_sharing;
  const chat_rules::NotificationSettings settings = chat_rules::notification_settings(view);
  play_call_chime(view, start ? k_chime_share_start : k_chime_share_stop, settings.enabled[0] && settings.enabled[8]);
}

}  // namespace

std::optional<client_core::calls::VoiceCallStatus> direct_call_status(const ChatPreview& view) {
  if (!view.online || !view.call_surface_state || !view.call_surface_state->direct_call) return std::nullopt;
  const auto& shared = view.call_surface_state->direct_call->shared;
  if (!shared) return std::nullopt;
  auto guard = shared->lock();
  if (!guard->engine) return std::nullopt;
  return guard->engine->status();
}

CallSpeakingFlags call_speaking_flags(const ChatPreview& view) {
  const std::optional<client_core::calls::VoiceCallStatus> status = direct_call_status(view);
  if (!status) return {};
  return {status->local_speaking, status->peer_speaking};
}

std::optional<PeerAudioState> peer_audio_state(const ChatPreview& view) {
  const std::optional<client_core::calls::VoiceCallStatus> status = direct_call_status(view);
  if (!status || status->peer_mute_code >= 4) return std::nullopt;
  return PeerAudioState{(status->peer_mute_code & 1U) != 0, (status->peer_mute_code & 2U) != 0};
}

quirn::Task<void> watch_direct_screen(DirectScreenWatch::Receiver values, quirn::WeakEntity<ChatPreview> view,
                                      quirn::AsyncApp app, std::uint64_t epoch) {
  for (;;) {
    // g++12: the pollable is a named local, not a temporary inside co_await.
    auto changed = values.changed();
    const bool open = co_await changed;
    if (!open || !app.is_app_alive()) co_return;
    DirectScreenState value = values.get_and_mark_seen();
    auto updated = app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
      apply_direct_screen_state(preview, std::move(value), epoch, cx);
    });
    if (!updated) co_return;
  }
}

void apply_direct_screen_state(ChatPreview& view, DirectScreenState state, std::uint64_t epoch, ViewContext& cx) {
  if (!view.online || !view.online->session || view.online->session_epoch != epoch) return;
  if (!view.call_surface_state || !view.call_surface_state->direct_call) return;
  CallSurfaceState& surface = *view.call_surface_state;
  RemoteScreenView& screen = surface.direct_call->screen;
  quirn::App& app = cx.app();
  // A value of an ended or another call would show stale pictures.
  if (state.call_id.is_nil() || state.call_id != surface.direct_call->call_id) {
    screen.reset(app);
    cx.notify();
    return;
  }
  const bool peer_was_sharing = screen.remote_present != 0;
  if (state.remote_share_active != peer_was_sharing && screen.playback) screen.playback->stop();
  screen.remote_present = state.remote_share_active ? 1 : 0;
  screen.quality = state.quality;
  if (!state.remote_share_active) {
    release_picture(app, screen.remote_image);
  } else if (state.remote_screen) {
    replace_picture(app, screen.remote_image, std::move(state.remote_screen));
  }
  const ShareStatus before = std::exchange(screen.own_share, state.share_status);
  const bool status_changed = !(before == screen.own_share);
  const bool own_live = screen.own_share.kind == ShareStatus::Kind::Live;
  if (own_live && state.own_preview_wanted && screen.wants->own_preview.load()) {
    if (state.own_preview) replace_picture(app, screen.own_preview, std::move(state.own_preview));
  } else {
    release_picture(app, screen.own_preview);
  }
  if (status_changed && surface.call_shown()) follow_own_share(view, surface, before, screen.own_share);
  chime_for_shares(view, before.kind == ShareStatus::Kind::Live, own_live, peer_was_sharing,
                   state.remote_share_active);
  cx.notify();
}

CallStatusBytes read_call_status(const ChatPreview& view) {
  const std::optional<client_core::calls::VoiceCallStatus> status = direct_call_status(view);
  if (!status) return k_unknown_call_status;
  CallStatusBytes bytes{static_cast<std::uint8_t>(status->local_speaking),
                        static_cast<std::uint8_t>(status->peer_speaking), 2, 0};
  if (status->peer_mute_code <= 3) {
    bytes[2] = status->peer_mute_code & 1U;
    bytes[3] = (status->peer_mute_code >> 1U) & 1U;
  }
  return bytes;
}

bool call_status_changed(const CallStatusBytes& before, const CallStatusBytes& now) noexcept {
  if (before[0] != now[0] || before[1] != now[1]) return true;
  // An unknown mute state has no sound-off flag worth comparing.
  if (before[2] == 2 || now[2] == 2) return before[2] != now[2];
  return before[2] != now[2] || before[3] != now[3];
}

void refresh_call_status(ChatPreview& view, ViewContext& cx) {
  sync_voice_overlay(view, cx);
  cx.notify();
}

quirn::Task<void> watch_call_status(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app, runtime::Signal status) {
  // Listening before the first read: a change made while it reads ends the wait at once.
  runtime::Signal::Listener news = status.listen();
  CallStatusBytes shown = k_unknown_call_status;
  for (;;) {
    if (!app.is_app_alive()) co_return;
    auto updated = app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
      const CallStatusBytes now = read_call_status(preview);
      if (!call_status_changed(shown, now)) return;
      shown = now;
      refresh_call_status(preview, cx);
    });
    if (!updated) co_return;
    co_await news;
  }
}

}  // namespace veska::desktop::chat_preview::calls
