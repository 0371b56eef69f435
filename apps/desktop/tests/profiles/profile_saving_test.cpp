// The own profile's editor against the fake service: what a save sends, how
// its answer is applied, and the reload of the own profile record.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "communities/room_screen_support.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::profile_saving_test {
namespace {

using namespace room_screen;
using namespace profiles;
using Route = FakeChatService::CommunityRoute;

// Follows a save from the editor to the fake service and back: an edit changes the typed texts,
// finishing a page sends a patch, and the answer either updates the saved record or leaves an
// error on the open page. EditorScreen brings a signed-in screen to the point where edits can
// start, with the profile loaded before the editor is built. A test then waits for the saving flag
// to fall before it looks at the recorded patches and the editor. The last test uses the local
// example instead, where a save is done within the same call.
constexpr std::string_view k_club_id = "c0000000-0000-4000-8000-000000000001";
constexpr std::string_view k_hall_id = "c0000000-0000-4000-8000-000000000002";

/// A signed-in screen whose own profile is loaded and whose editor is open
/// on `page`.
struct EditorScreen : RoomScreen {
  EditorScreen() {
    sign_in();
    // The service must have the profile before the reload asks for it. It holds the birthday year
    // first, while the record in the view has it day first, which is the form waited for below.
    service.set_profile({.username = "irina",
                         .first_name = "Ира",
                         .last_name = "Смирнова",
                         .bio = "Пишу код",
                         .birthday = "1990-05-01"});
    update([](ChatPreview& v, ViewContext& cx) { reload_own_profile(v, cx); });
    wait_view([](const ChatPreview& v) { return v.profiles->preview_profile && v.profiles->preview_profile->birthday == "01.05.1990"; },
              "the own profile");
    // Comes after the wait, so that the editor starts from the loaded values.
    update([](ChatPreview& v, ViewContext& cx) { build_profile_editor(v, false, cx); });
  }
  void edit(ProfileField field, std::string text) {
    update([&](ChatPreview& v, ViewContext& cx) { edit_profile_field(v, field, std::move(text), cx); });
  }
  // Opening the page keeps what was typed before, so a test may edit first and save afterwards.
  void save(ProfilePage page) {
    update([&](ChatPreview& v, ViewContext& cx) {
      open_page(v, page, cx);
      finish_page(v, PageFinish::Save, cx);
    });
  }
  // Waits for the answer, good or bad. With no save running the condition already holds, so this
  // belongs after finish_page.
  void wait_saved(std::string_view what) {
    wait_view([](const ChatPreview& v) { return !v.profiles->editor->saving; }, what);
  }
  [[nodiscard]] const ProfileEditor& editor() const { return *read().profiles->editor; }
};

TEST(ProfileSave, TheBodySendsOnlyWhatChanged) {
  struct Case {
    const char* name;
    ProfilePage page;
    std::function<void(EditorScreen&)> edit;
    std::string body;
  };
  // In the body null means that a text is unchanged and an empty string clears it; the birthday
  // and the featured servers are left out altogether unless they changed. What is sent depends on
  // the values and not on the page being saved: the birthday cases save the name page.
  // "1990-05-01" names the date already saved, so it is no change.
  const Case cases[] = {
      {"nothing changed", ProfilePage::Name, [](EditorScreen&) {},
       R"({"username":null,"first_name":null,"last_name":null,"bio":null})"},
      {"the user name in capitals", ProfilePage::Username,
       [](EditorScreen& s) { s.edit(ProfileField::Username, "IrinaK"); },
       R"({"username":"irinak","first_name":null,"last_name":null,"bio":null})"},
      {"the about text cleared", ProfilePage::About, [](EditorScreen& s) { s.edit(ProfileField::About, ""); },
       R"({"username":null,"first_name":null,"last_name":null,"bio":""})"},
      {"the birthday cleared", ProfilePage::Name, [](EditorScreen& s) { s.edit(ProfileField::Birthday, ""); },
       R"({"username":null,"first_name":null,"last_name":null,"bio":null,"birthday":""})"},
      {"the saved birthday typed as YYYY-MM-DD", ProfilePage::Name,
       [](EditorScreen& s) { s.edit(ProfileField::Birthday, "1990-05-01"); },
       R"({"username":null,"first_name":null,"last_name":null,"bio":null})"},
      {"another birthday", ProfilePage::Name, [](EditorScreen& s) { s.edit(ProfileField::Birthday, "29.02.2000"); },
       R"({"username":null,"first_name":null,"last_name":null,"bio":null,"birthday":"2000-02-29"})"},
      {"two communities chosen", ProfilePage::FeaturedServers,
       [](EditorScreen& s) {
         // The hall comes before the club, and the body has to keep that order.
         s.update([](ChatPreview& v, ViewContext&) {
           v.profiles->editor->featured_choice = {protocol::Uuid::parse(k_hall_id).value(),
                                                 protocol::Uuid::parse(k_club_id).value()};
         });
       },
       R"({"username":null,"first_name":null,"last_name":null,"bio":null,"featured_servers":[")" +
           std::string(k_hall_id) + R"(",")" + std::string(k_club_id) + R"("]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new screen for each case, so the service's list holds just this case's patch.
    EditorScreen screen;
    screen.update([&](ChatPreview& v, ViewContext& cx) { open_page(v, c.page, cx); });
    c.edit(screen);
    screen.update([](ChatPreview& v, ViewContext& cx) { finish_page(v, PageFinish::Save, cx); });
    screen.wait_saved("the save");
    // A patch goes out even when nothing changed, with null for the texts.
    ASSERT_EQ(screen.service.profile_patches(), std::vector<std::string>{c.body});
    EXPECT_TRUE(screen.editor().saved);
    EXPECT_FALSE(screen.editor().current_page.has_value());
    EXPECT_FALSE(screen.editor().featured_choice.has_value());
  }
}

