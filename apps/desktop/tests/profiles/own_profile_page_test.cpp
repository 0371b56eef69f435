// The own profile page of the settings window in the local example's
// 1280×800 headless window: the name its header shows, the featured servers
// card, the user name's copy with its 2 s check, the QR button, the photo
// picker, the captioned rows, and goldens of the page.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "dump_support.hpp"
#include "profiles/profile_page_support.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::own_profile_page_test {
namespace {

using namespace profiles;
using profile_pages::Page;
using profile_pages::server;

using profile_pages::shape_profile;

/// One captioned row with an empty value, alone in a 300 px column.
struct Host {
  static constexpr std::string_view k_type_name = "own_profile_page_test::Host";
  // The id "row" is what the height test below searches the dump for, as "div#row ", to read the
  // row's bounds.
  quirn::AnyElement render(quirn::ElementContext&, quirn::Context<Host>&) {
    return quirn::AnyElement(quirn::div().w(300).flex().flex_col().child(
        profile_info_row("icons/cake.svg", "Дата рождения", "", std::nullopt).id("row")));
  }
};

// Each case builds its own page, because the setup decides whether a profile exists at all. A
// profile's own names win, then its user name; the account name is tried with no profile present,
// and "Veska" stands when that is empty too.
TEST(OwnProfilePage, TheHeaderNamesTheProfileElseTheAccountElseVeska) {
  struct Case {
    const char* what;
    bool profile;
    std::string account, first, last;
    std::string shown;
  };
  // In the last case the first name is a single space, so a name of blanks has to count as
  // missing: the header falls back to "irina_k". The user name is set in every profile case, so
  // the cases with a name also show that the name goes before it.
  const Case cases[] = {
      {"no profile, no account", false, "", "", "", "Veska"},
      {"no profile, an account", false, "irina", "", "", "irina"},
      {"first name only", true, "", "Ирина", "", "Ирина"},
      {"last name only", true, "", "", "Котова", "Котова"},
      {"both names", true, "", "Ирина", "Котова", "Ирина Котова"},
      {"neither name: the user name without @", true, "", " ", "", "irina_k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Page page([&](ChatPreview& v) {
      v.direct_chats.account_username = c.account;
      // Leaving before shape_profile keeps the page without a profile, so only the account name
      // set above can reach the header.
      if (!c.profile) {
        v.profiles->preview_profile.reset();
        return;
      }
      shape_profile(v);
      v.profiles->preview_profile->username = "irina_k";
      v.profiles->preview_profile->first_name = c.first;
      v.profiles->preview_profile->last_name = c.last;
    });
    const std::string dump = page.draw();
    const std::string header = veska::desktop::chat_preview::testing::dump_subtree(dump, "div#own-profile-scroll ");
    // The quotes make the match a whole text: "Ирина" is not found inside "Ирина Котова".
    EXPECT_NE(header.find("\"" + c.shown + "\""), std::string::npos) << header;
    // Without the profile nothing may be edited and no card follows the header.
    EXPECT_EQ(page.read().profiles->editor.has_value(), c.profile) << "the page's editor comes with the profile";
    // The space after the id ends it, so a longer id that begins the same way is no match.
    EXPECT_EQ(dump.find("div#profile-avatar-picker ") != std::string::npos, c.profile) << "no picker without an editor";
    EXPECT_EQ(dump.find("div#copy-profile-username ") != std::string::npos, c.profile);
    if (c.profile) {
      EXPECT_NE(dump.find("\"@irina_k\""), std::string::npos) << "the information card shows the user name with @";
      EXPECT_TRUE(page.read().profiles->editor->status_only);
    } else {
      // The click's result is not checked on purpose of the case: whether or not the button takes
      // it, the window has to stay on the own profile page.
      page.click("edit-profile");
      EXPECT_EQ(page.read().settings->window->page, settings::k_own_profile_page) << "editing is shut without a profile";
    }
  }
}

