// A community's text room in the real window under Xvfb against the kit's
// fake chat service, used through XTest: the room opened from its community's entry and
// its list shows its newest page and loads the older one as the wheel
// scrolls up (screenshots/room_chat_older_page.png); a send the service
// answers with 503 leaves the failure text under the composer
// (screenshots/room_chat_send_failed.png) and the next Enter repeats the
// message under its client id; a mention the feed reports while the window
// is inactive raises one banner (screenshots/room_chat_mention_banner.png);
// and the button of an invitation card in a conversation joins the
// community and opens the invitation's room
// (screenshots/room_chat_invitation_opened.png).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "online_support.hpp"
#include "veska/client_core/communities/invite_links.hpp"
#include "veska/desktop/chat_preview/notification_banner/queue.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/ui/text_input.hpp"
#include "x11_online_chat.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace veska::desktop::chat_preview {
namespace {

using veska::testing::ChatFault;
using Route = veska::testing::FakeChatService::CommunityRoute;
using x11_testing::k_club;
using x11_testing::k_general;
using x11_testing::OnlineChatOnX11;
using testing::person_id;

constexpr std::string_view k_failed_send = "Не удалось отправить. Черновик сохранён.";

std::filesystem::path room_screenshot(const char* name) { return std::filesystem::path(VESKA_SCREENSHOT_DIR) / name; }

/// Opens the window and resumes the session; false when the window did not open.
bool open_resumed(OnlineChatOnX11& f) {
  f.open();
  if (::testing::Test::HasFatalFailure()) return false;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  return true;
}

TEST(RoomChatOnX11, OpensOnItsNewestPageAndTheWheelLoadsTheOlderOne) {
  OnlineChatOnX11 f;
  f.serve_club();
  for (int n = 1; n <= 150; ++n) f.chats.add_room_message(k_general, person_id(2), "Сообщение " + std::to_string(n));
  if (!open_resumed(f)) return;
  const auto chat = f.open_room(0, "общий");
  ASSERT_TRUE(chat.has_value());
  ASSERT_TRUE(f.wait_for("the newest page", [&] { return f.root().chats[*chat].messages.size() == 100; }));
  EXPECT_EQ(f.root().chats[*chat].messages.front().id, 51U);
  ASSERT_TRUE(f.wait_for("the newest rows drawn", [&] {
    return !f.window->is_dirty() && f.drawn_inside("messages", "\"Сообщение 150");
  })) << f.dump();
  EXPECT_FALSE(f.drawn_inside("messages", "\"Сообщение 51 "));

  // The wheel scrolls up, a few notches a drawn frame, until the rows near
  // the top ask for the page before.
  ASSERT_TRUE(f.wait_for("the older page", [&] {
    if (f.root().chats[*chat].messages.size() == 150) return true;
    if (!f.window->is_dirty()) f.wheel_up("messages", 3);
    return false;
  }));
  const ChatPreview& v = f.root();
  EXPECT_EQ(v.chats[*chat].messages.front().id, 1U);
  EXPECT_EQ(v.chats[*chat].messages.back().id, 150U);
  const RoomEntry& room = v.communities[0].rooms[v.chats[*chat].room->room];
  EXPECT_FALSE(room.history->next_before.has_value());
  // The wheel goes on until the list is at its top with the first message.
  ASSERT_TRUE(f.wait_for("the list at its top", [&] {
    if (!f.window->is_dirty() && f.drawn_inside("messages", " top=0+0") && f.drawn_inside("messages", "\"Сообщение 1 ")) {
      return true;
    }
    if (!f.window->is_dirty()) f.wheel_up("messages", 3);
    return false;
  })) << f.dump();
  ASSERT_TRUE(f.drawn("the scrolled room"));
  desktop::testing::save_x11_screenshot(f.display, f.xid, room_screenshot("room_chat_older_page.png"));
  f.close();
}

TEST(RoomChatOnX11, A503KeepsTheDraftAndTheNextEnterRepeatsItUnderItsId) {
  OnlineChatOnX11 f;
  f.serve_club();
  f.chats.add_room_message(k_general, person_id(2), "Всем привет!");
  f.chats.fail_community(Route::RoomSend, ChatFault{.status = 503});
  if (!open_resumed(f)) return;
  const auto chat = f.open_room(0, "общий");
  ASSERT_TRUE(chat.has_value());
  ASSERT_TRUE(f.wait_for("the room's page", [&] { return f.root().chats[*chat].messages.size() == 1; }));
  const quirn::Entity<ui::TextInput> composer = f.root().chats[*chat].composer;
  ASSERT_TRUE(f.wait_for("the composer's focus", [&] {
    const auto& focus = f.app->read(composer).focus_handle();
    return focus.has_value() && f.window->element_context().is_focused(*focus);
  }));
  f.type_privet(composer);
  if (::testing::Test::HasFatalFailure()) return;
  const std::size_t room = f.root().chats[*chat].room->room;
  const auto in_flight = [&] { return f.root().communities[0].rooms[room].send_in_flight; };

  f.press(XKeysymToKeycode(f.display, XK_Return), false);
  ASSERT_TRUE(f.wait_for("the failed send", [&] {
    return f.chats.community_requests(Route::RoomSend) == 1 && !in_flight() && f.app->read(composer).error_text();
  }));
  EXPECT_EQ(f.app->read(composer).error_text(), std::optional<std::string>(std::string(k_failed_send)));
  EXPECT_EQ(f.app->read(composer).text(), "Привет");
  EXPECT_EQ(f.chats.room_messages(k_general).size(), 1U);
  const auto& pending = f.root().communities[0].rooms[room].pending_message;
  ASSERT_TRUE(pending.has_value());
  const std::string id = pending->client_message_id.to_string();
  ASSERT_TRUE(f.wait_for("the failure text drawn", [&] {
    if (!f.window->is_dirty()) f.window->refresh();
    return std::ranges::any_of(f.window->element_context().dump_lines(), [](const auto& line) {
      return line.text.find(k_failed_send) != std::string::npos;
    });
  })) << f.dump();
  ASSERT_TRUE(f.drawn("the failed send"));
  desktop::testing::save_x11_screenshot(f.display, f.xid, room_screenshot("room_chat_send_failed.png"));

  // The service answers again: the next Enter sends the same message under
  // the same client id, and it shows once.
  f.press(XKeysymToKeycode(f.display, XK_Return), false);
  ASSERT_TRUE(f.wait_for("the repeated send", [&] {
    const auto& messages = f.root().chats[*chat].messages;
    return f.chats.community_requests(Route::RoomSend) == 2 && !in_flight() && !messages.empty() &&
           messages.back().text == "Привет";
  }));
  const auto stored = f.chats.room_messages(k_general);
  ASSERT_EQ(stored.size(), 2U);
  EXPECT_EQ(stored[1].content, "Привет");
  EXPECT_EQ(stored[1].client_message_id, id);
  EXPECT_FALSE(f.root().communities[0].rooms[room].pending_message.has_value());
  EXPECT_EQ(f.app->read(composer).text(), "");
  EXPECT_FALSE(f.app->read(composer).error_text().has_value());
  const auto& messages = f.root().chats[*chat].messages;
  EXPECT_EQ(std::ranges::count_if(messages, [](const ChatMessage& m) { return m.text == "Привет"; }), 1);
  f.close();
}

TEST(RoomChatOnX11, AMentionWhileTheWindowIsInactiveRaisesOneBanner) {
  OnlineChatOnX11 f;
  f.serve_club();
  f.chats.add_room_message(k_general, person_id(2), "Всем привет!");
  // The community's feed holds one mention of the user in "общий".
  f.server->route("GET", "/api/v1/social/guilds/" + k_club + "/notifications",
                  {.chunks = {R"({"events":[{"position":"2","room_id":")" + k_general +
                              R"(","message_id":"e0000000-0000-4000-8000-000000000001","actor_id":")" + person_id(2) +
                              R"(","kind":"mention"}],"next_after":"2","has_more":false})"}});
  if (!open_resumed(f)) return;
  const auto chat = f.open_room(0, "общий");
  ASSERT_TRUE(chat.has_value());
  ASSERT_TRUE(f.wait_for("the room's page", [&] { return f.root().chats[*chat].messages.size() == 1; }));
  ASSERT_TRUE(f.leave_window());
  EXPECT_EQ(f.server->hits("GET", "/api/v1/social/guilds/" + k_club + "/notifications"), 0U);

  // The community moves on; the list refresh its timer runs sees the new
  // revision and reads the feed.
  f.chats.put_community({.id = k_club, .name = "Клуб", .revision = 2, .members = 2});
  // Each refresh starts once the one before has ended, and is waited for.
  const auto refresh = [&](std::string_view what) {
    if (!f.wait_for("the refresh before", [&] { return !f.root().online->community_sync->community_refresh_pending; }))
      return false;
    f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { communities::refresh_communities(v, cx); });
    return f.wait_for(what, [&] { return !f.root().online->community_sync->community_refresh_pending; });
  };
  ASSERT_TRUE(refresh("the refresh with the new revision"));
  quirn::Window* banner = nullptr;
  ASSERT_TRUE(f.wait_for("the banner window", [&] { return (banner = f.shown_banner()) != nullptr; }));
  {
    const notification_banner::Queue& queue = f.app->read(*f.root().banner_queue);
    ASSERT_EQ(queue.items.items().size(), 1U);
    EXPECT_EQ(queue.items.items().front().title, "Клуб");
    EXPECT_EQ(queue.items.items().front().body, "Борис упоминает вас в #общий");
  }
  desktop::testing::save_x11_screenshot(
      f.display, linux_backend::x11_window_info(banner->platform_window())->xid, room_screenshot("room_chat_mention_banner.png"));

  // A later refresh of the same revision asks the feed nothing more.
  ASSERT_TRUE(refresh("the refresh of the same revision"));
  EXPECT_FALSE(f.root().communities[0].notifications_loading);
  EXPECT_EQ(f.server->hits("GET", "/api/v1/social/guilds/" + k_club + "/notifications"), 1U);
  EXPECT_EQ(f.app->read(*f.root().banner_queue).items.items().size(), 1U);
  f.close();
}

