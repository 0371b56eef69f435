// The search sidebar: its rules (panel width, scope and period texts, the
// history query limit, people and public server queries, the paging
// margin), the search box's clear button, the history search panel's frame,
// the conversations panel's matches, palette and empty state in the local
// example, and the people search against the kit's fake service.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "direct_client_support.hpp"
#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/message_tools/search_sidebar.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;

/// 2026-12-17 09:05 UTC.
const LocalClock::TimePoint k_sidebar_now = LocalClock::TimePoint(std::chrono::seconds(1'797'498'300));

/// Occurrences of `needle` in `text`.
std::size_t occurrences(const std::string& text, std::string_view needle) {
  // Counts matches that do not overlap, because the search resumes after the end of the last one.
  // `needle` must not be empty: an empty one is found again at the same position and the loop
  // would not end.
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// --- Rules ---

TEST(SearchSidebarRules, PanelWidthScopePeriodAndQueryLimit) {
  EXPECT_EQ(sidebar_panel_width(200), 180) << "never narrower than 180 px";
  EXPECT_EQ(sidebar_panel_width(400), 328);
  EXPECT_EQ(history_scope_text("новости", true), "Только канал «новости»");
  EXPECT_EQ(history_scope_text("Мария", false), "Только чат «Мария»");

  struct Period {
    std::optional<std::string> start;
    std::optional<std::string> end;
    std::optional<std::string> summary;
  };
  // Two equal ends collapse into a single text, so "2024" to "2024" reads "2024" and not a range.
  // One missing end turns the summary into "from" or "up to", and two missing ends give no summary
  // at all, which differs from an empty string.
  const Period periods[] = {
      {"2023", "2024", "2023 – 2024"},
      {"01.01.2024", "01.01.2024", "01.01.2024"},
      {"2024", "2024", "2024"},
      {std::nullopt, "2024", "По 2024"},
      {"01.02.2025", std::nullopt, "С 01.02.2025"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Period& p : periods) {
    // The inputs are printed on failure with "-" for a missing end, since the loop has no other
    // trace of the case it is in.
    EXPECT_EQ(history_period_summary({p.start, p.end}), p.summary) << p.start.value_or("-") << p.end.value_or("-");
  }

  struct Query {
    std::string text;
    bool too_long;
  };
  // "я" takes two bytes in UTF-8, so 129 letters make 258 bytes although they are far fewer than
  // 256 characters.
  std::string cyrillic;
  for (int i = 0; i < 129; ++i) cyrillic += "я";
  // The limit is 256 bytes, counted after the outer spaces are trimmed: 256 letters with two
  // spaces on either side are 260 bytes and still pass. Dropping one "я" with `substr(2)` leaves
  // 128 letters, exactly 256 bytes, which is the longest Cyrillic text accepted.
  const Query queries[] = {
      {std::string(256, 'a'), false},
      {std::string(257, 'a'), true},
      {"  " + std::string(256, 'a') + "  ", false},
      {cyrillic, true},
      {cyrillic.substr(2), false},
  };
  for (const Query& q : queries) EXPECT_EQ(history_query_too_long(q.text), q.too_long) << q.text.size();

  // The automatic page loads within 140 px of the list's end, never for a list that cannot scroll.
  EXPECT_FALSE(conversations_page_due(850, 1000));
  // The margin is inclusive: 1000 - 860 is exactly 140. The offset 850 above is 150 px away and
  // too early.
  EXPECT_TRUE(conversations_page_due(860, 1000));
  EXPECT_FALSE(conversations_page_due(0, 0));
}

// The two searches apply different rules to the same text, so each case gives both queries and the
// hint. A missing query means that no request is to be made for that part.
TEST(SearchSidebarRules, PeopleAndPublicServerQueries) {
  struct Case {
    std::string text;
    std::optional<std::string> people;
    std::optional<std::string> servers;
    std::string_view hint;
  };
  const std::string_view nick = "Введите от 5 символов ника";
  const std::string_view name = "Введите от 3 символов имени или ника";
  // A leading "@" makes the text a nickname: it rules out the server query and picks the
  // five-character hint. An "@" further in, as in "a@bcdef", rules out the people query but is
  // plain text to the servers. Lengths differ too: two letters are enough for servers but not for
  // people, and 101 letters suit people but not servers. The people query is lower-cased with runs
  // of spaces joined, while the server query is just trimmed and keeps its inner spaces.
  const Case cases[] = {
      {"@ab", std::nullopt, std::nullopt, nick},
      {"ab", std::nullopt, "ab", name},
      {std::string(102, 'a'), std::nullopt, std::nullopt, name},
      {std::string(101, 'a'), std::string(101, 'a'), std::nullopt, name},
      {"a@bcdef", std::nullopt, "a@bcdef", name},
      {"@Ivan_P", "@ivan_p", std::nullopt, nick},
      {"  Иван   Петров ", "иван петров", "Иван   Петров", name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(people_search_query(c.text), c.people);
    EXPECT_EQ(public_server_query(c.text), c.servers);
    // The hint follows the form of the text and not its validity, so it is checked even for texts
    // that do give a people query.
    EXPECT_EQ(people_search_status_text(PeopleSearchState::Hint, c.text), c.hint);
  }
  // Trimming has to come before the "@" is dropped, as here a space stands in front of it. The
  // result is lower-cased for comparing with lowered names.
  EXPECT_EQ(chat_search_needle(" @МарИя "), "мария");
}

// --- The local example ---

NewViewArgs sidebar_local_args(bool example_data) {
  // The clock is fixed so that times shown in the panels do not depend on when or where the test
  // runs. `example_data` decides whether the view starts with the sample conversations; the
  // palette test turns it off and fills the lists itself.
  NewViewArgs args;
  args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", example_data};
  args.local_clock = LocalClock::fixed(k_sidebar_now, "Europe/Moscow");
  return args;
}

/// A local-example root view in a 1280×800 test window.
struct SidebarScreen {
  explicit SidebarScreen(NewViewArgs args)
      : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    // The UI kit is set up and the key bindings are added before the window opens, so the first
    // frame already has both.
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    // Batches are numbered from 1 and the last number is included. The history search test presses
    // Ctrl+F and depends on these bindings.
    for (int batch = 1; batch <= k_key_table_batches; ++batch) app->keymap().add_bindings(key_table_batch(batch));
    // `view` is filled in while the window opens, so it can be read once the constructor is done.
    // `args` is moved into the view, which means this builder can serve for one window and no
    // more.
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
      return view;
    }));
  }
  const ChatPreview& read() const { return app->read(view); }
  // Changes the view and then lets the window settle, so that a dump taken right after the call
  // shows the result. A change made directly to a field still needs `cx.notify()` inside `fn` to
  // have the view redrawn.
  template <typename F>
  void update(F&& fn) {
    app->update_entity(view, [&](ChatPreview& v, ViewContext& cx) { fn(v, cx); });
    window->run_until_idle();
  }
  // Replaces the whole text of the search box through the input itself, without key presses, so
  // the palette is not opened by a click on the way.
  void type_search(std::string_view text) {
    update([&](ChatPreview& v, ViewContext& cx) {
      cx.update_entity(*v.chat_search_input, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.set_text(std::string(text), ui::InputWindow{}, icx);
      });
    });
  }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // window goes before the view handle, and the app and its platform outlive both.
  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
};

