// A community's people and a room's rules in the real window under Xvfb
// against the kit's fake chat service, by clicks and keys: the owner opens
// the members page from the community's settings, types "ан" to find Анна
// and makes her a moderator with her page's chip, bans Борис after the
// confirmation line and lifts the ban from the blacklist; then denies
// members "Отправка" in the room "общий" from its settings. The kit holds
// each change. The ban's confirmation is kept in
// screenshots/community_member_ban.png.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "x11_online_chat.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the window test program compiles as unity builds.
namespace community_members_xtest {

using x11_testing::k_club;
using x11_testing::k_general;
using x11_testing::OnlineChatOnX11;
using Member = veska::testing::FakeChatService::MemberRecord;

/// "Клуб" owned by the user, with Анна and Борис, open on its room list;
/// the service offers `features` beside the communities.
void open_owned_club(OnlineChatOnX11& f, std::vector<std::string> features = {}) {
  f.serve_club();
  features.insert(features.begin(), {"messages.batch_details", "communities"});
  f.server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json(features)}});
  f.chats.put_community({.id = k_club, .name = "Клуб", .role = "owner", .members = 3});
  f.chats.set_members(k_club, {{.account_id = std::string(testing::k_account), .display_name = "Алексей Петров",
                                .role = "owner"},
                               {.account_id = x11_testing::person_id(1), .display_name = "Анна Смирнова"},
                               {.account_id = x11_testing::person_id(2), .display_name = "Борис"}});
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("«Клуб» and its members", [&] {
    return f.root().communities.size() == 1 && f.root().online->community_session != nullptr &&
           !f.root().communities[0].details_loading && f.root().communities[0].members.size() == 3;
  }));
  ASSERT_TRUE(f.wait_for("«Клуб»'s entry", [&] { return !f.window->is_dirty() && f.line_of("community-0"); }));
  f.click("community-0");
  ASSERT_TRUE(f.wait_for("the room list", [&] { return !f.window->is_dirty() && f.line_of("guild-title"); }))
      << f.dump();
  ASSERT_TRUE(f.revealed("the room list's reveal"));
}

/// Clicks `id` once it is drawn whole inside the window, turning the wheel
/// over the dialog until it is.
void click_in_dialog(OnlineChatOnX11& f, const std::string& id) {
  for (int turn = 0; turn < 12; ++turn) {
    ASSERT_TRUE(f.wait_for(id, [&] { return !f.window->is_dirty() && f.line_of(id).has_value(); })) << f.dump();
    const auto at = f.bounds_of(id);
    ASSERT_TRUE(at.has_value());
    if (at->y >= 0 && at->y + at->height <= 790) {
      f.click(id);
      return;
    }
    f.wheel_down("community-dialog", 3);
  }
  FAIL() << id << " never scrolled into view\n" << f.dump();
}

/// The kit's record of `account` in «Клуб», or none.
std::optional<Member> stored_member(const OnlineChatOnX11& f, const std::string& account) {
  const std::vector<Member> members = f.chats.community_members(k_club);
  const auto found = std::ranges::find(members, account, &Member::account_id);
  return found == members.end() ? std::nullopt : std::optional(*found);
}

