// A server text room's chat against the loopback chat service on the test
// clock: its pages, the sends under one client id, read marks, notices,
// the details and the notification feed; and the pure rows and merges.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "../composer_error_support.hpp"
#include "communities/room_screen_support.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/communities/room_chats.hpp"
#include "veska/desktop/chat_preview/communities/room_list.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/fake_chat_service.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::room_chat_test {
namespace {

using namespace std::chrono_literals;
using namespace room_screen;
using client_core::communities::History;
using client_core::communities::RoomMessage;
using testing::ChainFixture;
using veska::testing::ChatFault;
using veska::testing::FakeChatService;
using Route = FakeChatService::CommunityRoute;

// The position also makes the id: it is padded with zeros to the 12 digits of the last group, so
// 15 becomes 000000000015, and equal positions give equal ids. It must not be negative or longer
// than 12 digits, or the padding length would wrap. Each step of the position adds one second to
// the creation time.
RoomMessage room_message(std::int64_t at, std::string text, std::string_view author = testing::person_id(2)) {
  RoomMessage message;
  message.id = uuid("e0000000-0000-4000-8000-" + std::string(12 - std::to_string(at).size(), '0') + std::to_string(at));
  message.room_id = uuid(k_general);
  message.author_id = uuid(author);
  message.position = position(at);
  message.content = std::move(text);
  message.created_at_ms = 1'700'000'000'000 + at * 1000;
  return message;
}

/// A page of messages at the positions [first, last].
History page_of(std::int64_t first, std::int64_t last, std::optional<std::int64_t> next_before = std::nullopt) {
  // Messages go in oldest first, both ends included, so 940 to 999 makes 60 of them. Without
  // next_before the page says that nothing older exists.
  History page;
  for (std::int64_t at = first; at <= last; ++at) page.items.push_back(room_message(at, "Сообщение " + std::to_string(at)));
  if (next_before) page.next_before = position(*next_before);
  return page;
}

// Rows with the same id get the same text unless one is given, so two ranges that overlap agree on
// their common rows. The merge cases rely on that to tell an unchanged page from a changed one.
ChatMessage row(std::uint64_t id, std::string text = "") {
  return ChatMessage{.id = id, .text = text.empty() ? "Сообщение " + std::to_string(id) : std::move(text)};
}

// Both ends are included: 10 to 20 gives 11 rows.
std::vector<ChatMessage> rows(std::uint64_t first, std::uint64_t last) {
  std::vector<ChatMessage> out;
  for (std::uint64_t id = first; id <= last; ++id) out.push_back(row(id));
  return out;
}

// --- The pure steps ---

TEST(RoomMessageRows, LeaveOutDeletedAndHiddenMessagesAndNameUnknownAuthors) {
  // A fixed clock and zone keep the time labels from depending on the machine the test runs on.
  const auto clock = LocalClock::fixed(LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "UTC");
  // The list knows one member, the default author of room_message, so the message by person 9 must
  // fall back to the general name for a participant.
  std::vector<MemberEntry> members(1);
  members[0].display_name = "Ира";
  members[0].account_id = uuid(testing::person_id(2));
  std::vector<RoomMessage> messages;
  messages.push_back(room_message(1, "Сообщение удалено"));
  messages.push_back(room_message(2, "Сообщение удалено не всё"));
  messages.push_back(room_message(3, "Скрытое"));
  messages.push_back(room_message(4, "Чужое", testing::person_id(9)));
  messages.push_back(room_message(5, "Своё", testing::k_account));
  // The pair joins the number 7 that is also passed to the call with the message's position 3, so
  // one set can hold hidden messages of several chats.
  const std::set<std::pair<std::size_t, std::uint64_t>> hidden{{7, 3}};
  const auto out = communities::room_message_rows(std::move(messages), 7, &hidden, uuid(testing::k_account), members,
                                                  *clock);
  // Five messages go in. The first goes because its whole text is the deletion notice, and the
  // third because it is hidden. The second merely starts with the notice's words and must stay, so
  // the text is matched whole and not by its beginning.
  ASSERT_EQ(out.size(), 3U);
  EXPECT_EQ(out[0].text, "Сообщение удалено не всё");
  EXPECT_EQ(out[0].author, "Ира");
  EXPECT_FALSE(out[0].outgoing);
  EXPECT_EQ(out[1].author, "Участник");
  EXPECT_TRUE(out[2].outgoing);
  EXPECT_EQ(out[2].id, 5U);
  EXPECT_EQ(out[2].server_id, room_message(5, "").id);
  EXPECT_FALSE(out[2].time_label.empty());
}

// The two flags are separate inputs: anchored makes the page replace what is shown, while
// same_anchor lets a page with no change be reported as Unchanged. The merge edits the shown rows
// in place and returns which way it went.
TEST(MergeRoomPage, AnchoredOverlappingIdenticalAndAfterTheLastRow) {
  using communities::RoomPageMerge;
  struct Case {
    const char* name;
    std::vector<ChatMessage> shown, page;
    bool anchored, same_anchor;
    RoomPageMerge merge;
    std::uint64_t first, last;
    std::size_t count;
  };
  // In the overlapping case rows 10 to 14 stay in front of the page's 11 rows, which makes 16.
  // With 30 as the last shown row, 26 to 30 go, because the page decides where the window ends.
  // Rows 21 to 30 do not join onto 20 although the numbers follow, since a page without a shared
  // row replaces the window. An identical tail leaves 10 to 14 in place.
  const Case cases[] = {
      {"anchored", rows(10, 20), rows(15, 25), true, false, RoomPageMerge::Replaced, 15, 25, 11},
      {"overlapping", rows(10, 20), rows(15, 25), false, false, RoomPageMerge::Overlap, 10, 25, 16},
      {"overlap drops newer rows", rows(10, 30), rows(15, 25), false, false, RoomPageMerge::Overlap, 10, 25, 16},
      {"identical", rows(10, 20), rows(10, 20), false, true, RoomPageMerge::Unchanged, 10, 20, 11},
      {"identical tail", rows(10, 20), rows(15, 20), false, true, RoomPageMerge::Unchanged, 10, 20, 11},
      {"after the last row", rows(10, 20), rows(21, 30), false, false, RoomPageMerge::Replaced, 21, 30, 10},
      {"into nothing", {}, rows(1, 3), false, true, RoomPageMerge::Replaced, 1, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The merge writes into its last argument, so it gets a copy and the case's table entry stays
    // as written.
    std::vector<ChatMessage> shown = c.shown;
    EXPECT_EQ(communities::merge_room_page(c.page, c.anchored, c.same_anchor, shown), c.merge);
    // The assertion stops here on a wrong count, before front() and back() could be called on an
    // empty vector.
    ASSERT_EQ(shown.size(), c.count);
    EXPECT_EQ(shown.front().id, c.first);
    EXPECT_EQ(shown.back().id, c.last);
  }
  // A changed row of the same window is applied.
  std::vector<ChatMessage> shown = rows(10, 20);
  std::vector<ChatMessage> page = rows(10, 20);
  page.back().text = "Исправлено";
  // The ids and the anchor are the same as before, so comparing ids alone would report Unchanged
  // and lose the edited text.
  EXPECT_EQ(communities::merge_room_page(page, false, true, shown), RoomPageMerge::Replaced);
  EXPECT_EQ(shown.back().text, "Исправлено");
}

// A card or menu is matched by community and room together when a room closes, and by community
// alone when a community closes. Forms that belong to no existing community stay open in both
// cases.
TEST(ProfileStackClosing, ForARoomOrACommunity) {
  struct Case {
    const char* name;
    std::optional<CommunityView> form;
    std::optional<CommunityMenu> menu;
    bool closed_by_room, closed_by_community;
  };
  // The number pairs are community then room. Room 2 of community 0 shares its room number with
  // the closed room and still stays open. The category's menu belongs to community 1 but to no
  // room, so it closes with the community and survives the closing of room 2.
  const Case cases[] = {
      {"the room's card", community_view::Info{CommunityTarget::room(1, 2)}, std::nullopt, true, true},
      {"another room's card", community_view::Info{CommunityTarget::room(1, 3)}, std::nullopt, false, true},
      {"the room's access page", community_view::Access{RoomKey{1, 2}}, std::nullopt, true, true},
      {"the voice room's menu", std::nullopt, community_menu::VoiceRoom{RoomKey{1, 2}}, true, true},
      {"a category's menu", std::nullopt, community_menu::Category{1, 0}, false, true},
      {"the community's own card", community_view::Info{CommunityTarget::guild(1)}, std::nullopt, false, true},
      {"another community's card", community_view::Info{CommunityTarget::room(0, 2)}, std::nullopt, false, false},
      {"creating a community", community_view::CreateGuild{}, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool by_room : {true, false}) {
      // Closing changes the stack, so each direction starts from a new one holding the case's
      // single card or menu.
      ProfileStack stack;
      if (c.form) stack.cards.emplace_back().content = CommunityForm{*c.form};
      stack.menu = c.menu;
      if (by_room) {
        stack.close_for_room(1, 2);
      } else {
        stack.close_for_community(1);
      }
      // Each case fills either the cards or the menu, and the stack counts as closed when both are
      // empty.
      EXPECT_EQ(stack.cards.empty() && !stack.menu, by_room ? c.closed_by_room : c.closed_by_community);
    }
  }
}

// --- Against the service (the fixture: room_screen_support.hpp) ---

TEST(RoomChat, OpensOnItsNewestPageAndLoadsOlderPagesOnScrollingUp) {
  RoomScreen screen;
  for (int n = 1; n <= 150; ++n) screen.service.add_room_message(k_general, testing::person_id(2), "Сообщение " + std::to_string(n));
  screen.sign_in();
  // With 150 messages stored, the newest 100 are the positions 51 to 150. The oldest of them, 51,
  // is then the cursor for the next older page.
  screen.open(100);
  EXPECT_EQ(screen.chat_entry().messages.front().id, 51U);
  EXPECT_EQ(screen.chat_entry().messages.front().author, "Ира");
  EXPECT_EQ(screen.room().history->next_before, position(51));
  screen.update([&](ChatPreview& v, ViewContext& cx) { direct_chats::extend_history_backwards(v, screen.chat(), cx); });
  // The older page brings the remaining 50 rows in front of the 100, and its answer carries no
  // cursor, which marks the beginning of the room.
  screen.wait_view([&](const ChatPreview& v) { return v.chats[screen.chat()].messages.size() == 150; }, "the older page");
  EXPECT_EQ(screen.chat_entry().messages.front().id, 1U);
  EXPECT_FALSE(screen.room().history->next_before.has_value());
  // The list holds one item more than there are messages, here 150 and 1. Code that changes the
  // rows has to keep this difference.
  EXPECT_EQ(screen.chat_entry().message_list.item_count(), 151U);
  // At the beginning no further page is asked for.
  const std::size_t asked = screen.service.community_requests(Route::RoomHistory);
  screen.update([&](ChatPreview& v, ViewContext& cx) { direct_chats::extend_history_backwards(v, screen.chat(), cx); });
  screen.platform->run_until_idle();
  EXPECT_EQ(screen.service.community_requests(Route::RoomHistory), asked);
}

TEST(RoomChat, HistorySearchHitsNameTheirAuthorsByTheMemberList) {
  RoomScreen screen;
  screen.service.add_room_message(k_general, testing::person_id(2), "встреча в среду");
  screen.sign_in();
  screen.open(1);
  // Hits by a listed member, by the user and by someone the list lacks.
  std::string page = R"({"messages":[)";
  // The three authors take the three ways to a name: the member list, the user's own name and the
  // general fallback. The positions fall from 30 to 10, newest first. They must have two digits,
  // because the id built below leaves room for exactly two.
  const std::pair<int, std::string> hits[] = {
      {30, testing::person_id(2)}, {20, std::string(testing::k_account)}, {10, testing::person_id(7)}};
  for (const auto& [at, author] : hits) {
    // The comma goes before each hit but the first, which is recognised by the opening bracket
    // still being the last character.
    if (page.back() != '[') page += ',';
    page += R"({"id":"e0000000-0000-4000-8000-0000000000)" + std::to_string(at) + R"(","author_id":")" + author +
            R"(","content":"встреча","position":")" + std::to_string(at) + R"(","created_at_ms":1700000000000})";
  }
  page += "]}";
  // The answer is written by hand and routed for this room's search path, so it can name an author
  // the member list does not know.
  screen.server->route("GET", "/api/v1/social/room/" + k_general + "/search", {.chunks = {page}});
  // The search is opened before its input is filled, so the typed text belongs to the search of
  // this chat.
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    message_tools::search::open_history_search(v, screen.chat(), cx);
    cx.update_entity(v.message_tools->find_in_chat_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("встреча", ui::InputWindow{}, icx);
    });
  });
  // The test clock moves just when told to, so the time that passes after typing has to be added
  // here, or waiting for the page could not succeed.
  screen.platform->advance_clock(std::chrono::duration_cast<quirn::Duration>(220ms));
  // The search result may not exist yet while the view is polled, so the pointer is tested before
  // its loading flag.
  screen.wait_view([](const ChatPreview& v) { return v.message_tools->server_search && !v.message_tools->server_search->loading; },
                   "the search's page");
  std::vector<std::string> authors;
  for (const ChatMessage& found : screen.read().message_tools->server_search->results) authors.push_back(found.author);
  // The names must stand in the order of the hits, which also shows that the results were not
  // sorted again.
  EXPECT_EQ(authors, (std::vector<std::string>{"Ира", "Алексей", "Участник"}));
}

