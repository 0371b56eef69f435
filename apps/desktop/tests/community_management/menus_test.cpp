// The panel's context menus: the community menu's items by role and state,
// and, in a headless window over the local example, the room list's
// secondary clicks, a click outside, and an item replacing the dialogs.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "community_management/local_example_screen.hpp"
#include "element_centre.hpp"
#include "offline_view_support.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace community_menus_test {

namespace cv = community_view;

std::vector<std::string> ids(const std::vector<CommunityMenuItem>& items) {
  std::vector<std::string> out;
  for (const CommunityMenuItem& item : items) out.emplace_back(item.id);
  return out;
}

TEST(CommunityMenu, ItemsByRoleAndState) {
  struct Case {
    const char* name;
    bool server;
    std::optional<GuildRole> role;  ///< none: the local example without a member marked as the user
    bool hidden;
    bool deleted;
    std::vector<std::string> items;
  };
  const std::vector<std::string> all = {"menu-guild-invite", "menu-new-room", "menu-new-category", "menu-leave-guild"};
  const std::vector<std::string> owner = {"menu-guild-invite", "menu-new-room", "menu-new-category"};
  const std::vector<std::string> plain = {"menu-guild-invite", "menu-leave-guild"};
  // The local example offers no invitation: it could make none.
  const std::vector<std::string> local_owner = {"menu-new-room", "menu-new-category"};
  const std::vector<std::string> local_plain = {"menu-leave-guild"};
  const Case cases[] = {
      {"server owner", true, GuildRole::Owner, false, false, owner},
      {"server administrator", true, GuildRole::Admin, false, false, all},
      {"server moderator", true, GuildRole::Moderator, false, false, all},
      {"server member", true, GuildRole::Member, false, false, plain},
      {"hidden, moderator", true, GuildRole::Moderator, true, false, plain},
      {"hidden, owner", true, GuildRole::Owner, true, false, {"menu-guild-invite"}},
      {"deleted mark, owner", true, GuildRole::Owner, false, true, {"menu-guild-invite"}},
      {"local owner", false, GuildRole::Owner, false, false, local_owner},
      {"local member", false, GuildRole::Member, false, false, local_plain},
      {"local, nobody marked as the user", false, std::nullopt, false, false, local_plain},
      // The local example is never awaiting deletion, whatever its listing says.
      {"local owner with a deadline", false, GuildRole::Owner, false, true, local_owner},
  };
  ChatPreview view = offline_view();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommunityEntry entry;
    entry.hidden = c.hidden;
    if (c.deleted) entry.deletion_at = 1'900'000'000'000;
    if (c.server) {
      entry.server_key = client_core::session::AccountKey{};
      entry.own_role = *c.role;
    } else if (c.role) {
      MemberEntry self;
      self.is_self = true;
      self.role = *c.role;
      entry.members.push_back(self);
    }
    MemberEntry other;
    other.role = GuildRole::Owner;
    entry.members.push_back(other);
    view.communities = {entry};
    EXPECT_EQ(ids(community_menu_items(view, 0)), c.items);
  }
}

/// The local example in a headless 1280 × 800 window with its first owned
/// community's room list shown.
struct Screen : community_testing::LocalExampleScreen {
  std::size_t owned = 0;

  /// The view keeps the system's clock.
  Screen() : LocalExampleScreen(nullptr) {
    change([&](ChatPreview& v, ViewContext& cx) {
      for (std::size_t i = 0; i < v.communities.size(); ++i) {
        if (effective_own_role(v.communities[i]) == GuildRole::Owner) {
          owned = i;
          break;
        }
      }
      communities::select_community(v, owned, cx);
    });
  }
  [[nodiscard]] bool shows(std::string_view id) const {
    return window->dump().find("div#" + std::string(id) + " ") != std::string::npos;
  }
  void right_click(quirn::Point at) {
    window->mouse_down(at, quirn::MouseButton::Right);
    window->mouse_up(at, quirn::MouseButton::Right);
    window->run_until_idle();
  }
};

TEST(CommunityMenuScreen, TheRoomListsSecondaryClickOpensTheMenuAtThePointer) {
  Screen screen;
  const std::string list = "room-list-" + std::to_string(screen.owned);
  const quirn::Point centre = desktop::testing::centre_of(*screen.window, list);
  screen.right_click(centre);
  ASSERT_TRUE(screen.shows("guild-menu")) << screen.window->dump();
  EXPECT_EQ(screen.read().profile_stack.menu, CommunityMenu(community_menu::Guild{screen.owned}));
  EXPECT_EQ(screen.read().profile_stack.menu_anchor, quirn::Point(centre.x + 8, centre.y));
  EXPECT_NE(screen.window->dump_accessibility().find("\"Меню сервера\""), std::string::npos);
  EXPECT_TRUE(screen.shows("menu-new-room"));
  EXPECT_FALSE(screen.shows("menu-leave-guild")) << "the owner does not leave";

  // A left press outside closes the menu and does nothing else.
  const std::uint64_t selection = screen.read().selection_generation;
  screen.window->mouse_down({640, 790});
  screen.window->mouse_up({640, 790});
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().profile_stack.menu.has_value());
  EXPECT_FALSE(screen.shows("guild-menu"));
  EXPECT_EQ(screen.read().selection_generation, selection);

  // A secondary press outside an open menu closes it and reaches the list
  // beneath, which opens the menu again at the new place.
  screen.right_click(centre);
  screen.right_click({centre.x, centre.y + 40});
  EXPECT_TRUE(screen.shows("guild-menu"));
  EXPECT_EQ(screen.read().profile_stack.menu_anchor, quirn::Point(centre.x + 8, centre.y + 40));
}

