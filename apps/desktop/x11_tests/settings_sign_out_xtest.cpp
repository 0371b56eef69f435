// Signing out from the settings window as a user does, in the real window
// under Xvfb against the kit, with the sign-in kept in the real Secret
// Service of the private keyring wrapper: the rail's settings button, the
// actions menu and its sign-out row by clicks end the session at the
// service once and show the sign-in form, and a new start on the same data
// folder and keyring opens on the form without asking for a session. Runs
// only where the wrapper's test sets VESKA_PRIVATE_KEYRING.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "x11_online_chat.hpp"
#include "x11_screenshot.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the window programs compile as unity builds.
namespace settings_sign_out_xtest {

using x11_testing::OnlineChatOnX11;

TEST(SettingsSignOutOnX11, TheActionsMenusSignOutEndsTheSessionAndTheNextStartShowsTheSignInForm) {
  if (std::getenv("VESKA_PRIVATE_KEYRING") == nullptr) {
    GTEST_SKIP() << "needs the private keyring: run through platform/tests/with_private_keyring.sh";
  }
  OnlineChatOnX11 f;
  f.real_keyring = true;
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("the signed-in chat list", [&] {
    return f.root().online->session != nullptr && f.root().chats.size() == 4 && !f.window->is_dirty() &&
           f.line_of("settings").has_value();
  })) << f.dump();

  f.click("settings");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the settings' account menu", [&] { return f.line_of("settings-actions").has_value(); }))
      << f.dump();
  ASSERT_TRUE(f.revealed("the settings window's opening"));
  f.click("settings-actions");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the actions menu", [&] { return f.line_of("logout").has_value(); })) << f.dump();
  ASSERT_TRUE(f.revealed("the actions menu"));
  EXPECT_TRUE(f.drawn_inside("logout", "\"Выйти\"")) << f.dump();
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "settings_actions_menu.png");

  f.click("logout");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the sign-in form after the service ended the session", [&] {
    return f.chats.session_deletes() == 1 && !f.root().online->sign_in_in_flight &&
           f.line_of("login-identifier").has_value();
  })) << f.dump();
  EXPECT_EQ(f.root().online->session, nullptr);
  EXPECT_FALSE(f.line_of("settings-actions").has_value()) << "the settings went with the session";

  // The program started again: no saved sign-in is left to resume.
  f.close();
  const std::size_t asked = f.server->hits("GET", "/api/v1/session");
  f.open_window();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("the sign-in form of the new start", [&] {
    const OnlineState& s = *f.root().online;
    return s.server_endpoint && !s.sign_in_in_flight && !s.binding_retry && !f.window->is_dirty() &&
           f.line_of("login-identifier").has_value();
  })) << f.dump();
  EXPECT_EQ(f.root().online->session, nullptr);
  EXPECT_EQ(f.server->hits("GET", "/api/v1/session"), asked);
  EXPECT_EQ(f.chats.session_deletes(), 1U);
}

}  // namespace settings_sign_out_xtest
}  // namespace
}  // namespace veska::desktop::chat_preview