// The first Enter puts the text into the room's pending message and starts the send; the second
// finds a send in flight and starts none. The row shown in the end comes from the refresh after
// the send.
TEST(RoomChat, TwoEntersPostOnceAndTheMessageAppearsOnce) {
  RoomScreen screen;
  screen.sign_in();
  screen.open(0);
  screen.enter("Привет");
  screen.enter("Привет");
  screen.sent("the send");
  // The send being over does not yet mean that the row is there, so the page is awaited
  // separately.
  screen.wait_view([&](const ChatPreview& v) { return v.chats[screen.chat()].messages.size() == 1; }, "the refresh");
  // Both counts are needed: one request proves that the client did not post twice, and one stored
  // message that the service took it once.
  EXPECT_EQ(screen.service.community_requests(Route::RoomSend), 1U);
  ASSERT_EQ(screen.service.room_messages(k_general).size(), 1U);
  EXPECT_EQ(screen.chat_entry().messages[0].text, "Привет");
  EXPECT_TRUE(screen.chat_entry().messages[0].outgoing);
  EXPECT_EQ(screen.composer_text(), "");
  EXPECT_FALSE(screen.room().pending_message.has_value());
}

// After 503, 429 or a lost connection the message may still go through later, so it is kept with
// its id. After 403 or 422 the server has refused it, so the pending copy goes. The composer keeps
// the text and shows the error in either case.
TEST(RoomChat, AFailedSendKeepsOrDropsTheMessageByItsAnswer) {
  struct Case {
    const char* name;
    ChatFault fault;
    bool kept;
  };
  const Case cases[] = {
      {"503", {.status = 503}, true},
      {"429", {.status = 429}, true},
      {"dropped connection", {.kind = ChatFault::Kind::Drop}, true},
      {"403", {.status = 403}, false},
      {"422", {.status = 422}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoomScreen screen;
    screen.sign_in();
    screen.open(0);
    screen.service.fail_community(Route::RoomSend, c.fault);
    // The count is read before the Enter because the refusal itself starts the reload. Read later,
    // it could already include that reload and the wait would never end.
    const std::size_t details = screen.service.community_requests(Route::Details);
    screen.enter("Привет");
    screen.sent("the failed send");
    EXPECT_EQ(screen.composer_error(), std::optional<std::string>(std::string(k_failed_send)));
    EXPECT_EQ(screen.composer_text(), "Привет");
    EXPECT_EQ(screen.room().pending_message.has_value(), c.kept);
    if (!c.kept) {
      // A refused send makes the client load the community's details again, since the room's
      // rights may no longer be what the view shows.
      screen.wait_view([&](const ChatPreview&) { return screen.service.community_requests(Route::Details) > details; },
                       "the details reload");
    }
    if (!c.kept) continue;
    // The next Enter repeats the first message under its id; the new text waits.
    const protocol::Uuid id = screen.room().pending_message->client_message_id;
    // The planted fault was used up by the first request, so this one succeeds. It carries
    // "Привет" and not the typed "Второе": a waiting message goes before new text.
    screen.enter("Второе");
    screen.sent("the repeat");
    const auto stored = screen.service.room_messages(k_general);
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].content, "Привет");
    // The repeat must use the first id, since that is how the service can recognise a message
    // whose answer was lost and avoid storing it twice.
    EXPECT_EQ(stored[0].client_message_id, id.to_string());
    // The composer is not cleared by the success of another message, so the new text is still
    // there for the next Enter.
    EXPECT_EQ(screen.composer_text(), "Второе");
    EXPECT_FALSE(screen.room().pending_message.has_value());
  }
}