TEST(RoomChatOnX11, AnInvitationCardJoinsAndOpensItsRoom) {
  OnlineChatOnX11 f;
  f.serve_club();
  const std::string guests = "c0000000-0000-4000-8000-0000000000cc";
  const std::string hall = "d0000000-0000-4000-8000-0000000000cc";
  // A code of the server's shape: 22 characters, the last one of four.
  const std::string code = "abcdefghij_-KLMNOP012A";
  // The server takes invitation links.
  f.server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json(
                       {"messages.batch_details", "communities", "community.invitation_links"})}});
  f.chats.add_joinable({.id = guests, .name = "Гости"});
  f.chats.put_room({.id = hall, .community = guests, .name = "холл"});
  f.chats.add_room_message(hall, person_id(1), "Добро пожаловать!");
  f.chats.add_invitation(code, guests, hall);
  f.chats.set_invitation_preview(code, R"({"guild_name":"Гости"})");
  // The conversation's message details, which carry the card's link.
  f.chats.serve_interface_routes();
  const client_core::Connection connection{
      client_core::InstanceInfo::deserialize(testing::instance_json()).value(), f.origin()};
  f.chats.deliver(f.anna, person_id(1), "Заходи: " + client_core::communities::invite_link(connection, code));
  if (!open_resumed(f)) return;
  ASSERT_TRUE(f.wait_for("the conversation list and the club", [&] {
    return f.root().chats.size() >= 4 && f.room_chat(0, "общий").has_value();
  }));
  std::size_t anna = 0;
  while (anna < f.root().chats.size() && f.root().chats[anna].title != "Анна Смирнова") ++anna;
  ASSERT_LT(anna, f.root().chats.size());
  ASSERT_TRUE(f.drawn("the chat list"));
  f.click("chat-" + std::to_string(anna));
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("Анна's messages", [&] { return !f.root().chats[anna].messages.empty(); }));
  const std::string message = std::to_string(f.root().chats[anna].messages.back().id);
  const std::string accept = "accept-invitation-" + message;
  ASSERT_TRUE(f.wait_for("the invitation card's button", [&] {
    return !f.window->is_dirty() && f.line_of(accept).has_value() &&
           f.drawn_inside("message-invitation-" + message, "\"Вступить на сервер\"");
  })) << f.dump();
  f.click(accept);
  if (::testing::Test::HasFatalFailure()) return;
  std::optional<std::size_t> hall_chat;
  ASSERT_TRUE(f.wait_for("the invitation's room", [&] {
    hall_chat = f.root().communities.size() == 2 ? f.room_chat(1, "холл") : std::nullopt;
    return hall_chat && f.root().selected_chat == hall_chat && !f.root().chats[*hall_chat].messages.empty();
  }));
  EXPECT_EQ(f.root().selected_community, std::optional<std::size_t>(1));
  EXPECT_EQ(f.chats.community_requests(Route::InvitationJoin), 1U);
  ASSERT_TRUE(f.wait_for("the room drawn", [&] {
    return !f.window->is_dirty() && f.drawn_inside("messages", "\"Добро пожаловать!");
  })) << f.dump();
  desktop::testing::save_x11_screenshot(f.display, f.xid, room_screenshot("room_chat_invitation_opened.png"));
  f.close();
}

}  // namespace
}  // namespace veska::desktop::chat_preview
