// The account's own results against the loopback chat service: the own
// profile naming the account and the window, the password sign-in answer,
// and the small listeners of the call surface and the settings navigation.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "communities/room_screen_support.hpp"
#include "veska/desktop/chat_preview/root_state.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::account_results_test {
namespace {

using namespace room_screen;
using client_core::ClientError;
using Route = FakeChatService::CommunityRoute;

// Every case builds a fresh screen, so a name or title from one case cannot satisfy the next. The
// expected name joins the first and last names with a space ("Ира" and "Смирнова" give "Ира
// Смирнова"), drops the space when the last name is empty, and falls back to the username "irina"
// when both are empty.
TEST(OwnProfile, TheAnswerNamesTheAccountAndTheWindow) {
  struct Case {
    const char* name;
    std::string first, last;
    std::string display;
  };
  const Case cases[] = {
      {"first and last names", "Ира", "Смирнова", "Ира Смирнова"},
      {"only a first name", "Ира", "", "Ира"},
      {"no names", "", "", "irina"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoomScreen screen;
    screen.sign_in();
    screen.service.set_profile({.username = "irina", .first_name = c.first, .last_name = c.last, .picture = "png"});
    screen.update([](ChatPreview& v, ViewContext& cx) { profiles::reload_own_profile(v, cx); });
    // The photo is part of the condition, so the checks start only once the profile and its
    // picture are both in the view.
    screen.wait_view([](const ChatPreview& v) { return v.profiles->preview_profile && v.profiles->preview_profile->photo; }, "the profile");
    EXPECT_EQ(chat_rules::account_display_name(screen.read()), c.display);
    EXPECT_EQ(screen.read().direct_chats.account_username, "irina");
    // The title carries the display name, not the username: the first case expects "Veska — Ира
    // Смирнова", and only the case without names ends in "irina".
    EXPECT_EQ(screen.online().window_title, "Veska — " + c.display);
    EXPECT_EQ(chat_rules::own_display_name(screen.read()), c.display);
  }
}

// One real request moves the generation counter on; the answers under test are then handed to
// apply_own_profile directly, which fixes their order and their generation numbers.
TEST(OwnProfile, OnlyTheNewestRequestAppliesAndAFailureWaitsOnTheProfilePageUnlessItEndsTheSession) {
  RoomScreen screen;
  screen.sign_in();
  const std::string title = screen.online().window_title;
  profiles::LoadedOwnProfile older;
  older.profile.username = "old";
  // With the route failing, the real request cannot bring a profile of its own, so a profile found
  // in the view later could only come from the stale answer.
  screen.service.fail_community(Route::Profile, {.status = 500});
  // The session's start may still be reading the profile too: only the
  // request after this one counts.
  const std::size_t asked = screen.service.community_requests(Route::Profile);
  screen.update([](ChatPreview& v, ViewContext& cx) { profiles::reload_own_profile(v, cx); });
  // Read straight after the reload, this is the number of the newest request; generation - 1 below
  // therefore stands for an older one.
  const std::uint64_t generation = screen.online().profile_request_generation;
  screen.wait_view([&](const ChatPreview&) { return screen.service.community_requests(Route::Profile) > asked; },
                   "the failed request");
  // The service having counted the request does not mean its answer was handled, so the queued
  // interface work is run before answers are applied by hand.
  screen.platform->run_until_idle();
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // The stale answer is a success on purpose: if it were applied, the view would hold the
    // profile "old", which the title and preview_profile checks would catch.
    profiles::apply_own_profile(v, older, generation - 1, cx);
    profiles::apply_own_profile(v, std::unexpected(ClientError::status(500)), generation, cx);
  });
  EXPECT_EQ(screen.online().window_title, title);
  EXPECT_FALSE(screen.read().profiles->preview_profile.has_value());
  EXPECT_EQ(screen.read().profiles->own_profile_error,
            std::optional<std::string>("Не удалось загрузить профиль. " + ClientError::status(500).text()));
  // The same generation is still accepted after the 500. A 401 differs from it in its effect: the
  // session is dropped, where the 500 only left a text on the profile page.
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    profiles::apply_own_profile(v, std::unexpected(ClientError::status(401)), generation, cx);
  });
  EXPECT_EQ(screen.read().online->session, nullptr);
}