// The call goes to send_to_room directly, past the composer, so the refusal has to come from that
// function. It must leave no pending message behind, or a later Enter would try to send it.
TEST(RoomChat, AVoiceRoomOrARoomWithoutTheRightToSendSendsNothing) {
  RoomScreen screen;
  screen.sign_in();
  for (const std::string& id : {k_voice, k_news}) {
    SCOPED_TRACE(id);
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      client_core::communities::OutgoingRoomMessage message;
      message.content = "Привет";
      communities::send_to_room(v, screen.community(), screen.room_index(id), std::move(message), cx);
    });
    EXPECT_FALSE(screen.room(id).pending_message.has_value());
    EXPECT_FALSE(screen.room(id).send_in_flight);
  }
  // A wrongly started request would travel on another thread, so pending work is finished before
  // zero requests are expected.
  screen.platform->run_until_idle();
  EXPECT_EQ(screen.service.community_requests(Route::RoomSend), 0U);
}

// The composer is cleared on success when it still holds the text that was sent. Here it changes
// while the request is held, so the success may drop the pending message but not what the user has
// typed since.
TEST(RoomChat, AComposerEditedDuringTheSendKeepsItsText) {
  RoomScreen screen;
  screen.sign_in();
  screen.open(0);
  screen.service.fail_community(Route::RoomSend, {.kind = ChatFault::Kind::Stall});
  screen.enter("Привет");
  // The edit has to fall between the request and its answer. The wait makes sure that the service
  // already has the request, and the stall holds the answer until it is released.
  screen.wait_view([&](const ChatPreview&) { return screen.service.community_requests(Route::RoomSend) == 1; },
                   "the held send");
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    cx.update_entity(v.chats[screen.chat()].composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("Привет, как дела?", ui::InputWindow{}, icx);
    });
  });
  screen.server->release_stalls();
  screen.sent("the send");
  EXPECT_EQ(screen.composer_text(), "Привет, как дела?");
  EXPECT_FALSE(screen.room().pending_message.has_value());
}

// An answer is applied when both its epoch and its client id match the send in flight. The room
// may have been reloaded or another message sent since the request went out, and a late answer
// must not touch those.
TEST(RoomChat, AnAnswerForAnOlderCommunityEpochOrAnotherSendChangesNothing) {
  RoomScreen screen;
  screen.sign_in();
  screen.open(0);
  screen.service.fail_community(Route::RoomSend, {.kind = ChatFault::Kind::Stall});
  screen.enter("Привет");
  screen.wait_view([&](const ChatPreview&) { return screen.service.community_requests(Route::RoomSend) == 1; },
                   "the held send");
  // The real id is needed so that the first of the two answers differs by its epoch alone.
  const protocol::Uuid id = screen.room().pending_message->client_message_id;
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    const std::uint64_t epoch = v.online->community_sync->communities_epoch;
    // Each pair is wrong in one part: the first has the right id under epoch + 1, the second the
    // right epoch under another id. Together they show that neither check can be left out.
    for (const auto& [stale_epoch, stale_id] : {std::pair{epoch + 1, id}, std::pair{epoch, uuid(testing::person_id(5))}}) {
      communities::on_room_message_sent(v, std::unexpected(client_core::ClientError::status(403)), stale_epoch,
                                        screen.community(), screen.room_index(k_general), screen.chat(), stale_id, cx);
    }
  });
  // An applied 403 would have ended the send, dropped the message and shown an error, so all three
  // must be as they were.
  EXPECT_TRUE(screen.room().send_in_flight);
  EXPECT_TRUE(screen.room().pending_message.has_value());
  EXPECT_FALSE(screen.composer_error().has_value());
  // The held request is let go and its true answer taken, which also shows that the stale answers
  // did not stop the send from finishing.
  screen.server->release_stalls();
  screen.sent("the send");
}

// The first half drives the failure and the retry through the service. The second calls the answer
// handler with made-up rows, because the limit of 500 needs more messages than the service holds
// here.
TEST(RoomChat, OlderPagesHoldTheChatTo500RowsAndStopAfterAFailureUntilTheRetry) {
  RoomScreen screen;
  for (int n = 1; n <= 120; ++n) screen.service.add_room_message(k_general, testing::person_id(2), "Сообщение " + std::to_string(n));
  screen.sign_in();
  screen.open(100);
  // A failed older page stops the scrolling from asking; the retry asks again.
  screen.service.fail_community(Route::RoomHistory, {.status = 500});
  screen.update([&](ChatPreview& v, ViewContext& cx) { direct_chats::extend_history_backwards(v, screen.chat(), cx); });
  screen.wait_view([&](const ChatPreview&) { return screen.room().history->older_page_flag; }, "the failed page");
  const std::size_t asked = screen.service.community_requests(Route::RoomHistory);
  // Scrolling calls this again and again, so without the flag set by the failure each movement
  // would send another request to a failing server.
  screen.update([&](ChatPreview& v, ViewContext& cx) { direct_chats::extend_history_backwards(v, screen.chat(), cx); });
  screen.platform->run_until_idle();
  EXPECT_EQ(screen.service.community_requests(Route::RoomHistory), asked);
  screen.window->run_until_idle();
  EXPECT_NE(screen.window->dump().find("room-older"), std::string::npos) << "the retry button";
  // The retry drops the stop set by the failure and asks from the same cursor, which brings the 20
  // missing rows.
  screen.update([&](ChatPreview& v, ViewContext& cx) { communities::retry_older_room_page(v, screen.chat(), cx); });
  screen.wait_view([&](const ChatPreview& v) { return v.chats[screen.chat()].messages.size() == 120; }, "the retry");

  // 480 rows and 60 older ones: the 40 newest go.
  const auto answer = [&](std::size_t chat_index) {
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      const std::size_t room = screen.room_index(k_general);
      RoomEntry& entry = v.communities[screen.community()].rooms[room];
      ChatEntry& chat = v.chats[screen.chat()];
      // The list is reset to 481 for 480 rows because it holds one item more than the messages.
      // Rows, list and cursor are set together so that the handler meets a state that agrees with
      // itself.
      chat.messages = rows(1000, 1479);
      chat.message_list.reset(481);
      entry.history->next_before = position(1000);
      entry.history->older_page_in_flight = true;
      // The answer carries the state it was asked in. The page generation is raised and stored in
      // the entry at the same time, so the request counts as the latest, and the chat index is the
      // one part that the two calls below change.
      const communities::RoomPageRequest request{.epoch = v.online->community_sync->communities_epoch,
                                                 .community = screen.community(),
                                                 .room = room,
                                                 .chat = chat_index,
                                                 .anchored = true,
                                                 .page_generation = ++entry.history->page_generation,
                                                 .refresh_generation = entry.history->refresh_generation};
      communities::on_older_room_page_loaded(v, page_of(940, 999, 940), request, cx);
    });
  };
  // The index does not match the room's chat, so the page must leave the rows alone. The in-flight
  // flag stays set too, because the request it stands for has not been answered.
  answer(screen.chat() + 100);
  EXPECT_EQ(screen.chat_entry().messages.size(), 480U) << "a page for another chat is dropped";
  EXPECT_TRUE(screen.room().history->older_page_in_flight);
  answer(screen.chat());
  const ChatEntry& chat = screen.chat_entry();
  // 480 and 60 make 540, which is 40 over the limit. The rows 1440 to 1479 go from the newest end,
  // since the user is reading the oldest, and 1439 becomes the last.
  ASSERT_EQ(chat.messages.size(), 500U);
  EXPECT_EQ(chat.messages.front().id, 940U);
  EXPECT_EQ(chat.messages.back().id, 1439U);
  EXPECT_EQ(chat.message_list.item_count(), 501U);
  // The window no longer reaches the newest message, and this flag records it.
  EXPECT_TRUE(screen.room().history->detached_flag);
  EXPECT_EQ(screen.room().history->next_before, position(940));
}