TEST(ConversationsPanel, LocalMatchesLeaveRoomsToTheirCommunities) {
  SidebarScreen screen(sidebar_local_args(true));
  const ChatPreview& view = screen.read();
  // An empty query matches everything that may be listed, which makes it the way to see which
  // chats the panel leaves out. The matches are indices into `view.chats`, not copies of the
  // entries.
  const ChatSearchMatches all = message_tools::search::chat_search_matches(view, "");
  for (const std::size_t chat : all.chats) EXPECT_FALSE(view.chats[chat].room.has_value()) << chat;
  EXPECT_EQ(all.chats.size(), 4U) << "Избранное, Алексей, Мария, Дмитрий";
  EXPECT_FALSE(all.communities.empty());

  // One leading "@" is ignored by the conversation filter; communities are never matched then.
  const ChatSearchMatches nick = message_tools::search::chat_search_matches(view, "@ар");
  // Without the "@" the needle is "ар", which is found inside "Мария" at index 2. Had the "@" been
  // kept, no title would match.
  EXPECT_EQ(nick.chats, std::vector<std::size_t>{2}) << "Мария";
  EXPECT_TRUE(nick.communities.empty());
  EXPECT_EQ(message_tools::search::chat_search_matches(view, "МАРИЯ").chats, std::vector<std::size_t>{2});

  // No local chat matches this text, so the empty state has to appear. The people block is looked
  // for by its element id, as its text varies with the search state.
  screen.type_search("нет такой беседы");
  const std::string dump = screen.window->dump();
  EXPECT_NE(dump.find("Беседы не найдены"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("people-search-status"), std::string::npos) << "no people block offline";
}

// The default order and `MatchOrder::ChatIndex` must differ in order alone. Sorting the indices of
// the first result turns it into the second, for an empty query, a nickname, a common letter,
// capitals and a text without matches.
TEST(ConversationsPanel, MatchesInChatIndexOrderAreTheSameMatches) {
  SidebarScreen screen(sidebar_local_args(true));
  const ChatPreview& view = screen.read();
  for (const std::string_view query : {"", "@ар", "а", "МАРИЯ", "нет такой беседы"}) {
    ChatSearchMatches newest = message_tools::search::chat_search_matches(view, query);
    const ChatSearchMatches by_index =
        message_tools::search::chat_search_matches(view, query, MatchOrder::ChatIndex);
    std::ranges::sort(newest.chats);
    EXPECT_EQ(by_index, newest) << query;
  }
}

// Each palette section has its own cap: eight chats give five tiles and six rows, and nine public
// servers give six. Three chats stay below both caps and appear in each section. The hint is shown
// when there is nothing to list.
TEST(ConversationsPanel, PaletteCounts) {
  struct Case {
    const char* name;
    std::size_t chats;
    std::size_t public_communities;
    std::size_t tiles;
    std::size_t rows;
    std::size_t servers;
    bool hint;
  };
  const Case cases[] = {
      {"three chats", 3, 0, 3, 3, 0, false},
      {"eight chats", 8, 0, 5, 6, 0, false},
      {"nine public servers", 0, 9, 0, 0, 6, false},
      {"nothing", 0, 0, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new screen for each case keeps lists and palette state from carrying over.
    SidebarScreen screen(sidebar_local_args(false));
    screen.update([&](ChatPreview& view, ViewContext& cx) {
      view.chats.clear();
      for (std::size_t i = 0; i < c.chats; ++i) {
        ChatEntry entry;
        // The composer is created with the index its entry will have, so `i` must match the
        // position `push_back` gives it. This holds because the list was cleared first.
        entry.composer = message_tools::composer::new_composer_input(view, i, false, true, cx);
        entry.title = "Беседа " + std::to_string(i);
        view.chats.push_back(std::move(entry));
      }
      view.communities.clear();
      for (std::size_t i = 0; i < c.public_communities; ++i) {
        CommunityEntry community;
        community.name = "Сервер " + std::to_string(i);
        // The flag is set because the section counted below lists public communities.
        community.is_public = true;
        view.communities.push_back(std::move(community));
      }
      // Setting the flag directly stands in for a click on the search box; the notification makes
      // the window draw the palette before the dump.
      view.search_palette_open = true;
      cx.notify();
    });
    const std::string dump = screen.window->dump();
    EXPECT_EQ(occurrences(dump, "div#search-frequent-"), c.tiles);
    EXPECT_EQ(occurrences(dump, "div#search-recent-"), c.rows);
    EXPECT_EQ(occurrences(dump, "div#search-public-server-"), c.servers);
    // Compares two truth values, so the case fails both when the hint is missing and when it
    // appears next to results.
    EXPECT_EQ(dump.find("Введите имя или @username для поиска") != std::string::npos, c.hint);
    // The sections' captions: 12 px on a 16 px line, padded 8 10 4 10, in the caption grey.
    for (const char* caption : {"Частые контакты", "Последние переписки", "Публичные серверы"}) {
      // The quotes are part of the text searched for, so a longer text that merely contains the
      // caption is not taken for it. A section without entries has no caption, hence the
      // `continue` below.
      const std::size_t at = dump.find("text \"" + std::string(caption) + "\"");
      if (at == std::string::npos) continue;
      const std::string line = dump.substr(at, dump.find('\n', at) - at);
      // The height of 28 is the 16 px line plus 8 px above and 4 px below. Looking at the
      // caption's own line of the dump keeps another element of that height or colour from
      // satisfying the check.
      EXPECT_NE(line.find("x28 color=#8B8D94FF"), std::string::npos) << line;
    }
  }
}

// One button has two jobs: with text in the box it clears the text, and with an empty box it
// closes the palette. The accessibility name tells which of the two the next press will do.
TEST(SearchBox, ClearButtonOpensAndClosesThePaletteAndClearsText) {
  SidebarScreen screen(sidebar_local_args(true));
  auto& w = *screen.window;
  // The space after the id ends it, so an element whose id merely starts with the same words is
  // not counted. The other id checks in these tests do the same.
  EXPECT_EQ(w.dump().find("#clear-search "), std::string::npos) << "empty box, palette closed";
  // A press on the box opens the palette; the button closes it.
  ASSERT_TRUE(desktop::testing::click_element(w, "chat-search-box"));
  w.run_until_idle();
  EXPECT_TRUE(screen.read().search_palette_open);
  EXPECT_NE(w.dump_accessibility().find("name=\"Закрыть поиск\""), std::string::npos);
  ASSERT_TRUE(desktop::testing::click_element(w, "clear-search"));
  w.run_until_idle();
  EXPECT_FALSE(screen.read().search_palette_open);
  EXPECT_EQ(w.dump().find("#clear-search "), std::string::npos);

  // Spaces alone: nothing to clear while the palette is closed; with it open the spaces are cleared.
  screen.type_search("   ");
  EXPECT_EQ(w.dump().find("#clear-search "), std::string::npos);
  screen.update([](ChatPreview& view, ViewContext& cx) {
    view.search_palette_open = true;
    cx.notify();
  });
  // With the palette open, spaces count as text, so the name is "clear" and not "close". The same
  // three spaces did not bring up the button a moment ago.
  EXPECT_NE(w.dump_accessibility().find("name=\"Очистить поиск\""), std::string::npos);
  ASSERT_TRUE(desktop::testing::click_element(w, "clear-search"));
  w.run_until_idle();
  // The text is read from the input itself, since in a dump an empty box and one holding spaces
  // are hard to tell apart.
  EXPECT_EQ(screen.app->read(*screen.read().chat_search_input).text(), "");
  EXPECT_TRUE(screen.read().search_palette_open) << "clearing text keeps the palette";
}

// Follows one history search through its life: opened for a room with an overlong query, emptied,
// closed by the button, opened again for a direct chat, closed by Ctrl+F, and finally recorded for
// a chat that is not selected.
TEST(HistorySearchFrame, RoomScopeTooLongQueryAndClosing) {
  SidebarScreen screen(sidebar_local_args(true));
  auto& w = *screen.window;
  // A community room renamed "новости", its history search open with 129 Cyrillic letters.
  std::size_t room = 0;
  // The search for a room relies on the example data holding at least one. `room` lives outside
  // the lambda because the last step needs the same index again.
  screen.update([&](ChatPreview& view, ViewContext& cx) {
    while (!view.chats[room].room) ++room;
    view.chats[room].title = "новости";
    reading::select_chat(view, room, cx);
    // The panel appears when this chat is also the selected one, so the selection above and this
    // field are both needed.
    view.message_tools->history_search_chat = room;
    std::string query;
    // 129 letters are 258 bytes, two more than the limit, so the notice must be shown.
    for (int i = 0; i < 129; ++i) query += "я";
    cx.update_entity(view.message_tools->find_in_chat_input, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text(query, ui::InputWindow{}, icx);
    });
    cx.notify();
  });
  // The goldens hold the whole frame, once as elements and once as the accessibility tree. The
  // checks after them name the parts that matter, so that a renewed golden cannot silently lose
  // them.
  quirn::TestWindow::expect_golden("history_search_frame_room", w.dump());
  quirn::TestWindow::expect_golden("history_search_frame_room_a11y", w.dump_accessibility());
  const std::string dump = w.dump();
  EXPECT_NE(dump.find("Только канал «новости»"), std::string::npos);
  EXPECT_NE(dump.find("#history-search-error "), std::string::npos);
  EXPECT_NE(dump.find("#history-period "), std::string::npos) << "the local example counts as scoped";
  EXPECT_EQ(dump.find("#sidebar "), std::string::npos) << "the history panel replaces the conversations panel";

  // Shortened, the notice goes; emptied, the button closes the history search.
  screen.update([](ChatPreview& view, ViewContext& cx) {
    cx.update_entity(view.message_tools->find_in_chat_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("", ui::InputWindow{}, icx);
    });
  });
  EXPECT_EQ(w.dump().find("#history-search-error "), std::string::npos);
  EXPECT_NE(w.dump_accessibility().find("name=\"Закрыть поиск\""), std::string::npos);
  // The text is already empty, so this press closes the search and does not clear anything.
  ASSERT_TRUE(desktop::testing::click_element(w, "clear-search"));
  w.run_until_idle();
  EXPECT_FALSE(screen.read().message_tools->history_search_chat.has_value());
  // The room's community stays selected, so its room list comes back.
  EXPECT_NE(w.dump().find("#room-list-panel-"), std::string::npos);

  // Ctrl+F (here from a direct chat's composer) closes the history search
  // before it opens the conversations search.
  screen.update([&](ChatPreview& view, ViewContext& cx) {
    // Selecting a direct chat moves the selection away from the room, and chat 1 becomes both
    // selected and searched.
    reading::select_chat(view, 1, cx);
    view.message_tools->history_search_chat = 1;
    cx.notify();
  });
  // Makes sure the panel is really open before the key is pressed; otherwise the checks that it
  // has closed would prove nothing.
  ASSERT_NE(w.dump().find("#history-search-panel "), std::string::npos);
  w.keystroke("ctrl-f");
  w.run_until_idle();
  EXPECT_FALSE(screen.read().message_tools->history_search_chat.has_value());
  EXPECT_TRUE(screen.read().search_palette_open);
  EXPECT_NE(w.dump().find("#search-palette "), std::string::npos);

  // A search recorded for another chat than the selected one leaves the conversations panel.
  screen.update([&](ChatPreview& view, ViewContext& cx) {
    // Chat 1 is still selected while the search names `room`. The two differ, so the history panel
    // stays away even though the field has a value.
    view.message_tools->history_search_chat = room;
    cx.notify();
  });
  EXPECT_NE(w.dump().find("#sidebar "), std::string::npos);
}

