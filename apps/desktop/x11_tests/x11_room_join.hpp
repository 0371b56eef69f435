#pragma once

// Joining a community's voice room in the real window against a fake room
// engine: open the community, click the room's row, and let the engine
// report the connection once the room's media has started.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "veska/client_core/testing/fake_voice_room.hpp"
#include "x11_online_chat.hpp"

namespace veska::desktop::chat_preview::x11_testing {

/// Use inside ASSERT_NO_FATAL_FAILURE: it stops the test on the first step
/// that does not come.
inline void join_connected_room(OnlineChatOnX11& fx, std::size_t chat, client_core::test::FakeRoomEngine& engine) {
  fx.click("community-0");
  const std::string row = "room-" + std::to_string(chat);
  ASSERT_TRUE(fx.wait_for("the room list", [&] { return !fx.window->is_dirty() && fx.line_of(row).has_value(); }));
  ASSERT_TRUE(fx.revealed("the room list's reveal"));
  fx.click(row);
  ASSERT_TRUE(fx.wait_for("the room's media started", [&] { return engine.starts.load() == 1; }));
  using client_core::calls::RoomEvent;
  ASSERT_TRUE(engine.events->try_send(RoomEvent{.kind = RoomEvent::Kind::Connected, .sdp = {}}).has_value());
}

}  // namespace veska::desktop::chat_preview::x11_testing
