// The information cards: the deleted community's countdown, the profile
// tiles by role and state, the deleted card's texts and its restore button
// in a headless window, and the mute tile against the loopback service.

#include <gtest/gtest.h>

#include <limits>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "communities/room_screen_support.hpp"
#include "dump_support.hpp"
#include "element_centre.hpp"
#include "community_management/local_example_screen.hpp"
#include "offline_view_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/media/library/library_state.hpp"
#include "veska/desktop/chat_preview/media/library/library_view.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace community_info_test {

namespace cv = community_view;
constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t k_min = std::numeric_limits<std::int64_t>::min();

TEST(DeletionCountdown, TextsAtTheBoundaries) {
  struct Case {
    std::int64_t left;
    const char* text;
    bool restorable;
  };
  const Case cases[] = {
      {0, "Срок восстановления истёк", false},
      {-5'000, "Срок восстановления истёк", false},
      {999, "Срок восстановления истёк", true},
      {1'000, "До полного удаления 0 мин. 01 сек.", true},
      {3'599'999, "До полного удаления 59 мин. 59 сек.", true},
      {3'600'000, "До полного удаления 1 ч. 00 мин.", true},
      {86'399'999, "До полного удаления 23 ч. 59 мин.", true},
      {86'400'000, "До полного удаления 1 д. 00 ч. 00 мин.", true},
      {30LL * 86'400'000 + 5 * 3'600'000 + 7 * 60'000, "До полного удаления 30 д. 05 ч. 07 мин.", true},
  };
  const std::int64_t now = 1'797'498'300'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    EXPECT_EQ(deletion_countdown_text(now + c.left, now), c.text);
    EXPECT_EQ(restore_possible(now + c.left, now), c.restorable);
  }
  // A deadline past the calendar's end is no date to wait for, and the
  // extremes neither overflow nor wrap into a countdown.
  EXPECT_EQ(deletion_countdown_text(k_max, now), "Срок восстановления истёк");
  EXPECT_EQ(deletion_countdown_text(k_max, k_min), "Срок восстановления истёк");
  EXPECT_EQ(deletion_countdown_text(k_min, k_max), "Срок восстановления истёк");
  EXPECT_EQ(deletion_countdown_text(1'000'000'000'000'000LL, now), "Срок восстановления истёк");
}

std::vector<std::string> labels(const std::vector<ProfileTile>& tiles) {
  std::vector<std::string> out;
  for (const ProfileTile& tile : tiles) out.emplace_back(tile.label);
  return out;
}

TEST(CommunityProfileTiles, ByRoleAndState) {
  struct Case {
    const char* name;
    std::optional<GuildRole> self;  ///< none: nobody marked as the user
    bool hidden;
    bool server_deleted;
    std::vector<std::string> tiles;
  };
  const Case cases[] = {
      {"owner", GuildRole::Owner, false, false, {"Создать", "Настройки", "Больше"}},
      {"moderator", GuildRole::Moderator, false, false, {"Создать", "Больше"}},
      {"member", GuildRole::Member, false, false, {"Больше"}},
      {"nobody marked", std::nullopt, false, false, {"Больше"}},
      {"hidden", GuildRole::Owner, true, false, {}},
      {"awaiting deletion", GuildRole::Owner, false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatPreview view = offline_view();
    CommunityEntry entry;
    entry.name = "Пример";
    entry.hidden = c.hidden;
    if (c.self) {
      MemberEntry self;
      self.is_self = true;
      self.role = *c.self;
      entry.members.push_back(self);
    }
    if (c.server_deleted) {
      entry.server_key = client_core::session::AccountKey{};
      entry.own_role = *c.self;
      entry.deletion_at = 1'900'000'000'000;
    }
    view.communities = {entry};
    EXPECT_EQ(labels(community_profile_tiles(view, 0)), c.tiles);
  }
}

constexpr std::int64_t k_now_ms = 1'797'498'300'000;

/// The local example in a headless window with a fixed clock, one of whose
/// communities is made a server community awaiting deletion.
struct Screen : community_testing::LocalExampleScreen {
  void show_deleted(GuildRole role, std::int64_t deadline) {
    app->update_entity(view, [&](ChatPreview& v, ViewContext& cx) {
      CommunityEntry& entry = v.communities.at(0);
      entry.server_key = client_core::session::AccountKey{};
      entry.own_role = role;
      entry.deletion_at = deadline;
      open_community_form(v, cv::Info{CommunityTarget::guild(0)}, true, cx);
    });
    window->run_until_idle();
  }
  /// How many rows of `prefix` (such as "info-member-") the window draws.
  [[nodiscard]] std::size_t rows(std::string_view prefix) const {
    const std::string dump = window->dump();
    std::size_t count = 0;
    for (std::size_t at = dump.find("div#" + std::string(prefix)); at != std::string::npos;
         at = dump.find("div#" + std::string(prefix), at + 1)) {
      ++count;
    }
    return count;
  }
};

TEST(DeletedCommunityCard, OwnerCountsDownAndOthersMayLeave) {
  {
    Screen screen;
    screen.show_deleted(GuildRole::Owner, k_now_ms + 2 * 86'400'000 + 3'600'000);
    EXPECT_TRUE(screen.says("Сервер удалён")) << screen.window->dump();
    EXPECT_TRUE(screen.says("До полного удаления 2 д. 01 ч. 00 мин."));
    EXPECT_TRUE(screen.says("Восстановить"));
    EXPECT_FALSE(screen.says("Больше")) << "no tiles while the community awaits deletion";
    EXPECT_EQ(screen.window->dump_accessibility().find("\"Восстановить\" [disabled"), std::string::npos);
  }
  {
    Screen screen;
    screen.show_deleted(GuildRole::Owner, k_now_ms);
    EXPECT_TRUE(screen.says("Срок восстановления истёк"));
    EXPECT_NE(screen.window->dump_accessibility().find("[disabled"), std::string::npos)
        << screen.window->dump_accessibility();
  }
  {
    Screen screen;
    screen.show_deleted(GuildRole::Admin, k_now_ms - 1);
    EXPECT_TRUE(screen.says("Владелец ещё может восстановить этот сервер."));
    ASSERT_TRUE(screen.says("Покинуть сервер"));
    ASSERT_TRUE(desktop::testing::click_element(*screen.window, "pending-guild-action"));
    screen.window->run_until_idle();
    EXPECT_EQ(screen.app->read(screen.view).profile_stack.top_form()->view, CommunityView(cv::Leave{0}));
  }
}

/// «Мастерская» of the local example, owned by the user.
constexpr std::size_t k_workshop = 1;

MemberEntry member(std::string name, std::string user_name, GuildRole role) {
  MemberEntry out;
  out.account = name;
  out.display_name = std::move(name);
  out.user_name = std::move(user_name);
  out.role = role;
  return out;
}

TEST(CommunityInfoCard, PreviewsSixMembersAndItsButtonOpensTheWholeList) {
  Screen screen;
  screen.change([](ChatPreview& v, ViewContext& cx) {
    CommunityEntry& entry = v.communities.at(k_workshop);
    const MemberEntry self = entry.members.at(0);
    ASSERT_TRUE(self.is_self);
    entry.members = {member("Борис", "boris", GuildRole::Admin), member("Вера", "", GuildRole::Member), self};
    for (const char* name : {"Глеб", "Дина", "Егор", "Жанна", "Зоя", "Илья"}) {
      entry.members.push_back(member(name, "", GuildRole::Member));
    }
    entry.members.push_back(member("Анна", "anna_k", GuildRole::Moderator));
    open_community_form(v, cv::Info{CommunityTarget::guild(k_workshop)}, true, cx);
  });
  // The first six in stored order, the user's own entry under the own name
  // where it stands; the count is every loaded member.
  EXPECT_EQ(screen.rows("info-member-"), 6U) << screen.window->dump();
  EXPECT_TRUE(screen.says("Алексей Петров"));
  EXPECT_FALSE(screen.says("Анна")) << "the tenth member is not previewed";
  quirn::GoldenLog log;
  log.add("card", testing::dump_subtree(screen.window->dump(), "div#community-dialog ", testing::SubtreeIndent::keep));
  log.add("a11y", screen.window->dump_accessibility());
  quirn::TestWindow::expect_golden("community_info_members", log.text());

  // The members button opens the community's library on its members tab,
  // with its search, listing all ten; a search narrows it by name or by
  // user name without its "@".
  ASSERT_TRUE(desktop::testing::click_element(*screen.window, "guild-profile-members"));
  screen.window->run_until_idle();
  const auto& library = screen.read().message_tools->media_library->main;
  ASSERT_TRUE(library.has_value());
  EXPECT_EQ(library->kind, media::library::LibraryKind::Members);
  EXPECT_EQ(library->scope, (LibraryScope{1, k_workshop, 0}));
  EXPECT_TRUE(library->search_input.has_value());
  EXPECT_EQ(screen.rows("info-member-"), 10U) << screen.window->dump();
  struct Case {
    const char* query;
    std::size_t rows;
  };
  const Case cases[] = {
      {"ан", 2},        // Жанна, Анна: the names are lower-cased, the query is not
      {"АН", 0},        // a query in capitals matches no lower-cased name
      {"@anna", 1},     // the user name, without the query's "@"
      {"@@", 2},        // only "@": everyone with a user name
      {"петров", 1},    // the user's own name stands in for the self entry
      {"ничего", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    screen.change([&](ChatPreview& v, ViewContext&) { v.message_tools->media_library->main->search = c.query; });
    EXPECT_EQ(screen.rows("info-member-"), c.rows);
    EXPECT_EQ(screen.says("Участники не найдены"), c.rows == 0);
  }
}

TEST(CommunityInfoCard, ItsMediaRowOpensTheLibraryWhoseViewerListsOnlyWhatThePanelShows) {
  using media::library::LibraryKind;
  using media::library::LibraryViewerEntry;
  Screen screen;
  std::size_t chat = 0;
  screen.change([&](ChatPreview& v, ViewContext& cx) {
    // The workshop's first room: three pictures and a document; the newest
    // picture's message is deleted for the user.
    chat = v.communities.at(k_workshop).rooms.at(0).chat_index;
    ChatEntry& entry = v.chats.at(chat);
    ASSERT_EQ(entry.messages.size(), 2U);
    entry.messages.push_back(entry.messages.back());
    for (std::size_t i = 0; i < entry.messages.size(); ++i) {
      entry.messages[i].id = i + 1;
      entry.messages[i].created_at_ms = 1'700'000'000'000 + static_cast<std::int64_t>(i) * 1'000;
    }
    const auto attachment = [](std::string name) {
      AttachmentItem item;
      item.name = std::move(name);
      item.inline_media = true;
      return item;
    };
    LoadedMessage first;
    first.first_attachment = attachment("cat.png");
    AttachmentItem report;
    report.name = "report.pdf";
    first.more_attachments = {report};
    LoadedMessage second;
    second.first_attachment = attachment("dog.png");
    LoadedMessage third;
    third.first_attachment = attachment("deleted.png");
    v.message_tools->loaded_messages[{chat, 1}] = first;
    v.message_tools->loaded_messages[{chat, 2}] = second;
    v.message_tools->loaded_messages[{chat, 3}] = third;
    v.message_tools->message_marks.insert(MessageRef{chat, 3});
    open_community_form(v, cv::Info{CommunityTarget::guild(k_workshop)}, true, cx);
  });
  // The card's media row: the photos section, then the files one.
  ASSERT_TRUE(desktop::testing::click_element(*screen.window, "library-section-1")) << screen.window->dump();
  screen.window->run_until_idle();
  const auto& library = screen.read().message_tools->media_library->main;
  ASSERT_TRUE(library.has_value());
  EXPECT_EQ(library->kind, LibraryKind::Photos);
  EXPECT_EQ(library->scope, (LibraryScope{1, k_workshop, 0}));
  EXPECT_EQ(screen.rows("library-item-"), 2U) << "the deleted picture is not drawn";
  // The lightbox steps through the two pictures the panel shows, newest
  // first; the deleted one and the document are not among them.
  EXPECT_EQ(media::library::library_viewer_items(screen.read(), true),
            (std::vector<LibraryViewerEntry>{{chat, 2, 0}, {chat, 1, 0}}));
  EXPECT_TRUE(media::library::library_viewer_items(screen.read(), false).empty());
  screen.change([&](ChatPreview& v, ViewContext& cx) {
    media::library::open_media_library(v, LibraryScope{1, k_workshop, 0}, LibraryKind::Files, nullptr, cx);
  });
  EXPECT_EQ(media::library::library_viewer_items(screen.read(), false), (std::vector<LibraryViewerEntry>{{chat, 1, 1}}));
  EXPECT_TRUE(media::library::library_viewer_items(screen.read(), true).empty());
}

TEST(CommunityInfoOnline, TheMuteTileSendsOneRequestAndFollowsTheAnswer) {
  using Route = veska::testing::FakeChatService::CommunityRoute;
  room_screen::RoomScreen screen({"messages.batch_details", "communities", "community.notification_preference"});
  screen.sign_in();
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // The card's entrance would scale every opacity the dump shows.
    v.animations_enabled = false;
    open_community_form(v, cv::Info{CommunityTarget::guild(screen.community())}, true, cx);
  });
  // The card's loads run first: a switch waits for the entry's reload.
  screen.wait_view([&](const ChatPreview& v) { return !v.communities[screen.community()].details_loading; },
                   "the community's details", &*screen.window);
  // The switch's tip says what it does, for the state it is in.
  const auto tip_over = [&](std::string_view tile) {
    screen.window->mouse_move(desktop::testing::centre_of(*screen.window, tile));
    screen.window->platform().advance_clock(quirn::k_tooltip_delay);
    screen.window->run_until_idle();
    return screen.window->dump();
  };
  EXPECT_NE(tip_over("Заглушить").find("text \"Выключить уведомления сервера, сохранив упоминания\""), std::string::npos)
      << screen.window->dump();
  // The answer waits: the tile is dimmed and a second click sends nothing.
  screen.service.fail_community(Route::CommunityMute, {.kind = veska::testing::ChatFault::Kind::Stall});
  ASSERT_TRUE(desktop::testing::click_element(*screen.window, "Заглушить")) << screen.window->dump();
  screen.wait_view([&](const ChatPreview&) { return screen.service.community_requests(Route::CommunityMute) == 1; },
                   "the mute request", &*screen.window);
  EXPECT_TRUE(screen.read().communities[screen.community()].mute_change_pending);
  const std::string dump = screen.window->dump();
  const std::size_t tile = dump.find("div#Заглушить ");
  ASSERT_NE(tile, std::string::npos);
  EXPECT_NE(dump.substr(tile, dump.find('\n', tile) - tile).find("opacity=0.55"), std::string::npos) << dump;
  desktop::testing::click_element(*screen.window, "Заглушить");
  screen.server->release_stalls();
  screen.wait_view([&](const ChatPreview& v) { return !v.communities[screen.community()].mute_change_pending; },
                   "the mute answer", &*screen.window);
  EXPECT_EQ(screen.service.community_requests(Route::CommunityMute), 1U);
  EXPECT_TRUE(screen.read().communities[screen.community()].notifications_muted);
  EXPECT_TRUE(screen.service.listed_communities().at(0).notifications_muted);
  EXPECT_NE(screen.window->dump().find("div#Включить звук "), std::string::npos);
  EXPECT_NE(tip_over("Включить звук").find("text \"Уведомления заглушены. Упоминания включены по вашим настройкам.\""),
            std::string::npos)
      << screen.window->dump();
}

}  // namespace community_info_test
}  // namespace
}  // namespace veska::desktop::chat_preview
