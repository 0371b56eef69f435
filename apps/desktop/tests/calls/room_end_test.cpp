// A voice room that ends without the user leaving it: the call screen goes
// with the room, and the room's idle view in the test window says why, as
// text and as an alert, until the next join.

#include <gtest/gtest.h>

#include <string>

#include "call_support.hpp"
#include "communities/room_screen_support.hpp"
#include "dump_support.hpp"
#include "veska/client_core/group_call/room_control.hpp"
#include "veska/client_core/group_call/voice_room.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/room_call.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"

namespace veska::desktop::chat_preview::room_end_test {  // Named: unity batches.

TEST(VoiceRoomEnd, EachEndTextStaysOnTheRoomsIdleViewUntilTheNextJoin) {
  room_screen::RoomScreen fx;
  fx.sign_in();
  const std::size_t voice = fx.chat(room_screen::k_voice);
  fx.update([&](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, voice, cx); });
  // The ends of the room's task, and one of its media session.
  const char* const ends[] = {
      "Уже есть активный звонок.",
      "Достигнут лимит голосового канала.",
      "Голосовой канал недоступен.",
      client_core::group_call::k_room_lost,
      "Соединение с голосовым каналом завершено.",
  };
  for (const char* end : ends) {
    SCOPED_TRACE(end);
    fx.update([&](ChatPreview& v, ViewContext& cx) {
      testing::show_call(v, voice, calls::k_call_kind_room).joined_room.emplace().chat = voice;
      v.community_view->voice_session.emplace().chat = voice;
      client_core::group_call::RoomStatusValue value;
      value.end_text = end;
      calls::apply_room_state(v, protocol::Uuid{}, value, cx);
    });
    fx.window->run_until_idle();
    ASSERT_FALSE(fx.read().call_surface_state->call_view) << "the call screen is gone";
    const std::string dump = fx.window->dump();
    const std::string shown = testing::dump_subtree(dump, "div#voice-room-end ");
    EXPECT_NE(shown.find(std::string("\"") + end + "\""), std::string::npos) << dump;
    EXPECT_NE(testing::dump_subtree(dump, "div#voice-room-idle ").find("div#voice-room-end "), std::string::npos);
    const std::string a11y = fx.window->dump_accessibility();
    EXPECT_NE(a11y.find(std::string("name=\"") + end + "\""), std::string::npos) << a11y;
  }
  // Another chat and back: still said.
  fx.update([&](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, fx.chat(room_screen::k_general), cx); });
  fx.window->run_until_idle();
  fx.update([&](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, voice, cx); });
  fx.window->run_until_idle();
  EXPECT_NE(fx.window->dump().find("div#voice-room-end "), std::string::npos);
  // The next join takes it away.
  bool cleared = false;
  fx.update([&](ChatPreview& v, ViewContext& cx) {
    calls::join_voice_room(v, voice, cx);
    cleared = v.call_surface_state->joined_room.has_value() && !v.call_surface_state->room_end;
  });
  EXPECT_TRUE(cleared);
}

}  // namespace veska::desktop::chat_preview::room_end_test
