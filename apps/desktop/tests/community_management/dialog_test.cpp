// The community dialog on screen in the local example: golden element and
// accessibility dumps of three dialogs, the account menu's row opening one,
// Tab kept inside the dialog, the card's and the page's entrance, the
// settings' rows leading to the header style and the type pages, and a
// room's card leading its manager to the room's settings.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "dump_support.hpp"
#include "community_management/local_example_screen.hpp"
#include "element_centre.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/communities/header_style.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace community_dialog_test {

namespace cv = community_view;

/// The local example in a headless 1280 × 800 window.
struct Screen : community_testing::LocalExampleScreen {
  using LocalExampleScreen::community;
  /// The room of `community` whose conversation is titled `title`.
  [[nodiscard]] std::size_t room(std::size_t community, std::string_view title) const {
    const auto& rooms = read().communities[community].rooms;
    for (std::size_t i = 0; i < rooms.size(); ++i) {
      if (read().chats[rooms[i].chat_index].title == title) return i;
    }
    ADD_FAILURE() << "no room " << title;
    return 0;
  }
  /// The first community whose owner the user is, or is not.
  [[nodiscard]] std::size_t community(bool owned) const {
    for (std::size_t i = 0; i < read().communities.size(); ++i) {
      if ((effective_own_role(read().communities[i]) == GuildRole::Owner) == owned) return i;
    }
    ADD_FAILURE() << "no such community";
    return 0;
  }
  void open(CommunityView form, const std::function<void(CommunityForm&)>& change = {}) {
    app->update_entity(view, [&](ChatPreview& v, ViewContext& cx) {
      open_community_form(v, std::move(form), true, cx);
      if (change) change(*v.profile_stack.top_form());
      cx.notify();
    });
    window->run_until_idle();
  }
};

TEST(CommunityDialogScreen, NewCommunity) {
  Screen screen;
  screen.open(cv::CreateGuild{});
  ASSERT_NE(screen.window->dump().find("\"Новый сервер\""), std::string::npos);
  screen.expect_golden("community_dialog_new_community");
}

TEST(CommunityDialogScreen, NewVoiceRoom) {
  Screen screen;
  screen.open(cv::CreateRoom{screen.community(true), std::nullopt}, [](CommunityForm& form) { form.voice = true; });
  ASSERT_NE(screen.window->dump().find("\"Создать канал\""), std::string::npos);
  screen.expect_golden("community_dialog_new_voice_room");
}

TEST(CommunityDialogScreen, LeavingACommunity) {
  Screen screen;
  screen.open(cv::Leave{screen.community(false)});
  ASSERT_NE(screen.window->dump().find("\"Покинуть сервер?\""), std::string::npos);
  screen.expect_golden("community_dialog_leave");
  // A press on the backdrop is the back step: the dialog closes.
  screen.window->mouse_down({10, 10});
  screen.window->run_until_idle();
  EXPECT_TRUE(screen.read().profile_stack.cards.empty());
  EXPECT_EQ(screen.window->dump().find("div#community-dialog "), std::string::npos);
}

