#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/activity_icons.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/records/session.hpp"

#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include "veska/platform/calls/platform_call_engine.hpp"
#include "veska/platform/calls/platform_room_engine.hpp"
#include "veska/quirn/fatal.hpp"
#include "veska/desktop/chat_preview/notification_banner/queue.hpp"

namespace veska::desktop::chat_preview {

namespace {

constexpr std::string_view k_sign_in_title = "Veska — вход";

// The ended session's decoded pictures that the windows keep for the view's
// caches: link cards, chat GIFs and the first frames of videos. The caches
// go with the session; their pictures leave every window after the frame.
void release_session_pictures(ChatPreview& view, ViewContext& cx) {
  std::vector<std::uint64_t> pictures =
      ask_operation(view.session_operations->session_pictures, std::vector<std::uint64_t>{}, view);
  for (const auto& [_, frame] : view.video_frames) pictures.push_back(frame.id());
  view.video_frames.clear();
  if (pictures.empty()) return;
  cx.defer([pictures = std::move(pictures)](quirn::App& app) {
    chat_rules::drop_images_in_every_window(app, pictures);
  });
}

/// The join handle of one operation as a pollable of the interface task.
struct ResultPoll {
  detail::PendingResult* pending;
  std::optional<quirn::Unit> poll(const quirn::Waker& waker) {
    if (!pending->poll(waker)) return std::nullopt;
    return quirn::Unit{};
  }
};

/// The delivery step, the same for every operation: the stale check first
/// (so a stale failure is dropped silently too), then a failed task ends the
/// session, and only a value of the current session reaches the closure.
void deliver(ChatPreview& view, ViewContext& cx, std::uint64_t epoch, detail::PendingResult& pending) {
  if (!view.online) return;
  ++view.online->results_handled;
  if (view.online->session_epoch != epoch) {
    if (!pending.failed()) pending.drop_stale(view, cx);
    return;
  }
  if (pending.failed()) {
    online::return_to_sign_in(view, cx, std::string(k_connection_lost_text));
    return;
  }
  pending.deliver(view, cx);
}

/// The waiter: awaits the join handle without blocking the interface thread,
/// then delivers inside one update of the view. A view that is gone drops the
/// outcome unseen; an app that is gone while the view lives stops the program
/// (AsyncApp's own check).
quirn::Task<void> await_background_result(std::unique_ptr<detail::PendingResult> pending, std::uint64_t epoch,
                                          quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app) {
  // g++12: the pollable is a named local, not a temporary inside co_await.
  ResultPoll result{pending.get()};
  co_await result;
  bool delivered = false;
  auto updated = app.update_entity(view, [&](ChatPreview& value, ViewContext& cx) {
    deliver(value, cx, epoch, *pending);
    delivered = true;
  });
  if (updated && !delivered) quirn::fatal("a background result was not delivered");
  co_return;
}

/// A fresh session channel; the first receiver is dropped at once.
SessionCancelWatch::Sender new_session_channel(std::uint64_t epoch) {
  return SessionCancelWatch::channel(epoch).first;
}

client_core::chat_sync::SocketVersionWatch::Sender new_socket_version_channel() {
  return client_core::chat_sync::SocketVersionWatch::channel(client_core::chat_sync::SocketChatVersion::none()).first;
}

}  // namespace

namespace detail {

runtime::Runtime* online_runtime(ChatPreview& view) {
  return view.online ? view.online->runtime.get() : nullptr;
}

std::uint64_t session_epoch(const ChatPreview& view) { return view.online->session_epoch; }

void start_waiter(ChatPreview& view, ViewContext& cx, std::uint64_t epoch, std::unique_ptr<PendingResult> pending) {
  (void)view;
  quirn::App& app = cx.app();
  // Detached at once: nothing can cancel the waiter, it ends by delivering
  // or dropping. Its first poll comes on a later turn of the main queue.
  app.foreground_executor().spawn(await_background_result(std::move(pending), epoch, cx.weak_entity(), app.to_async()))
      .detach();
}

}  // namespace detail

OnlineState online::make_online_state(OnlineSetup setup) {
  std::unique_ptr<runtime::Runtime> network;
  try {
    network = std::make_unique<runtime::Runtime>(std::move(setup.runtime_options));
  } catch (const std::exception& error) {
    // Its worker threads could not be started.
    quirn::fatal("desktop network runtime", error.what());
  }
  if (!setup.http_options.clock) setup.http_options.clock = network->clock();
  auto http = client_core::build_http_client(std::move(setup.http_options));
  if (!http) quirn::fatal("HTTP client", http.error().text());
  OnlineState online(std::move(network), std::move(*http));
  online.credentials = std::move(setup.credentials);
  online.call_engine = setup.call_engine ? std::move(setup.call_engine)
                                         : std::make_shared<platform::calls::PlatformCallEngine>();
  online.room_engine = setup.room_engine ? std::move(setup.room_engine)
                                         : std::make_shared<platform::calls::PlatformRoomEngine>();
  online.session_cancel = new_session_channel(0);
  online.socket_chat_version = new_socket_version_channel();
  online.window_title = std::string(k_sign_in_title);
  return online;
}

void online::return_to_sign_in(ChatPreview& view, ViewContext& cx, std::optional<std::string> message) {
  // The local example has no session to end.
  if (!view.online) return;
  {
    OnlineState& state = *view.online;
    // The outbox belongs to the session: its jobs still running see it ended.
    if (state.account_files) state.account_files->live->store(false, std::memory_order_relaxed);
    state.account_files.reset();
    state.outgoing_queue.clear();
    state.pending_queue_writes.clear();
    state.sending_key.reset();
    state.status_message.reset();
    // The pictures followed for the ended session go with it.
    run_operation(view.session_operations->clear_avatars, view, cx);
    run_operation(view.session_operations->reset_drafts, view);
    // The session's desktop notifications: what still waits is dropped and
    // the account's entries leave the list.
    if (view.toasts_live) view.toasts_live->store(false, std::memory_order_release);
    view.toast_sender.reset();
    ++state.session_epoch;
    // Banners of the ended session go, and deliveries still on their way are dropped.
    if (view.banner_queue) {
      cx.update_entity(*view.banner_queue, [](notification_banner::Queue& queue, notification_banner::Queue::Cx& qcx) {
        queue.reset(qcx);
      });
    }
    // Replacing the sender closes the old session's channel: chat
    // synchronisation and every other long-running task of it stop.
    state.session_cancel = new_session_channel(state.session_epoch);
    stop_session_work(view);
    state.socket_chat_version = new_socket_version_channel();
    state.session.reset();
    // Signed out, the call operations do nothing.
    view.call_surface_state.reset();
    state.sign_in_in_flight = false;
    state.binding_retry = false;
    state.sign_in_message = std::move(message);
    state.window_title = std::string(k_sign_in_title);
    reset_sign_in_form(view, cx);
  }
  if (view.chat_search_input) {
    cx.update_entity(*view.chat_search_input,
                     [](ui::TextInput& input, ui::TextInput::Cx& icx) { input.set_text("", ui::InputWindow{}, icx); });
  }
  view.direct_chats = {};
  view.communities.clear();
  view.community_scrolls.clear();
  view.profile_stack.clear();
  view.chats.clear();
  view.reading.clear();
  // The ended account's pins and the menu and drag over its lists go with it.
  view.pinned_items.clear();
  view.rail_items.clear();
  view.item_menu.reset();
  view.item_drag.reset();
  run_operation(view.session_operations->clear_rail_hover, view);
  // The activities and their icons were the ended session's.
  view.activity.reset(chat_rules::window_image_dropper(view, cx));
  release_session_pictures(view, cx);
  run_operation(view.session_operations->renew_message_tools, view, cx);
  view.upkeep_marks = {};
  // The settings close without giving focus back, and the ended session's
  // devices list and notifications page go with it (the next account's
  // preferences build the page states again).
  run_operation(view.session_operations->close_settings, view, cx);
  view.community_management_open = false;
  view.search_palette_open = false;
  view.chat_list_scroll = quirn::ScrollHandle();
  view.selected_chat.reset();
  view.selected_community.reset();
  view.selection_generation = 0;
  cx.notify();
}

void online::set_sign_in_message(ChatPreview& view, ViewContext& cx, std::string message) {
  VESKA_VERIFY(view.online.has_value());
  view.online->sign_in_message = std::move(message);
  view.online->sign_in_in_flight = false;
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
