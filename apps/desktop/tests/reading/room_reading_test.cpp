// A community room read as a person reads it, in the signed-in window against
// the loopback chat service: a room opened while another program is in front
// keeps its badge until the user comes back to the window (and a later copy
// of the community from a service that has not taken that read in yet brings
// neither the badge back nor a second read), and a room left
// and opened again on a server that keeps reading state returns to the place
// the user left, with the way back to the newest messages on offer.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "communities/room_screen_support.hpp"
#include "element_centre.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_window.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::room_reading_test {
namespace {

using namespace room_screen;
using desktop::testing::click_element;
using veska::testing::Response;

const std::string k_room_thread = "/api/v1/social/room/" + k_general;

/// A reading-state answer of the room's thread.
Response reading_answer(std::int64_t read_through, std::optional<std::int64_t> first_unread, std::uint64_t unread,
                        std::optional<std::int64_t> window_before = std::nullopt) {
  std::string body = R"({"read_through":")" + std::to_string(read_through) + '"';
  if (first_unread) body += R"(,"first_unread":")" + std::to_string(*first_unread) + '"';
  body += R"(,"unread_count":)" + std::to_string(unread);
  if (window_before) body += R"(,"window_before":")" + std::to_string(*window_before) + '"';
  body += R"(,"pins":[],"can_share_pin":false})";
  return Response{.status = 200, .chunks = {body}};
}

/// The signed-in window with the main window's attention hooks, as the
/// desktop shell attaches them, and `messages` messages from Ира in "общий".
struct RoomReadingScreen : RoomScreen {
  explicit RoomReadingScreen(bool reading_state, int messages)
      : RoomScreen(reading_state
                       ? std::vector<std::string>{"messages.batch_details", "communities", "messages.reading_state"}
                       : std::vector<std::string>{"messages.batch_details", "communities"}) {
    for (int n = 0; n < messages; ++n)
      service.add_room_message(k_general, testing::person_id(2), "Сообщение " + std::to_string(n + 1));
  }
  void sign_in_and_watch() {
    sign_in();
    update([this](ChatPreview& v, ViewContext& cx) { reading::track_window_attention(v, window->window(), cx); });
  }
  /// Opens "общий" by clicks: the community on the rail, then the room.
  void open_general() {
    window->run_until_idle();
    ASSERT_TRUE(click_element(*window, "community-0")) << window->dump();
    window->run_until_idle();
    ASSERT_TRUE(click_element(*window, "room-entry-" + std::to_string(chat()))) << window->dump();
  }
  /// Waits until the room's chat shows rows, no reading step runs and no
  /// older page is on its way (rows near the top ask for one after a frame).
  void settled(std::string_view what) {
    for (int round = 0; round < 3; ++round) {
      wait_view(
          [&](const ChatPreview& v) {
            const auto found = v.reading.find(chat());
            const bool step = found != v.reading.end() && (found->second.phase != 0 || found->second.fetch_in_flight);
            return v.selected_chat == chat() && !v.chats[chat()].messages.empty() && !step &&
                   !room().history->older_page_in_flight;
          },
          what, &*window);
    }
  }
  [[nodiscard]] bool shows(std::string_view id) const {
    return window->dump().find("div#" + std::string(id)) != std::string::npos;
  }
  [[nodiscard]] std::size_t requests_to(std::string_view target) const {
    std::size_t count = 0;
    for (const auto& request : server->requests()) count += request.target == target ? 1 : 0;
    return count;
  }
  /// The room history pages the service was asked for.
  [[nodiscard]] std::size_t room_pages() const {
    std::size_t count = 0;
    for (const auto& request : server->requests()) {
      count += request.method == "GET" && request.target.find(k_general + "/messages") != std::string::npos ? 1 : 0;
    }
    return count;
  }
  [[nodiscard]] std::string badge() const { return "room-unread-" + std::to_string(chat()); }
  /// The bodies of the PUTs of the room thread's read position.
  [[nodiscard]] std::vector<std::string> thread_reads() const {
    std::vector<std::string> bodies;
    for (const auto& request : server->requests()) {
      if (request.method == "PUT" && request.target == k_room_thread + "/read") bodies.push_back(request.body);
    }
    return bodies;
  }
};