// An owned community's settings lead to its style and its type by clicks:
// "Тип сервера" opens the type page over them, "Открытый" is chosen and
// saved, and the settings then name the new type; "Оформление" names the
// stored style ("Лагуна · Волна") and opens the style page.
TEST(CommunityDialogScreen, TheSettingsRowsOpenTheTypeAndStylePages) {
  Screen screen;
  const std::size_t owned = screen.community(true);
  screen.change([&](ChatPreview& v, ViewContext&) {
    v.communities[owned].is_public = false;
    v.communities[owned].header_style.reset();
  });
  const CommunityView settings = cv::Edit{CommunityTarget::guild(owned)};
  screen.open(settings);
  std::string dialog = screen.dialog();
  EXPECT_NE(dialog.find("\"Обычная\""), std::string::npos) << dialog;
  EXPECT_NE(dialog.find("\"Приватный\""), std::string::npos) << dialog;

  ASSERT_TRUE(desktop::testing::click_element(*screen.window, "Тип сервера")) << dialog;
  screen.window->run_until_idle();
  ASSERT_TRUE(std::holds_alternative<cv::Visibility>(screen.read().profile_stack.top_form()->view));
  EXPECT_TRUE(screen.says("Сервер скрыт из общего поиска. Для вступления нужно приглашение."));
  ASSERT_TRUE(desktop::testing::click_element(*screen.window, "guild-type-public")) << screen.dialog();
  screen.window->run_until_idle();
  EXPECT_TRUE(screen.says("Сервер виден в поиске. Любой пользователь может вступить."));
  EXPECT_FALSE(screen.read().communities[owned].is_public) << "chosen, not yet saved";
  ASSERT_TRUE(desktop::testing::click_element(*screen.window, "save-guild-visibility")) << screen.dialog();
  screen.window->run_until_idle();
  EXPECT_TRUE(screen.read().communities[owned].is_public);

  screen.change([&](ChatPreview& v, ViewContext&) {
    v.communities[owned].header_style = client_core::communities::GuildHeader{pattern_block(3, HeaderSelection{3, 1})};
  });
  screen.open(settings);
  dialog = screen.dialog();
  EXPECT_NE(dialog.find("\"Открытый\""), std::string::npos) << dialog;
  EXPECT_NE(dialog.find("\"Лагуна · Волна\""), std::string::npos) << dialog;
  ASSERT_TRUE(desktop::testing::click_element(*screen.window, "Оформление")) << dialog;
  screen.window->run_until_idle();
  const CommunityForm* style = screen.read().profile_stack.top_form();
  ASSERT_NE(style, nullptr);
  EXPECT_TRUE(std::holds_alternative<cv::Header>(style->view));
  EXPECT_EQ(style->edited_header, screen.read().communities[owned].header_style);
}

TEST(CommunityDialogScreen, AStyleGoesByItsPresetName) {
  using client_core::communities::GuildColorBlock;
  using client_core::communities::GuildHeader;
  struct Case {
    std::optional<GuildHeader> header;
    const char* name;
  };
  const Case cases[] = {
      {std::nullopt, "Обычная"},
      {GuildHeader{}, "Обычная"},
      {GuildHeader{pattern_block(0, HeaderSelection{0, 4})}, "Коралл · Диагональ"},
      {GuildHeader{GuildColorBlock{0x123456, 0x654321, 60, 22}}, "Текущее оформление"},
  };
  for (const Case& c : cases) EXPECT_EQ(header_style_name(c.header), c.name);
}

/// The dump line of the element `prefix` starts, with its place and style.
std::string dump_line(const std::string& dump, const std::string& prefix) {
  const std::size_t at = dump.find(prefix);
  if (at == std::string::npos) return {};
  return dump.substr(at, dump.find('\n', at) - at);
}

/// The y of the dialog card's top on screen.
float card_top(const std::string& dump) {
  const std::string line = dump_line(dump, "div#community-dialog ");
  const std::size_t comma = line.find(',');
  return comma == std::string::npos ? -1 : std::stof(line.substr(comma + 1));
}

// The card rises 8 px into place over 150 ms as it first shows, and only
// then: a dialog pushed over it swaps the page, which comes in on its own
// over 140 ms; a dialog opened without the card's animation shows the card
// in place at once.
TEST(CommunityDialogScreen, TheCardRisesOnceAndEveryNewPageComesIn) {
  Screen screen;
  screen.app->update_entity(screen.view, [](ChatPreview& v, ViewContext& cx) {
    v.animations_enabled = true;
    cx.notify();
  });
  screen.window->run_until_idle();
  const std::size_t owned = screen.community(true);

  screen.open(cv::CreateGuild{});
  const std::string first = screen.window->dump();
  EXPECT_NE(dump_line(first, "div#community-dialog ").find("opacity=0.2"), std::string::npos) << first;
  // The page's own start multiplies with the card's: 0.2 · 0.35.
  EXPECT_NE(first.find("opacity=0.07"), std::string::npos) << "the page starts faint";
  screen.platform->advance_clock(std::chrono::milliseconds(150));
  const std::string settled = screen.window->dump();
  EXPECT_EQ(dump_line(settled, "div#community-dialog ").find("opacity="), std::string::npos) << settled;
  EXPECT_EQ(settled.find("opacity=0.35"), std::string::npos);
  EXPECT_FLOAT_EQ(card_top(first) - card_top(settled), 8);

  screen.app->update_entity(screen.view, [&](ChatPreview& v, ViewContext& cx) {
    open_community_form(v, cv::CreateRoom{owned, std::nullopt}, false, cx);
    cx.notify();
  });
  screen.window->run_until_idle();
  const std::string pushed = screen.window->dump();
  ASSERT_NE(pushed.find("\"Создать канал\""), std::string::npos);
  EXPECT_EQ(dump_line(pushed, "div#community-dialog ").find("opacity="), std::string::npos) << "the card stays";
  EXPECT_NE(pushed.find("opacity=0.35"), std::string::npos) << "the new page comes in";
  screen.platform->advance_clock(std::chrono::milliseconds(140));
  EXPECT_EQ(screen.window->dump().find("opacity=0.35"), std::string::npos);

  screen.app->update_entity(screen.view, [](ChatPreview& v, ViewContext& cx) { close_community_forms(v, cx); });
  screen.window->run_until_idle();
  screen.open(cv::Leave{screen.community(false)}, [](CommunityForm& form) { form.skip_open_animation = true; });
  const std::string skipped = screen.window->dump();
  ASSERT_NE(skipped.find("\"Покинуть сервер?\""), std::string::npos);
  EXPECT_EQ(dump_line(skipped, "div#community-dialog ").find("opacity="), std::string::npos) << skipped;
  EXPECT_NE(skipped.find("opacity=0.35"), std::string::npos);
}

