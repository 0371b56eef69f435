// The direct-call service of a signed-in session: the call's shared block,
// the synchronisation worker with its command channel, and the screen pump
// with its interface loop, started once per online session.

#include <utility>

#include "veska/client_core/calls/online_calls.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/direct_call.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"

namespace veska::desktop::chat_preview::calls {

namespace {

using namespace client_core::calls;

/// Commands the interface may queue before the worker takes them.
constexpr std::size_t k_command_capacity = 8;

}  // namespace

void start_direct_calls(ChatPreview& view, ViewContext& cx) {
  if (!view.online || !view.online->session || !view.online->call_engine) return;
  OnlineState& online = *view.online;
  runtime::Runtime* network = detail::online_runtime(view);
  if (network == nullptr) return;
  if (!view.call_surface_state) view.call_surface_state.emplace();
  auto shared = std::make_shared<CallShared>(online.call_engine);
  auto [command_tx, command_rx] = CallCommandChannel::channel(k_command_capacity);
  auto [snapshot_tx, snapshot_rx] = CallSnapshotWatch::channel(CallSnapshot{});
  auto [peer_tx, peer_rx] = PeerCheckWatch::channel(protocol::Uuid{});
  // The marker of the version chat synchronisation applied last, when it
  // applied one before the calls started; every later item replaces it.
  std::optional<std::string> marker;
  if (const ChatSyncRun* run = online.chat_sync.run(); run != nullptr && run->last_snapshot &&
                                                       !run->last_snapshot->calls.empty()) {
    marker = run->last_snapshot->calls;
  }
  auto [marker_tx, marker_rx] = CallMarkerWatch::channel(std::move(marker));
  auto record = std::make_shared<OnlineCalls>(online.http_client, *online.session, shared, std::move(peer_rx),
                                              std::move(snapshot_tx));
  // The worker ends when the command channel closes: with the controller,
  // which the next session's call surface replaces.
  network->spawn(run_direct_calls(std::move(record), std::move(marker_rx), std::move(command_rx)));

  DirectCallController& controller = view.call_surface_state->direct_call.emplace();
  controller.commands.emplace(std::move(command_tx));
  controller.shared = shared;
  controller.peer_checks.emplace(std::move(peer_tx));
  controller.call_marker.emplace(std::move(marker_tx));

  auto [screen_tx, screen_rx] = DirectScreenWatch::channel(DirectScreenState{});
  // The pump ends once the screen loop (its only receiver) is gone.
  network->spawn(run_direct_screen_pump(shared, std::move(screen_tx), controller.screen.wants, network->clock()));
  quirn::App& app = cx.app();
  controller.screen_watch.emplace(app.foreground_executor().spawn(
      watch_direct_screen(std::move(screen_rx), cx.weak_entity(), app.to_async(), online.session_epoch)));
  controller.snapshot_watch.emplace(app.foreground_executor().spawn(
      watch_online_calls(std::move(snapshot_rx), cx.weak_entity(), app.to_async(), online.session_epoch)));
}

}  // namespace veska::desktop::chat_preview::calls
