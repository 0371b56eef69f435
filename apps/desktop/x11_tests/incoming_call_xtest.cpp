// A call from someone else in the real window under Xvfb: the signed-in
// view's call snapshot rings in the incoming-call dialog (kept as
// screenshots/k9-incoming.png beside the build), a click on "Принять" hands
// the answer to the call worker's channel, the connected call shows
// "Разговор", and once another chat is open the title bar's dock carries it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "online_support.hpp"
#include "veska/client_core/testing/fake_voice_call.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/direct_call.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/window.hpp"
#include "x11_chat_window.hpp"
#include "x11_screenshot.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono;
using client_core::calls::CallCommand;
using client_core::calls::CallCommandChannel;
using client_core::calls::CallDescriptor;
using client_core::calls::CallSnapshot;
using client_core::calls::CallState;

const protocol::Uuid k_call = protocol::Uuid::parse("00000000-0000-4000-8000-0000000000c1").value();

client_core::dm::Conversation conversation_with(const ChatPreview& view, const std::string& peer, std::string username,
                                                std::string name) {
  client_core::dm::Conversation conversation;
  conversation.peer_id = protocol::Uuid::parse(peer).value();
  conversation.id = protocol::DmKey::create(view.online->session->account_id(), conversation.peer_id).value();
  conversation.peer_username = std::move(username);
  conversation.peer_display_name = std::move(name);
  return conversation;
}

TEST(IncomingCallOnX11, ACallRingsInTheDialogAndAClickOnAcceptAnswersIt) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open(
      true, [](NewViewArgs& args) { args.online = true; },
      [](ChatPreview& made) { made.online->session = testing::test_session(); }));
  auto& [platform, display, app, view, window] = screen;
  const auto settled = [&](std::string_view what, seconds limit, auto done) {
    return desktop::testing::run_loop_until(*platform, what, limit, [&] { return !window->is_dirty() && done(); });
  };
  const std::string caller = "00000000-0000-4000-8000-0000000000b2";
  std::optional<CallCommandChannel::Receiver> commands;
  auto shared = std::make_shared<client_core::calls::CallShared>(std::make_shared<client_core::test::FakeVoiceCallEngine>());
  std::uint64_t epoch = 0;
  std::size_t other = 0;
  app->update_entity(*view, [&](ChatPreview& v, ViewContext& cx) {
    epoch = v.online->session_epoch;
    other = direct_chats::ensure_chat_composer(
        v, conversation_with(v, "00000000-0000-4000-8000-0000000000b3", "vera", "Вера"), cx);
    reading::select_chat(v, direct_chats::ensure_chat_composer(v, conversation_with(v, caller, "boris", "Борис Смирнов"), cx),
                         cx);
    auto [tx, rx] = CallCommandChannel::channel(2);
    commands.emplace(std::move(rx));
    auto& state = v.call_surface_state ? *v.call_surface_state : v.call_surface_state.emplace();
    auto& direct = state.direct_call.emplace();
    direct.commands.emplace(std::move(tx));
    direct.shared = shared;
    cx.notify();
  });
  const auto apply = [&](CallState state) {
    CallSnapshot snapshot;
    snapshot.call = CallDescriptor{k_call, protocol::Uuid::parse(caller).value(), "boris", std::string("Борис Смирнов"), state};
    app->update_entity(*view, [&](ChatPreview& v, ViewContext& cx) {
      calls::apply_call_snapshot(v, std::move(snapshot), epoch, window, cx);
    });
  };
  apply(CallState::Ringing);
  ASSERT_TRUE(settled("the incoming-call dialog", seconds(10), [&] {
    return screen.drawn("#incoming-call-dialog ") && screen.drawn("#accept-incoming-call ");
  }));
  desktop::testing::save_x11_screenshot(display, screen.xid(),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "k9-incoming.png");
  ASSERT_TRUE(screen.click("#accept-incoming-call "));
  std::optional<CallCommand> command;
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the answer handed to the worker", seconds(10), [&] {
    if (!command) command = commands->try_recv();
    return command.has_value();
  }));
  EXPECT_EQ(command->kind, CallCommand::Kind::Accept);
  EXPECT_FALSE(commands->try_recv().has_value()) << "one answer";
  EXPECT_TRUE(shared->is_current_call(k_call)) << "the block holds the call before the worker starts its media";

  // The worker's snapshots follow: accepted, then connected.
  apply(CallState::Accepted);
  apply(CallState::Connected);
  ASSERT_TRUE(settled("the conversation", seconds(10), [&] {
    return !screen.drawn("#incoming-call-dialog ") && screen.drawn("\"Разговор\"");
  }));
  app->update_entity(*view, [&](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, other, cx); });
  ASSERT_TRUE(settled("the dock", seconds(10), [&] {
    return screen.drawn("#active-call-dock ") && screen.drawn("\"Борис Смирнов\"") && screen.drawn("\"· В звонке\"");
  }));
}

}  // namespace
}  // namespace veska::desktop::chat_preview
