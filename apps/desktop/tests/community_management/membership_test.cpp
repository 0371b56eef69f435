// A community's people on screen: the member list searched as the user
// types, a member's page with its confirmation line, removal and ban in the
// local example, the blacklist and its unban, a hostile member list of a
// server community drawn only where it is in view, and a signed-in
// community's member rows leading to the person's menu and conversation.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "communities/room_screen_support.hpp"
#include "dump_support.hpp"
#include "element_centre.hpp"
#include "community_management/local_example_screen.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace community_membership_test {

namespace cv = community_view;
using veska::desktop::testing::click_element;

/// The local example in a headless 1280 × 800 window.
struct Screen : community_testing::LocalExampleScreen {
  // The edit runs once inside change, so moving the form out of the parameter is fine, and the
  // page is already drawn when open returns. With replace left at true the form takes the place of
  // what was open, so the tests can jump from page to page without stepping back.
  void open(CommunityView form, bool replace = true) {
    change([&](ChatPreview& v, ViewContext& cx) { open_community_form(v, std::move(form), replace, cx); });
  }
  // ASSERT_TRUE leaves only this helper when the element is not found: the failure is recorded
  // with the dump, and the calling test goes on. Settling the window afterwards lets the next
  // dialog() or front() see the result of the click.
  void click(std::string_view id) {
    ASSERT_TRUE(click_element(*window, id)) << id << "\n" << window->dump();
    window->run_until_idle();
  }
  // A form must be open, because the top one is dereferenced without a check. The result refers
  // into the view's own stack, so read it again after a step that opens or closes a page.
  [[nodiscard]] const CommunityView& front() const { return read().profile_stack.top_form()->view; }
};

