// The room access page: who may change which role's rule, the roles a new
// rule may be for, and the page in the local example's window, where the
// rules are staged in the page and saved into the room.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dump_support.hpp"
#include "element_centre.hpp"
#include "community_management/local_example_screen.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace room_access_test {

namespace cv = community_view;
using client_core::communities::PermissionRule;

TEST(RoomAccessRules, AboveTheRoleOnlyAndNeverTheOwnersRule) {
  RoomRules rules{};
  rules.fill(PermissionRule{true, true});
  const auto editable = [&](GuildRole own) {
    PermissionRuleWalk walk{&rules, own};
    std::string out;
    while (const auto row = next_permission_rule_row(walk)) out += row->editable ? 'e' : 'r';
    return out;
  };
  EXPECT_EQ(editable(GuildRole::Owner), "reee");
  EXPECT_EQ(editable(GuildRole::Admin), "rree");
  EXPECT_EQ(editable(GuildRole::Moderator), "rrrr");
  EXPECT_EQ(editable(GuildRole::Member), "rrrr");
  // Roles without a rule give no row and may get one from those above them.
  RoomRules some{};
  some[2] = PermissionRule{false, false};
  PermissionRuleWalk walk{&some, GuildRole::Owner};
  const auto row = next_permission_rule_row(walk);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->label, "Модератор");
  EXPECT_FALSE(next_permission_rule_row(walk).has_value());
  EXPECT_EQ(rule_candidate_roles(GuildRole::Owner, some), (std::vector<std::uint8_t>{1, 3}));
  EXPECT_EQ(rule_candidate_roles(GuildRole::Admin, some), (std::vector<std::uint8_t>{3}));
  EXPECT_TRUE(rule_candidate_roles(GuildRole::Moderator, RoomRules{}).empty());
}

/// The local example in a headless 1280 × 800 window, its user the owner of
/// "Мастерская".
struct Screen : community_testing::LocalExampleScreen {
  void open(CommunityView form) {
    app->update_entity(view, [&](ChatPreview& v, ViewContext& cx) { open_community_form(v, std::move(form), true, cx); });
    window->run_until_idle();
  }
  /// Clicks `div#id` inside `within` (the page when empty).
  void click(std::string_view id, std::string_view within = {}) {
    const std::string scope = within.empty() ? dialog() : testing::element_dump(dialog(), within, testing::SubtreeIndent::keep);
    const auto centre = veska::desktop::testing::find_centre(scope, "div#" + std::string(id) + " ");
    ASSERT_TRUE(centre.has_value()) << id << " in " << within << "\n" << dialog();
    window->click(*centre);
    window->run_until_idle();
  }
  [[nodiscard]] const RoomRules& staged() const { return read().profile_stack.top_form()->permission_rules->edited; }
};

TEST(RoomAccessPage, StagesRulesInThePageAndSavesThemIntoTheRoom) {
  Screen screen;
  const std::size_t workshop = screen.community("Мастерская");
  const RoomKey key{workshop, 0};
  screen.open(cv::Access{key});
  std::string page = screen.dialog();
  EXPECT_NE(page.find("\"Особые правила не заданы\""), std::string::npos) << page;
  EXPECT_NE(page.find("div#Администратор "), std::string::npos) << page;
  EXPECT_EQ(page.find("div#Владелец "), std::string::npos) << page;

  // A member rule with both allowed, then a moderator rule without sending.
  screen.click("store-rule");
  EXPECT_EQ(screen.staged()[3], std::optional(PermissionRule{true, true}));
  // The member got its rule: the first role left is chosen now.
  EXPECT_NE(screen.dialog().find("div#Модератор "), std::string::npos);
  screen.click("Модератор");
  screen.click("draft-send");
  screen.click("store-rule");
  EXPECT_EQ(screen.staged()[2], std::optional(PermissionRule{true, false}));

  // "Просмотр" of a rule allowing both asks for view off, send kept.
  screen.click("view", "div#guild-rule-3 ");
  EXPECT_EQ(screen.staged()[3], std::optional(PermissionRule{false, true}));
  {
    quirn::GoldenLog log;
    log.add("dialog", testing::renumbered_dump(screen.dialog()));
    log.add("a11y", testing::renumbered_dump(
                        testing::element_dump(screen.window->dump_accessibility(), "\"Доступ к каналу\"")));
    quirn::TestWindow::expect_golden("room_access_page", log.text());
  }
  screen.click("clear", "div#guild-rule-2 ");
  EXPECT_FALSE(screen.staged()[2].has_value());
  // Nothing reached the room before the page is saved.
  EXPECT_EQ(screen.read().communities[workshop].rooms[0].permissions[3], RoomPermission{});

  screen.click("save-channel-permissions");
  EXPECT_EQ(screen.read().communities[workshop].rooms[0].permissions[3], (RoomPermission{0, 1}));
  EXPECT_EQ(screen.read().communities[workshop].rooms[0].permissions[2], RoomPermission{});
}

TEST(RoomAccessPage, ItsFooterStaysInPlaceWhileRulesAreAddedAndRemoved) {
  Screen screen;
  screen.open(cv::Access{RoomKey{screen.community("Мастерская"), 0}});
  const auto save = [&] {
    return veska::desktop::testing::find_centre(screen.dialog(), "div#save-channel-permissions ");
  };
  const auto first = save();
  ASSERT_TRUE(first.has_value()) << screen.dialog();
  // Each role below the owner gets a rule, which takes the new rule's
  // choices away with the last one; then one rule goes again.
  for (int added = 1; added <= 3; ++added) {
    SCOPED_TRACE(added);
    screen.click("store-rule");
    EXPECT_EQ(save(), first) << screen.dialog();
  }
  EXPECT_EQ(screen.dialog().find("div#store-rule "), std::string::npos) << "no role is left without a rule";
  screen.click("clear", "div#guild-rule-3 ");
  EXPECT_EQ(save(), first) << screen.dialog();
}

TEST(RoomAccessPage, AnAdministratorChangesTheRulesBelowItsRoleOnly) {
  Screen screen;
  const std::size_t workshop = screen.community("Мастерская");
  screen.open(cv::Access{RoomKey{workshop, 0}});
  screen.click("store-rule");
  screen.click("save-channel-permissions");
  screen.app->update_entity(screen.view, [&](ChatPreview& v, ViewContext& cx) {
    for (MemberEntry& m : v.communities[workshop].members) {
      if (m.is_self) m.role = GuildRole::Admin;
    }
    close_community_forms(v, cx);
  });
  screen.open(cv::Access{RoomKey{workshop, 0}});
  const std::string page = screen.dialog();
  // An administrator changes the member's rule, and may add one for moderators only.
  EXPECT_NE(page.find("div#guild-rule-3 "), std::string::npos) << page;
  EXPECT_NE(testing::element_dump(page, "div#guild-rule-3 ").find("div#clear "), std::string::npos) << page;
  EXPECT_NE(page.find("div#Модератор "), std::string::npos) << page;
  EXPECT_EQ(page.find("div#Администратор "), std::string::npos) << page;
  // The owner's rule is read-only for an administrator.
  screen.app->update_entity(screen.view, [&](ChatPreview& v, ViewContext& cx) {
    v.profile_stack.top_form()->permission_rules->edited[0] = PermissionRule{true, false};
    cx.notify();
  });
  screen.window->run_until_idle();
  EXPECT_NE(screen.dialog().find("\"Просмотр разрешён · Отправка запрещена\""), std::string::npos) << screen.dialog();
}

}  // namespace room_access_test
}  // namespace
}  // namespace veska::desktop::chat_preview
