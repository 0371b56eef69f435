// The marks of a server room's row in the signed-in room list: unread
// reactions and mentions of the reaction inbox only ever join a status area
// that something else opened; and a joined voice room's people under its
// row, the user once and the others by the names the client knows.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "communities/room_screen_support.hpp"
#include "dump_support.hpp"
#include "element_centre.hpp"
#include "veska/client_core/testing/fake_voice_room.hpp"
#include "veska/client_core/message_actions/reaction_feed.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/text_input.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::room_entry_marks_test {
namespace {

using namespace room_screen;
namespace actions = client_core::message_actions;

/// The inbox answer of 3 unread reactions and 2 unread mentions in "общий".
actions::ReactionInbox reactions_and_mentions_in_general() {
  actions::ReactionInbox inbox;
  inbox.after = position(7);
  actions::ReactionThreadState thread;
  thread.thread = actions::ForwardThread::room(uuid(k_general));
  thread.guild = uuid(k_club);
  thread.next = {uuid("e0000000-0000-4000-8000-000000000005"), position(5), position(5)};
  thread.unread = 3;
  inbox.threads.push_back(std::move(thread));
  inbox.mentions.push_back({uuid(k_general), uuid(k_club), 2});
  return inbox;
}

TEST(RoomEntryMarks, ReactionsAndMentionsAloneShowNoBadgeAndFollowADraftDot) {
  RoomScreen screen;
  screen.sign_in();
  const std::size_t chat = screen.chat();
  const std::string entry = "div#room-entry-" + std::to_string(chat) + " ";
  const std::string badge = "div#room-unread-" + std::to_string(chat);
  screen.update([](ChatPreview& v, ViewContext& cx) {
    pins::apply_reaction_inbox(v, reactions_and_mentions_in_general(), v.online->session->account_key(),
                               v.online->session_epoch, cx);
    communities::select_community(v, 0, cx);
  });
  screen.window->run_until_idle();
  ASSERT_EQ(screen.room().unread, 0);
  ASSERT_EQ(communities::chat_activity_counts(screen.read(), chat), (std::pair<std::uint64_t, std::uint64_t>{3, 2}));
  const std::string alone = testing::dump_subtree(screen.window->dump(), entry);
  ASSERT_FALSE(alone.empty());
  EXPECT_EQ(alone.find(badge), std::string::npos) << alone;

  // A draft left in the room opens the status area: the dot, then the badge
  // with both markers, and still no unread mark beside the row.
  const std::size_t news = screen.chat(k_news);
  screen.update([chat, news](ChatPreview& v, ViewContext& cx) {
    reading::select_chat(v, news, cx);
    cx.update_entity(v.chats[chat].composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("Завтра в семь", ui::InputWindow{}, icx);
    });
  });
  screen.window->run_until_idle();
  const std::string drafted = testing::dump_subtree(screen.window->dump(), entry);
  const std::size_t dot = drafted.find("div#room-draft-dot-" + std::to_string(chat));
  const std::size_t after = drafted.find(badge);
  ASSERT_NE(dot, std::string::npos) << drafted;
  ASSERT_NE(after, std::string::npos) << drafted;
  EXPECT_LT(dot, after);
  const std::string marks = testing::dump_subtree(drafted, badge);
  EXPECT_NE(marks.find("div#reaction-marker"), std::string::npos) << marks;
  EXPECT_NE(marks.find("div#mention-marker"), std::string::npos) << marks;
  EXPECT_EQ(marks.find("div#unread-count"), std::string::npos) << marks;
  EXPECT_EQ(drafted.find(" 3x8 "), std::string::npos) << drafted;
}

TEST(RoomEntryPeople, AJoinedRoomListsTheUserOnceAndTheOthersByTheNamesTheClientKnows) {
  RoomScreen screen;
  // Ира is a member the room gives no name; Гоша only the room names; the
  // last person neither names.
  screen.service.set_room_call(k_voice, "e0000000-0000-4000-8000-0000000000a9",
                               {{.account_id = testing::person_id(2), .name = "", .muted = true},
                                {.account_id = testing::person_id(4), .name = "Гоша"},
                                {.account_id = testing::person_id(5), .name = "", .deafened = true}});
  screen.sign_in();
  auto engine = std::make_shared<client_core::test::FakeRoomEngine>();
  const std::size_t voice = screen.chat(k_voice);
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    v.animations_enabled = false;
    v.call_surface_state->room_engine = engine;
    communities::select_community(v, 0, cx);
  });
  screen.window->run_until_idle();
  ASSERT_TRUE(desktop::testing::click_element(*screen.window, "room-" + std::to_string(voice))) << screen.window->dump();
  screen.wait_view([&](const ChatPreview&) { return engine->starts.load() == 1; }, "the room's media started");
  using client_core::calls::RoomEvent;
  ASSERT_TRUE(engine->events->try_send(RoomEvent{.kind = RoomEvent::Kind::Connected, .sdp = {}}).has_value());
  // The room's polls wait on the test clock.
  screen.wait_view(
      [&](const ChatPreview& v) {
        const auto& session = v.community_view->voice_session;
        if (session && session->connected && session->peers.size() == 4) return true;
        screen.clock->advance(std::chrono::milliseconds(50));
        return false;
      },
      "the room connected with the user and three others", &*screen.window);
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.call_surface_state->call_hidden = true;
    cx.notify();
  });
  screen.window->run_until_idle();
  const std::string window = screen.window->dump();
  std::string rows;
  for (int row = 0; row <= 4; ++row) rows += testing::dump_subtree(window, "div#voice-participant-" + std::to_string(row) + " ");
  EXPECT_EQ(window.find("div#voice-participant-4 "), std::string::npos) << "four people, four rows";
  quirn::TestWindow::expect_golden("room_list_joined_room_people", rows);
  const auto names = communities::room_voice_state(screen.read(), 0, screen.room_index(k_voice),
                                                   screen.app->foreground_executor().now());
  ASSERT_TRUE(names.has_value());
  std::vector<std::string> listed;
  for (const auto& person : names->participants) listed.push_back(person.name + (person.is_viewer ? " (вы)" : ""));
  EXPECT_EQ(listed, (std::vector<std::string>{"Алексей (вы)", "Ира", "Гоша", "Участник"}));
}

}  // namespace
}  // namespace veska::desktop::chat_preview::room_entry_marks_test
