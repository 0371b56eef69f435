// The forwarding dialog drawn in a 1280×800 headless window over the online
// chat screen: golden element and accessibility dumps of its states (the top
// level, a community, a scope forced into the source's community, no
// recipients found, a forward running) and the clicks that drive it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "communities/room_screen_support.hpp"
#include "dump_support.hpp"
#include "direct_client_support.hpp"
#include "element_centre.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding/forwarding.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::forward_dialog_test {
namespace {

using client_core::message_actions::ForwardThread;
using testing::own_account;
using testing::peer_id;

// Turns the numbered test id into a Uuid. Communities, rooms, messages and members below take
// separate number ranges, so their ids don't collide.
protocol::Uuid uuid(std::size_t n) { return protocol::Uuid::parse(peer_id(n)).value(); }

/// The window's root: the chat view's forwarding dialog alone (the chat
/// screen around it belongs to its own tests), or an empty pane.
struct DialogHost {
  static constexpr std::string_view k_type_name = "forward_dialog_test::DialogHost";
  quirn::Entity<ChatPreview> view;
  // Renders the dialog inside an update of the chat view, because it needs the view's own context.
  // With no dialog open the result is empty and the pane stays bare.
  quirn::AnyElement render(quirn::ElementContext& ecx, quirn::Context<DialogHost>& cx) {
    auto dialog = cx.update_entity(view, [&](ChatPreview& chat, ViewContext& vcx) {
      return message_tools::forwarding::render_forward_dialog(chat, ecx, vcx);
    });
    quirn::Div pane = quirn::div().id("pane").relative_pos().size_full();
    if (dialog) pane.child(std::move(*dialog));
    return quirn::AnyElement(std::move(pane));
  }
};

// The server side: three conversations, of which the first has four messages. The key of peer n is
// at index n - 1, so keys[1] belongs to peer 2. The same key, after "dm:", names the
// conversation's row in the dialog.
struct Service : testing::DirectService {
  Service() {
    for (std::size_t peer = 1; peer <= 3; ++peer) {
      keys.push_back(chats.add_conversation({.id = peer_id(peer), .username = "peer" + std::to_string(peer)}));
    }
    // Opening the dialog takes the last message of the source chat, so the source needs a history.
    chats.add_history(keys[0], 4);
  }
  std::vector<std::string> keys;
};

/// Chats 0 to 2 the conversations with peers 1 to 3 (chat 0 loaded, the
/// source), chat 3 "Избранное", chats 4 and 5 the rooms "общий" and
/// "новости" of the open community "Команда"; the view in a window.
struct Screen : testing::DirectClient {
  explicit Screen(Service& service)
      : DirectClient(service, {{.peer = 1}, {.peer = 2}, {.peer = 3}, {.peer = 4}, {.peer = 0}, {.peer = 0}}) {
    // The widgets are initialised before the window is opened and draws its first inputs.
    EXPECT_TRUE(ui::ui_init(*fx.app, ui::BuiltinFonts{}).has_value());
    update([](ChatPreview& v, ViewContext& cx) {
      // A dump taken in the middle of an animation would differ from run to run and break the
      // golden comparison.
      v.animations_enabled = false;
      const auto account = v.online->session->account_key();
      // Forwarding is a capability kept per account, entered here by hand for the signed-in one.
      v.message_tools->capability_sets.forwarding.insert(account);
      // "Избранное" is the conversation with oneself.
      v.chats[3].title = "Избранное";
      v.chats[3].favourites = true;
      v.chats[3].direct->first_member = own_account();
      v.chats[3].direct->second_member = own_account();
      CommunityEntry community;
      community.community_id = uuid(50);
      community.name = "Команда";
      community.is_public = true;
      // Ties the community to the same account as the conversations.
      community.server_key = account;
      const char* titles[] = {"общий", "новости"};
      for (std::size_t index = 0; index < 2; ++index) {
        RoomEntry room;
        room.server_room = uuid(60 + index).to_string();
        // Room and chat point at each other by index, and both sides must agree. Room 1,
        // "новости", names chat 5, and chat 5 carries RoomLink{0, 1}: community 0, room 1.
        room.chat_index = 4 + index;
        community.rooms.push_back(room);
        v.chats[4 + index].room = RoomLink{0, index};
        v.chats[4 + index].title = titles[index];
      }
      v.communities.push_back(std::move(community));
      v.selected_chat = 0;
      direct_chats::load_direct_history(v, 0, std::nullopt, cx);
    });
    // The history arrives asynchronously. Without this wait the source chat could still be empty
    // when a test asks for its last message.
    wait_for([](const ChatPreview& v) { return !v.chats[0].direct->latest_loading; }, "the history page");
    window.emplace(quirn::TestWindow::open(fx.app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      return a.new_entity<DialogHost>([&](quirn::Context<DialogHost>&) { return DialogHost{*fx.view}; });
    }));
    window->run_until_idle();
  }
  void open_dialog(std::size_t chat) {
    update([chat](ChatPreview& v, ViewContext& cx) {
      // The last message is the one to forward, so the chat must have at least one.
      message_tools::forwarding::open_forward_dialog(v, chat, v.chats[chat].messages.back().id, cx);
    });
    redraw();
    // A fatal check in a helper leaves the helper alone, not the test that called it.
    ASSERT_TRUE(read().message_tools->forward_overlay.has_value());
  }
  /// The host does not hear of the chat view's changes: it draws anew.
  void redraw() {
    window->run_until_idle();
    window->draw();
  }
  void click(std::string_view id) {
    // Ids are passed with a space at the end, which closes the name: "div#forward-guild " doesn't
    // match "div#forward-guild-0 ". The position is taken from a fresh dump, so the click follows
    // any change of layout.
    const auto at = desktop::testing::find_centre(window->dump(), std::string(id));
    ASSERT_TRUE(at.has_value()) << id << "\n" << window->dump();
    window->click(*at);
    redraw();
  }
  /// The dialog's element and accessibility subtrees.
  [[nodiscard]] std::string drawn() {
    redraw();
    return testing::dump_subtree(window->dump(), "div#forwarding-dialog ") + "\n" + window->dump_accessibility();
  }
  // Optional because it can be opened only after the constructor has prepared the view. As a
  // member of the derived class it is destroyed before the client it draws.
  std::optional<quirn::TestWindow> window;
};