// A cursor that stays at 50 would make each scroll ask for the same page without end. The handler
// therefore clears it, as it would be at the beginning of the room.
TEST(RoomChat, AnOlderPageThatDoesNotMoveTheCursorEndsThePaging) {
  RoomScreen screen;
  screen.sign_in();
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    reading::select_chat(v, screen.chat(), cx);
    const std::size_t room = screen.room_index(k_general);
    RoomEntry& entry = v.communities[screen.community()].rooms[room];
    v.chats[screen.chat()].messages = rows(50, 60);
    entry.history->next_before = position(50);
    // The request is given the current epoch and both current generations, so the page is not
    // dropped as outdated and the cursor check is what decides.
    const communities::RoomPageRequest request{.epoch = v.online->community_sync->communities_epoch,
                                               .community = screen.community(),
                                               .room = room,
                                               .chat = screen.chat(),
                                               .anchored = true,
                                               .page_generation = ++entry.history->page_generation,
                                               .refresh_generation = entry.history->refresh_generation};
    // The page repeats the cursor it was asked with.
    communities::on_older_room_page_loaded(v, page_of(50, 55, 50), request, cx);
  });
  EXPECT_FALSE(screen.room().history->next_before.has_value());
}

// Each reload makes the one before it outdated, whichever answer comes first. The first asks for
// the page around position 10 and the second for the newest one; applying the first late would
// move the user back.
TEST(RoomChat, OnlyTheLastOfTwoQuickReloadsIsApplied) {
  RoomScreen screen;
  for (int n = 1; n <= 30; ++n) screen.service.add_room_message(k_general, testing::person_id(2), "Сообщение " + std::to_string(n));
  screen.sign_in();
  screen.open(30);
  // A message the shown page lacks: only the second reload's page has it.
  screen.service.add_room_message(k_general, testing::person_id(2), "Сообщение 31");
  // The requests reach the service on the network threads, so the count is
  // read before the reloads ask.
  const std::size_t asked = screen.service.community_requests(Route::RoomHistory);
  // Both reloads start within one update, so the second is asked before the first can be answered.
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    communities::reload_room_history(v, screen.community(), screen.room_index(k_general), position(10), cx);
    communities::reload_room_history(v, screen.community(), screen.room_index(k_general), std::nullopt, cx);
  });
  screen.wait_view(
      [&](const ChatPreview&) { return screen.service.community_requests(Route::RoomHistory) == asked + 2; },
      "both pages asked");
  screen.wait_view([&](const ChatPreview& v) { return v.chats[screen.chat()].messages.size() == 31; },
                   "the second reload's page");
  // The first reload's answer may still be on its way when the 31 rows appear. Finishing the
  // pending work gives it the chance to do harm before the state is checked.
  screen.platform->run_until_idle();
  EXPECT_EQ(screen.chat_entry().messages.size(), 31U);
  EXPECT_EQ(screen.chat_entry().messages.back().id, 31U);
  // The anchor belongs to the last reload, which asked for the newest page and so has none.
  EXPECT_FALSE(screen.room().history->anchor.has_value());
}

// The request flag is set when the preference is asked for. A 500 clears it, so the next history
// reload asks again, while a 404 leaves it set, so a server without this route is not asked with
// each reload.
TEST(RoomChat, ThePreferenceIsAskedAgainAfterA500ButNotAfterA404) {
  for (const int status : {500, 404}) {
    SCOPED_TRACE(status);
    RoomScreen screen;
    screen.service.fail_community(Route::RoomPreferenceGet, {.status = status});
    screen.sign_in();
    screen.open(0);
    screen.wait_view([&](const ChatPreview&) { return screen.service.community_requests(Route::RoomPreferenceGet) == 1; },
                     "the preference");
    if (status == 500) {
      // The failed answer lets the next reload ask again.
      screen.wait_view([&](const ChatPreview&) { return !screen.room().notification_preference_requested; },
                       "the failed preference answer");
    } else {
      screen.platform->run_until_idle();
      EXPECT_TRUE(screen.room().notification_preference_requested);
    }
    // Nothing asks for the preference directly here; reloading the history is what triggers it
    // when the flag allows.
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      communities::reload_room_history(v, screen.community(), screen.room_index(k_general), std::nullopt, cx);
    });
    if (status == 500) {
      screen.wait_view([&](const ChatPreview&) { return screen.service.community_requests(Route::RoomPreferenceGet) == 2; },
                       "the preference asked again");
    } else {
      // Waiting for the second history request proves that the reload did run. Without it the
      // count of one could simply mean that nothing had happened yet.
      screen.wait_view([&](const ChatPreview&) { return screen.service.community_requests(Route::RoomHistory) >= 2; },
                       "the second page");
      screen.platform->run_until_idle();
      EXPECT_EQ(screen.service.community_requests(Route::RoomPreferenceGet), 1U);
    }
  }
  // A muted answer mutes the room.
  RoomScreen screen;
  screen.service.set_room_preference(k_general, "muted");
  screen.sign_in();
  screen.open(0);
  screen.wait_view([&](const ChatPreview&) { return screen.room().muted; }, "the muted preference");
  // The level is stored as a number: 0 for all messages, 1 for mentions and 2 for muted. A muted
  // answer sets both the level and the muted flag.
  EXPECT_EQ(screen.room().notification_preference, 2);
}

