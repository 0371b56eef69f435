// The peer panel of a direct chat against the loopback service in a
// 1280×800 headless window: opening it from the conversation header and its
// profile load, the presence line, late answers of older openings, the two
// menus and muting, where a menu hangs for the pointer and for a key,
// keeping a pending contact, the block confirmation, the photo's backdrop,
// and goldens of the panel with its accessibility tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "direct_client_support.hpp"
#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/media/library/library_state.hpp"
#include "veska/desktop/chat_preview/media/library/library_view.hpp"
#include "veska/desktop/chat_preview/profiles/peer_profile.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/imaging/image.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::peer_profile_test {
namespace {

using profiles::PeerPanelPage;
using testing::peer_id;

// The tests rely on each field: the bio appears word for word, the birthday gives the row with the
// age, and the single common server makes the card's common servers row appear.
constexpr std::string_view k_profile_json =
    R"({"bio":"Люблю шахматы","birthday":"1990-03-05","common_servers":["00000000-0000-4000-8000-000000000077"]})";

// Gives the id in the form the view's state is keyed by, as in the lookup of a muted person;
// peer_id itself gives the text used in the service's routes. The value is taken unchecked, so n
// must be a number whose id parses.
protocol::Uuid peer(std::size_t n) { return protocol::Uuid::parse(peer_id(n)).value(); }

/// Chat 0 with person 1 (ready), chat 1 with person 2 (a pending contact),
/// chat 0 selected; the service answers person 1's profile.
struct Panel {
  // The members exist before this body runs, so the client is already connected to the service
  // when the conversations are added. The profile route has to be in place before any panel opens,
  // because opening one starts the load.
  Panel() {
    (void)service.chats.add_conversation({.id = peer_id(1), .username = "peer1"});
    (void)service.chats.add_conversation({.id = peer_id(2), .username = "peer2"}, veska::testing::ChatContact::Pending);
    service.server->route("GET", "/api/v1/accounts/" + peer_id(1) + "/profile",
                          {.status = 200, .chunks = {std::string(k_profile_json)}});
    EXPECT_TRUE(ui::ui_init(*client.fx.app, ui::BuiltinFonts{}).has_value());
    // The window shows the client's own view and not a second one, so changes made through
    // client.update and clicks in the window act on the same state.
    window.emplace(quirn::TestWindow::open(client.fx.app, {"", 1280, 800},
                                           [&](quirn::Window&, quirn::App&) { return *client.fx.view; }));
    client.update([](ChatPreview& v, ViewContext& cx) {
      // Without animations a dump shows the final layout and not a frame on the way to it.
      v.animations_enabled = false;
      // The server's message features make the header's title a button.
      v.message_tools->capability_sets.batch_details.insert(v.online->session->account_key());
      // Each chat's direct part is dereferenced unchecked, which holds because this client is
      // given direct chats only.
      for (ChatEntry& entry : v.chats) entry.direct->username = entry.title;
      // The account's preferences as the account start shares them.
      v.shared_preferences.emplace(runtime::Watch<Preferences>::channel({}).first);
      // Selecting comes last, once the features and the shared preferences are in place, so the
      // first view of the chat already has them.
      reading::select_chat(v, 0, cx);
    });
    // The constructor returns only after the newest messages have arrived and the window is idle,
    // so a test does not begin in the middle of the first load.
    testing::wait_newest_page(client);
    window->run_until_idle();
  }
  // Opens the panel by its function, not through the header, for the chat at this index of
  // v.chats. It does not wait for the profile: a test that reads the bio, the birthday or the
  // common servers calls wait_profile afterwards.
  void open(std::size_t chat) {
    client.update([chat](ChatPreview& v, ViewContext& cx) { profiles::open_peer_profile(v, chat, cx); });
    window->run_until_idle();
  }
  // Waits until the open panel holds a profile. The constructor sets a profile answer for person 1
  // only, so this is meant for chat 0.
  void wait_profile() {
    client.fx.wait_view(
        [](const ChatPreview& v) { return v.message_tools->peer_panel && v.message_tools->peer_panel->profile; },
        "the person's profile", &*window);
  }
  // Draws first, so that the dump shows the state after the last update and not the frame before
  // it.
  std::string panel_dump() {
    window->draw();
    return testing::dump_subtree(window->dump(), "div#peer-profile ");
  }
  // Clicks the centre of the element with this id; for some buttons the id is their Russian
  // caption. The draw beforehand matters, since a position from an older frame could lie on
  // something else. A missing element fails the test but returns only from this helper, so the
  // caller's next lines still run.
  void click(std::string_view id) {
    window->draw();
    const auto found = veska::desktop::testing::find_centre(window->dump(), "div#" + std::string(id) + " ");
    ASSERT_TRUE(found.has_value()) << id << "\n" << window->dump();
    window->click(*found);
    window->run_until_idle();
  }
  // The pointer leads into the view's optional panel, so it is good only until the panel is closed
  // or opened again. The tests call this anew after each step instead of keeping the result.
  [[nodiscard]] const PeerPanel* panel() const {
    const auto& tools = client.read().message_tools;
    return tools->peer_panel ? &*tools->peer_panel : nullptr;
  }