// A room's card, opened by the conversation header's title: "Изменить" is
// there for the manager of the room's community only; its click stacks the
// room's settings on the card, and the back step returns to the card.
TEST(CommunityDialogScreen, ARoomsCardLeadsItsManagerToTheRoomsSettings) {
  struct Case {
    const char* community;
    bool manager;
  };
  for (const Case c : {Case{"Мастерская", true}, Case{"Вечерний клуб", false}}) {
    SCOPED_TRACE(c.community);
    Screen screen;
    const std::size_t community = screen.community(std::string_view(c.community));
    const std::size_t room = screen.room(community, "общий");
    screen.change([&](ChatPreview& v, ViewContext& cx) {
      reading::select_chat(v, v.communities[community].rooms[room].chat_index, cx);
    });
    ASSERT_TRUE(desktop::testing::click_element(*screen.window, "chat-title")) << screen.window->dump();
    screen.window->run_until_idle();
    ASSERT_EQ(screen.read().profile_stack.cards.size(), 1U) << screen.window->dump();
    const std::string card = screen.dialog();
    EXPECT_EQ(card.find("div#edit-community-info ") != std::string::npos, c.manager) << card;
    if (!c.manager) continue;
    screen.expect_golden("community_room_card_manager");

    ASSERT_TRUE(desktop::testing::click_element(*screen.window, "edit-community-info"));
    screen.window->run_until_idle();
    ASSERT_EQ(screen.read().profile_stack.cards.size(), 2U) << "stacked on the card";
    const CommunityForm* settings = screen.read().profile_stack.top_form();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->view == CommunityView(cv::Edit{CommunityTarget::room(community, room)}));
    EXPECT_TRUE(screen.says("Настройки канала"));

    ASSERT_TRUE(desktop::testing::click_element(*screen.window, "cancel-guild-dialog")) << screen.dialog();
    screen.window->run_until_idle();
    ASSERT_EQ(screen.read().profile_stack.cards.size(), 1U);
    EXPECT_TRUE(std::holds_alternative<cv::Info>(screen.read().profile_stack.top_form()->view));
  }
}

// A dialog that opens over the shown conversation takes the keyboard: the
// conversation's period dialog goes with its two date inputs instead of
// keeping a second focus trap under the dialog.
TEST(CommunityDialogScreen, OpeningADialogDropsTheConversationsPeriodDialog) {
  Screen screen;
  const std::size_t community = screen.community(true);
  const std::size_t room = screen.room(community, "общий");
  screen.change([&](ChatPreview& v, ViewContext& cx) {
    const std::size_t chat = v.communities[community].rooms[room].chat_index;
    reading::select_chat(v, chat, cx);
    message_tools::search::open_history_search(v, chat, cx);
    message_tools::search::open_history_period_dialog(v, cx);
  });
  ASSERT_TRUE(screen.read().message_tools->history_period_form.has_value());
  screen.open(cv::Info{CommunityTarget::room(community, room)});
  EXPECT_FALSE(screen.read().message_tools->history_period_dialog.has_value());
  EXPECT_FALSE(screen.read().message_tools->history_period_form.has_value());
  EXPECT_TRUE(screen.read().message_tools->history_search_chat.has_value()) << "the search itself stays";
}

}  // namespace community_dialog_test
}  // namespace
}  // namespace veska::desktop::chat_preview