// A newest page announces its newest new message as the room's level allows:
// every message at "all messages" (a mention as one), only mentions at
// "mentions only", nothing when muted.
TEST(RoomChat, MentionNoticesOfANewestPage) {
  // A case that names no level or chime is at "all messages" and expects chime 1, the sound of a
  // mention. An ordinary message is announced with chime 11. An empty body means that no banner
  // may appear.
  struct Case {
    const char* name;
    std::string text;
    std::string author;
    bool anchored, muted, first_load;
    std::optional<std::string> body;
    std::uint8_t level = 0;
    std::uint8_t chime = 1;
  };
  // The mention with its space has 9 characters, and 112 more make 121, one over the limit of 120.
  // In bytes it is 128, so the limit counts characters. Cutting one byte gives the expected text
  // because the last character is a plain "x".
  const std::string long_text = "@Алексей " + std::string(112, 'x');  // 121 characters
  const Case cases[] = {
      {"a mention", "@Алексей привет", testing::person_id(2), false, false, false, "Ира · @Алексей привет"},
      {"121 characters", long_text, testing::person_id(2), false, false, false,
       "Ира · " + long_text.substr(0, long_text.size() - 1)},
      {"own text", "@Алексей привет", std::string(testing::k_account), false, false, false, std::nullopt},
      {"a muted room", "@Алексей привет", testing::person_id(2), false, true, false, std::nullopt},
      {"an anchored page", "@Алексей привет", testing::person_id(2), true, false, false, std::nullopt},
      {"a first load", "@Алексей привет", testing::person_id(2), false, false, true, std::nullopt},
      {"a message at all messages", "привет всем", testing::person_id(2), false, false, false, "Ира · привет всем", 0,
       11},
      {"a message at mentions only", "привет всем", testing::person_id(2), false, false, false, std::nullopt, 1},
      {"a deleted message", "Сообщение удалено", testing::person_id(2), false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoomScreen screen;
    screen.sign_in();
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      // The mention is found by the user's own name, so the texts above mean nothing if the
      // account is called something else.
      ASSERT_EQ(chat_rules::own_display_name(v), "Алексей");
      // Without a cursor the community is in the state a stopped feed leaves it in, and there the
      // page itself has to announce new messages.
      v.communities[screen.community()].notification_cursor.reset();
      const std::size_t room = screen.room_index(k_general);
      RoomEntry& entry = v.communities[screen.community()].rooms[room];
      entry.notification_preference = c.muted ? 2 : c.level;
      // The rows 1 to 5 are what the user has already seen. A first load leaves the chat empty, so
      // all six messages would be new, and opening a room must not announce old ones.
      if (!c.first_load) v.chats[screen.chat()].messages = rows(1, 5);
      // Five of the page's messages repeat the shown ones, which leaves message 6 as the new one
      // to judge.
      History page = page_of(1, 5);
      page.items.push_back(room_message(6, c.text, c.author));
      communities::apply_room_history_page(v, screen.community(), room, std::move(page), c.anchored, false, cx);
    });
    screen.wait_view([](const ChatPreview&) { return true; }, "the notices");
    screen.window->run_until_idle();
    const auto banners = screen.banners();
    // The assertion also guards the reading of the first banner below, which does not exist when
    // the count is wrong.
    ASSERT_EQ(banners.size(), c.body ? 1U : 0U);
    if (!c.body) continue;
    EXPECT_EQ(banners[0].body, *c.body);
    EXPECT_EQ(banners[0].title, "Клуб");
    // The banner points to the room's chat by its index in the list of chats, which is where a
    // click has to lead.
    EXPECT_EQ(banners[0].target.id, screen.chat());
    EXPECT_EQ(screen.chimes, (std::vector<std::uint8_t>{c.chime}));
  }
}

TEST(RoomChat, ARoomIsMarkedReadOnlyWithoutTheServersReadingState) {
  struct Case {
    bool reading_state, attended;
    bool marked;
  };
  // The client marks the room when the server lacks the reading state feature and the user is
  // looking at the window. If either condition fails, no mark is sent and the unread count stays.
  for (const Case c : {Case{false, true, true}, Case{false, false, false}, Case{true, true, false}}) {
    SCOPED_TRACE(::testing::Message() << "reading state " << c.reading_state << ", attended " << c.attended);
    std::vector<std::string> features{"messages.batch_details", "communities"};
    if (c.reading_state) features.emplace_back("messages.reading_state");
    RoomScreen screen(features);
    screen.sign_in();
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      reading::select_chat(v, screen.chat(), cx);
      // Selecting the chat is not enough: the window must also be attended, or messages would
      // count as read behind the user's back.
      v.window_attended = c.attended;
      v.communities[screen.community()].rooms[screen.room_index(k_general)].unread = 2;
      communities::apply_room_history_page(v, screen.community(), screen.room_index(k_general), page_of(1, 3), false,
                                           true, cx);
    });
    if (c.marked) {
      screen.wait_view([&](const ChatPreview&) { return !screen.service.room_reads().empty(); }, "the read mark");
      // The mark carries the newest position of the page, 3, and so covers the older messages too.
      EXPECT_EQ(screen.service.room_reads(), (std::vector<std::string>{k_general + "=3"}));
      EXPECT_EQ(screen.room().read_through, position(3));
      EXPECT_EQ(screen.room().unread, 0);
    } else {
      // Here nothing is expected to happen, so there is no event to wait for. The pending work is
      // finished first, so that a wrongly sent mark would be counted.
      screen.platform->run_until_idle();
      EXPECT_TRUE(screen.service.room_reads().empty());
      EXPECT_EQ(screen.room().unread, 2);
    }
  }
}

TEST(RoomChat, DetailsRaiseANoticeOnlyAfterTheFirstLoadAndRefillAChangedVisibleAfter) {
  RoomScreen screen;
  // The two unread messages exist before the sign-in. They must show in the count but raise no
  // banner, since the first load has nothing earlier to compare with.
  screen.service.put_room({.id = k_general, .community = k_club, .name = "общий", .unread = 2});
  screen.sign_in();
  screen.platform->run_until_idle();
  EXPECT_TRUE(screen.banners().empty());
  EXPECT_EQ(screen.room().unread, 2);
  screen.service.put_room({.id = k_general, .community = k_club, .name = "общий", .unread = 3});
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // The feed's cursor is removed, as in the tests of newest pages, so that the details are left
    // to raise the notice.
    v.communities[screen.community()].notification_cursor.reset();
    communities::load_community_details(v, screen.community(), cx);
  });
  screen.wait_view([&](const ChatPreview&) { return screen.room().unread == 3; }, "the second details");
  screen.window->run_until_idle();
  const auto banners = screen.banners();
  ASSERT_EQ(banners.size(), 1U);
  // The number is the room's whole unread count, 3, and not the one message added since the first
  // load.
  EXPECT_EQ(banners[0].body, "Новые сообщения в #общий (3)");
  EXPECT_EQ(screen.chimes, (std::vector<std::uint8_t>{11}));

  // A changed visible_after empties the chat before the room is filled again.
  screen.update([&](ChatPreview& v, ViewContext&) { v.chats[screen.chat()].messages = rows(1, 4); });
  screen.service.put_room({.id = k_general, .community = k_club, .name = "общий", .unread = 3, .visible_after = 9});
  screen.update(
      [&](ChatPreview& v, ViewContext& cx) { communities::load_community_details(v, screen.community(), cx); });
  screen.wait_view([&](const ChatPreview&) { return screen.room().visible_after == position(9); }, "the third details");
  EXPECT_TRUE(screen.chat_entry().messages.empty());
  EXPECT_FALSE(screen.room().deleted);

  // A room the server no longer lists is retired; a lower revision changes nothing.
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // These details list no rooms at all. If they were applied, each room of the community would
    // be retired, so the room staying undeleted shows that revision 0 was ignored against the
    // loaded 5.
    client_core::communities::LoadedCommunity older;
    older.guild.id = uuid(k_club);
    older.guild.revision = position(0);
    v.communities[screen.community()].loaded_revision = 5;
    communities::apply_community_details(v, screen.community(), std::move(older), cx);
  });
  EXPECT_FALSE(screen.room().deleted);
  screen.service.remove_room(k_news);
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // The loaded revision was raised by hand above. It goes back to 0 so that the service's real
    // answer is not taken for an older one as well.
    v.communities[screen.community()].loaded_revision = 0;
    communities::load_community_details(v, screen.community(), cx);
  });
  // A retired room keeps its entry and is just marked, so it can still be looked up here and the
  // indexes of the other rooms do not move.
  screen.wait_view([&](const ChatPreview&) { return screen.room(k_news).deleted; }, "the retired room");
}