// --- The people search against the kit's fake service ---

/// The signed-in online view in a headless window against the fake chat
/// service: the own conversation list made by hand (`titles`, direct chats
/// with peers 1, 2, …), the server listing public communities.
struct PeopleScreen {
  // Builds an online view that is already signed in: the session is attached by hand inside the
  // window's builder, so no login takes place and the first frame already has the conversations.
  // `service` is used through its connection and must outlive the screen.
  PeopleScreen(testing::DirectService& service, const std::vector<std::string>& titles) {
    EXPECT_TRUE(ui::ui_init(*fx.app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(fx.app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      fx.view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.online = true;
        args.online_setup = fx.setup();
        args.online_setup.http_options.system_roots = false;
        // A fake store takes the place of the system's, so nothing is read from or written to the
        // machine's own credentials.
        args.online_setup.credentials = std::make_shared<client_core::FakeCredentialStore>();
        args.local_clock = LocalClock::fixed(k_sidebar_now, "UTC");
        ChatPreview view = ChatPreview::new_view(std::move(args), cx);
        client_core::session::IssuedSession issued;
        issued.token = veska::Secret("token");
        const auto connection = service.connection();
        issued.identity = client_core::session::Identity{testing::own_account(), connection.info.installation_id,
                                                         connection.info.installation_id,
                                                         protocol::Uuid::parse(testing::k_session_id).value(), 100};
        // The identity must be complete before this call, as `issued` is moved into the session.
        // The account key used further down comes from the attached session.
        view.online->session = std::make_shared<const client_core::session::Session>(
            client_core::session::attach_session(connection, std::move(issued)).value());
        for (std::size_t n = 0; n < titles.size(); ++n) {
          ChatEntry entry;
          entry.composer = message_tools::composer::new_composer_input(view, n, false, true, cx);
          entry.title = titles[n];
          // Peer numbers start at 1 while chats start at 0: the first title belongs to peer 1.
          // Tests use peer 7 for a person without a conversation.
          const protocol::Uuid peer = protocol::Uuid::parse(testing::peer_id(n + 1)).value();
          DirectChat& direct = entry.direct.emplace();
          // The key puts the two members in a fixed order, whichever of them is the own account.
          // Both ids are therefore taken back from the key and not from the arguments.
          const auto key = protocol::DmKey::create(testing::own_account(), peer).value();
          direct.first_member = key.low();
          direct.second_member = key.high();
          // The index is recorded before the entry is added, so `n` has to be the place
          // `push_back` will give it.
          direct_chats::index_chat(view.direct_chats, key, n);
          view.chats.push_back(std::move(entry));
        }
        // The capability is stored under the account key of this session, so it can be added only
        // once the session is attached.
        view.message_tools->capability_sets.public_guilds.insert(view.online->session->account_key());
        view.online->account_files = service.scope();
        return view;
      });
      return *fx.view;
    }));
  }
  // Works like the local screen's helper: the change goes through the fixture, then the window
  // settles so the next dump shows it.
  template <typename F>
  void update(F&& fn) {
    fx.update([&](ChatPreview& v, ViewContext& cx) { fn(v, cx); });
    window->run_until_idle();
  }
  void type_search(std::string_view text) {
    update([&](ChatPreview& v, ViewContext& cx) {
      cx.update_entity(*v.chat_search_input, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.set_text(std::string(text), ui::InputWindow{}, icx);
      });
    });
  }
  /// Lets the 300 ms pause pass and waits until the people answer (when
  /// `people`) and the public server answer (when `servers`) are in.
  void answer_search(bool people, bool servers) {
    // The pause runs on the platform's own clock and passes at once, without real waiting. The
    // answers do take real time, which is why the wait below keeps running the platform until they
    // are in.
    fx.platform->advance_clock(std::chrono::duration_cast<quirn::Duration>(300ms));
    testing::wait_real(
        [&] {
          fx.platform->run_until_idle();
          const ChatPreview& view = fx.read();
          // Leaving `Searching` marks the people answer, whether it was a result, an error or a
          // hint. The server part has no such state here, so either an answer or the failure flag
          // ends the wait; without the flag a failed search would wait in vain.
          return (!people || view.people_search_state != PeopleSearchState::Searching) &&
                 (!servers || view.people_search_answers.communities || view.public_communities_failed);
        },
        "the people search's answers");
    window->run_until_idle();
  }

  testing::OnlineFixture fx;
  std::optional<quirn::TestWindow> window;
};