TEST(ProfileSave, TheGateTheFirstSaveAndWhatIsKeptAfterwards) {
  EditorScreen screen;
  // A leading space fails the user-name rule: nothing is sent.
  screen.edit(ProfileField::Username, " IrinaK");
  // The rule is checked before anything is sent, so the page stays open with the error set for its
  // field.
  screen.save(ProfilePage::Username);
  EXPECT_FALSE(screen.editor().saving);
  EXPECT_EQ(screen.editor().current_page, ProfilePage::Username);
  EXPECT_EQ(screen.editor().field_errors[0], "Только латинские буквы, цифры и _");
  // A second save while the first runs sends nothing more.
  screen.edit(ProfileField::Username, "IrinaK");
  // All three calls come before the answer is waited for. The second save adds no patch, and the
  // discard is ignored too: the typed name is still "IrinaK" afterwards.
  screen.update([](ChatPreview& v, ViewContext& cx) {
    finish_page(v, PageFinish::Save, cx);
    finish_page(v, PageFinish::Save, cx);
    finish_page(v, PageFinish::Discard, cx);
  });
  screen.wait_saved("the save");
  EXPECT_EQ(screen.service.profile_patches().size(), 1U);
  // The record holds the name sent; the input keeps it as typed.
  EXPECT_EQ(screen.read().profiles->preview_profile->username, "irinak");
  EXPECT_EQ(screen.editor().typed[0], "IrinaK");
  // The input still reads "IrinaK", but in lower case it equals the saved "irinak", so the second
  // body carries no user name.
  screen.save(ProfilePage::Username);
  screen.wait_saved("the second save");
  ASSERT_EQ(screen.service.profile_patches().size(), 2U);
  EXPECT_EQ(screen.service.profile_patches()[1], R"({"username":null,"first_name":null,"last_name":null,"bio":null})");
}

