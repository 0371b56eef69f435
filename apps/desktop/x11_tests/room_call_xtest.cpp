// A community voice room joined in the real window under Xvfb against the
// kit: a click on the room's row joins it, the room's call answers the user
// and five others, and once the media connects the call surface draws the
// six people with their names and microphone marks. The picture is kept as
// screenshots/k8-room-six.png beside the build. Its microphone button then
// chimes and mutes the room's media, and hang-up leaves the room.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "veska/client_core/testing/fake_voice_room.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "x11_online_chat.hpp"
#include "x11_room_join.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>

namespace veska::desktop::chat_preview {
namespace {

using veska::testing::FakeChatService;
using desktop::chat_preview::testing::person_id;

const std::string k_voice_room = "d0000000-0000-4000-8000-0000000000a1";
const std::string k_room_call = "e0000000-0000-4000-8000-0000000000a1";

TEST(RoomCallOnX11, AClickOnTheRoomJoinsItsCallAndTheSurfaceShowsSixPeople) {
  x11_testing::OnlineChatOnX11 fx;
  fx.serve_club();
  fx.chats.put_room({.id = k_voice_room, .community = x11_testing::k_club, .name = "Голосовая", .voice = true});
  const std::vector<std::string> names = {"Борис", "Вера", "Галина", "Дмитрий", "Елена"};
  std::vector<FakeChatService::MemberRecord> members = {
      {.account_id = std::string(testing::k_account), .display_name = "Алексей Петров"}};
  std::vector<FakeChatService::RoomCallMember> others;
  for (std::size_t n = 0; n < names.size(); ++n) {
    members.push_back({.account_id = person_id(n + 2), .display_name = names[n]});
    others.push_back({.account_id = person_id(n + 2), .name = names[n], .muted = n == 1,
                      .deafened = n == 3});
  }
  fx.chats.set_members(x11_testing::k_club, members);
  fx.chats.set_room_call(k_voice_room, k_room_call, others);
  ASSERT_NO_FATAL_FAILURE(fx.open());
  fx.app->update_entity(*fx.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });

  // The room's media runs on the scripted engine: it connects when told.
  auto engine = std::make_shared<client_core::test::FakeRoomEngine>();
  std::optional<std::size_t> chat;
  ASSERT_TRUE(fx.wait_for("the signed-in call surface and the voice room", [&] {
    if (!fx.root().call_surface_state || fx.root().communities.empty()) return false;
    for (const RoomEntry& room : fx.root().communities[0].rooms) {
      if (room.name == "Голосовая" && room.voice) chat = room.chat_index;
    }
    return chat.has_value() && fx.line_of("community-0").has_value() && !fx.window->is_dirty();
  })) << [&] {
    std::string rooms = std::to_string(fx.root().communities.size()) + " communities:";
    for (const auto& community : fx.root().communities) {
      for (const RoomEntry& room : community.rooms) rooms += " " + room.name + (room.voice ? " (voice)" : "");
    }
    return rooms + "\n" + fx.dump();
  }();
  fx.app->update_entity(*fx.view, [&](ChatPreview& v, ViewContext&) { v.call_surface_state->room_engine = engine; });

  ASSERT_NO_FATAL_FAILURE(x11_testing::join_connected_room(fx, *chat, *engine));
  ASSERT_TRUE(fx.wait_for("six people in the connected room", [&] {
    const auto& session = fx.root().community_view->voice_session;
    return session && session->connected && session->peers.size() == 6 && !fx.window->is_dirty() &&
           fx.line_of("call-self-0").has_value();
  })) << fx.dump();
  ASSERT_TRUE(fx.drawn("the room's six tiles"));
  for (const std::string& name : names) EXPECT_TRUE(fx.drawn_inside("voice-scene", name)) << name;
  const auto& peers = fx.root().community_view->voice_session->peers;
  EXPECT_EQ(std::ranges::count_if(peers, [](const auto& peer) { return peer.muted; }), 1) << "Вера's microphone is off";
  EXPECT_EQ(std::ranges::count_if(peers, [](const auto& peer) { return peer.deafened; }), 1) << "Дмитрий's sound is off";
  desktop::testing::save_x11_screenshot(fx.display, fx.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "k8-room-six.png");
  EXPECT_EQ(fx.root().call_surface_state->joined_room->state.membership->call.to_string(), k_room_call);

  // The microphone button chimes and mutes the room's media; hang-up leaves
  // the room with the leaving chime.
  std::vector<std::uint8_t> chimes;
  fx.app->update_entity(*fx.view, [&](ChatPreview& v, ViewContext&) {
    v.play_chime = [&chimes](std::uint8_t kind, float) { chimes.push_back(kind); };
  });
  fx.click("Выключить микрофон");
  ASSERT_TRUE(fx.wait_for("the room's microphone off", [&] {
    std::lock_guard lock(engine->log->mutex);
    return !engine->log->audio.empty() && engine->log->audio.back().muted;
  }));
  EXPECT_TRUE(fx.root().call_surface_state->call_view->microphone_muted);
  EXPECT_EQ(chimes, std::vector<std::uint8_t>{6});
  ASSERT_TRUE(fx.drawn("the microphone's switch"));
  fx.click("Завершить звонок");
  ASSERT_TRUE(fx.wait_for("the room left", [&] {
    return !fx.root().community_view->voice_session && !fx.root().call_surface_state->call_view;
  }));
  EXPECT_EQ(chimes, (std::vector<std::uint8_t>{6, 3}));
}

}  // namespace
}  // namespace veska::desktop::chat_preview