TEST(RoomReading, ARoomOpenedBehindAnotherProgramIsReadWhenTheUserComesBack) {
  for (const bool reading_state : {false, true}) {
    SCOPED_TRACE(reading_state ? "the server keeps reading state" : "the server keeps no reading state");
    RoomReadingScreen screen(reading_state, 3);
    screen.service.put_room({.id = k_general, .community = k_club, .name = "общий", .unread = 3});
    if (reading_state) {
      screen.server->route("GET", k_room_thread + "/reading", reading_answer(0, 1, 3));
      screen.server->route("PUT", k_room_thread + "/read", Response{.status = 204});
    }
    screen.sign_in_and_watch();
    screen.window->platform_window().simulate_active(false);
    screen.open_general();
    screen.settled("the room opened behind another program");
    ASSERT_EQ(screen.chat_entry().messages.size(), 3U);
    for (int frame = 0; frame < 3; ++frame) screen.window->draw();
    screen.window->run_until_idle();
    // Nothing was read while the user looked elsewhere.
    EXPECT_EQ(screen.room().unread, 3);
    EXPECT_TRUE(screen.shows(screen.badge())) << screen.window->dump();
    EXPECT_TRUE(screen.service.room_reads().empty());
    EXPECT_TRUE(screen.thread_reads().empty());

    if (reading_state) screen.server->route("GET", k_room_thread + "/reading", reading_answer(3, std::nullopt, 0));
    screen.window->platform_window().simulate_active(true);
    // The read goes out after the badge has gone: the wait is for both.
    screen.wait_view(
        [&](const ChatPreview&) {
          return screen.room().unread == 0 &&
                 (reading_state ? !screen.thread_reads().empty() : !screen.service.room_reads().empty());
        },
        "the room read", &*screen.window);
    screen.window->run_until_idle();
    // The community's details come again from a service that has not
    // taken the read in yet (its count still three, its read position 0):
    // the room's page is loaded again, but the badge stays away and the
    // room is not read a second time.
    const std::size_t pages = screen.room_pages();
    screen.update([&](ChatPreview& v, ViewContext& cx) { communities::load_community_details(v, screen.community(), cx); });
    screen.wait_view([&](const ChatPreview&) { return screen.room_pages() > pages; }, "the room's page again",
                     &*screen.window);
    screen.settled("the room's page again");
    for (int frame = 0; frame < 3; ++frame) screen.window->draw();
    screen.window->run_until_idle();
    EXPECT_EQ(screen.room().unread, 0);
    EXPECT_FALSE(screen.shows(screen.badge())) << screen.window->dump();
    EXPECT_EQ(screen.room().read_through, position(3));
    if (reading_state) {
      EXPECT_EQ(screen.thread_reads(), (std::vector<std::string>{R"({"position":"3"})"}));
      EXPECT_TRUE(screen.service.room_reads().empty());
    } else {
      EXPECT_EQ(screen.service.room_reads(), (std::vector<std::string>{k_general + "=3"}));
    }
  }
}

TEST(RoomReading, ARoomLeftAndOpenedAgainReturnsToItsPlaceAndOffersTheNewestMessages) {
  // 150 messages, all read; a page holds fifty.
  RoomReadingScreen screen(true, 150);
  screen.service.set_room_page_size(50);
  screen.server->route("GET", k_room_thread + "/reading", reading_answer(150, std::nullopt, 0));
  screen.server->route("GET", "/api/v1/social/room/" + k_news + "/reading", reading_answer(0, std::nullopt, 0));
  screen.sign_in_and_watch();
  screen.open_general();
  screen.settled("the room's newest page");
  ASSERT_TRUE(screen.chat_entry().message_list.shows_end());
  EXPECT_FALSE(screen.shows("reading-latest"));

  // A few wheel steps up, away from both ends.
  screen.window->scroll({800, 400}, quirn::ScrollDelta{quirn::ScrollDelta::Unit::Pixels, {0, 500}});
  screen.window->run_until_idle();
  screen.settled("the rows above");
  const quirn::ListOffset place = screen.chat_entry().message_list.logical_scroll_top();
  ASSERT_GE(place.item_ix, 1U);
  ASSERT_FALSE(screen.chat_entry().message_list.shows_end());
  const std::uint64_t first_shown = screen.chat_entry().messages[place.item_ix - 1].id;
  const std::size_t rows = screen.chat_entry().messages.size();

  // Leaving keeps the place; the room keeps its rows.
  ASSERT_TRUE(click_element(*screen.window, "room-entry-" + std::to_string(screen.chat(k_news))));
  screen.wait_view([&](const ChatPreview& v) { return v.selected_chat == screen.chat(k_news); }, "the other room",
                   &*screen.window);
  {
    const ListPlace& saved = screen.read().reading.at(screen.chat()).saved_place;
    EXPECT_TRUE(saved.anchored);
    EXPECT_EQ(saved.position.value(), static_cast<std::int64_t>(first_shown));
    EXPECT_FLOAT_EQ(saved.offset_px, place.offset_in_item);
    EXPECT_EQ(screen.chat_entry().messages.size(), rows);
  }

  // Back again: the reading fetch starts from the place, the page before
  // the server's window comes, and the list stands where it stood.
  const auto from = static_cast<std::int64_t>(first_shown);
  screen.server->route("GET", k_room_thread + "/reading?from=" + std::to_string(from),
                       reading_answer(150, std::nullopt, 0, from + 30));
  ASSERT_TRUE(click_element(*screen.window, "room-entry-" + std::to_string(screen.chat())));
  screen.settled("the room's page at its place");
  EXPECT_EQ(screen.requests_to(k_room_thread + "/reading?from=" + std::to_string(from)), 1U);
  {
    const ChatEntry& chat = screen.chat_entry();
    EXPECT_EQ(chat.messages.back().id, static_cast<std::uint64_t>(from + 29));
    const quirn::ListOffset top = chat.message_list.logical_scroll_top();
    ASSERT_GE(top.item_ix, 1U);
    ASSERT_LE(top.item_ix, chat.messages.size());
    EXPECT_EQ(chat.messages[top.item_ix - 1].id, first_shown);
    EXPECT_NEAR(top.offset_in_item, place.offset_in_item, 0.5);
  }
  // The newest messages are not loaded: the way to them is offered, and
  // taking it loads the newest page and shows its end.
  EXPECT_TRUE(reading::latest_not_loaded(screen.read(), screen.chat()));
  ASSERT_TRUE(click_element(*screen.window, "reading-latest")) << screen.window->dump();
  screen.wait_view([&](const ChatPreview& v) { return v.chats[screen.chat()].messages.back().id == 150; },
                   "the newest page", &*screen.window);
  screen.settled("the newest page shown");
  EXPECT_FALSE(reading::latest_not_loaded(screen.read(), screen.chat()));
  EXPECT_TRUE(screen.chat_entry().message_list.shows_end());
  EXPECT_FALSE(screen.shows("reading-latest")) << screen.window->dump();
}