TEST(ForwardDialogDrawing, TheStatesOfTheDialog) {
  Service service;
  Screen screen(service);
  screen.open_dialog(0);
  // The top level: conversations, "Избранное", then the community to enter.
  screen.click("div#forward-destination/dm:" + service.keys[1] + " ");
  screen.click("div#forward-destination/dm:" + service.keys[2] + " ");
  const std::string top = screen.drawn();
  // The button counts the ticked recipients, here the conversations with peers 2 and 3.
  EXPECT_NE(top.find("Переслать (2)"), std::string::npos) << top;
  EXPECT_NE(top.find("Скрыть имя автора"), std::string::npos) << top;
  quirn::TestWindow::expect_golden("forward_dialog_top_level", top);

  // Inside the community: its rooms and "Назад"; the ticks stay.
  screen.click("div#forward-guild ");
  // Entering a community changes the mode of the same overlay and opens no second dialog, which is
  // why the ticks can stay.
  EXPECT_EQ(screen.read().message_tools->forward_overlay->mode, ForwardOverlayMode::Community);
  const std::string inside = screen.drawn();
  EXPECT_NE(inside.find("forward-back"), std::string::npos) << inside;
  quirn::TestWindow::expect_golden("forward_dialog_community", inside);

  // No title matches: the empty list and its caption.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // The text is put straight into the search field. No title in the fixture contains "ЯЯЯ".
    cx.update_entity(v.message_tools->forward_overlay->search_input,
                     [](ui::TextInput& input, ui::TextInput::Cx& icx) { input.replace_text_quietly("ЯЯЯ", icx); });
  });
  const std::string empty = screen.drawn();
  EXPECT_NE(empty.find(std::string(k_no_recipients_text)), std::string::npos) << empty;
  quirn::TestWindow::expect_golden("forward_dialog_no_recipients", empty);

  // A forward running: the switches, the community rows and the submit are
  // disabled, "Отмена" is not.
  screen.click("div#forward-back ");
  // The flag is set by hand and no request is started, so the busy state lasts until the dump is
  // taken.
  screen.update([](ChatPreview& v, ViewContext&) { v.message_tools->forward_overlay->sending = true; });
  quirn::TestWindow::expect_golden("forward_dialog_busy", screen.drawn());

  // "Отмена" closes it.
  screen.click("div#cancel-forward ");
  // The flag is still set at this point, so cancelling works while a forward is running.
  EXPECT_FALSE(screen.read().message_tools->forward_overlay.has_value());
}

