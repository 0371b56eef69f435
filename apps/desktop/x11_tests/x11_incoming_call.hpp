/*
 * Builds a chat view that already holds a session, wires a call channel into its state by hand,
 * and then feeds it call snapshots as a test asks for them. Opening comes first: it fills the
 * view, the session epoch and the receiving end of the channel, which the later steps read. Each
 * snapshot then goes through the view's entity update with that saved epoch, while commands sent
 * by the view can be read from the receiver.
 */
#pragma once

// The signed-in window ringing with a call from Борис, for the window tests
// of an incoming call (with and without a window manager).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "online_support.hpp"
#include "veska/client_core/testing/fake_voice_call.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/direct_call.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "x11_chat_window.hpp"

namespace veska::desktop::chat_preview::x11_testing {

// One fixed id, so successive snapshots describe the same call moving between states, not a new
// call each time.
inline const protocol::Uuid k_call = protocol::Uuid::parse("00000000-0000-4000-8000-0000000000c1").value();

// Needs `view.online->session` to be set, since the conversation's key is made from the account's
// id and the peer's.
inline client_core::dm::Conversation conversation_with(const ChatPreview& view, const std::string& peer, std::string username,
                                                std::string name) {
  client_core::dm::Conversation conversation;
  conversation.peer_id = protocol::Uuid::parse(peer).value();
  conversation.id = protocol::DmKey::create(view.online->session->account_id(), conversation.peer_id).value();
  conversation.peer_username = std::move(username);
  conversation.peer_display_name = std::move(name);
  return conversation;
}

// Names both the peer of the open chat and the caller in each snapshot; the two must stay equal
// for the call to belong to that chat.
inline const std::string k_caller = "00000000-0000-4000-8000-0000000000b2";

/// The signed-in window with Борис's chat open and Вера's listed, the call
/// surface on a fake engine whose commands the test reads.
struct CallWindow {
  ChatWindow screen;
  // Empty until `open` has run to its end.
  std::optional<client_core::calls::CallCommandChannel::Receiver> commands;
  std::shared_ptr<client_core::calls::CallShared> shared =
      std::make_shared<client_core::calls::CallShared>(std::make_shared<client_core::test::FakeVoiceCallEngine>());
  std::uint64_t epoch = 0;
  /// Вера's chat.
  std::size_t other = 0;

  // A fatal failure in the inner open returns early and leaves `screen.view` possibly empty, so a
  // test should check for it before calling `apply`.
  void open() {
    // The first callback runs before the view is built, the second right after, so the session is
    // there before any conversation is made.
    ASSERT_NO_FATAL_FAILURE(screen.open(
        true, [](NewViewArgs& args) { args.online = true; },
        [](ChatPreview& made) { made.online->session = testing::test_session(); }));
    screen.app->update_entity(*screen.view, [&](ChatPreview& v, ViewContext& cx) {
      epoch = v.online->session_epoch;
      other = direct_chats::ensure_chat_composer(
          v, conversation_with(v, "00000000-0000-4000-8000-0000000000b3", "vera", "Вера"), cx);
      reading::select_chat(
          v, direct_chats::ensure_chat_composer(v, conversation_with(v, k_caller, "boris", "Борис Смирнов"), cx), cx);
      auto [tx, rx] = client_core::calls::CallCommandChannel::channel(2);
      commands.emplace(std::move(rx));
      // Keeps a call surface state the view already has, but the direct call inside it is always
      // made anew.
      auto& state = v.call_surface_state ? *v.call_surface_state : v.call_surface_state.emplace();
      auto& direct = state.direct_call.emplace();
      direct.commands.emplace(std::move(tx));
      direct.shared = shared;
      cx.notify();
    });
  }
  /// The call worker's snapshot of Борис's call in `state`.
  void apply(client_core::calls::CallState state) {
    client_core::calls::CallSnapshot snapshot;
    snapshot.call =
        client_core::calls::CallDescriptor{k_call, protocol::Uuid::parse(k_caller).value(), "boris", std::string("Борис Смирнов"), state};
    screen.app->update_entity(*screen.view, [&](ChatPreview& v, ViewContext& cx) {
      calls::apply_call_snapshot(v, std::move(snapshot), epoch, screen.window, cx);
    });
  }
};

}  // namespace veska::desktop::chat_preview::x11_testing