// Details older than the listing ask once more, then, still older within
// 30 s, are shown as they are; after 30 s one more load may be asked.
TEST(RoomChat, DetailsOlderThanTheListingReloadAtMostOnceIn30Seconds) {
  RoomScreen screen;
  screen.sign_in();
  screen.platform->run_until_idle();
  // An answer can start the next load at once. After the loading flag falls, the remaining work is
  // finished too, so that the count is read when things are at rest.
  const auto settle = [&](const char* what) {
    screen.wait_view([&](const ChatPreview& v) { return !v.communities[screen.community()].details_loading; }, what);
    screen.platform->run_until_idle();
  };
  // Every load of the details takes the next generation.
  const auto loads = [&] { return screen.read().communities[screen.community()].details_generation; };
  settle("the first details");
  // The new name makes it visible whether an answer judged too old was applied in the end.
  screen.service.put_room({.id = k_general, .community = k_club, .name = "болтовня"});
  // The listing is ahead of every details answer the fake gives.
  const auto load_behind = [&] {
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      // The listing moves 100 revisions on each time, so the answer is behind it in the first
      // round and again in the later ones.
      v.communities[screen.community()].revision += 100;
      communities::load_community_details(v, screen.community(), cx);
    });
  };
  const std::uint64_t before = loads();
  load_behind();
  settle("the older details");
  // The first answer is older than the listing and causes a second load. That one is older as well
  // but may not cause a third, so it is shown, or the community would stay without current
  // details.
  EXPECT_EQ(loads(), before + 2) << "the load and one more";
  EXPECT_EQ(screen.room().name, "болтовня") << "the older answer is shown";

  load_behind();
  settle("older details within 30 s");
  // The count grows by one, from 2 to 3: the load just made finds that the 30 s since the last
  // automatic reload are not over.
  EXPECT_EQ(loads(), before + 3) << "no second reload";

  // Moving the clock can start timed work that loads the details too. It is left to settle, and
  // the count is read again afterwards, so the last check sees just the loads made from here on.
  screen.platform->advance_clock(std::chrono::duration_cast<quirn::Duration>(30s));
  settle("what the clock's 30 s started");
  const std::uint64_t later = loads();
  load_behind();
  settle("older details after 30 s");
  EXPECT_EQ(loads(), later + 2) << "one more reload";
}

// The feed's events go straight to the handler. A mention gets through a muted community and a
// plain room message does not; neither is announced in the room being read.
TEST(CommunityNotices, MentionsAndRoomMessagesOfTheFeed) {
  using client_core::communities::CommunityNotification;
  struct Case {
    const char* name;
    std::string kind;
    std::string room;
    std::string actor;
    std::optional<std::string> preview;
    bool reading, muted;
    std::optional<std::string> body;
    std::uint8_t chime;
  };
  // A preview replaces the general sentence and is cut to 120 of its 130 characters. A room or an
  // actor the client does not know gets a general name instead of suppressing the notice, and a
  // kind it does not know is passed over.
  const Case cases[] = {
      {"a mention", "mention", k_general, testing::person_id(2), std::nullopt, false, false, "Ира упоминает вас в #общий", 1},
      {"a mention with its preview", "mention", k_general, testing::person_id(2), std::string(130, 'y'), false, false,
       "Ира · " + std::string(120, 'y'), 1},
      {"a mention in the room being read", "mention", k_general, testing::person_id(2), std::nullopt, true, false,
       std::nullopt, 0},
      {"a room message", "room_message", k_general, testing::person_id(2), std::nullopt, false, false, "Ира в #общий", 11},
      {"a room message of a muted community", "room_message", k_general, testing::person_id(2), std::nullopt, false, true,
       std::nullopt, 0},
      {"a mention of a muted community", "mention", k_general, testing::person_id(2), std::nullopt, false, true,
       "Ира упоминает вас в #общий", 1},
      {"an unknown room and actor", "mention", "d0000000-0000-4000-8000-0000000000ff", testing::person_id(7), std::nullopt,
       false, false, "Участник упоминает вас в #канал", 1},
      {"another kind", "reaction", k_general, testing::person_id(2), std::nullopt, false, false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoomScreen screen;
    screen.sign_in();
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      // The room is selected in all the cases, so the window being attended is what decides
      // whether the user counts as reading it.
      reading::select_chat(v, screen.chat(), cx);
      v.window_attended = c.reading;
      CommunityEntry& entry = v.communities[screen.community()];
      entry.notifications_muted = c.muted;
      // The handler is given an answer without a request, so the state of a running request has to
      // be set up by hand.
      entry.notifications_loading = true;
      // The cursor is passed back as the one the request was made with. The new one lies 5 beyond
      // it, so the answer moves the feed forward and is not mistaken for a repeat.
      const std::uint64_t asked = entry.notification_cursor.value_or(0);
      client_core::Events<CommunityNotification> events;
      events.events.push_back(CommunityNotification{.position = position(5),
                                                    .room_id = uuid(c.room),
                                                    .message_id = uuid(testing::person_id(3)),
                                                    .actor_id = uuid(c.actor),
                                                    .kind = c.kind,
                                                    .preview = c.preview});
      events.next_after = position(static_cast<std::int64_t>(asked) + 5);
      communities::apply_community_notifications(v, std::move(events), v.online->community_sync->communities_epoch,
                                                 screen.community(), uuid(k_club), asked, cx);
    });
    screen.wait_view([](const ChatPreview&) { return true; }, "the notices");
    screen.window->run_until_idle();
    const auto banners = screen.banners();
    // The count is asserted before the first banner is read, as the list is empty for the silent
    // cases.
    ASSERT_EQ(banners.size(), c.body ? 1U : 0U);
    if (!c.body) continue;
    EXPECT_EQ(banners[0].body, *c.body);
    EXPECT_EQ(banners[0].title, "Клуб");
    EXPECT_EQ(screen.chimes, (std::vector<std::uint8_t>{c.chime}));
  }
}

// The handler asks for the next page when there is more, but just if the cursor has moved. A 405
// means that the server has no feed, and the missing cursor then records that it is not to be
// asked.
TEST(CommunityNotices, TheFeedStopsOnA405AndNeverLoopsOnARepeatedCursor) {
  RoomScreen screen;
  screen.sign_in();
  screen.platform->run_until_idle();
  const std::size_t asked = screen.service.community_requests(Route::Notifications);
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    CommunityEntry& entry = v.communities[screen.community()];
    entry.notifications_loading = true;
    // The cursor exists after the sign-in. The answer returns the same one together with has_more,
    // which would make a client that trusts has_more alone ask without end.
    const std::uint64_t cursor = *entry.notification_cursor;
    client_core::Events<client_core::communities::CommunityNotification> events;
    events.next_after = position(static_cast<std::int64_t>(cursor));
    events.has_more = true;
    communities::apply_community_notifications(v, std::move(events), v.online->community_sync->communities_epoch,
                                               screen.community(), uuid(k_club), cursor, cx);
  });
  // A wrong further request would run on after the update, so the pending work is finished before
  // the counts are compared.
  screen.platform->run_until_idle();
  EXPECT_EQ(screen.service.community_requests(Route::Notifications), asked);
  EXPECT_FALSE(screen.read().communities[screen.community()].notifications_loading);
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    CommunityEntry& entry = v.communities[screen.community()];
    entry.notifications_loading = true;
    communities::apply_community_notifications(v, std::unexpected(client_core::ClientError::status(405)),
                                               v.online->community_sync->communities_epoch, screen.community(),
                                               uuid(k_club), 0, cx);
  });
  EXPECT_FALSE(screen.read().communities[screen.community()].notification_cursor.has_value());
}