TEST(OwnProfilePage, FeaturedServersAreListedAndOnlyAListedCommunityOpens) {
  // The first server is a listed community (the last on the rail); the
  // second is not one the user belongs to; a profile with none has no card.
  Page page([](ChatPreview& v) {
    shape_profile(v);
    CommunityEntry listed;
    listed.server_key = client_core::session::AccountKey{};
    listed.community_id = *protocol::Uuid::parse("11111111-1111-4111-8111-111111111111");
    listed.name = "Гитаристы";
    v.communities.push_back(std::move(listed));
  });
  // The setup pushed the listed community last, so size - 1 is its index. The clickable row's id
  // is made from that index, while the featured entry's id carries the community's uuid.
  const std::size_t position = page.read().communities.size() - 1;
  const std::string dump = page.draw();
  EXPECT_NE(dump.find("\"Серверы\""), std::string::npos);
  EXPECT_NE(dump.find("div#featured-server-11111111-1111-4111-8111-111111111111 "), std::string::npos);
  EXPECT_NE(dump.find("\"Аккорды и табы\""), std::string::npos);
  EXPECT_NE(dump.find("div#featured-server-22222222-2222-4222-8222-222222222222 "), std::string::npos);
  // One clickable row only: the listed community's.
  const std::string row = "div#own-profile-server-" + std::to_string(position) + " ";
  ASSERT_NE(dump.find(row), std::string::npos) << dump;
  // The search resumes behind the first match, so a hit here would be a second clickable row, such
  // as one for the server the user does not belong to.
  EXPECT_EQ(dump.find("div#own-profile-server-", dump.find(row) + row.size()), std::string::npos);
  ASSERT_TRUE(page.click("own-profile-server-" + std::to_string(position)));
  EXPECT_FALSE(page.read().settings->window.has_value()) << "the settings close";
  EXPECT_FALSE(page.read().profiles->editor.has_value()) << "and drop the page's editor";

  Page none([](ChatPreview& v) {
    shape_profile(v);
    v.profiles->preview_profile->featured_servers.clear();
  });
  EXPECT_EQ(none.draw().find("\"Серверы\""), std::string::npos) << "no empty servers card";
}

// The clock runs 0, 1500, 3400 and 3500 ms, with copies at 0 and 1500. A timer left over from the
// first copy would take the check away at 2000 ms and fail the look at 3400, so a new copy has to
// restart the two seconds.
TEST(OwnProfilePage, CopiesTheUserNameWithoutTheAtAndKeepsTheCheckTwoSecondsAfterTheLastCopy) {
  Page page(shape_profile);
  // Draws a fresh frame and tells whether the check is shown. It also demands that exactly one of
  // the two icons is there and that the accessibility text agrees with the icon, so each call
  // tests both states' consistency.
  const auto check_shown = [&] {
    const std::string row =
        veska::desktop::chat_preview::testing::dump_subtree(page.draw(), "div#copy-profile-username ");
    const bool check = row.find("icons/check.svg") != std::string::npos;
    EXPECT_NE(check, row.find("icons/copy.svg") != std::string::npos) << row;
    const std::string spoken = page.window->dump_accessibility();
    EXPECT_NE(spoken.find(check ? "Скопировано" : "Копирует имя пользователя"), std::string::npos) << spoken;
    return check;
  };
  EXPECT_FALSE(check_shown());
  ASSERT_TRUE(page.click("copy-profile-username"));
  EXPECT_EQ(page.clipboard_text(), "alexey");
  EXPECT_TRUE(check_shown());
  page.platform->advance_clock(std::chrono::milliseconds(1500));
  ASSERT_TRUE(page.click("copy-profile-username"));
  page.platform->advance_clock(std::chrono::milliseconds(1900));
  EXPECT_TRUE(check_shown()) << "3.4 s after the first copy, 1.9 s after the second";
  // This brings the time since the second copy to exactly 1900 + 100 = 2000 ms: the check is gone
  // at two seconds, not some time after.
  page.platform->advance_clock(std::chrono::milliseconds(100));
  EXPECT_FALSE(check_shown()) << "2 s after the second copy";
}

TEST(OwnProfilePage, TheQrButtonOpensTheCodeOfTheUserNameWithTheAt) {
  Page page(shape_profile);
  ASSERT_TRUE(page.click("own-profile-qr"));
  const auto& dialog = page.read().profiles->qr_dialog;
  ASSERT_TRUE(dialog.has_value());
  // The code holds the user name with its @, unlike the copy button, which puts the bare name on
  // the clipboard.
  EXPECT_EQ(dialog->text, "@alexey");
  EXPECT_EQ(dialog->title, "QR-код профиля");
  EXPECT_EQ(dialog->caption, "Отсканируйте код, чтобы получить ник.");
}

