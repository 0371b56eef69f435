// "Пригласить на сервер" against the loopback service: the member menu's row
// opens the picker over the window, which lists the servers the user may
// invite into, filters them by name and says why none is shown; a row's
// button sends the invitation's link in the person's conversation, a
// failed send is repeated with the same invitation, and an answer for a
// picker closed meanwhile changes nothing; a link received shows its card,
// also when the history search opens or closes while its details wait.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "communities/room_screen_support.hpp"
#include "veska/client_core/communities/invite_links.hpp"
#include "dump_support.hpp"
#include "element_centre.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/voice_menu.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/quirn/test_window.hpp"

namespace veska::desktop::chat_preview::server_invites_test {  // Named: unity batches.
namespace {

using desktop::testing::centre_of;
using desktop::testing::click_element;
using namespace room_screen;
using Route = FakeChatService::CommunityRoute;

const std::vector<std::string> k_features = {"messages.batch_details", "communities", "community.invitation_links"};
const std::string k_vera = testing::person_id(3);

/// The club with `role`, Вера known but not a member, signed in.
void start(RoomScreen& screen, std::string role) {
  screen.service.put_community({.id = room_screen::k_club, .name = "Клуб", .role = std::move(role), .members = 2});
  screen.service.add_person({.id = k_vera, .username = "vera", .display_name = "Вера"});
  screen.sign_in();
  screen.update([](ChatPreview& v, ViewContext&) { v.animations_enabled = false; });
}

void open_picker_for(RoomScreen& screen, const std::string& person) {
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    quirn::Window* window = cx.app().window(*v.main_window);
    ASSERT_NE(window, nullptr);
    calls::open_server_invite_picker(v, uuid(person), *window, cx);
  });
  screen.window->run_until_idle();
}

std::string row_id() { return "voice-invite-" + room_screen::k_club; }

std::string picker_dump(RoomScreen& screen) {
  return testing::dump_subtree(screen.window->dump(), "div#voice-invite-picker ");
}

/// The picker's accessibility subtree (the members page's dialog lies beneath it).
std::string picker_accessibility(RoomScreen& screen) {
  const std::string tree = screen.window->dump_accessibility();
  const std::size_t name = tree.find(R"(name="Пригласить на сервер")");
  if (name == std::string::npos) return {};
  const std::size_t line = tree.rfind('\n', name) + 1;
  return testing::dump_subtree(tree.substr(line), tree.substr(line, name - line));
}

/// Moves the test clock past the message details' short wait once each time
/// the client starts one, and not while their request is on its way: a
/// clock moved by every spin of a wait runs ahead on a loaded machine, where
/// the loopback service answers late in real time, and passes the requests'
/// time limits (5 s, the chat wait's 21 s): the details or the card then
/// fail, and a chat wait given up is asked again only on a timer of the
/// clock that the test holds still.
class DetailsWaitPassed {
 public:
  explicit DetailsWaitPassed(RoomScreen& screen) : m_screen(screen) {}
  void operator()(const ChatPreview& view) {
    const MessageTools& tools = *view.message_tools;
    if (!tools.server->details_awaited || tools.details_generation == m_passed) return;
    m_passed = tools.details_generation;
    m_screen.clock->advance(std::chrono::milliseconds(50));
  }

 private:
  RoomScreen& m_screen;
  std::uint64_t m_passed = 0;
};