// The answers carry the generation of the community list they were asked under, and the indexes
// are valid for that list alone. With another generation, or another id at the same index, the
// answer could change the wrong room.
TEST(RoomChatResults, ReadMarksLevelsAndMuteApplyOnlyToTheSameList) {
  RoomScreen screen;
  screen.sign_in();
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    const std::uint64_t list = v.community_view->community_list_generation;
    const std::size_t room = screen.room_index(k_general);
    RoomEntry& entry = v.communities[screen.community()].rooms[room];
    entry.notification_level = 0;
    // A failed level change puts back the previous level of the same room.
    communities::on_room_notification_level_set(v, std::unexpected(client_core::ClientError::status(500)), list,
                                                screen.community(), room, uuid(k_general), 2, cx);
    communities::on_room_notification_level_set(v, std::unexpected(client_core::ClientError::status(500)), list + 1,
                                                screen.community(), room, uuid(k_general), 1, cx);
    communities::on_room_notification_level_set(v, std::unexpected(client_core::ClientError::status(500)), list,
                                                screen.community(), room, uuid(k_voice), 1, cx);
    // The mute switch follows its answer.
    CommunityEntry& community = v.communities[screen.community()];
    community.mute_change_pending = true;
    // The answer for another list must leave the switch pending. The same answer under the right
    // list then ends the waiting and mutes the community.
    communities::on_community_mute_set(v, {}, list + 1, screen.community(), uuid(k_club), true, cx);
    EXPECT_TRUE(v.communities[screen.community()].mute_change_pending);
    communities::on_community_mute_set(v, {}, list, screen.community(), uuid(k_club), true, cx);
    communities::on_room_read_marked(v, std::unexpected(client_core::ClientError::status(500)), list + 1, cx);
  });
  const RoomEntry& room = screen.room();
  // Level 2 is the muted level, so putting it back has to set the muted flag along with it.
  EXPECT_EQ(room.notification_level, 2);
  EXPECT_TRUE(room.muted);
  EXPECT_TRUE(screen.read().communities[screen.community()].notifications_muted);
  EXPECT_FALSE(screen.read().communities[screen.community()].mute_change_pending);
  // The failed read mark came from another list and must not show an error. The same failure under
  // the current list does, as the update below shows.
  EXPECT_FALSE(screen.online().community_error.has_value());
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    communities::on_room_read_marked(v, std::unexpected(client_core::ClientError::status(500)),
                                     v.community_view->community_list_generation, cx);
  });
  EXPECT_TRUE(screen.online().community_error.has_value());
}

TEST(RoomChatGoldens, ARoomPageAFailedSendAndPublicCommunityRows) {
  RoomScreen screen({"messages.batch_details", "communities", "community.public_guilds"});
  for (int n = 1; n <= 3; ++n) {
    screen.service.add_room_message(k_general, testing::person_id(2), "Сообщение " + std::to_string(n));
  }
  screen.sign_in();
  screen.open(3);
  screen.window->run_until_idle();
  // The drawn page and its accessibility tree are kept in one log, so a change in either one makes
  // the comparison with the stored text fail.
  quirn::GoldenLog page;
  page.add("room page", screen.window->dump());
  page.add("room page accessibility", screen.window->dump_accessibility());
  quirn::TestWindow::expect_golden("room_chat_page", page.text());

  screen.service.fail_community(Route::RoomSend, {.status = 503});
  screen.enter("Привет");
  screen.sent("the failed send");
  // The window is drawn again before the dump, or the log could still show the state before the
  // error appeared.
  screen.window->run_until_idle();
  quirn::GoldenLog failed;
  failed.add("failed send", screen.window->dump());
  failed.add("failed send accessibility", screen.window->dump_accessibility());
  quirn::TestWindow::expect_golden("room_chat_failed_send", failed.text());

  // The public communities the search found, idle and while a join runs.
  const std::string found = "c0000000-0000-4000-8000-0000000000aa";
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // Back on the conversations, where the search's results show.
    communities::hide_room_list(v, cx);
    // The results are written into the view directly, so the rows do not depend on a search
    // request.
    v.people_search_answers.communities = std::vector<client_core::communities::PublicGuild>{
        {uuid(found), "Кружок «Шахматы»"}};
    // The view's fields were changed by hand, so the redraw has to be requested, or the dump would
    // show the old rows.
    cx.notify();
  });
  screen.window->run_until_idle();
  const std::string row = "div#join-public-" + found;
  // If the row is missing, the test ends here and prints the dump, which says more than a failed
  // comparison with the stored text.
  ASSERT_NE(screen.window->dump().find(row), std::string::npos) << screen.window->dump();
  quirn::GoldenLog rows;
  rows.add("public rows", screen.window->dump());
  rows.add("public rows accessibility", screen.window->dump_accessibility());
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // The flag alone stands for a running join, with no request behind it, so the busy state does
    // not end before the dump is taken.
    v.online->community_sync->community_request_pending = true;
    cx.notify();
  });
  screen.window->run_until_idle();
  rows.add("public rows while a join runs accessibility", screen.window->dump_accessibility());
  quirn::TestWindow::expect_golden("room_chat_public_rows", rows.text());
}

// A join sets the pending flag before its request goes out, and a further click is ignored while
// it is set. The answer adds the community behind the existing one, so its index is 1.
TEST(CommunityJoins, APublicJoinMergesAndSelectsTheCommunityOnce) {
  RoomScreen screen({"messages.batch_details", "communities", "community.public_guilds"});
  const std::string open_club = "c0000000-0000-4000-8000-0000000000bb";
  screen.service.add_joinable({.id = open_club, .name = "Открытый клуб", .is_public = true});
  screen.sign_in();
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    communities::join_public_community(v, uuid(open_club), cx);
    // A second click while the join runs does nothing.
    communities::join_public_community(v, uuid(open_club), cx);
  });
  screen.wait_view([&](const ChatPreview& v) { return v.communities.size() == 2 && v.selected_community == 1U; },
                   "the joined community");
  EXPECT_EQ(screen.service.community_requests(Route::PublicJoin), 1U);
  EXPECT_EQ(screen.read().communities[1].name, "Открытый клуб");
  EXPECT_FALSE(screen.online().community_sync->community_request_pending);
  // Joined already: the prompt only selects it.
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // The selection is removed first, so that finding it set again proves that the call did it. No
    // waiting is needed, because a community already in the list is selected without asking the
    // server.
    v.selected_community.reset();
    communities::join_public_community(v, uuid(open_club), cx);
  });
  EXPECT_EQ(screen.read().selected_community, std::optional<std::size_t>(1));
  EXPECT_EQ(screen.service.community_requests(Route::PublicJoin), 1U);
}