TEST(OwnProfilePage, EmptyAboutAndBirthdayShowTheirPlaceholdersAndEveryRowIsAtLeast44High) {
  Page page([](ChatPreview& v) {
    shape_profile(v);
    v.profiles->preview_profile->bio.clear();
    v.profiles->preview_profile->birthday.clear();
  });
  const std::string dump = page.draw();
  for (const char* caption : {"Имя пользователя", "О себе", "Дата рождения"}) {
    SCOPED_TRACE(caption);
    // The value's id carries the caption as it stands, Cyrillic included.
    const std::string value = "div#profile-value-" + std::string(caption) + " ";
    ASSERT_NE(dump.find(value), std::string::npos) << dump;
  }
  EXPECT_NE(veska::desktop::chat_preview::testing::dump_subtree(dump, "div#profile-value-О себе ").find("\"Описание не указано\""),
            std::string::npos);
  EXPECT_NE(veska::desktop::chat_preview::testing::dump_subtree(dump, "div#profile-value-Дата рождения ").find("\"Не указана\""),
            std::string::npos);

  // An empty value still makes a row of 44 px with its caption.
  quirn::TestWindow alone = quirn::TestWindow::open(page.app, {"", 320, 200}, [](quirn::Window&, quirn::App& a) {
    return a.new_entity<Host>([](quirn::Context<Host>&) { return Host{}; });
  });
  alone.run_until_idle();
  alone.draw();
  const std::string row = alone.dump();
  float x = 0, y = 0, w = 0, h = 0;
  const std::size_t at = row.find("div#row ");
  ASSERT_NE(at, std::string::npos) << row;
  // The bounds follow the id as "x,y wxh", and the 8 skips the eight characters of "div#row ". All
  // four numbers must be read, otherwise the height compared below would be the initial 0.
  ASSERT_EQ(std::sscanf(row.c_str() + at + 8, "%f,%f %fx%f", &x, &y, &w, &h), 4);
  EXPECT_EQ(h, 44);
  EXPECT_NE(row.find("\"Дата рождения\""), std::string::npos);
}

// The limit counts UTF-16 units, not bytes or characters: a Latin letter and "ё" are one unit
// each, the emoji is two. A character that would cross the limit is left out whole, never split.
TEST(OwnProfilePage, AnAboutTextFromTheServerIsShownCutTo140Units) {
  struct Case {
    std::string bio;
    std::string shown;
  };
  const std::string emoji = "🎸";
  std::string cyrillic;
  // Built in a loop because "ё" takes two bytes in UTF-8 and the string's fill constructor repeats
  // a single char. The 141 letters are 282 bytes, and the expected 140 letters are the first 280.
  for (int i = 0; i < 141; ++i) cyrillic += "ё";
  // With 139 letters the emoji would end at unit 141 and is dropped; with 138 it ends at 140 and
  // stays.
  const Case cases[] = {
      {"", "Описание не указано"},
      {std::string(150, 'a'), std::string(140, 'a')},
      {std::string(139, 'a') + emoji, std::string(139, 'a')},  // the emoji's two units do not fit
      {std::string(138, 'a') + emoji, std::string(138, 'a') + emoji},
      {cyrillic, cyrillic.substr(0, 280)},
  };
  // On a failure the byte length tells the cases apart: 0, 150, 143, 142 and 282.
  for (const Case& c : cases) EXPECT_EQ(shown_bio(c.bio), c.shown) << c.bio.size();
}

TEST(OwnProfilePage, Golden) {
  Page page(shape_profile);
  quirn::GoldenLog log;
  const std::string dump = page.draw();
  // The first entry is limited to the settings page, so changes elsewhere in the window do not
  // touch it; the accessibility entry below covers the whole window.
  log.add("the own profile page", veska::desktop::chat_preview::testing::renumbered_dump(
                                      veska::desktop::chat_preview::testing::dump_subtree(dump, "div#settings-page ")));
  log.add("the own profile page, accessibility", page.window->dump_accessibility());
  quirn::TestWindow::expect_golden("own_profile_page", log.text());
}

}  // namespace
}  // namespace veska::desktop::chat_preview::own_profile_page_test