TEST(ServerInvites, TheMemberMenuOpensThePickerWhichFiltersByNameAndSaysWhyNothingIsListed) {
  RoomScreen screen(k_features);
  start(screen, "owner");
  const std::string ira = testing::person_id(2);
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    open_community_form(v, CommunityView(community_view::Members{screen.community(), false}), true, cx);
  });
  screen.wait_view([](const ChatPreview& v) { return v.communities[0].details_loaded; }, "the members");
  screen.window->run_until_idle();
  const quirn::Point at = centre_of(*screen.window, "manage-member-" + ira);
  screen.window->mouse_down(at, quirn::MouseButton::Right);
  screen.window->mouse_up(at, quirn::MouseButton::Right);
  screen.window->run_until_idle();
  ASSERT_TRUE(click_element(*screen.window, "voice-peer-invite")) << screen.window->dump();
  ASSERT_TRUE(screen.read().popover && screen.read().popover->server);
  EXPECT_FALSE(screen.read().call_surface_state->participant_menu.open);
  // Ира is a member already: her row says so without asking anything.
  quirn::TestWindow::expect_golden("server_invite_picker", picker_dump(screen) + picker_accessibility(screen));
  EXPECT_EQ(screen.service.community_requests(Route::InvitationCreate), 0U);

  // The filter has the keyboard; case does not matter, and no match says so.
  screen.window->type_text("уБ");
  screen.window->run_until_idle();
  EXPECT_NE(picker_dump(screen).find(row_id()), std::string::npos);
  screen.window->type_text("ы");
  screen.window->run_until_idle();
  EXPECT_NE(picker_dump(screen).find("Серверы не найдены"), std::string::npos) << picker_dump(screen);
  EXPECT_EQ(picker_dump(screen).find(row_id()), std::string::npos);

  // The backdrop closes it.
  screen.window->click({4, 4});
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().popover.has_value());

  // Where the user may not invite, no server is offered.
  RoomScreen member(k_features);
  start(member, "member");
  open_picker_for(member, k_vera);
  EXPECT_NE(picker_dump(member).find("Нет доступных серверов"), std::string::npos) << picker_dump(member);
}

TEST(ServerInvites, ARowSendsTheLinkInThePersonsConversationOrSaysWhyNot) {
  struct Case {
    const char* name;
    std::optional<veska::testing::ChatContact> contact;
    std::optional<veska::testing::ChatFault> create_fault;
    std::string_view label;
    bool sent;
  };
  const Case cases[] = {
      {"sent", std::nullopt, std::nullopt, "Отправлено", true},
      {"the person blocked the user", veska::testing::ChatContact::BlockedByPeer, std::nullopt, "Нет доступа", false},
      {"the invitation refused", std::nullopt, veska::testing::ChatFault{.status = 503}, "Повторить", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoomScreen screen(k_features);
    std::string conversation = FakeChatService::conversation_key(testing::k_account, k_vera);
    if (c.contact) conversation = screen.service.add_conversation({.id = k_vera, .username = "vera"}, *c.contact);
    if (c.create_fault) screen.service.fail_community(Route::InvitationCreate, *c.create_fault);
    start(screen, "owner");
    open_picker_for(screen, k_vera);
    ASSERT_TRUE(click_element(*screen.window, row_id())) << screen.window->dump();
    screen.wait_view(
        [](const ChatPreview& v) { return v.popover->server->send_states.begin()->second.send.state != 0; },
        "the invitation's answer", &*screen.window);
    EXPECT_NE(picker_dump(screen).find(std::string(c.label)), std::string::npos) << picker_dump(screen);
    const auto messages = screen.service.messages(conversation);
    ASSERT_EQ(messages.size(), c.sent ? 1U : 0U);
    if (!c.sent) continue;
    EXPECT_EQ(screen.service.community_requests(Route::InvitationCreate), 1U);
    EXPECT_TRUE(messages[0].content.ends_with("i/nvitexxxxxxxxxxxxxxx1A")) << messages[0].content;
    EXPECT_EQ(messages[0].client_message_id,
              screen.read().popover->server->send_states.begin()->second.send.request_id.to_string());
  }
}

/// Signed in as the club's owner, the picker open for Вера and her row
/// pressed while the community holds the invitation's answer.
void press_row_with_the_answer_held(RoomScreen& screen) {
  screen.service.fail_community(Route::InvitationCreate, {.kind = veska::testing::ChatFault::Kind::Stall});
  start(screen, "owner");
  open_picker_for(screen, k_vera);
  ASSERT_TRUE(click_element(*screen.window, row_id()));
  screen.wait_view([&](const ChatPreview&) { return screen.service.community_requests(Route::InvitationCreate) == 1; },
                   "the invitation asked for", &*screen.window);
}

TEST(ServerInvites, ARepeatAfterAFailedSendSendsTheSameInvitationOnce) {
  RoomScreen screen(k_features);
  // The link is not delivered the first time.
  screen.service.fail(veska::testing::ChatRoute::Send, {.kind = veska::testing::ChatFault::Kind::Drop});
  // The invitation's answer is held: the row says it is sending, and a
  // second press meanwhile does nothing.
  ASSERT_NO_FATAL_FAILURE(press_row_with_the_answer_held(screen));
  EXPECT_NE(picker_dump(screen).find("Отправляем…"), std::string::npos) << picker_dump(screen);
  (void)click_element(*screen.window, row_id());
  screen.server->release_stalls();
  const auto answered = [](const ChatPreview& v) { return v.popover->server->send_states.begin()->second.send.state != 0; };
  screen.wait_view(answered, "the failed send", &*screen.window);
  EXPECT_NE(picker_dump(screen).find("Повторить"), std::string::npos) << picker_dump(screen);
  const protocol::Uuid request = screen.read().popover->server->send_states.begin()->second.send.request_id;

  ASSERT_TRUE(click_element(*screen.window, row_id()));
  screen.wait_view(answered, "the repeat", &*screen.window);
  EXPECT_NE(picker_dump(screen).find("Отправлено"), std::string::npos) << picker_dump(screen);
  // One invitation made, its link sent once under the row's request id.
  EXPECT_EQ(screen.service.community_requests(Route::InvitationCreate), 1U);
  const auto messages = screen.service.messages(FakeChatService::conversation_key(testing::k_account, k_vera));
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_EQ(messages[0].client_message_id, request.to_string());
  EXPECT_TRUE(messages[0].content.ends_with("i/nvitexxxxxxxxxxxxxxx1A")) << messages[0].content;

  // A blocked person gets no picker.
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    quirn::Window* window = cx.app().window(*v.main_window);
    (void)close_popover(v, *window, cx);
    v.direct_chats.blocked_peers.emplace(uuid(k_vera), "Вера");
  });
  open_picker_for(screen, k_vera);
  EXPECT_FALSE(screen.read().popover.has_value());
}