TEST(CallAndSettingsListeners, ForwardOnlyWhatTheirPartsAsk) {
  RoomScreen screen;
  screen.sign_in();
  std::vector<quirn::Point> menus;
  int fullscreens = 0;
  // Both hooks are replaced by recorders, so the test sees exactly what the listeners pass on
  // without opening a real menu or a fullscreen window.
  screen.update([&](ChatPreview& v, ViewContext&) {
    v.hooks.open_voice_context_menu = [&](ChatPreview&, quirn::Point at, ViewContext&) {
      menus.push_back(at);
      return true;
    };
    v.hooks.enter_screen_fullscreen = [&](ChatPreview&, quirn::Window&, ViewContext&) { ++fullscreens; };
  });
  quirn::Window& window = screen.window->window();
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // The tile starts at (100, 200) and is 50 wide and 40 high. A pointer position is passed on
    // unchanged; without one the menu opens at x = 100, y = 200 + 40 = 240.
    const quirn::Bounds tile{{100, 200}, {50, 40}};
    online::open_participant_menu_at_pointer(v, quirn::Point{120, 210}, tile, cx);
    online::open_participant_menu_at_pointer(v, std::nullopt, tile, cx);
    online::click_screen_fullscreen(v, window, cx);
  });
  // This has to be an ASSERT, because the next lines index both entries.
  ASSERT_EQ(menus.size(), 2U);
  EXPECT_EQ(menus[0], (quirn::Point{120, 210}));
  EXPECT_EQ(menus[1], (quirn::Point{100, 240})) << "a keyboard click: the element's bottom-left corner";
  EXPECT_EQ(fullscreens, 1);

  // A settings action acts only on the page it was drawn on, in the settings' own window.
  struct Case {
    const char* name;
    bool open;
    // The page the control was drawn on, compared with page 7, which the open cases show; 3 stands
    // for a control left over from an earlier page.
    std::uint8_t drawn_on;
    bool in_another_window;
    bool selected;
  };
  const Case cases[] = {
      {"drawn on the page shown, in its window", true, 7, false, true},
      {"settings closed", false, 7, false, false},
      {"drawn on another page (stale)", true, 3, false, false},
      {"a click from another window", true, 7, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A second window on the same view, so that the settings can belong to a window other than the
    // one the action comes from.
    quirn::TestWindow elsewhere = quirn::TestWindow::open(
        screen.app, {"", 800, 600}, [&](quirn::Window&, quirn::App&) { return *screen.view; });
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      // The view is shared by all cases, so settings left by the previous one are dropped first;
      // the closed case then returns with none open.
      settings::drop_settings(v, cx);
      if (!c.open) return;
      settings::open_settings(v, c.in_another_window ? elsewhere.window() : window, cx);
      // The page is set directly to 7, which differs from the requested page 2, so a refused
      // action and an accepted one leave different values.
      v.settings->window->page = 7;
    });
    // The action always comes from the main window and asks for page 2. The other-window case
    // differs only in where the settings were opened.
    screen.update([&](ChatPreview& v, ViewContext& cx) { settings::run_settings_action(v, c.drawn_on, 2, window, cx); });
    const auto& record = screen.read().settings->window;
    // An action that arrives after the settings closed must not open them again.
    EXPECT_EQ(record.has_value(), c.open);
    if (record) {
      EXPECT_EQ(record->page, c.selected ? 2 : 7);
    }
  }
}

// All cases run on one screen without a session, so each failure also has to replace the text the
// previous one left. A 503 has no wording of its own and shows its number.
TEST(PasswordSignIn, AFailureShowsItsTextOnTheSignInScreen) {
  struct Case {
    const char* name;
    ClientError error;
    std::string text;
  };
  const Case cases[] = {
      {"wrong password", ClientError::status(401), "Проверьте данные для входа или запросите новый код."},
      {"too many attempts", ClientError::status(429), "Слишком много попыток. Попробуйте позже."},
      {"a server fault", ClientError::status(503), "Сервер вернул HTTP 503."},
  };
  RoomScreen screen;
  screen.window.emplace(screen.open_online_window());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      // No real request runs here, so the flag is raised by hand; otherwise the check that the
      // answer clears it would pass without proving anything.
      v.online->sign_in_in_flight = true;
      online::on_password_signed_in(v, cx, std::unexpected(c.error));
    });
    EXPECT_EQ(screen.online().sign_in_message, std::optional<std::string>(c.text));
    EXPECT_FALSE(screen.online().sign_in_in_flight);
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::account_results_test