TEST(ForwardDialogDrawing, TwoChatsAndARoomWithACommentTheFailedRoomIsRetriedAlone) {
  Service service;
  Screen screen(service);
  const std::string room = "room:" + uuid(61).to_string();
  // The refusal applies to this one destination, the room "новости", and the two conversations are
  // accepted.
  service.chats.set_forward_status(room, 403);
  screen.open_dialog(0);
  screen.click("div#forward-destination/dm:" + service.keys[1] + " ");
  screen.click("div#forward-destination/dm:" + service.keys[2] + " ");
  screen.click("div#forward-guild ");
  screen.click("div#forward-destination/" + room + " ");
  screen.update([](ChatPreview& v, ViewContext& cx) {
    cx.update_entity(v.message_tools->forward_overlay->comment_input,
                     [](ui::TextInput& input, ui::TextInput::Cx& icx) { input.replace_text_quietly("глянь", icx); });
  });
  screen.redraw();
  // Waits for a total of forwards over the whole test, not for those of one click. The count alone
  // is not enough: the server records a request before the dialog has handled its answer, so the
  // sending flag must be down as well or the dialog gone.
  const auto sent = [&](std::size_t count) {
    screen.wait_for(
        [&](const ChatPreview& v) {
          return service.chats.forwards().size() == count &&
                 (!v.message_tools->forward_overlay || !v.message_tools->forward_overlay->sending);
        },
        "the forwards");
    screen.redraw();
  };
  screen.click("div#forward-submit ");
  // Two conversations and one room. The refused request is recorded too.
  sent(3);
  ASSERT_TRUE(screen.read().message_tools->forward_overlay.has_value());
  EXPECT_NE(screen.window->dump().find(std::string(k_forward_partial_failure_text)), std::string::npos);
  // The accepted recipients are unticked and the refused room stays, so a second submit can't send
  // the message twice to the others.
  ASSERT_EQ(screen.read().message_tools->forward_overlay->recipients.size(), 1U);

  service.chats.set_forward_status(room, 200);
  screen.click("div#forward-submit ");
  // Three earlier requests and the one retry.
  sent(4);
  const auto forwards = service.chats.forwards();
  EXPECT_EQ(forwards[3].destination, room);
  // Index 2 was the refused attempt and index 3 is its retry. The retry carries the same id, so it
  // counts as the same forward and not as a new one.
  EXPECT_EQ(forwards[3].id, forwards[2].id);
  EXPECT_EQ(forwards[3].comment, "глянь");
  // With no recipient left the dialog closes by itself, and the notice goes to the composer of
  // chat 0, the source.
  EXPECT_FALSE(screen.read().message_tools->forward_overlay.has_value());
  EXPECT_EQ(screen.read().message_tools->composer_states.at(0).hint, "Сообщение переслано");
}