TEST(ServerInvites, AnAnswerAfterThePickerClosedLeavesTheNextPickerAsItOpened) {
  RoomScreen screen(k_features);
  ASSERT_NO_FATAL_FAILURE(press_row_with_the_answer_held(screen));
  // The backdrop closes the picker while the invitation is on its way, and
  // a new picker for the same person opens before the answer.
  screen.window->click({4, 4});
  screen.window->run_until_idle();
  ASSERT_FALSE(screen.read().popover.has_value());
  open_picker_for(screen, k_vera);
  screen.server->release_stalls();
  const std::string conversation = FakeChatService::conversation_key(testing::k_account, k_vera);
  screen.wait_view([&](const ChatPreview&) { return screen.service.messages(conversation).size() == 1; },
                   "the first picker's link sent", &*screen.window);
  screen.platform->run_until_idle();
  screen.window->run_until_idle();
  ASSERT_TRUE(screen.read().popover && screen.read().popover->server);
  EXPECT_TRUE(screen.read().popover->server->send_states.empty());
  EXPECT_EQ(picker_dump(screen).find("Отправлено"), std::string::npos) << picker_dump(screen);
}

TEST(ServerInvites, AnInvitationAPersonSentShowsAsItsCardInTheirConversation) {
  RoomScreen screen(k_features);
  const std::string code = "nvitexxxxxxxxxxxxxxx7A";
  screen.service.set_invitation_preview(code, R"({"guild_name":"Клуб"})");
  // The conversation's message details come from the service.
  screen.service.serve_interface_routes();
  const std::string conversation = screen.service.add_conversation({.id = k_vera, .username = "vera", .display_name = "Вера"});
  const std::string link = client_core::communities::invite_link(screen.connection(), code);
  (void)screen.service.deliver(conversation, k_vera, link);
  start(screen, "owner");
  std::optional<std::size_t> chat;
  screen.wait_view(
      [&](const ChatPreview& v) {
        for (std::size_t n = 0; n < v.chats.size(); ++n) {
          if (v.chats[n].title == "Вера") chat = n;
        }
        return chat.has_value();
      },
      "Вера's conversation");
  screen.update([&](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, *chat, cx); });
  screen.wait_view([&](const ChatPreview& v) { return !v.chats[*chat].messages.empty(); }, "Вера's message");
  const auto card = [&] {
    screen.window->run_until_idle();
    return testing::dump_subtree(screen.window->dump(), "div#message-invitation-" +
                                                            std::to_string(screen.read().chats[*chat].messages.back().id) + " ");
  };
  DetailsWaitPassed pass_details_wait(screen);
  screen.wait_view(
      [&](const ChatPreview& v) {
        pass_details_wait(v);
        return card().find("Клуб") != std::string::npos;
      },
      "the invitation's card with its server", &*screen.window);
}

