// The joined room's screen pictures: the pump on the network runtime that
// polls the room's engine and converts its frames on a blocking worker,
// the interface loop that carries each value to the room's screen view, and
// the update that stores pictures, status and flags there.

#include <optional>
#include <utility>

#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/room_call.hpp"
#include "veska/desktop/chat_preview/calls/screen_playback.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/quirn/image.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/runtime/select.hpp"

namespace veska::desktop::chat_preview::calls {

namespace {

using client_core::calls::ScreenFrame;
using client_core::calls::ShareStatus;
using client_core::group_call::RoomShared;

using Picture = std::shared_ptr<const quirn::ImageSource>;

Picture room_picture_of(std::optional<ScreenFrame> frame) {
  if (!frame) return nullptr;
  std::optional<quirn::ImageSource> image = frame_to_image(std::move(frame->rgba), frame->width, frame->height, std::move(frame->give_back));
  if (!image) return nullptr;
  return std::make_shared<const quirn::ImageSource>(std::move(*image));
}

/// Both frames converted off the runtime's workers; none for both when the
/// worker failed.
runtime::Async<std::pair<Picture, Picture>> convert_frames(std::optional<ScreenFrame> own, std::optional<ScreenFrame> remote) {
  // g++12: the job and its handle are named locals built before the await.
  auto job = [own = std::move(own), remote = std::move(remote)]() mutable {
    return std::pair(room_picture_of(std::move(own)), room_picture_of(std::move(remote)));
  };
  auto handle = runtime::Runtime::spawn_blocking_here(std::move(job));
  auto converted = co_await runtime::wait(std::move(handle));
  if (!converted) co_return std::pair<Picture, Picture>{};
  co_return std::move(*converted);
}

quirn::Task<void> watch_room_screen(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                    RoomScreenChannel::Receiver screens, protocol::Uuid client_id) {
  for (;;) {
    // g++12: the pollable is a named local built before the await.
    auto changed = screens.changed();
    if (!co_await changed) co_return;
    const RoomScreenState value = screens.get_and_mark_seen();
    if (!app.is_app_alive()) co_return;
    const bool alive = app.update_entity(view, [&](ChatPreview& preview, ViewContext& cx) {
                         (void)apply_room_screen_state(preview, client_id, value, cx);
                       }).has_value();
    if (!alive) co_return;
  }
}

/// Takes `picture` out of `slot` (or puts `next` in), releasing the old
/// one from every window after the update; whether the slot changed.
bool replace_picture(Picture& slot, Picture next, quirn::App& app) {
  if (slot == next) return false;
  release_screen_image(app, std::exchange(slot, std::move(next)));
  return true;
}

}  // namespace

runtime::Async<void> run_room_screen_pump(std::shared_ptr<RoomShared> room, RoomScreenChannel::Sender screens,
                                          std::shared_ptr<ScreenWants> wants, std::shared_ptr<runtime::Clock> clock) {
  std::optional<RoomScreenState> last;
  for (;;) {
    if (room->closed || screens.receiver_count() == 0) co_return;
    // Registered before anything is read: a wake during the pass is kept.
    auto woken = room->changed.notified();
    std::shared_ptr<runtime::Notify> news;
    const bool remote_wanted = wants->remote_screen.load();
    const bool own_wanted = wants->own_preview.load();
    client_core::calls::ScreenPoll poll;
    bool track = false;
    {
      auto media = room->media();
      if (*media) {
        news = (*media)->screen_signal();
        poll = (*media)->poll_screen(remote_wanted, own_wanted);
        track = (*media)->status().screen_track;
      }
    }
    const bool live = poll.own_status.kind == ShareStatus::Kind::Live;
    if (room->screen_sharing.exchange(live) != live) room->sync_now.notify_one();

    RoomScreenState value;
    value.own_status = std::move(poll.own_status);
    value.screen_track = track ? 1 : 0;
    value.own_preview_wanted = own_wanted ? 1 : 0;
    value.remote_present = poll.remote_present ? 1 : 0;
    value.remote_wanted = remote_wanted ? 1 : 0;
    if (poll.own_preview || poll.remote) {
      auto [own, remote] = co_await convert_frames(std::move(poll.own_preview), std::move(poll.remote));
      value.own_preview = std::move(own);
      value.remote = std::move(remote);
    }
    const bool pictures = value.own_preview || value.remote;
    if (pictures || !last || !last->same_flags(value)) {
      RoomScreenState published = value;
      screens.send(std::move(published));
      value.own_preview.reset();
      value.remote.reset();
      last = std::move(value);
    }
    // While pictures come the pump does not sleep.
    if (pictures) continue;
    std::optional<runtime::Notify::Notified> screen_news;
    if (news) screen_news.emplace(news->notified());
    auto idle = runtime::sleep_for(clock, k_room_screen_idle);
    runtime::Maybe<runtime::Notify::Notified> news_branch(std::move(screen_news));
    // g++12: the select is a named local, never a temporary inside the co_await.
    auto choice = runtime::select(runtime::SelectOrder::Fair, woken, news_branch, idle);
    (void)co_await runtime::wait(choice);
  }
}

bool apply_room_screen_state(ChatPreview& view, const protocol::Uuid& client_id, const RoomScreenState& value,
                             ViewContext& cx) {
  if (!view.online || view.online->session == nullptr || !view.call_surface_state) return false;
  CallSurfaceState& state = *view.call_surface_state;
  if (!state.joined_room || state.joined_room->client_id != client_id) return false;
  JoinedRoom& room = *state.joined_room;
  RemoteScreenView& screen = room.screen;
  quirn::App& app = cx.app();
  bool changed = false;

  const bool live = value.own_status.kind == ShareStatus::Kind::Live;
  if (live && value.own_preview_wanted == 1 && screen.wants->own_preview.load()) {
    if (value.own_preview) changed |= replace_picture(screen.own_preview, value.own_preview, app);
  } else {
    changed |= replace_picture(screen.own_preview, nullptr, app);
  }
  if (value.remote_present != screen.remote_present && screen.playback) screen.playback->stop();
  if (value.remote_present != 0 && value.remote_wanted == 1 && screen.wants->remote_screen.load()) {
    if (value.remote) changed |= replace_picture(screen.remote_image, value.remote, app);
  } else {
    changed |= replace_picture(screen.remote_image, nullptr, app);
  }

  // The stage, the share button and the dock read the screen view's status.
  const ShareStatus before = screen.own_share;
  if (value.own_status.kind == ShareStatus::Kind::Failed &&
      (before.kind != ShareStatus::Kind::Failed || before.failure != value.own_status.failure)) {
    state.status_text = value.own_status.failure;
  }
  // A share that starts again takes back the notice of the one that failed.
  if (before.kind == ShareStatus::Kind::Failed && value.own_status.kind != ShareStatus::Kind::Failed &&
      value.own_status.kind != ShareStatus::Kind::Idle && state.status_text == before.failure) {
    state.status_text.reset();
  }
  changed |= before != value.own_status || screen.screen_track_present != value.screen_track ||
             screen.remote_present != value.remote_present;
  screen.own_share = value.own_status;
  screen.screen_track_present = value.screen_track;
  screen.remote_present = value.remote_present;
  // As in a direct call, the room's call view keeps the choices the own
  // share started with while it starts or runs: the voice card and the share
  // dialog read those, not the settings as they are now.
  if (state.call_view && state.call_view->is_room()) {
    const bool running = value.own_status.kind == ShareStatus::Kind::Starting || live;
    if (!running) {
      state.call_view->own_share.reset();
    } else if (!state.call_view->own_share) {
      state.call_view->own_share = view.share_settings.value_or(ShareOptions{});
    }
  }

  if ((before.kind == ShareStatus::Kind::Live) != live) play_room_share_chime(view, live);
  if (changed) cx.notify();
  return true;
}

void start_room_screen(ChatPreview& view, JoinedRoom& room, ViewContext& cx) {
  auto [sender, receiver] = RoomScreenChannel::channel(RoomScreenState{});
  view.online->runtime->spawn(
      run_room_screen_pump(room.shared, std::move(sender), room.screen.wants, view.online->runtime->clock()));
  const protocol::Uuid client_id = room.client_id;
  room.screen_loop = cx.spawn([screens = std::move(receiver), client_id](quirn::WeakEntity<ChatPreview> weak,
                                                                         quirn::AsyncApp app) mutable {
    return watch_room_screen(std::move(weak), std::move(app), std::move(screens), client_id);
  });
}

}  // namespace veska::desktop::chat_preview::calls