TEST(RoomReading, AReadAnsweredWhileItsCommunityWasHiddenAndShownLeavesTheRoomReading) {
  RoomReadingScreen screen(true, 3);
  screen.server->route("GET", k_room_thread + "/reading", reading_answer(0, 1, 3));
  screen.server->route("PUT", k_room_thread + "/read", Response{.status = 204, .stall = true});
  screen.sign_in_and_watch();
  screen.open_general();
  screen.settled("the room opened");
  for (int frame = 0; frame < 3; ++frame) screen.window->draw();
  screen.wait_view([&](const ChatPreview&) { return screen.thread_reads().size() == 1; }, "the first read",
                   &*screen.window);

  // The community goes from the list and comes back while the read is held.
  screen.update([&](ChatPreview& v, ViewContext& cx) { communities::hide_community(v, screen.community(), cx); });
  screen.update([](ChatPreview& v, ViewContext& cx) { communities::refresh_communities(v, cx); });
  screen.wait_view(
      [&](const ChatPreview& v) {
        const CommunityEntry& club = v.communities[screen.community()];
        return !club.hidden && club.details_loaded && !screen.room().deleted;
      },
      "the community shown again", &*screen.window);
  // The held read answers now; the service still has the room unread.
  const std::size_t reading_gets = screen.requests_to(k_room_thread + "/reading");
  screen.server->route("PUT", k_room_thread + "/read", Response{.status = 204});
  screen.server->release_stalls();
  screen.wait_view([&](const ChatPreview&) { return screen.requests_to(k_room_thread + "/reading") > reading_gets; },
                   "the held read's answer", &*screen.window);
  for (int round = 0; round < 5; ++round) screen.window->run_until_idle();

  // Opened again and seen, the room is read again.
  screen.open_general();
  screen.settled("the room opened again");
  for (int frame = 0; frame < 3; ++frame) screen.window->draw();
  screen.wait_view([&](const ChatPreview&) { return screen.thread_reads().size() == 2; }, "a read after the return",
                   &*screen.window);
}

TEST(RoomReading, TheRoomsBadgeFollowsTheServersNewerReadingStatesOnly) {
  using client_core::message_actions::ReadingState;
  struct Case {
    const char* name;
    std::int64_t read_through;
    std::uint64_t unread;
    std::int64_t shown_through, shown_unread;
  };
  // The room stands at read position 20 with 5 unread before each case.
  const Case cases[] = {
      {"a newer state", 30, 2, 30, 2},
      {"an older state changes nothing", 10, 9, 20, 5},
      {"a count beyond the signed range is capped", 40, std::numeric_limits<std::uint64_t>::max(), 40,
       std::numeric_limits<std::int64_t>::max()},
  };
  RoomScreen screen;
  screen.sign_in();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen.update([&](ChatPreview& v, ViewContext&) {
      ReadingState stored;
      stored.read_through = position(20);
      stored.unread_count = 5;
      v.reading[screen.chat()].state = stored;
      RoomEntry& room = v.communities[screen.community()].rooms[screen.room_index(k_general)];
      room.read_through = position(20);
      room.unread = 5;
      ReadingState state;
      state.read_through = position(c.read_through);
      state.unread_count = c.unread;
      reading::apply_reading_state(v, screen.chat(), std::move(state));
    });
    EXPECT_EQ(screen.room().read_through, position(c.shown_through));
    EXPECT_EQ(screen.room().unread, c.shown_unread);
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::room_reading_test