TEST(ForwardDialogDrawing, APrivateCommunitysRoomForwardsOnlyIntoItsOwnRooms) {
  Service service;
  Screen screen(service);
  screen.update([](ChatPreview& v, ViewContext&) {
    // Must come before the dialog is opened, since the scope is chosen from the source's community
    // at that point.
    v.communities[0].is_public = false;
    ChatMessage message;
    message.id = 1;
    message.text = "в канале";
    message.server_id = uuid(70);
    // Room chats have no history in this fixture, so the message to forward is added by hand.
    v.chats[4].messages.push_back(message);
  });
  screen.open_dialog(4);
  const std::string forced = screen.drawn();
  // With the scope forced there is no top level to return to, so the way back is not drawn.
  EXPECT_EQ(forced.find("forward-back"), std::string::npos) << forced;
  EXPECT_NE(forced.find("Название канала"), std::string::npos) << forced;
  quirn::TestWindow::expect_golden("forward_dialog_forced_scope", forced);
}

// A long list draws only the rows in view: scrolled to its end it shows the
// last conversations and the community in their places, and ticking the
// last conversation there selects it.
TEST(ForwardDialogDrawing, ALongListDrawsTheRowsInViewWhereverItIsScrolled) {
  Service service;
  Screen screen(service);
  constexpr std::size_t k_more = 100;
  std::string last_key;
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    for (std::size_t n = 0; n < k_more; ++n) {
      ChatEntry entry;
      // The composer is made for the index the chat is about to get, so the size is read before
      // the entry is added. The first new one gets 6.
      entry.composer = message_tools::composer::new_composer_input(v, v.chats.size(), false, true, cx);
      entry.title = "Контакт " + std::to_string(n);
      // The key puts the two accounts in a fixed order, low then high. The members are taken from
      // it in that order, so the chat yields the same key as the row id below.
      const auto key = protocol::DmKey::create(own_account(), uuid(100 + n)).value();
      entry.direct.emplace();
      entry.direct->first_member = key.low();
      entry.direct->second_member = key.high();
      v.chats.push_back(std::move(entry));
      // The last round has n = 99, so this is the key of the conversation with uuid(199).
      if (n + 1 == k_more) last_key = "dm:" + key.to_string();
    }
  });
  const std::string last_row = "div#forward-destination/" + last_key + " ";
  screen.open_dialog(0);
  const auto drawn_rows = [&] {
    const std::string dump = screen.window->dump();
    std::size_t rows = 0;
    // Each search starts one character after the last hit, or it would find the same row for ever.
    for (std::size_t at = dump.find("#forward-destination/"); at != std::string::npos;
         at = dump.find("#forward-destination/", at + 1)) {
      ++rows;
    }
    return rows;
  };
  std::string dump = screen.window->dump();
  EXPECT_NE(dump.find("div#forward-destination/dm:" + service.keys[1] + " "), std::string::npos) << dump;
  // The row exists in the list but lies far below the visible part, so it must not appear among
  // the drawn elements.
  EXPECT_EQ(dump.find(last_row), std::string::npos);
  EXPECT_EQ(dump.find("forward-guild"), std::string::npos);
  // The list has over a hundred conversations, so fewer than 20 drawn rows shows that it is drawn
  // in part.
  EXPECT_LT(drawn_rows(), 20U);

  const auto list = desktop::testing::find_centre(dump, "div#forward-destination-list ");
  ASSERT_TRUE(list.has_value()) << dump;
  // The distance is far more than the list is long, so the scroll stops at the end.
  screen.window->scroll(*list, quirn::ScrollDelta{quirn::ScrollDelta::Unit::Pixels, {0, -100000}});
  screen.redraw();
  dump = screen.window->dump();
  EXPECT_EQ(dump.find("div#forward-destination/dm:" + service.keys[1] + " "), std::string::npos);
  EXPECT_LT(drawn_rows(), 20U);
  // The community ends where the list does: the rows above keep their room.
  const auto guild = desktop::testing::find_centre(dump, "div#forward-guild-0 ");
  ASSERT_TRUE(guild.has_value()) << dump;
  // Both sides are bottom edges: half of a 36-pixel community row below its centre, and 120 pixels
  // below the centre of the list.
  EXPECT_NEAR(guild->y + 18, list->y + 120, 1.0F) << dump;
  const auto last = desktop::testing::find_centre(dump, last_row);
  ASSERT_TRUE(last.has_value()) << dump;
  // Adds up from the last conversation: half its height of 37, a gap of 3 and the community row of
  // 36 end at the community's bottom edge. With that edge at 400, the centres are 342.5 and 382.
  EXPECT_NEAR(last->y + 18.5F + 3 + 36, guild->y + 18, 1.0F) << dump;

  screen.window->click(*last);
  screen.redraw();
  const auto& recipients = screen.read().message_tools->forward_overlay->recipients;
  ASSERT_EQ(recipients.size(), 1U);
  // The selection holds the destination itself, so a click on a row drawn after scrolling must
  // reach the right conversation and not the one that stood there before.
  EXPECT_EQ(forward_destination_text(recipients[0].destination), last_key);
  // The tick is looked for inside this row's subtree, so one drawn in another row wouldn't count.
  EXPECT_NE(testing::dump_subtree(screen.window->dump(), last_row).find("icons/check.svg"), std::string::npos);
}