TEST(CommunityMembersOnX11, FoundByTypingMadeModeratorBannedAndUnbanned) {
  OnlineChatOnX11 f;
  open_owned_club(f);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string anna = x11_testing::person_id(1);
  const std::string boris = x11_testing::person_id(2);

  // The card, its settings, and their people card's "Участники".
  f.click("guild-title");
  ASSERT_TRUE(f.wait_for("the information card", [&] { return !f.window->is_dirty() && f.line_of("Настройки"); }))
      << f.dump();
  ASSERT_TRUE(f.revealed("the card's entrance"));
  f.click("Настройки");
  ASSERT_TRUE(f.revealed("the settings' entrance"));
  click_in_dialog(f, "Участники");
  ASSERT_TRUE(f.wait_for("the members page", [&] {
    return !f.window->is_dirty() && f.line_of("manage-member-search") && f.line_of("manage-member-role-" + boris);
  })) << f.dump();

  // "ан" on keys given the Cyrillic letters: Анна is left, Борис is not.
  f.click("manage-member-search");
  const KeySym letters[] = {XK_Cyrillic_a, XK_Cyrillic_en};
  const std::vector<KeyCode> codes = f.spare_keycodes(std::size(letters));
  ASSERT_EQ(codes.size(), std::size(letters));
  for (std::size_t i = 0; i < codes.size(); ++i) {
    KeySym symbol = letters[i];
    XChangeKeyboardMapping(f.display, codes[i], 1, &symbol, 1);
  }
  XSync(f.display, False);
  ASSERT_TRUE(f.drawn("the frame after the new key map"));
  for (const KeyCode code : codes) f.press(code, false);
  ASSERT_TRUE(f.wait_for("Анна found", [&] {
    return !f.window->is_dirty() && f.line_of("manage-member-role-" + anna) &&
           !f.line_of("manage-member-role-" + boris);
  })) << f.dump();

  // Her page's "Модератор" chip: the kit's record follows, the page stays.
  f.click("manage-member-role-" + anna);
  ASSERT_TRUE(f.wait_for("Анна's page", [&] { return !f.window->is_dirty() && f.line_of("Модератор"); })) << f.dump();
  f.click("Модератор");
  ASSERT_TRUE(f.wait_for("Анна a moderator in the kit", [&] {
    const auto stored = stored_member(f, anna);
    return stored && stored->role == "moderator";
  })) << f.dump();
  ASSERT_TRUE(f.wait_for("Анна a moderator on her page", [&] {
    const CommunityForm* form = f.root().profile_stack.top_form();
    return form != nullptr && std::holds_alternative<community_view::Member>(form->view) &&
           std::ranges::any_of(f.root().communities[0].members,
                               [](const MemberEntry& m) { return m.role == GuildRole::Moderator; });
  })) << f.dump();

  // Back on the list, the query cleared: Борис's page, "Заблокировать",
  // the one confirmation line, "Подтвердить".
  f.click("dialog-back");
  ASSERT_TRUE(f.wait_for("the members page again", [&] {
    return !f.window->is_dirty() && f.line_of("manage-member-search");
  })) << f.dump();
  f.click("manage-member-search");
  for (int i = 0; i < 2; ++i) f.press(XKeysymToKeycode(f.display, XK_BackSpace), false);
  ASSERT_TRUE(f.wait_for("Борис listed", [&] {
    return !f.window->is_dirty() && f.line_of("manage-member-role-" + boris);
  })) << f.dump();
  f.click("manage-member-role-" + boris);
  ASSERT_TRUE(f.wait_for("Борис's page", [&] { return !f.window->is_dirty() && f.line_of("guild-member-ban"); }))
      << f.dump();
  f.click("guild-member-ban");
  ASSERT_TRUE(f.wait_for("the confirmation line", [&] {
    return !f.window->is_dirty() && f.line_of("guild-remove-member-confirm");
  })) << f.dump();
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "community_member_ban.png");
  f.click("guild-remove-member-confirm");
  ASSERT_TRUE(f.wait_for("Борис banned in the kit", [&] {
    const auto bans = f.chats.community_bans(k_club);
    return !stored_member(f, boris) && bans.size() == 1 && bans[0].account_id == boris;
  })) << f.dump();
  ASSERT_TRUE(f.wait_for("the page closed and Борис gone", [&] {
    const CommunityForm* form = f.root().profile_stack.top_form();
    return form != nullptr && std::holds_alternative<community_view::Members>(form->view) && !f.window->is_dirty() &&
           !f.line_of("manage-member-role-" + boris);
  })) << f.dump();

  // The blacklist from the settings lifts it.
  f.click("dialog-back");
  click_in_dialog(f, "Чёрный список");
  ASSERT_TRUE(f.wait_for("Борис on the blacklist", [&] {
    return !f.window->is_dirty() && f.line_of("unblock-" + boris);
  })) << f.dump();
  f.click("unblock-" + boris);
  ASSERT_TRUE(f.wait_for("the ban lifted in the kit", [&] { return f.chats.community_bans(k_club).empty(); }))
      << f.dump();
}

TEST(CommunityRoomAccessOnX11, MembersDeniedSendingInARoom) {
  OnlineChatOnX11 f;
  f.chats.set_room_permissions(k_general, {});
  open_owned_club(f, {"community.room_permission_batch"});
  if (::testing::Test::HasFatalFailure()) return;
  const auto chat = f.room_chat(0, "общий");
  ASSERT_TRUE(chat.has_value());
  const std::string row = "room-" + std::to_string(*chat);
  const std::string shortcut = "room-edit-shortcut-" + std::to_string(*chat);
  ASSERT_TRUE(f.wait_for("the room's row", [&] { return !f.window->is_dirty() && f.line_of(row); })) << f.dump();
  f.point_at(row);
  ASSERT_TRUE(f.wait_for("its settings shortcut", [&] { return !f.window->is_dirty() && f.line_of(shortcut); }))
      << f.dump();
  f.click(shortcut);
  ASSERT_TRUE(f.revealed("the room settings' entrance"));
  click_in_dialog(f, "Права доступа");
  ASSERT_TRUE(f.wait_for("the access page with its rules loaded", [&] {
    return !f.window->is_dirty() && f.line_of("store-rule") && f.line_of("draft-send");
  })) << f.dump();

  // A member rule with "Отправка" off, staged in the page, then saved as
  // its one batch.
  f.click("draft-send");
  ASSERT_TRUE(f.wait_for("sending off in the draft", [&] {
    const CommunityForm* form = f.root().profile_stack.top_form();
    return form != nullptr && !form->new_rule.send && !f.window->is_dirty();
  }));
  f.click("store-rule");
  ASSERT_TRUE(f.wait_for("the staged rule", [&] { return !f.window->is_dirty() && f.line_of("guild-rule-3"); }))
      << f.dump();
  EXPECT_TRUE(f.chats.room_permissions(k_general).empty()) << "nothing is sent before the page is saved";
  click_in_dialog(f, "save-channel-permissions");
  ASSERT_TRUE(f.wait_for("the kit's member rule", [&] {
    const auto rules = f.chats.room_permissions(k_general);
    return rules.size() == 1 && rules[0].role == "member" && rules[0].view && !rules[0].send;
  })) << f.dump();
}

}  // namespace community_members_xtest
}  // namespace
}  // namespace veska::desktop::chat_preview