TEST(ProfileSave, FailuresKeepThePageAndTheTexts) {
  struct Case {
    int status;
    std::string_view error;
  };
  // 403 has a message of its own; the other two statuses share the general one.
  const Case cases[] = {{403, k_servers_changed_text}, {500, k_save_failed_text}, {409, k_save_failed_text}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EditorScreen screen;
    screen.service.fail_community(Route::ProfileUpdate, {.status = c.status});
    screen.update([](ChatPreview& v, ViewContext& cx) { open_page(v, ProfilePage::FeaturedServers, cx); });
    // This field isn't on the open page: a failed save must keep it as well as the choice of
    // servers.
    screen.edit(ProfileField::FirstName, "Ирина");
    screen.update([](ChatPreview& v, ViewContext& cx) { finish_page(v, PageFinish::Save, cx); });
    screen.wait_saved("the failed save");
    EXPECT_EQ(screen.editor().error, c.error);
    EXPECT_EQ(screen.editor().current_page, ProfilePage::FeaturedServers);
    EXPECT_TRUE(screen.editor().featured_choice.has_value());
    EXPECT_EQ(screen.editor().typed[1], "Ирина");
    // The record takes new values only from a save that succeeded, so the old name is still there.
    EXPECT_EQ(screen.read().profiles->preview_profile->first_name, "Ира");
    EXPECT_FALSE(screen.editor().saved);
  }
}

TEST(ProfileSave, AnEditorGoneBeforeTheAnswerOnlyReloadsTheProfile) {
  EditorScreen screen;
  // Counted before the save, so that the increase checked below comes from requests made after
  // this point.
  const std::size_t loads = screen.service.community_requests(Route::Profile);
  screen.edit(ProfileField::FirstName, "Ирина");
  screen.save(ProfilePage::Name);
  // The editor goes while the save is under way. With no editor left to apply the answer to, the
  // new name reaches the record through a reload.
  screen.update([](ChatPreview& v, ViewContext&) { v.profiles->editor.reset(); });
  screen.wait_view([](const ChatPreview& v) { return v.profiles->preview_profile->first_name == "Ирина"; },
                   "the reloaded profile");
  EXPECT_GT(screen.service.community_requests(Route::Profile), loads);
  EXPECT_FALSE(screen.read().profiles->editor.has_value());
}

TEST(ProfileSave, TheLocalExampleSavesAtOnceAndEscapeBelongsToAnOpenPage) {
  testing::OnlineFixture fixture;
  fixture.open(ChatPreview{});
  fixture.update([](ChatPreview& v, ViewContext& cx) {
    // Only the user name is set, so the about text starts empty, and that is what the discard at
    // the end returns to.
    v.profiles->preview_profile = PreviewProfile{.username = "veska_demo"};
    build_profile_editor(v, false, cx);
    EXPECT_FALSE(dismiss(v, cx)) << "no page open: the settings go back";
    open_page(v, ProfilePage::Username, cx);
    edit_profile_field(v, ProfileField::Username, " Demo_User ", cx);
    // Replaces the text with spaces around it, which the user-name rule would have refused.
    edit_profile_field(v, ProfileField::Username, "Demo_User", cx);
    finish_page(v, PageFinish::Save, cx);
  });
  // No waiting is needed here: the save was finished inside the update.
  const ChatPreview& view = fixture.read();
  EXPECT_EQ(view.profiles->preview_profile->username, "demo_user");
  EXPECT_TRUE(view.profiles->editor->saved);
  EXPECT_FALSE(view.profiles->editor->current_page.has_value());
  // The input takes over the lower-case form here, whereas a save through the service leaves it as
  // typed.
  EXPECT_EQ(view.profiles->editor->typed[0], "demo_user") << "the inputs show the saved values again";
  fixture.update([](ChatPreview& v, ViewContext& cx) {
    open_page(v, ProfilePage::About, cx);
    edit_profile_field(v, ProfileField::About, "черновик", cx);
    // With a page open, dismiss returns true and drops the page's edits instead of letting the
    // settings go back.
    EXPECT_TRUE(dismiss(v, cx));
  });
  EXPECT_FALSE(fixture.read().profiles->editor->current_page.has_value());
  EXPECT_EQ(fixture.read().profiles->editor->typed[3], "") << "a discard puts the saved text back";
  EXPECT_EQ(fixture.read().profiles->preview_profile->bio, "");
}

}  // namespace
}  // namespace veska::desktop::chat_preview::profile_saving_test