// The comment suggests the members every ticked room shares: typing "@"
// lists both members of the first room; a room of another community leaves
// the one they have in common; a capital query still finds her, and a
// click completes the mention.
TEST(ForwardDialogDrawing, TheCommentSuggestsTheMembersTheTickedRoomsShare) {
  Service service;
  Screen screen(service);
  const auto member = [](std::size_t id, std::string name, std::string user) {
    MemberEntry entry;
    entry.account_id = uuid(id);
    entry.display_name = std::move(name);
    entry.user_name = std::move(user);
    return entry;
  };
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    v.communities[0].members = {member(70, "Ирина", "irina"), member(71, "Олег", "oleg")};
    CommunityEntry club;
    club.community_id = uuid(51);
    club.name = "Клуб";
    club.server_key = v.online->session->account_key();
    // Account 70 is in both communities, at different places in the lists. The members in common
    // are thus found by account and not by position.
    club.members = {member(72, "Павел", "pavel"), member(70, "Ирина", "irina")};
    RoomEntry room;
    room.server_room = uuid(62).to_string();
    // Names the index of a chat that is added a few lines later. Both additions happen within one
    // update, so nothing draws while the link points past the end.
    room.chat_index = v.chats.size();
    club.rooms.push_back(room);
    ChatEntry chat;
    chat.composer = message_tools::composer::new_composer_input(v, v.chats.size(), false, true, cx);
    chat.title = "чай";
    // Community 1, room 0: the club is added after "Команда", which is community 0.
    chat.room = RoomLink{1, 0};
    v.chats.push_back(std::move(chat));
    v.communities.push_back(std::move(club));
  });
  // A community's button, inside its row.
  const auto enter_community = [&](std::size_t index) {
    const std::string dump = screen.window->dump();
    const std::size_t row = dump.find("div#forward-guild-" + std::to_string(index) + " ");
    ASSERT_NE(row, std::string::npos) << dump;
    // The button has the same id in each community row, and a search through the whole dump would
    // find the first. Cutting the dump at the wanted row makes its own button the first hit, and
    // the positions in the dump are not changed by the cut.
    const auto button = desktop::testing::find_centre(dump.substr(row), "div#forward-guild ");
    ASSERT_TRUE(button.has_value()) << dump;
    screen.window->click(*button);
    screen.redraw();
  };
  screen.open_dialog(0);
  enter_community(0);
  screen.click("div#forward-destination/room:" + uuid(60).to_string() + " ");
  screen.click("div#forward-comment ");
  screen.window->type_text("смотри @");
  // Names are collected in the fixed order of this loop, so the checks tell who is suggested but
  // not in which order.
  const auto suggested = [&] {
    screen.redraw();
    const std::string panel = testing::dump_subtree(screen.window->dump(), "div#mention-suggestions ");
    std::vector<std::string> names;
    for (const char* name : {"Ирина", "Олег", "Павел"}) {
      if (panel.find(name) != std::string::npos) names.emplace_back(name);
    }
    return names;
  };
  // One room of the first community is ticked, so both of its members are offered.
  EXPECT_EQ(suggested(), (std::vector<std::string>{"Ирина", "Олег"}));
  screen.click("div#forward-back ");
  enter_community(1);
  screen.click("div#forward-destination/room:" + uuid(62).to_string() + " ");
  // Browsing and ticking go through clicks elsewhere, so the comment is clicked again before
  // typing.
  screen.click("div#forward-comment ");
  // Continues the earlier text to "смотри @ИР". Both rooms are ticked by now, which leaves account
  // 70 as the one shared member.
  screen.window->type_text("ИР");
  EXPECT_EQ(suggested(), (std::vector<std::string>{"Ирина"}));
  screen.click("div#mention-option-0 ");
  // The completion replaces the typed "ИР" with the user name, not the display name, and adds a
  // space. That space ends the mention, so the list closes.
  EXPECT_EQ(screen.fx.app->read(screen.read().message_tools->forward_overlay->comment_input).text(), "смотри @irina ");
  EXPECT_TRUE(suggested().empty());
  // A direct conversation among the ticked ones has nobody to mention.
  screen.click("div#forward-back ");
  screen.click("div#forward-destination/dm:" + service.keys[1] + " ");
  screen.click("div#forward-comment ");
  // Opens a new mention after the finished one, so an empty list is due to the ticked conversation
  // and not to a missing "@".
  screen.window->type_text(" @");
  EXPECT_TRUE(suggested().empty());
}