TEST(CommunityMenuScreen, AnItemReplacesTheOpenDialogs) {
  Screen screen;
  screen.app->update_entity(screen.view, [&](ChatPreview& v, ViewContext& cx) {
    open_community_form(v, cv::Info{CommunityTarget::guild(screen.owned)}, true, cx);
    open_community_form(v, cv::Edit{CommunityTarget::guild(screen.owned)}, false, cx);
  });
  screen.window->run_until_idle();
  ASSERT_EQ(screen.read().profile_stack.cards.size(), 2U);
  screen.app->update_entity(screen.view, [&](ChatPreview& v, ViewContext& cx) {
    toggle_community_menu(v, community_menu::Guild{screen.owned}, cx);
  });
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.shows("community-dialog")) << "the menu is drawn instead of the dialogs";
  ASSERT_TRUE(desktop::testing::click_element(*screen.window, "menu-new-category"));
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().profile_stack.menu.has_value());
  ASSERT_EQ(screen.read().profile_stack.cards.size(), 1U);
  EXPECT_EQ(screen.read().profile_stack.top_form()->view, CommunityView(cv::CreateCategory{screen.owned}));
  EXPECT_TRUE(screen.shows("community-dialog"));
}

TEST(CommunityRowShortcuts, OpenTheirDialogAndNeverTheRoomBelowAndTheBackdropClosesIt) {
  Screen screen;
  const auto& rooms = screen.read().communities[screen.owned].rooms;
  const auto text_room = std::ranges::find_if(rooms, [](const RoomEntry& r) { return !r.voice && !r.deleted; });
  ASSERT_NE(text_room, rooms.end());
  const std::size_t room = static_cast<std::size_t>(text_room - rooms.begin());
  const std::size_t chat = text_room->chat_index;
  struct Case {
    const char* element;
    std::optional<CommunityView> opened;  ///< none: the room itself opens
  };
  // Without a server nobody is invited into a room: the community's invitation.
  const Case cases[] = {
      {"room-edit-shortcut-", cv::Edit{CommunityTarget::room(screen.owned, room)}},
      {"room-invite-shortcut-", cv::Invite{CommunityTarget::guild(screen.owned)}},
      {"room-", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    screen.change([&](ChatPreview& v, ViewContext& cx) {
      v.selected_chat.reset();
      close_community_forms(v, cx);
    });
    ASSERT_TRUE(desktop::testing::click_element(*screen.window, c.element + std::to_string(chat)))
        << screen.window->dump();
    screen.window->run_until_idle();
    if (!c.opened) {
      EXPECT_EQ(screen.read().selected_chat, std::optional(chat));
      continue;
    }
    EXPECT_FALSE(screen.read().selected_chat.has_value()) << "the row below stays as it was";
    ASSERT_EQ(screen.read().profile_stack.cards.size(), 1U);
    EXPECT_EQ(screen.read().profile_stack.top_form()->view, *c.opened);
    // A left press on the backdrop beside the dialog is its back step, and
    // reaches nothing under it.
    screen.window->mouse_down({1200, 700});
    screen.window->mouse_up({1200, 700});
    screen.window->run_until_idle();
    EXPECT_TRUE(screen.read().profile_stack.cards.empty());
    EXPECT_FALSE(screen.read().selected_chat.has_value());
  }
}

TEST(CommunityMenu, ARoomOpensTheVoiceMenuOnlyWherePeopleMayBeInvitedIntoIt) {
  // Without a server nobody is invited by link: the room's community menu.
  ChatPreview view = offline_view();
  CommunityEntry entry;
  RoomEntry voice;
  voice.voice = true;
  entry.rooms = {voice};
  view.communities = {entry};
  testing::OnlineFixture fx;
  fx.open(std::move(view));
  fx.update([](ChatPreview& v, ViewContext& cx) {
    open_room_menu_at_pointer(v, RoomKey{0, 0}, {590, 390}, {600, 400}, cx);
  });
  EXPECT_EQ(fx.read().profile_stack.menu, CommunityMenu(community_menu::Guild{0}));
  EXPECT_EQ(fx.read().profile_stack.menu_anchor, quirn::Point(392, 220));
}

}  // namespace community_menus_test
}  // namespace
}  // namespace veska::desktop::chat_preview