// The search restarts one byte after each match, so overlapping matches count: "aa" occurs twice
// in "aaa". An empty needle would give the text's size plus one.
std::size_t occurrences(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST(MembersPage, SearchesAsTheUserTypes) {
  Screen screen;
  const std::size_t workshop = screen.community("Мастерская");
  screen.open(cv::Members{workshop, false});
  // The owner manages everybody but themselves; the own row bears the own name.
  EXPECT_NE(screen.dialog().find("div#member-Мария "), std::string::npos);
  // The space after the name ends the element's id, so a longer id that begins the same way cannot
  // match.
  EXPECT_NE(screen.dialog().find("div#member-Ольга "), std::string::npos);
  // "Вы" is the key of the user's own entry in the example, not the text on screen. A row that can
  // be managed has a member- element, so its absence here, with the name still drawn, shows the
  // own row is plain text.
  EXPECT_EQ(screen.dialog().find("div#member-Вы "), std::string::npos);
  EXPECT_NE(screen.dialog().find("\"Алексей Петров\""), std::string::npos) << screen.dialog();

  screen.click("manage-member-search");
  // The capitals are deliberate: "ОЛ" has to find "Ольга", so the match must ignore case in
  // Cyrillic too.
  screen.window->type_text("ОЛ");
  screen.window->run_until_idle();
  EXPECT_EQ(screen.dialog().find("div#member-Мария "), std::string::npos);
  EXPECT_NE(screen.dialog().find("div#member-Ольга "), std::string::npos);
  screen.expect_golden("community_members_query");

  // The field keeps its focus and text, so the query grows to "ОЛx", which fits nobody.
  screen.window->type_text("x");
  screen.window->run_until_idle();
  EXPECT_NE(screen.dialog().find("\"Участники не найдены\""), std::string::npos);
}

TEST(MembersPage, RowsAreReadOnlyBelowTheOwner) {
  Screen screen;
  const std::size_t club = screen.community("Вечерний клуб");
  // The example's user has to lose the owner's role before the page opens, since the role decides
  // whether rows lead to a member's page.
  screen.change([&](ChatPreview& v, ViewContext&) {
    for (MemberEntry& m : v.communities[club].members) {
      if (m.is_self) m.role = GuildRole::Moderator;
    }
  });
  screen.open(cv::Members{club, false});
  const std::string page = screen.dialog();
  EXPECT_NE(page.find("\"Мария\""), std::string::npos) << page;
  // The bare prefix with no name after it rules out a link on every row, while the check above
  // proves that the rows themselves are drawn.
  EXPECT_EQ(page.find("div#member-"), std::string::npos) << page;
  // The administrators list: owners, administrators and moderators.
  screen.open(cv::Members{club, true});
  // The quotes demand a whole text, so this is the member called just "Алексей" and not the user
  // "Алексей Петров". Мария was on the full list a moment ago, so her absence below comes from the
  // filter.
  EXPECT_NE(screen.dialog().find("\"Алексей\""), std::string::npos);
  EXPECT_EQ(screen.dialog().find("\"Мария\""), std::string::npos);
}

TEST(MemberPage, OneConfirmationLineThenBanAndUnban) {
  Screen screen;
  const std::size_t workshop = screen.community("Мастерская");
  screen.open(cv::Members{workshop, false});
  screen.click("member-Мария");
  ASSERT_TRUE(std::holds_alternative<cv::Member>(screen.front()));
  EXPECT_NE(screen.dialog().find("div#Участник "), std::string::npos);

  screen.click("guild-member-kick");
  EXPECT_NE(screen.dialog().find("\"Исключить пользователя Мария?\""), std::string::npos);
  // Asking for the ban while the removal question is still open must swap the question, not add a
  // second one. Both questions end in "пользователя Мария?", so counting that shared ending gives
  // 1 only if the first has gone.
  screen.click("guild-member-ban");
  EXPECT_EQ(occurrences(screen.dialog(), "пользователя Мария?"), 1U);
  EXPECT_NE(screen.dialog().find("\"Заблокировать пользователя Мария?\""), std::string::npos);
  screen.expect_golden("community_member_confirmation");

  screen.click("guild-remove-member-cancel");
  EXPECT_EQ(screen.dialog().find("пользователя Мария?"), std::string::npos);
  // Cancelling dropped the pending action, so the ban has to be asked for again before there is a
  // question to confirm. The confirm button is shared by removal and ban and carries out the one
  // asked about last.
  screen.click("guild-member-ban");
  screen.click("guild-remove-member-confirm");
  // Banned: out of the members, on the blacklist, and back on the list page.
  const CommunityEntry& entry = screen.read().communities[workshop];
  EXPECT_FALSE(std::ranges::any_of(entry.members, [](const MemberEntry& m) { return m.display_name == "Мария"; }));
  ASSERT_EQ(entry.bans.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<cv::Members>(screen.front()));

  screen.open(cv::Blocked{workshop});
  // In the local example the button's id carries the member's name; for a server community it
  // carries the account id instead.
  screen.click("unblock-Мария");
  EXPECT_TRUE(screen.read().communities[workshop].bans.empty());
  EXPECT_NE(screen.dialog().find("\"Чёрный список пуст\""), std::string::npos);
}

TEST(MemberPage, OwnExampleMemberAndRoleChips) {
  Screen screen;
  const std::size_t workshop = screen.community("Мастерская");
  // "Вы" is never removed: the page stays and nothing changes.
  screen.open(cv::Member{workshop, MemberKey{MemberKey::Local{"Вы"}}});
  // Both clicks must find their buttons, so the page does offer removal for the own entry. The
  // refusal happens on confirming, and the count of three members below would be two if it had
  // not.
  screen.click("guild-member-kick");
  screen.click("guild-remove-member-confirm");
  EXPECT_TRUE(std::holds_alternative<cv::Member>(screen.front()));
  EXPECT_EQ(screen.read().communities[workshop].members.size(), 3U);

  // A chip gives the role at once and keeps the page.
  screen.open(cv::Member{workshop, MemberKey{MemberKey::Local{"Ольга"}}});
  // A role chip's element id is its visible title.
  screen.click("Модератор");
  EXPECT_TRUE(std::holds_alternative<cv::Member>(screen.front()));
  for (const MemberEntry& m : screen.read().communities[workshop].members) {
    if (m.display_name == "Ольга") {
      EXPECT_EQ(m.role, GuildRole::Moderator);
    }
  }
  // A member gone while the page is open.
  screen.change([&](ChatPreview& v, ViewContext&) {
    // The page holds the member's key, not a copy of the entry, so once the entry is erased the
    // key finds nobody and the page has to say so.
    std::erase_if(v.communities[workshop].members, [](const MemberEntry& m) { return m.display_name == "Ольга"; });
  });
  EXPECT_NE(screen.dialog().find("\"Участник вышел\""), std::string::npos);
}

// Makes a distinct, readable id from a number by padding it to twelve digits: 10 gives
// "00000000-0000-4000-8000-000000000010". Keep n within twelve digits, or the text is no longer a
// valid id and value() has nothing to return.
protocol::Uuid numbered(std::size_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zu", n);
  return protocol::Uuid::parse(text).value();
}

TEST(MembersPage, AHugeServerListDrawsOnlyTheRowsInView) {
  Screen screen;
  std::size_t index = 0;
  screen.change([&](ChatPreview& v, ViewContext&) {
    CommunityEntry entry;
    entry.name = "Большой";
    entry.server_key = client_core::session::AccountKey{};
    entry.community_id = numbered(1);
    entry.own_role = GuildRole::Owner;
    entry.members.reserve(100'000);
    for (std::size_t n = 0; n < 100'000; ++n) {
      MemberEntry member;
      member.display_name = "Участник " + std::to_string(n);
      member.account = member.display_name;
      // Ids start at 10 to stay clear of 1, used for the community, and 6 to 9, used for the bans
      // below. The last member, n = 99999, gets number 100009.
      member.account_id = numbered(10 + n);
      member.user_name = "user" + std::to_string(n);
      member.mention_names =
          chat_rules::SharedMentionNames(chat_rules::MentionNames::fold(member.display_name, member.user_name));
      entry.members.push_back(std::move(member));
    }
    // The four entries cover the cases of a label: a display name, a user name alone, an empty
    // display name beside a user name, and neither.
    client_core::communities::BannedMember named{numbered(7), "login", "Имя"};
    client_core::communities::BannedMember login_only{numbered(8), "login", std::nullopt};
    client_core::communities::BannedMember empty_name{numbered(9), "login", ""};
    client_core::communities::BannedMember bare{numbered(6), std::nullopt, std::nullopt};
    entry.bans = {named, login_only, empty_name, bare};
    v.communities.push_back(std::move(entry));
    // The community goes in at the end, so the example's own communities keep their indexes.
    index = v.communities.size() - 1;
  });
  screen.open(cv::Members{index, false});
  const std::string page = screen.dialog();
  const std::size_t drawn = occurrences(page, "div#manage-member-role-");
  // The lower bound catches a list that draws nothing, the upper one a list that builds rows far
  // beyond the window's height out of its 100,000.
  EXPECT_GT(drawn, 5U);
  EXPECT_LT(drawn, 40U) << "rows drawn out of view";
  EXPECT_NE(page.find("div#manage-member-role-" + numbered(10).to_string()), std::string::npos);

  screen.click("manage-member-search");
  // The query fits a user name, while the row shows the display name "Участник 99999". That member
  // is the last of the list, far out of view, so the search must go through the entries and not
  // the drawn rows.
  screen.window->type_text("user99999");
  screen.window->run_until_idle();
  EXPECT_EQ(occurrences(screen.dialog(), "div#manage-member-role-"), 1U);
  EXPECT_NE(screen.dialog().find("\"Участник 99999\""), std::string::npos);

  // Ban labels: the display name even when empty, else the user name, else the id.
  screen.open(cv::Blocked{index});
  const std::string blocked = screen.dialog();
  // Reads the first quoted text after the unblock element's id. For `"Имя"` the opening quote is
  // at quote, and the length up to the next quote leaves just Имя.
  const auto label_of = [&](std::size_t n) {
    const std::string id = "div#unblock-" + numbered(n).to_string() + " ";
    const std::size_t at = blocked.find(id);
    EXPECT_NE(at, std::string::npos) << id << blocked;
    const std::size_t quote = blocked.find('"', at);
    return blocked.substr(quote + 1, blocked.find('"', quote + 1) - quote - 1);
  };
  EXPECT_EQ(label_of(7), "Имя");
  EXPECT_EQ(label_of(8), "login");
  EXPECT_EQ(label_of(6), numbered(6).to_string());
  // One button for each of the four bans, which also covers the entry with the empty name.
  EXPECT_EQ(occurrences(blocked, "\"Разблокировать\""), 4U);
}

TEST(CommunitySettingsPage, ItsPeopleCardCountsAndStacksEachPage) {
  Screen screen;
  const std::size_t club = screen.community("Мастерская");
  const auto minute = std::chrono::minutes(1);
  std::size_t members = 0;
  std::size_t staff = 0;
  screen.change([&](ChatPreview& v, ViewContext&) {
    CommunityEntry& entry = v.communities[club];
    // The time comes from the view's own clock, which is fixed in these tests. With the system's
    // time, the minute before and after would not fall on either side of the moment the page
    // compares with.
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(v.local_clock->now());
    // Active: one without an end and one ending later; one ended a minute ago.
    entry.invitations = {{numbered(1), std::nullopt, std::nullopt, 0, std::nullopt},
                         {numbered(2), std::nullopt, 5, 1, now + minute},
                         {numbered(3), std::nullopt, std::nullopt, 0, now - minute}};
    entry.bans = {{numbered(4), std::nullopt, "Пётр"}};
    // Both numbers are taken from the example's data, so the test holds when its members change.
    members = entry.members.size();
    staff = static_cast<std::size_t>(
        std::ranges::count_if(entry.members, [](const MemberEntry& m) { return m.role != GuildRole::Member; }));
  });
  screen.open(cv::Edit{CommunityTarget::guild(club)});
  const std::string page = screen.dialog();
  // Cuts out the row by its title and returns the quoted text that follows the title. The 2 skips
  // the title's own quotes, and size() counts bytes just as find does, so Cyrillic titles work: a
  // row with "Участники" and then "3" gives 3.
  const auto count_of = [&](const std::string& title) {
    const std::string row = testing::element_dump(page, "div#" + title + " ");
    EXPECT_FALSE(row.empty()) << title << "\n" << page;
    const std::size_t name = row.find("\"" + title + "\"");
    const std::size_t quote = row.find('"', name + title.size() + 2);
    return row.substr(quote + 1, row.find('"', quote + 1) - quote - 1);
  };
  // Three invitations less the one that has ended.
  EXPECT_EQ(count_of("Пригласительные ссылки"), "2");
  EXPECT_EQ(count_of("Администраторы"), std::to_string(staff));
  EXPECT_EQ(count_of("Участники"), std::to_string(members));
  EXPECT_EQ(count_of("Чёрный список"), "1");
  struct Case {
    const char* row;
    CommunityView opened;
  };
  const Case cases[] = {{"Пригласительные ссылки", cv::Invites{club}},
                        {"Администраторы", cv::Members{club, true}},
                        {"Участники", cv::Members{club, false}},
                        {"Чёрный список", cv::Blocked{club}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    screen.click(c.row);
    // The comparison covers the page's fields as well as its kind, which is what tells the
    // administrators' list from the full one, as both are Members pages.
    EXPECT_EQ(screen.front(), c.opened);
    // Stacked over the settings, which the back step shows again.
    ASSERT_EQ(screen.read().profile_stack.cards.size(), 2U);
    // Stepping back also readies the next round, whose row can be clicked only on the settings
    // page.
    screen.change([](ChatPreview& v, ViewContext& cx) { dismiss_community_level(v, cx); });
    EXPECT_EQ(screen.front(), CommunityView(cv::Edit{CommunityTarget::guild(club)}));
  }
}

TEST(MemberRows, AnotherMembersRowOpensTheMenuAboutThemAndTheirConversation) {
  // The members page and the information page's member list alike.
  struct Case {
    const char* page;
    bool info;
  };
  for (const Case& c : {Case{"the members page", false}, Case{"the information page", true}}) {
    SCOPED_TRACE(c.page);
    room_screen::RoomScreen screen;
    const std::string ira = testing::person_id(2);
    screen.service.put_community({.id = room_screen::k_club, .name = "Клуб", .role = "owner", .members = 2});
    screen.sign_in();
    struct Opened {
      calls::MenuTarget target;
      quirn::Point at;
    };
    std::vector<Opened> opened;
    std::vector<std::string> conversations;
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      v.animations_enabled = false;
      v.hooks.open_person_conversation = [&conversations](ChatPreview&, const std::string& person, ViewContext&) {
        conversations.push_back(person);
      };
      // The hook is not handed the person, so the target is read from the participant menu's
      // state, which has to be filled in before the hook runs. It is copied at once because the
      // next menu overwrites it.
      v.hooks.open_voice_context_menu = [&opened](ChatPreview& target, quirn::Point at, ViewContext&) {
        opened.push_back({target.call_surface_state->participant_menu.target, at});
        return true;
      };
      const CommunityTarget club = CommunityTarget::guild(screen.community());
      open_community_form(v, c.info ? CommunityView(community_view::Info{club})
                                    : CommunityView(community_view::Members{screen.community(), false}),
                          true, cx);
    });
    // The rows come from the service after sign-in, so their positions can be looked up only once
    // the details have loaded and the window has drawn them.
    screen.wait_view([](const ChatPreview& v) { return v.communities[0].details_loaded; }, "the members");
    auto& window = *screen.window;
    window.run_until_idle();
    // The information page names its rows by their place in the list.
    const auto row_id = [&](const std::string& account) {
      if (!c.info) return "div#manage-member-" + account + " ";
      const auto& members = screen.read().communities[0].members;
      // The place is found through the account id, so the test does not depend on the order in
      // which the service's members are listed.
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].account_id && members[i].account_id->to_string() == account) {
          return "div#info-member-" + std::to_string(i) + " ";
        }
      }
      // This text matches no element, so the lookup in centre fails and reports the account.
      return std::string("(no row of ") + account + ")";
    };
    const auto centre = [&](const std::string& account) {
      const auto found = veska::desktop::testing::find_centre(window.dump(), row_id(account));
      EXPECT_TRUE(found.has_value()) << account << "\n" << window.dump();
      return found.value_or(quirn::Point{});
    };
    // Both points are measured once and used to the end. That holds because the hooks only record,
    // so no menu or conversation opens to shift the rows.
    const quirn::Point own = centre(std::string(testing::k_account));
    const quirn::Point other = centre(ira);

    window.mouse_down(own, quirn::MouseButton::Right);
    window.mouse_up(own, quirn::MouseButton::Right);
    window.run_until_idle();
    // The own row is tried first, while the list is still empty, so an entry here could only come
    // from it.
    EXPECT_TRUE(opened.empty()) << "no menu about the user";

    window.mouse_down(other, quirn::MouseButton::Right);
    window.mouse_up(other, quirn::MouseButton::Right);
    window.run_until_idle();
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened[0].target, (calls::MenuTarget{calls::MenuTarget::Kind::Account, room_screen::uuid(ira), 0}));
    EXPECT_EQ(opened[0].at, other);

    // The keys open it at the window's centre; with another modifier, or
    // held down, they do not.
    window.keystroke("ctrl-shift-f10");
    window.run_until_idle();
    EXPECT_EQ(opened.size(), 1U);
    window.keystroke("shift-f10");
    window.run_until_idle();
    ASSERT_EQ(opened.size(), 2U);
    // Half of 1280 by 800, and not the point of the last right click, although the menu is about
    // the same row.
    EXPECT_EQ(opened[1].at, (quirn::Point{640, 400}));

    window.click(other);
    window.run_until_idle();
    // Comparing the whole list also shows that the right clicks and the keys before it opened no
    // conversation.
    EXPECT_EQ(conversations, std::vector<std::string>{ira});
    window.click(own);
    window.run_until_idle();
    EXPECT_EQ(conversations.size(), 1U) << "the own row opens nothing";
  }
}

}  // namespace community_membership_test
}  // namespace
}  // namespace veska::desktop::chat_preview
