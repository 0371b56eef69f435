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
#include "x11_incoming_call.hpp"
#include "x11_screenshot.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono;
using client_core::calls::CallCommand;
using client_core::calls::CallCommandChannel;
using client_core::calls::CallDescriptor;
using client_core::calls::CallSnapshot;
using client_core::calls::CallState;

using x11_testing::CallWindow;
using x11_testing::k_call;

TEST(IncomingCallOnX11, ACallRingsInTheDialogAndAClickOnAcceptAnswersIt) {
  CallWindow call;
  ASSERT_NO_FATAL_FAILURE(call.open());
  auto& screen = call.screen;
  auto& [platform, display, app, view, window] = screen;
  const auto settled = [&](std::string_view what, seconds limit, auto done) {
    return desktop::testing::run_loop_until(*platform, what, limit, [&] { return !window->is_dirty() && done(); });
  };
  auto& commands = call.commands;
  auto& shared = call.shared;
  const auto apply = [&](CallState state) { call.apply(state); };
  const std::size_t other = call.other;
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