  // The order of these members matters: the client is built from the service, and the window shows
  // the client's view. Destruction runs the other way, so the window goes first and the service
  // last.
  testing::DirectService service;
  // The order here fixes the chat indices used throughout: chat 0 is person 1 and chat 1 is person
  // 2.
  testing::DirectClient client{service, {{.peer = 1}, {.peer = 2, .status = ConversationStatus::Pending}}};
  std::optional<quirn::TestWindow> window;
};

TEST(PeerProfilePanel, TheHeaderOpensThePanelAndTheProfileFillsItsInfoCard) {
  Panel screen;
  screen.client.update([](ChatPreview& v, ViewContext&) {
    // The last-seen state is written straight into the view, without the service, and both the
    // header and the panel are expected to turn it into "Был недавно".
    v.message_tools->chat_activity[0].last_seen = client_core::dm::LastSeen{client_core::dm::LastSeen::Period::Recently, 0};
  });
  screen.window->run_until_idle();
  // The header's presence line reads the same last-seen text.
  screen.window->draw();
  EXPECT_NE(testing::dump_subtree(screen.window->dump(), "div#chat-title ").find("\"Был недавно\""), std::string::npos);
  screen.click("chat-title");
  ASSERT_NE(screen.panel(), nullptr) << "a click on the title opens the person's panel";
  EXPECT_EQ(screen.panel()->chat, 0U);
  // The person's panel is no docked emoji picker: that one stays closed.
  screen.window->draw();
  EXPECT_EQ(screen.window->dump().find("div#docked-emoji-panel "), std::string::npos);
  screen.wait_profile();
  // This dump is taken before the menu and the confirmation are opened below, so the golden's
  // first entry shows the panel at rest.
  const std::string dump = screen.panel_dump();
  EXPECT_NE(dump.find("\"peer1\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"Был недавно\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"Люблю шахматы\""), std::string::npos) << dump;
  // The text is matched from the year on; the day and month before it are left to the golden. The
  // age is 2026 - 1990 = 36, the birthday in March being past by the time the mute test expects.
  EXPECT_NE(dump.find("1990 · 36 лет\""), std::string::npos) << "the birthday row with the age: " << dump;
  EXPECT_NE(dump.find("div#peer-common "), std::string::npos) << "one common server: " << dump;
  EXPECT_EQ(dump.find("div#keep-peer "), std::string::npos) << "a ready contact is not offered again";
  EXPECT_EQ(screen.service.requests("GET", "/profile-servers"), 0U) << "no featured load without the feature";

  quirn::GoldenLog log;
  log.add("person last seen recently", dump);
  log.add("accessibility", testing::dump_subtree(screen.window->dump_accessibility(), "name=\"Профиль\""));
  screen.click("peer-action-more");
  screen.click("peer-menu-block");
  // The confirmation is a page inside the same panel and not a dialog of its own, so the panel's
  // subtree contains it.
  log.add("block confirmation", screen.panel_dump());
  quirn::TestWindow::expect_golden("peer_profile_panel", log.text());
}

// The answer is handed to apply_peer_profile by the test itself, after the panel was closed,
// reopened or moved on. It may be taken only if the panel is still the one from the opening that
// asked for it.
TEST(PeerProfilePanel, AnswersOfAnOlderOpeningAnotherChatOrAClosedPanelAreDropped) {
  struct Case {
    const char* what;
    std::function<void(ChatPreview&, ViewContext&)> after_opening;
    bool applied;
  };
  // Reopening the same chat is the telling case: the chat index still matches, so only the
  // generation can show that the answer belongs to an older opening.
  const Case cases[] = {
      {"the newest opening", [](ChatPreview&, ViewContext&) {}, true},
      {"closed since", [](ChatPreview& v, ViewContext& cx) { (void)profiles::close_peer_profile(v, cx); }, false},
      {"reopened for the same chat", [](ChatPreview& v, ViewContext& cx) { profiles::open_peer_profile(v, 0, cx); }, false},
      {"opened for another chat", [](ChatPreview& v, ViewContext& cx) { profiles::open_peer_profile(v, 1, cx); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Panel screen;
    screen.open(0);
    screen.client.update([&](ChatPreview& v, ViewContext& cx) {
      // The generation is read before the later action, as a request sent by the first opening
      // would have kept it. Read afterwards, it would be the newest one and the late answer would
      // pass for a current one.
      const std::uint64_t generation = v.message_tools->peer_load_generation;
      c.after_opening(v, cx);
      client_core::account::PeerProfile late;
      // This text differs from the bio the service sends, so a profile really loaded by the panel
      // is not mistaken for the late one.
      late.bio = "late";
      profiles::apply_peer_profile(v, late, generation, 0, cx);
    });
    const PeerPanel* panel = screen.panel();
    // A closed panel and a panel without a profile both count as not applied, which covers the
    // case closed in between.
    const bool applied = panel != nullptr && panel->profile && panel->profile->bio == "late";
    EXPECT_EQ(applied, c.applied);
  }
}

TEST(PeerProfilePanel, TheMenusSwitchInOneClickAndAMuteForAnHourIsStored) {
  Panel screen;
  screen.open(0);
  // Gives the open menu's kind, 0 for notifications and 1 for the further actions. It is empty
  // both when no menu is open and when there is no panel at all.
  const auto menu = [&]() -> std::optional<std::uint8_t> {
    const PeerPanel* panel = screen.panel();
    if (panel == nullptr || !panel->popup) return std::nullopt;
    return panel->popup->kind;
  };
  screen.click("peer-action-notifications");
  EXPECT_EQ(menu(), std::optional<std::uint8_t>(0));
  screen.click("peer-action-more");
  EXPECT_EQ(menu(), std::optional<std::uint8_t>(1)) << "the other tile switches straight to its menu";
  screen.click("peer-action-more");
  EXPECT_EQ(menu(), std::nullopt) << "the same tile again closes it";

  screen.click("peer-action-notifications");
  EXPECT_EQ(screen.panel_dump().find("Включить уведомления"), std::string::npos) << "not muted: no unmute item";
  screen.click("Отключить на час");
  EXPECT_EQ(menu(), std::nullopt);
  const ChatPreview& view = screen.client.read();
  ASSERT_TRUE(view.shared_preferences.has_value());
  // The preferences are copied into a local value, so the iterator found below and the end it is
  // compared with belong to the same map.
  const Preferences preferences = view.shared_preferences->get();
  const auto found = preferences.muted_peers.find(peer(1));
  ASSERT_NE(found, preferences.muted_peers.end());
  EXPECT_EQ(found->second.kind, PeerMute::Kind::Until);
  // The mute is stored as the moment it ends, in milliseconds: the test clock's time plus one
  // hour, 1'797'498'300'000 + 3'600'000 = 1'797'501'900'000.
  EXPECT_EQ(found->second.until_ms, 1'797'498'300'000 + 3'600'000);
  screen.window->draw();
  EXPECT_NE(screen.panel_dump().find("bell-off"), std::string::npos) << "the tile shows the muted bell";
}

// The same contact can be kept from two places, so both run through the same steps. Whichever
// button is used, one request goes out and both offers disappear.
TEST(PeerProfilePanel, APendingContactIsKeptOnceFromThePanelOrThePanesBar) {
  struct Case {
    const char* what;
    bool panel;
    const char* button;
  };
  const Case cases[] = {{"the panel's row", true, "keep-peer"}, {"the pane's bar", false, "keep-contact"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Panel screen;
    screen.client.update([](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, 1, cx); });
    screen.window->run_until_idle();
    // Only the first case opens the panel; the bar in the conversation's pane is there in both,
    // since chat 1 is selected.
    if (c.panel) screen.open(1);
    screen.window->draw();
    EXPECT_NE(screen.window->dump().find("div#contact-request "), std::string::npos) << "the pane offers it too";
    // While a change runs the offer stays, unavailable.
    screen.client.update([](ChatPreview& v, ViewContext& cx) {
      // The running change is only a flag set by hand and sends nothing, so the count of one
      // request further down belongs to the click alone.
      v.chats[1].direct->contact_change_in_flight = true;
      cx.notify();
    });
    screen.window->run_until_idle();
    screen.window->draw();
    // The two buttons have different spoken names, so the name picks the one this case is about,
    // and "disabled" must stand in that button's part of the tree.
    EXPECT_NE(testing::dump_subtree(screen.window->dump_accessibility(),
                                    c.panel ? "Добавить в контакты" : "Оставить в контактах")
                  .find("disabled"),
              std::string::npos)
        << screen.window->dump_accessibility();
    screen.client.update([](ChatPreview& v, ViewContext& cx) {
      // The flag has to be cleared again before the click, because the button is unavailable while
      // it is set.
      v.chats[1].direct->contact_change_in_flight = false;
      cx.notify();
    });
    screen.click(c.button);
    // The status changes in the course of the request the click starts, so the test waits for it
    // before it counts requests and looks at the screen.
    screen.client.fx.wait_view(
        [](const ChatPreview& v) { return v.chats[1].direct->status == ConversationStatus::Ready; },
        "the kept contact", &*screen.window);
    EXPECT_EQ(screen.service.requests("PUT", "/contact"), 1U) << "one request";
    screen.window->draw();
    const std::string dump = screen.window->dump();
    EXPECT_EQ(dump.find("div#keep-peer "), std::string::npos) << "a kept contact is not offered again";
    EXPECT_EQ(dump.find("div#contact-request "), std::string::npos);
  }
}

// Cancelling goes back to the panel's main page and leaves the panel open; confirming blocks the
// person and closes it. The last part confirms with a nil id, which has to close the panel too but
// block nobody.
TEST(PeerProfilePanel, TheBlockConfirmationBlocksThePersonAndANilPersonNobody) {
  Panel screen;
  screen.open(0);
  screen.click("peer-action-more");
  screen.click("peer-menu-block");
  ASSERT_NE(screen.panel(), nullptr);
  EXPECT_EQ(screen.panel()->sub_view, static_cast<std::uint8_t>(PeerPanelPage::BlockConfirmation));
  EXPECT_NE(screen.panel_dump().find("\"peer1 больше не сможет писать и звонить вам.\""), std::string::npos);
  screen.click("Отмена");
  EXPECT_EQ(screen.panel()->sub_view, static_cast<std::uint8_t>(PeerPanelPage::Main));
  // Cancelling led back to the main page, so the way to the confirmation starts at the tile's menu
  // again.
  screen.click("peer-action-more");
  screen.click("peer-menu-block");
  screen.click("Заблокировать");
  EXPECT_EQ(screen.panel(), nullptr) << "confirming closes the panel";
  EXPECT_TRUE(direct_chats::is_peer_blocked(screen.client.read(), peer(1)));

  screen.client.update([](ChatPreview& v, ViewContext& cx) {
    // The panel is opened again first, since the confirmation above closed it; otherwise finding
    // no panel at the end would prove nothing.
    profiles::open_peer_profile(v, 1, cx);
    // Person 1 is already blocked here, so the count is compared with the one before the call and
    // not with zero.
    const std::size_t blocked = v.direct_chats.blocked_peers.size();
    profiles::confirm_block_peer(v, protocol::Uuid{}, "никто", cx);
    EXPECT_FALSE(v.message_tools->peer_panel.has_value());
    EXPECT_EQ(v.direct_chats.blocked_peers.size(), blocked);
  });
}

TEST(PeerProfilePanel, APersonsOpenedConversationIsListedSelectedAndShowsTheirPanel) {
  Panel screen;
  client_core::dm::Conversation conversation;
  // The conversation's id is made from the two accounts, the own one and the person's. Person 3 is
  // in none of the chats Panel sets up, so the view has to add the conversation to its list.
  conversation.id = protocol::DmKey::create(testing::own_account(), peer(3)).value();
  conversation.peer_id = peer(3);
  conversation.peer_username = "peer3";
  conversation.contact = ConversationStatus::Ready;
  screen.client.update([&](ChatPreview& v, ViewContext& cx) {
    quirn::Window& window = screen.window->window();
    direct_chats::show_person_profile(v, conversation, {window.id(), 0}, window, cx);
  });
  const ChatPreview& view = screen.client.read();
  ASSERT_TRUE(view.selected_chat.has_value());
  // The index comes from the selection, so the test does not depend on where in the list the new
  // conversation lands.
  const std::size_t chat = *view.selected_chat;
  ASSERT_TRUE(view.chats[chat].direct.has_value());
  EXPECT_EQ(view.chats[chat].direct->username, "peer3");
  ASSERT_NE(screen.panel(), nullptr);
  EXPECT_EQ(screen.panel()->chat, chat) << "the person's panel opens beside the conversation";
}

// The two cases differ in the game flag alone. A game replaces the last-seen text on the panel and
// in the header; another program does so only in the header, while the panel's line keeps "Был
// недавно". The activity card appears for both.
TEST(PeerProfilePanel, ARunningProgramFillsThePresenceLineTheActivityCardAndTheHeader) {
  struct Case {
    const char* what;
    bool game;
    const char* line;
    const char* header_line;
  };
  const Case cases[] = {
      {"a game is named on both lines", true, "\"Играет в Шахматы\"", "Играет в Шахматы"},
      {"a program keeps the last seen on the panel", false, "\"Был недавно\"", "Работает в Шахматы"},
  };
  quirn::GoldenLog headers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Panel screen;
    screen.client.update([&](ChatPreview& v, ViewContext& cx) {
      v.message_tools->chat_activity[0].last_seen =
          client_core::dm::LastSeen{client_core::dm::LastSeen::Period::Recently, 0};
      const auto now_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(v.local_clock->now().time_since_epoch()).count();
      // Started an hour and five minutes ago.
      activity::ScopeActivities& scope =
          v.activity.scopes.emplace_back(v.online->session->account_key(), activity::ScopeActivities{}).second;
      scope.session_id = v.online->session->identity().session_id;
      scope.updated_at_ms = now_ms;
      // 3'900'000 ms are 65 minutes, which the card must show as "1 ч 05 мин", the minutes padded
      // to two digits.
      scope.peers.insert_or_assign(
          peer(1), activity::PeerActivity{"Шахматы", std::nullopt, std::nullopt, c.game, now_ms - 3'900'000});
      cx.notify();
    });
    screen.window->run_until_idle();
    screen.window->draw();
    const std::string header = testing::dump_subtree(screen.window->dump(), "div#chat-title ");
    // The expected header text has no quotes, unlike the panel's, so it may be part of a longer
    // line.
    EXPECT_NE(header.find(c.header_line), std::string::npos) << header;
    headers.add(c.what, header);
    headers.add("accessibility",
                testing::renumbered_dump(testing::dump_subtree(screen.window->dump_accessibility(), "name=\"Профиль ")));
    screen.open(0);
    // The golden shows the loaded profile: its answer may come after the first frames.
    screen.wait_profile();
    const std::string dump = screen.panel_dump();
    EXPECT_NE(dump.find(c.line), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"Сейчас играет · 1 ч 05 мин\""), std::string::npos) << dump;
    EXPECT_NE(testing::dump_subtree(dump, "div#profile-desktop-activity ").find("monitor.svg"), std::string::npos)
        << "no icon: the monitor glyph";
    // Only the game's panel has a golden of its own; the program's panel is covered by the checks
    // above and its header by the shared golden.
    if (c.game) {
      quirn::GoldenLog log;
      log.add("person playing a game", dump);
      log.add("accessibility", testing::dump_subtree(screen.window->dump_accessibility(), "name=\"Профиль\""));
      quirn::TestWindow::expect_golden("peer_profile_playing", log.text());
    }
  }
  // Compared once after the loop, because this golden holds the headers of both cases in the order
  // of the table.
  quirn::TestWindow::expect_golden("conversation_header_activity", headers.text());
}

TEST(PeerProfilePanel, TheMediaCardListsTheConversationsKindsAndOpensTheLibraryAtOne) {
  Panel screen;
  screen.open(0);
  // The panel starts counting its conversation's material on its own. The test waits until that
  // job is done, since a result arriving later could replace the counts set by hand below.
  screen.client.fx.wait_view(
      [](const ChatPreview& v) {
        return v.library_count_key && v.library_count_key->scope == LibraryScope{0, 0, 0} &&
               !v.library_count_key->job;
      },
      "the panel's conversation counted", &*screen.window);
  // The conversation's counts as if it held two links.
  screen.client.update([](ChatPreview& v, ViewContext& cx) {
    client_core::message_actions::Counts counts;
    // Only the links are given a count; the other kinds keep their default, so the card has a row
    // for links and none for photos.
    counts.links = 2;
    v.message_tools->media_library->counts = media::library::MaterialCountsState::ready(counts);
    cx.notify();
  });
  // The common servers row comes from the profile, so it is there to be compared with only after
  // the load.
  screen.wait_profile();
  const std::string card = testing::dump_subtree(screen.panel_dump(), "div#peer-media ");
  EXPECT_NE(card.find("\"Ссылки\""), std::string::npos) << card;
  EXPECT_NE(card.find("\"2\""), std::string::npos) << "the count of links: " << card;
  EXPECT_EQ(card.find("\"Фото\""), std::string::npos) << "a kind without material has no row";
  EXPECT_LT(card.find("\"Ссылки\""), card.find("\"Общие серверы\"")) << "the common servers come last";
  // The row's id ends in the number of its kind; 4 must open the links, as checked below.
  screen.click("peer-library-4");
  const ChatPreview& view = screen.client.read();
  ASSERT_TRUE(view.message_tools->media_library->main.has_value());
  EXPECT_EQ(view.message_tools->media_library->main->kind, media::library::LibraryKind::Links);
  // The library has to open on the conversation the panel belongs to, the same scope that was
  // counted above.
  EXPECT_EQ(view.message_tools->media_library->main->scope, (LibraryScope{0, 0, 0}));
}

// Each press undoes one layer only: an open menu first, then a page inside the panel, then the
// panel itself. The state is checked after every press, so a press that closed two layers at once
// would fail.
TEST(PeerProfilePanel, EscapeClosesTheMenuThenThePageThenThePanel) {
  Panel screen;
  screen.open(0);
  const auto escape = [&] {
    (void)screen.window->keystroke("escape");
    screen.window->run_until_idle();
  };
  screen.click("peer-action-more");
  escape();
  ASSERT_NE(screen.panel(), nullptr) << "the menu first";
  EXPECT_FALSE(screen.panel()->popup.has_value());
  screen.click("peer-action-more");
  // The page is opened while the menu is still showing. The menu has to close with it, or the next
  // Escape would be spent on the menu and leave the page open.
  screen.click("peer-featured");
  ASSERT_NE(screen.panel(), nullptr);
  EXPECT_EQ(screen.panel()->sub_view, static_cast<std::uint8_t>(PeerPanelPage::FeaturedServers));
  EXPECT_FALSE(screen.panel()->popup.has_value()) << "the page closes the menu";
  EXPECT_NE(screen.panel_dump().find("\"В профиле нет серверов.\""), std::string::npos);
  escape();
  ASSERT_NE(screen.panel(), nullptr) << "then the page";
  EXPECT_EQ(screen.panel()->sub_view, static_cast<std::uint8_t>(PeerPanelPage::Main));
  // The side panel's flag stays set while the person's panel is merely back on its main page, and
  // falls together with the panel at the next press.
  EXPECT_TRUE(screen.client.read().message_tools->side_panel);
  escape();
  EXPECT_EQ(screen.panel(), nullptr) << "then the panel";
  EXPECT_FALSE(screen.client.read().message_tools->side_panel);
}

// The pointer places a tile's menu where it pressed; a tile activated from
// the keyboard hangs its menu from its own bottom-left corner.
TEST(PeerProfilePanel, AMenuHangsFromThePointerOrForAKeyFromTheTilesBottomLeftCorner) {
  Panel screen;
  screen.open(0);
  // Gives the place the open menu hangs from, or nothing when there is no panel or no menu, so it
  // also serves to tell whether a menu is open.
  const auto anchor = [&]() -> std::optional<quirn::Point> {
    const PeerPanel* panel = screen.panel();
    if (panel == nullptr || !panel->popup) return std::nullopt;
    return panel->popup->anchor;
  };
  for (const std::string_view tile : {"peer-action-notifications", "peer-action-more"}) {
    SCOPED_TRACE(tile);
    screen.window->draw();
    const std::string dump = screen.window->dump();
    const std::string needle = "div#" + std::string(tile) + " ";
    const std::size_t at = dump.find(needle);
    ASSERT_NE(at, std::string::npos) << dump;
    float x = 0, y = 0, w = 0, h = 0;
    // The tile's bounds follow its id in the dump as "x,y wxh". They are read from the frame just
    // drawn and used both to aim the click and to work out the corner.
    ASSERT_EQ(std::sscanf(dump.c_str() + at + needle.size(), "%f,%f %fx%f", &x, &y, &w, &h), 4);
    // A point off the corners keeps the two anchors apart: for a tile at 10,20 of 60x40 the
    // pointer's menu hangs at 15,27 and the keyboard's at 10,60.
    const quirn::Point pointer{x + 5, y + 7};
    screen.window->click(pointer);
    screen.window->run_until_idle();
    ASSERT_TRUE(anchor().has_value());
    EXPECT_FLOAT_EQ(anchor()->x, pointer.x);
    EXPECT_FLOAT_EQ(anchor()->y, pointer.y);
    // The pressed tile holds the keyboard: Enter closes its menu, then opens it again.
    (void)screen.window->keystroke("enter");
    screen.window->run_until_idle();
    EXPECT_FALSE(anchor().has_value());
    (void)screen.window->keystroke("enter");
    screen.window->run_until_idle();
    ASSERT_TRUE(anchor().has_value());
    EXPECT_FLOAT_EQ(anchor()->x, x);
    EXPECT_FLOAT_EQ(anchor()->y, y + h);
    (void)screen.window->keystroke("escape");
    screen.window->run_until_idle();
    // Closing the menu here also lets the next tile start with no menu open.
    EXPECT_FALSE(anchor().has_value()) << "Escape closes the menu from the tile";
  }
}

// The person's photo, fetched when no avatar is cached, is made into the
// header's backdrop; the next opening releases it.
TEST(PeerProfilePanel, ThePersonsPhotoBecomesTheHeadersBackdrop) {
  Panel screen;
  // 64 × 64 pixels of four bytes each, all of one value; the encoder needs exactly that many bytes
  // for the size given to it.
  const std::vector<std::uint8_t> bgra(64 * 64 * 4, 0x90);
  const std::vector<std::uint8_t> png = imaging::encode_png(bgra, 64, 64).value();
  // The route is added after Panel is built but before the panel opens, because opening it is what
  // fetches the photo.
  screen.service.server->route("GET", "/api/v1/accounts/" + peer_id(1) + "/avatar",
                               {.status = 200, .chunks = {std::string(png.begin(), png.end())}});
  screen.open(0);
  // The photo has to be fetched and made into the backdrop first, which takes longer than the
  // opening itself, so the test waits for the finished picture.
  screen.client.fx.wait_view(
      [](const ChatPreview& v) { return v.message_tools->peer_panel && v.message_tools->peer_panel->backdrop; },
      "the backdrop", &*screen.window);
  const std::string dump = screen.panel_dump();
  EXPECT_NE(testing::dump_subtree(dump, "div#peer-backdrop ").find("img "), std::string::npos) << dump;
  // Person 2 has no photo: the first backdrop goes with the reopening.
  screen.open(1);
  // Checked directly after the reopening, without a wait: the old picture has to go with the
  // opening itself, not when an answer about person 2 comes in.
  EXPECT_FALSE(screen.panel()->backdrop.has_value());
  EXPECT_EQ(screen.panel_dump().find("div#peer-backdrop "), std::string::npos);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::peer_profile_test