// Covers the nickname path from the typed text to the opened conversation: pause, one request, a
// result row, then Enter.
TEST(PeopleSearch, NicknameFoundThenOpenedWithEnter) {
  testing::DirectService service;
  service.chats.add_person({.id = testing::peer_id(7), .username = "ivan_p", .display_name = "Иван Петров"});
  PeopleScreen screen(service, {"Мария"});
  auto& w = *screen.window;
  screen.type_search("@ivan_p");
  // The state changes as soon as the text does, before any request. `answer_search` depends on
  // this, as it waits for the state to be left again.
  EXPECT_EQ(screen.fx.read().people_search_state, PeopleSearchState::Searching);
  EXPECT_NE(w.dump().find("Ищем людей…"), std::string::npos);
  EXPECT_EQ(service.chats.people_requests(), 0U) << "nothing before the 300 ms pause";
  // A nickname query never searches public servers.
  screen.answer_search(true, false);
  EXPECT_EQ(service.chats.people_requests(), 1U);
  EXPECT_EQ(service.chats.discover_requests(), 0U);
  std::string dump = w.dump();
  EXPECT_NE(dump.find("Иван Петров"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("Ищем людей…"), std::string::npos);

  // Enter opens (creates) the conversation with that person.
  const std::size_t before = screen.fx.read().chats.size();
  screen.update([](ChatPreview& view, ViewContext& cx) {
    // Sends the input's own submit event, the one the view reacts to, without depending on where
    // the keyboard focus is.
    cx.update_entity(*view.chat_search_input,
                     [](ui::TextInput&, ui::TextInput::Cx& icx) { icx.emit(ui::TextInputEvent::Submitted); });
  });
  // Both conditions are needed: the conversation must have been added and also selected, as the
  // next check reads the selected chat.
  testing::wait_real(
      [&] {
        screen.fx.platform->run_until_idle();
        return screen.fx.read().chats.size() > before && screen.fx.read().selected_chat.has_value();
      },
      "the opened conversation");
  EXPECT_EQ(screen.fx.read().chats[*screen.fx.read().selected_chat].direct->username, "ivan_p");
  // Exactly one creation request: a single Enter must not create the conversation twice.
  EXPECT_EQ(service.requests("POST", "/api/v1/dm/conversations"), 1U);
}

TEST(PeopleSearch, StatesForAnswersAndQueries) {
  struct Case {
    const char* name;
    std::string query;
    std::optional<veska::testing::ChatFault> fault;
    std::size_t people_requests;
    std::size_t server_requests;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  using veska::testing::ChatFault;
  // Each case gives the number of requests of both kinds as well as the texts. A hint with a zero
  // shows that the text was refused before anything was sent, while a hint with one server request
  // shows that the two searches are decided separately.
  const Case cases[] = {
      {"a short nickname asks for more", "@ab", std::nullopt, 0, 0, {"Введите от 5 символов ника"}, {}},
      {"two letters: the hint, but servers searched", "ab", std::nullopt, 0, 1,
       {"Введите от 3 символов имени или ника"}, {}},
      {"102 characters", std::string(102, 'b'), std::nullopt, 0, 0, {"Введите от 3 символов имени или ника"}, {}},
      {"a second @", "ab@cd", std::nullopt, 0, 1, {"Введите от 3 символов имени или ника"}, {}},
      {"404 asks for the whole nickname", "@petrov",
       ChatFault{.kind = ChatFault::Kind::Status, .status = 404}, 1, 0, {"Введите ник целиком и нажмите Enter"}, {}},
      {"a failure is shown", "petrov", ChatFault{.kind = ChatFault::Kind::Status, .status = 503}, 1, 1,
       {"Поиск людей временно недоступен"}, {}},
      {"a found peer of a matching chat is listed once, as the chat", "maria", std::nullopt, 1, 1,
       {"#chat-0 "}, {"#people-result-", "Люди не найдены"}},
      {"no chat and nobody found", "никого", std::nullopt, 1, 1, {"Люди не найдены"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::DirectService service;
    // This is peer 1, the same person the only chat is with. In the "maria" case she is both a
    // matching chat and a person found, and must appear as `#chat-0` alone, with no notice that
    // nobody was found.
    service.chats.add_person({.id = testing::peer_id(1), .username = "maria_k", .display_name = "Мария"});
    // The fault applies to the people route alone, so the public server search in the same case
    // still succeeds.
    if (c.fault) service.chats.fail(veska::testing::ChatRoute::People, *c.fault);
    PeopleScreen screen(service, {"maria_k"});
    screen.type_search(c.query);
    // Waits just for the answers the case expects. Waiting for servers in a case that sends no
    // such request would never end well, as neither an answer nor a failure would come.
    screen.answer_search(c.people_requests > 0, c.server_requests > 0);
    EXPECT_EQ(service.chats.discover_requests(), c.server_requests);
    EXPECT_EQ(service.requests("GET", "/api/v1/dm/people"), c.people_requests);
    const std::string dump = screen.window->dump();
    for (const auto& text : c.shown) EXPECT_NE(dump.find(text), std::string::npos) << text << "\n" << dump;
    for (const auto& text : c.hidden) EXPECT_EQ(dump.find(text), std::string::npos) << text;
  }
}

// Checks when the request goes out and exactly what it carries. The whole target is compared, so a
// wrongly encoded sign or a leftover space shows up.
TEST(PeopleSearch, ThePauseSendsTheLastTextAsOneQueryAndBlockedPeopleStayOut) {
  struct Case {
    const char* name;
    std::vector<std::string> typed;  // one text every 100 ms
    bool blocked;
    std::string target;  // the one people request sent
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  // The person's row shows its display name, which holds every text searched for.
  const std::string row = "ivan petrov a&b=c#d";
  // In the query value "&", "=" and "#" become %26, %3D and %23; unencoded they would split the
  // value or cut it off. "  ivan   petrov " is trimmed and its inner run becomes one space,
  // written as "+".
  const Case cases[] = {
      {"three changes within the pause: one request, for the last", {"iva", "ivan", "ivan_"}, false,
       "/api/v1/dm/people?q=ivan_", {row}, {}},
      {"a query made of the URL's own signs is one value", {"a&b=c#d"}, false,
       "/api/v1/dm/people?q=a%26b%3Dc%23d", {row}, {}},
      {"runs of spaces are joined by one", {"  ivan   petrov "}, false, "/api/v1/dm/people?q=ivan+petrov", {row}, {}},
      {"a blocked person is left out", {"ivan_"}, true, "/api/v1/dm/people?q=ivan_", {"Люди не найдены"}, {row}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::DirectService service;
    service.chats.add_person({.id = testing::peer_id(7), .username = "ivan_p", .display_name = row});
    PeopleScreen screen(service, {"Мария"});
    if (c.blocked) {
      screen.update([](ChatPreview& view, ViewContext&) {
        // The block is put in place before anything is typed, so the service still returns the
        // person and it is the view that leaves the row out.
        view.direct_chats.blocked_peers.emplace(protocol::Uuid::parse(testing::peer_id(7)).value(), "ivan_p");
      });
    }
    // With three texts the changes fall at 0, 100 and 200 ms. Counted from the first of them, the
    // pause would end at 300 ms, inside the 299 ms step below, and the check for zero requests
    // would catch it.
    for (std::size_t i = 0; i < c.typed.size(); ++i) {
      if (i > 0) screen.fx.platform->advance_clock(std::chrono::duration_cast<quirn::Duration>(100ms));
      screen.type_search(c.typed[i]);
    }
    // The pause counts from the last change.
    screen.fx.platform->advance_clock(std::chrono::duration_cast<quirn::Duration>(299ms));
    screen.window->run_until_idle();
    EXPECT_EQ(service.requests("GET", "/api/v1/dm/people"), 0U);
    // The last millisecond completes the 300 ms since the final change, at 500 ms in the
    // three-text case.
    screen.fx.platform->advance_clock(std::chrono::duration_cast<quirn::Duration>(1ms));
    testing::wait_real(
        [&] {
          screen.fx.platform->run_until_idle();
          return screen.fx.read().people_search_state != PeopleSearchState::Searching;
        },
        "the people answer");
    screen.window->run_until_idle();
    // The server log also holds other requests, such as the public server search for the same
    // text, so the people targets are picked out first. Comparing the list checks the number of
    // requests and their content together.
    std::vector<std::string> targets;
    for (const auto& request : service.server->requests()) {
      if (request.target.starts_with("/api/v1/dm/people")) targets.push_back(request.target);
    }
    EXPECT_EQ(targets, std::vector<std::string>{c.target});
    const std::string dump = screen.window->dump();
    for (const auto& text : c.shown) EXPECT_NE(dump.find(text), std::string::npos) << text << "\n" << dump;
    for (const auto& text : c.hidden) EXPECT_EQ(dump.find(text), std::string::npos) << text;
  }
}

// Near the end of the list the next page is requested by scrolling alone, and one page at a time.
TEST(ConversationsPanel, PagingNearTheEndAndByTheButton) {
  testing::DirectService service;
  std::vector<std::string> titles;
  for (int i = 0; i < 30; ++i) titles.push_back("chat_" + std::to_string(i));
  PeopleScreen screen(service, titles);
  auto& w = *screen.window;
  // The "?" limits the count to list requests with parameters.
  auto pages = [&] { return service.requests("GET", "/api/v1/dm/conversations?"); };
  // The page's answer is held back, so the list stays loading while it scrolls further.
  service.chats.fail(veska::testing::ChatRoute::List,
                     veska::testing::ChatFault{.kind = veska::testing::ChatFault::Kind::Delay, .delay = 2000ms});
  screen.update([](ChatPreview& view, ViewContext& cx) {
    // The cursor says that older conversations exist. Without it there is no next page to ask for
    // and no button to show.
    view.direct_chats.conversations_older_cursor = protocol::Position::create(5).value();
    cx.notify();
  });
  ASSERT_NE(w.dump().find("#more-chats "), std::string::npos);
  const float max = screen.fx.read().chat_list_scroll.max_offset().height;
  // The steps stop at most 150 px before the end, so the list must scroll further than that for
  // them to be distinct positions well away from its top.
  ASSERT_GT(max, 300);
  struct Step {
    float from_end;
    std::size_t pages;
  };
  // 150 px before the end asks for nothing; 140 px asks once, and not again while the page loads.
  for (const Step step : {Step{150, 0}, Step{140, 1}, Step{100, 1}}) {
    SCOPED_TRACE(step.from_end);
    screen.update([&](ChatPreview& view, ViewContext& cx) {
      // Offsets are negative when the content has moved up, so `from_end` 140 becomes -(max -
      // 140).
      view.chat_list_scroll.set_offset({0, -(max - step.from_end)});
      cx.notify();
    });
    // A request needs real time to reach the service, but there is nothing to wait for when none
    // is expected.
    if (step.pages > 0) {
      testing::wait_real(
          [&] {
            screen.fx.platform->run_until_idle();
            return pages() >= step.pages;
          },
          "the next page of conversations");
    }
    // Equality matters in the third step: the wait is already satisfied by the first request, and
    // a second one would make the count 2.
    EXPECT_EQ(pages(), step.pages);
  }
  EXPECT_TRUE(screen.fx.read().direct_chats.conversation_page_loading) << "the delayed page is still on its way";
}

// One query fills three sections: "ivan" matches the chat "ivan_k", the server "ivan club" and the
// person "ivan_p", while the chat "maria_k" is filtered out.
TEST(ConversationsPanel, OnlineQueryListsChatsServersAndPeople) {
  testing::DirectService service;
  service.chats.add_person({.id = testing::peer_id(7), .username = "ivan_p", .display_name = "Иван Петров"});
  service.chats.add_public_guild("11111111-2222-4333-8444-000000000001", "ivan club");
  PeopleScreen screen(service, {"ivan_k", "maria_k"});
  screen.type_search("ivan");
  screen.answer_search(true, true);
  quirn::TestWindow::expect_golden("conversations_panel_found", screen.window->dump());
  quirn::TestWindow::expect_golden("conversations_panel_found_a11y", screen.window->dump_accessibility());
  const std::string dump = screen.window->dump();
  EXPECT_NE(dump.find("Открытые серверы"), std::string::npos);
  EXPECT_NE(dump.find("ivan club"), std::string::npos);
  EXPECT_NE(dump.find("Иван Петров"), std::string::npos);
  EXPECT_EQ(dump.find("maria_k"), std::string::npos);

  // A failed public server search says so; the people found stay.
  service.chats.fail(veska::testing::ChatRoute::Discover, veska::testing::ChatFault{.status = 503});
  // The text must change for a new search to start, and "ivan_" still matches the same person. The
  // earlier servers have to disappear, so old results are not shown beside the failure notice.
  screen.type_search("ivan_");
  screen.answer_search(true, true);
  const std::string failed = screen.window->dump();
  EXPECT_NE(failed.find("Поиск серверов временно недоступен"), std::string::npos);
  EXPECT_EQ(failed.find("ivan club"), std::string::npos);
  EXPECT_NE(failed.find("Иван Петров"), std::string::npos);
}

// Covers matching alone, without the panel: blocked peers, the saved-messages exception, user
// names, and changes made after a first search.
TEST(ConversationsPanel, OnlineMatchesLeaveBlockedPeersOutAndFollowNameChanges) {
  testing::DirectService service;
  PeopleScreen screen(service, {"Мария", "Иван", "Пётр", "Ольга", "Анна"});
  using Chats = std::vector<std::size_t>;
  // Reads the view anew on each call, so changes made in between are seen. Index order makes the
  // expected lists independent of how recent the chats are.
  auto matches = [&](std::string_view query) {
    return message_tools::search::chat_search_matches(screen.fx.read(), query, MatchOrder::ChatIndex).chats;
  };
  screen.update([](ChatPreview& view, ViewContext&) {
    // Anna's peer id differs from the others in two bytes, so the blocked
    // ids' byte order and their order as machine words disagree.
    const auto key =
        protocol::DmKey::create(testing::own_account(), protocol::Uuid::parse(testing::peer_id(100)).value()).value();
    // Changes the peer stored in the entry itself, which is what makes Anna's chat one with the
    // blocked peer 100.
    view.chats[4].direct->first_member = key.low();
    view.chats[4].direct->second_member = key.high();
    for (const std::size_t peer : {100, 2, 3})
      view.direct_chats.blocked_peers.emplace(protocol::Uuid::parse(testing::peer_id(peer)).value(), "p");
    // The saved-messages chat is listed whoever its peer is.
    view.chats[2].favourites = true;
    view.chats[3].direct->username = "OLGA_K";
  });
  // Chats 1 and 4 drop out because peers 2 and 100 are blocked. Chat 2 stays although peer 3 is
  // blocked, as it is the saved-messages chat, and chats 0 and 3 have peers that are not blocked.
  EXPECT_EQ(matches(""), (Chats{0, 2, 3}));
  EXPECT_EQ(matches("ИВАН"), Chats{});
  EXPECT_EQ(matches("анна"), Chats{});
  EXPECT_EQ(matches("пётр"), Chats{2});
  EXPECT_EQ(matches("olga_k"), Chats{3}) << "the user name, lower-cased";

  // The names searched before were kept lowered: a renamed chat is found by
  // its new name only, and a chat added since is searched too.
  screen.update([](ChatPreview& view, ViewContext&) {
    // The searches above must come first, so that names are already kept when they change here.
    // The title and the user name are changed in different chats to check each on its own.
    view.chats[0].title = "Марина";
    view.chats[3].direct->username = "helga";
    ChatEntry added;
    added.title = "МАРТА";
    view.chats.push_back(std::move(added));
  });
  EXPECT_EQ(matches("мария"), Chats{});
  // "мар" is found in the new title "Марина" and in the added "МАРТА" at index 5, which is lowered
  // for the comparison and has no direct chat data.
  EXPECT_EQ(matches("мар"), (Chats{0, 5}));
  EXPECT_EQ(matches("olga_k"), Chats{});
  EXPECT_EQ(matches("helga"), Chats{3});
}

}  // namespace
}  // namespace veska::desktop::chat_preview