// Browsing into a community loads its rooms as the server lists them now:
// a room made after its details were loaded is offered at once.
TEST(ForwardDialogOnline, BrowsingIntoACommunityLoadsItsRooms) {
  using namespace room_screen;
  RoomScreen screen({"messages.batch_details", "communities", "messages.forwarding"});
  const std::string team = "c0000000-0000-4000-8000-000000000002";
  const std::string plans = "d0000000-0000-4000-8000-000000000022";
  screen.service.put_community({.id = k_club, .name = "Клуб", .members = 2, .is_public = true});
  // Gives the source room a message to forward.
  screen.service.add_room_message(k_general, testing::person_id(2), "новость");
  screen.sign_in();
  screen.service.put_community({.id = team, .name = "Команда"});
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // Clearing the due time lets the refresh run now. The second community was added after signing
    // in, so the client doesn't know it yet.
    v.online->community_sync->community_refresh_due.reset();
    communities::refresh_communities_when_due(v, cx);
  });
  screen.wait_view(
      [](const ChatPreview& v) {
        // Waiting until the loading flag is down as well makes sure that the details were read
        // before the new room exists. Otherwise the first load could bring the room and the test
        // would prove nothing about browsing.
        return v.communities.size() == 2 && v.communities[1].details_loaded && !v.communities[1].details_loading;
      },
      "the second community's details");
  // Added on the server alone. The client's list of rooms is out of date from here on.
  screen.service.put_room({.id = plans, .community = team, .name = "планы"});
  screen.open(1);
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    message_tools::forwarding::open_forward_dialog(v, screen.chat(), v.chats[screen.chat()].messages.back().id, cx);
  });
  screen.window->run_until_idle();
  const std::string dump = screen.window->dump();
  // The second community is row 1, and its button is found from there, as the button id repeats in
  // each row.
  const std::size_t row = dump.find("div#forward-guild-1 ");
  ASSERT_NE(row, std::string::npos) << dump;
  const auto guild = desktop::testing::find_centre(dump.substr(row), "div#forward-guild ");
  ASSERT_TRUE(guild.has_value()) << dump;
  screen.window->click(*guild);
  screen.wait_view(
      [&](const ChatPreview& v) {
        // The room arrives asynchronously after the click, so the test waits for the client's list
        // to hold it before looking at the drawn rows.
        return std::ranges::any_of(v.communities[1].rooms,
                                   [&](const RoomEntry& r) { return r.room_id == room_screen::uuid(plans); });
      },
      "the browsed community's rooms", &*screen.window);
  EXPECT_NE(screen.window->dump().find("div#forward-destination/room:" + plans + " "), std::string::npos)
      << screen.window->dump();
}

}  // namespace
}  // namespace veska::desktop::chat_preview::forward_dialog_test