// A link that arrives in the open conversation waits a moment for its
// details; opening or closing the history search meanwhile resets the
// lookups, and the card still follows. The fake answers the chat wait, so
// the link reaches the client when it is delivered, and the test clock
// moves only past the details' short waits.
TEST(ServerInvites, AnInvitationArrivingAsTheHistorySearchOpensOrClosesStillShowsItsCard) {
  for (const bool close_too : {false, true}) {
    SCOPED_TRACE(close_too ? "opened and closed" : "opened");
    RoomScreen screen(k_features, ChatWait::Served);
    const std::string code = "nvitexxxxxxxxxxxxxxx7A";
    screen.service.set_invitation_preview(code, R"({"guild_name":"Клуб"})");
    screen.service.serve_interface_routes();
    const std::string conversation =
        screen.service.add_conversation({.id = k_vera, .username = "vera", .display_name = "Вера"});
    (void)screen.service.deliver(conversation, k_vera, "Привет");
    start(screen, "owner");
    std::optional<std::size_t> chat;
    screen.wait_view(
        [&](const ChatPreview& v) {
          for (std::size_t n = 0; n < v.chats.size(); ++n) {
            if (v.chats[n].title == "Вера") chat = n;
          }
          return chat.has_value();
        },
        "Вера's conversation");
    screen.update([&](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, *chat, cx); });
    DetailsWaitPassed pass_details_wait(screen);
    screen.wait_view(
        [&](const ChatPreview& v) {
          if (v.chats[*chat].messages.empty()) return false;
          pass_details_wait(v);
          return !v.message_tools->server->details_awaited &&
                 v.message_tools->loaded_messages.contains({*chat, v.chats[*chat].messages.front().id});
        },
        "the first message's details");
    const std::string link = client_core::communities::invite_link(screen.connection(), code);
    (void)screen.service.deliver(conversation, k_vera, link);
    // The clock stands: the link's details wait while the search opens.
    screen.wait_view([&](const ChatPreview& v) { return v.chats[*chat].messages.size() == 2; }, "the link's message");
    ASSERT_TRUE(screen.read().message_tools->server->details_awaited);
    screen.window->run_until_idle();
    ASSERT_TRUE(click_element(*screen.window, "find-messages"));
    screen.window->run_until_idle();
    ASSERT_TRUE(screen.read().message_tools->history_search_chat.has_value());
    if (close_too) {
      screen.window->keystroke("escape");
      screen.window->run_until_idle();
      ASSERT_FALSE(screen.read().message_tools->history_search_chat.has_value());
    }
    const std::string card_id =
        "div#message-invitation-" + std::to_string(screen.read().chats[*chat].messages.back().id) + " ";
    screen.wait_view(
        [&](const ChatPreview& v) {
          pass_details_wait(v);
          screen.window->run_until_idle();
          return testing::dump_subtree(screen.window->dump(), card_id).find("Клуб") != std::string::npos;
        },
        "the invitation's card with its server", &*screen.window);
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::server_invites_test