// The answer opens the invited room if the user is still where the join was started. Otherwise the
// community is added, but the selection stays as it is.
TEST(CommunityJoins, AnInvitationOpensItsRoomUnlessTheUserMovedOn) {
  struct Case {
    const char* name;
    std::string code;
    bool moved_on;
    bool opened;
    std::optional<std::string> status;
  };
  // The two refusals show the same words but take different ways. A code with a space is refused
  // by the call itself, while an unknown one goes to the service and its answer sets the community
  // error.
  const Case cases[] = {
      {"opens its room", "welcome", false, true, std::nullopt},
      {"another card opened meanwhile", "welcome", true, false, std::nullopt},
      {"an unknown code", "gone", false, false, "Приглашение недоступно, отозвано или истекло."},
      {"a code with spaces", "a b", false, false, "Приглашение недоступно, отозвано или истекло."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoomScreen screen;
    const std::string invited = "c0000000-0000-4000-8000-0000000000cc";
    const std::string lobby = "d0000000-0000-4000-8000-0000000000cc";
    screen.service.add_joinable({.id = invited, .name = "Гости"});
    screen.service.put_room({.id = lobby, .community = invited, .name = "холл"});
    screen.service.add_invitation("welcome", invited, lobby);
    screen.sign_in();
    std::optional<std::string> shown;
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      shown = communities::open_invitation(v, c.code, cx);
      // The card is opened in the same update as the join, so it is certain to be there before the
      // answer arrives.
      if (c.moved_on) v.profile_stack.cards.emplace_back().key = uuid(testing::person_id(8));
    });
    // The refusal has already been returned and no join was started, so there is nothing to wait
    // for.
    if (c.code == "a b") {
      EXPECT_EQ(shown, c.status);
      continue;
    }
    screen.wait_view([&](const ChatPreview& v) { return !v.online->community_sync->community_request_pending; },
                     "the join");
    screen.platform->run_until_idle();
    const ChatPreview& v = screen.read();
    if (c.status) {
      EXPECT_EQ(v.online->community_error, c.status);
      continue;
    }
    // Joining happens in both remaining cases. The sizes are asserted because the room's chat is
    // then read by index.
    ASSERT_EQ(v.communities.size(), 2U);
    ASSERT_EQ(v.communities[1].rooms.size(), 1U);
    const std::size_t chat = v.communities[1].rooms[0].chat_index;
    EXPECT_EQ(v.selected_chat == chat, c.opened);
    EXPECT_EQ(v.selected_community == 1U, c.opened);
  }
}

// Random sends, failures and reloads compete in three rooms. In the end each accepted text must be
// stored, and no client id may appear twice in a room, whatever order the answers came in.
TEST(RoomChatStress, TwoHundredEntersInThreeRoomsStoreEachMessageOnceUnderOneId) {
  RoomScreen screen;
  const std::string third = "d0000000-0000-4000-8000-000000000004";
  screen.service.put_room({.id = third, .community = k_club, .name = "третий"});
  // Another test uses this room as one the user may not write to. It is put again here so that
  // messages can be sent to it.
  screen.service.put_room({.id = k_news, .community = k_club, .name = "новости"});
  screen.sign_in();
  ASSERT_EQ(screen.read().communities[0].rooms.size(), 4U);
  const std::vector<std::string> rooms{k_general, k_news, third};
  // The other threads keep the processor cores busy, which shifts the timing between the network
  // and the view more than a quiet machine would.
  veska::testing::BusyCores busy;
  // The fixed seed makes the rooms, faults and reloads the same in each run, so a failure can be
  // tried again, although the timing of the threads still varies.
  std::mt19937 random(20261219);
  std::map<std::string, std::set<std::string>> typed;
  for (int n = 0; n < 200; ++n) {
    const std::string& id = rooms[random() % rooms.size()];
    // Half of the draws plant a trouble for an upcoming send: an error answer, a dropped
    // connection or a delay of 2 ms. A fault waits until a send uses it, so it may hit another
    // room than the one drawn here.
    switch (random() % 6) {
      case 0: screen.service.fail_community(Route::RoomSend, {.status = 503}); break;
      case 1: screen.service.fail_community(Route::RoomSend, {.kind = ChatFault::Kind::DropAfter}); break;
      case 2: screen.service.fail_community(Route::RoomSend, {.kind = ChatFault::Kind::Delay, .delay = 2ms}); break;
      default: break;
    }
    const std::string text = "Сообщение " + std::to_string(n);
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      if (random() % 3 == 0) reading::select_chat(v, screen.chat(id), cx);
      // A racing reload of the room's window.
      if (random() % 4 == 0)
        communities::reload_room_history(v, screen.community(), screen.room_index(id), std::nullopt, cx);
    });
    screen.enter(text, id);
    // Without a send in flight the text was not taken over, so it must not be expected in the
    // store.
    if (!screen.room(id).send_in_flight) continue;
    // What is noted is the pending content and not the typed text, because the Enter may have
    // repeated an earlier message that was still waiting.
    typed[id].insert(screen.room(id).pending_message->content);
    // Finishing the work in about half of the rounds leaves sends running in the others, so that
    // they overlap with what the next rounds do.
    if (random() % 2 == 0) screen.platform->run_until_idle();
  }
  // Whatever still waits goes with the next Enter of its room.
  for (int round = 0; round < 50; ++round) {
    // The next Enter has an effect just when no send is running, so all rooms come to rest before
    // the waiting messages are looked for.
    screen.wait_view([&](const ChatPreview& v) {
      return std::ranges::none_of(v.communities[0].rooms, [](const RoomEntry& r) { return r.send_in_flight; });
    }, "the sends in flight");
    bool waiting = false;
    for (const std::string& id : rooms) {
      if (!screen.room(id).pending_message) continue;
      waiting = true;
      // The text typed here is of no account, since the Enter sends the waiting message first.
      // Faults left over from the loop above can make a repeat fail again, which is why up to 50
      // rounds are allowed.
      screen.enter("ещё", id);
    }
    if (!waiting) break;
  }
  for (const std::string& id : rooms) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(screen.room(id).send_in_flight);
    EXPECT_FALSE(screen.room(id).pending_message.has_value());
    std::set<std::string> ids;
    std::set<std::string> texts;
    for (const auto& stored : screen.service.room_messages(id)) {
      // A repeat under a new id would not show up here, but one stored twice under its first id
      // does, as the second insert into the set then fails.
      EXPECT_TRUE(ids.insert(stored.client_message_id).second) << "stored twice: " << stored.content;
      texts.insert(stored.content);
    }
    // Messages that failed at first are included, so this also shows that none was dropped on the
    // way to its repeat.
    for (const std::string& text : typed[id]) EXPECT_TRUE(texts.contains(text)) << text;
  }
}

// The details come from a server and may hold anything. Of two records with one account id the
// first must win, or a later one could take over a member's name and role.
TEST(RoomChat, HostileMemberListsKeepTheFirstRecordAndCutHugeNames) {
  RoomScreen screen;
  screen.sign_in();
  std::string huge;
  while (huge.size() < 1'000'000) huge += "Щ";  // two bytes each
  // 500,000 letters of two bytes reach the million, and the last "x" makes the length odd.
  huge += "x";
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    client_core::communities::LoadedCommunity details;
    details.guild.id = uuid(k_club);
    // One above the current revision makes these details newer than the listing, so they are
    // applied and not put off as outdated.
    details.guild.revision = position(static_cast<std::int64_t>(v.communities[screen.community()].revision + 1));
    using client_core::communities::Member;
    details.members = std::vector<Member>{
        Member{uuid(testing::person_id(2)), GuildRole::Moderator, "ira", "Ира", std::nullopt},
        Member{uuid(testing::person_id(2)), GuildRole::Admin, "impostor", "Самозванец", std::nullopt},
        Member{uuid(testing::person_id(3)), GuildRole::Member, huge, "Щ" + huge, std::nullopt},
    };
    communities::apply_community_details(v, screen.community(), std::move(details), cx);
  });
  const std::vector<MemberEntry>& members = screen.read().communities[screen.community()].members;
  // Three records give two members. The count is asserted before the second is read by its index.
  ASSERT_EQ(members.size(), 2U);
  EXPECT_EQ(members[0].display_name, "Ира");
  EXPECT_EQ(members[0].role, GuildRole::Moderator);
  // 256 characters of two bytes, cut between characters; folded as shown.
  std::string kept;
  for (int n = 0; n < 256; ++n) kept += "Щ";
  EXPECT_EQ(members[1].display_name, kept);
  EXPECT_EQ(members[1].user_name, kept);
  ASSERT_NE(members[1].mention_names.get(), nullptr);
  // The folded name must have the size of the cut one, 512 bytes, and not that of the million
  // received. It is made from the shown name, so what a mention is matched against stays short
  // too.
  EXPECT_EQ(members[1].mention_names.get()->display_name.size(), kept.size());
}

}  // namespace
}  // namespace veska::desktop::chat_preview::room_chat_test
