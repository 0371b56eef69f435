// A community's invitation in the real window under Xvfb against the kit's
// fake chat service, by clicks: a right press on the owner's room list
// opens the community menu, "Пригласить людей" the invitation dialog with
// its first link; "Настроить ссылку", "1 день" and "Создать новую ссылку"
// issue a 24-hour link, and Вера's "Пригласить" leaves the service holding
// one message to her whose whole text is that link. The dialog is kept in
// screenshots/community_invite.png. A week-long link for five uses, copied,
// is pasted into a second client's "Вступить по ссылке", and the service
// counts that client's join as the link's first use.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "x11_online_chat.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the window test program compiles as unity builds.
namespace community_invite_xtest {

using x11_testing::k_club;
using x11_testing::OnlineChatOnX11;

/// The link the open invitation dialog shows, or none.
std::string invitation_link(OnlineChatOnX11& f) {
  const CommunityForm* form = f.root().profile_stack.top_form();
  return form != nullptr && form->invitation ? form->invitation->link_text : std::string();
}

/// The owner of «Клуб» opens its room list's menu and "Пригласить": the
/// dialog's first link lands in `first`.
void open_invitation_dialog(OnlineChatOnX11& f, std::string& first) {
  f.serve_club();
  f.server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json(
                       {"messages.batch_details", "communities", "community.invitation_links"})}});
  f.chats.put_community({.id = k_club, .name = "Клуб", .role = "owner", .members = 2});
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("«Клуб» and its session", [&] {
    return f.root().communities.size() == 1 && f.root().online->community_session != nullptr &&
           !f.root().communities[0].details_loading;
  }));
  ASSERT_TRUE(f.wait_for("«Клуб»'s entry", [&] { return !f.window->is_dirty() && f.line_of("community-0"); }));
  f.click("community-0");
  ASSERT_TRUE(f.wait_for("the room list", [&] { return !f.window->is_dirty() && f.line_of("room-list-0"); }))
      << f.dump();
  ASSERT_TRUE(f.revealed("the room list's reveal"));

  f.click("room-list-0", 3);
  ASSERT_TRUE(f.wait_for("the community menu", [&] { return !f.window->is_dirty() && f.line_of("menu-guild-invite"); }))
      << f.dump();
  f.click("menu-guild-invite");
  ASSERT_TRUE(f.wait_for("the first link", [&] { return !invitation_link(f).empty() && !f.window->is_dirty(); }))
      << f.dump();
  ASSERT_TRUE(f.revealed("the dialog's entrance"));
  first = invitation_link(f);
}

TEST(CommunityInviteOnX11, ADayLongLinkSentToAContactAsOneMessage) {
  OnlineChatOnX11 f;
  std::string first;
  open_invitation_dialog(f, first);
  if (::testing::Test::HasFatalFailure()) return;
  const auto link = [&] { return invitation_link(f); };

  f.click("invite-link-settings");
  ASSERT_TRUE(f.wait_for("the link settings", [&] { return !f.window->is_dirty() && f.line_of("invite-hours-24"); }))
      << f.dump();
  f.click("invite-hours-24");
  ASSERT_TRUE(f.wait_for("a day chosen", [&] {
    const CommunityForm* form = f.root().profile_stack.top_form();
    return form != nullptr && form->invite_options && form->invite_options->lifetime_hours == 24 &&
           !f.window->is_dirty();
  }));
  f.click("create-new-invite");
  ASSERT_TRUE(f.wait_for("the day-long link", [&] {
    return link() != first && !link().empty() && !f.window->is_dirty() &&
           f.line_of("invite-contact-" + x11_testing::person_id(3)).has_value();
  })) << f.dump();
  const CommunityForm& form = *f.root().profile_stack.top_form();
  const std::int64_t left =
      form.invitation->expiry_ms -
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_GT(left, 23 * 3'600'000);
  EXPECT_LE(left, 24 * 3'600'000);
  const std::string day_link = link();

  // The fixture's conversation with Вера.
  const std::string vera =
      f.chats.conversation_key(testing::k_account, x11_testing::person_id(3));
  f.click("invite-contact-" + x11_testing::person_id(3));
  ASSERT_TRUE(f.wait_for("the message to Вера", [&] {
    const auto stored = f.chats.messages(vera);
    return !stored.empty() && stored.back().content == day_link;
  })) << f.dump();
  ASSERT_TRUE(f.wait_for("the sent row", [&] {
    return !f.window->is_dirty() &&
           f.drawn_inside("invite-contact-" + x11_testing::person_id(3), "\"Отправлено\"");
  })) << f.dump();
  std::size_t with_link = 0;
  for (const auto& message : f.chats.messages(vera)) with_link += message.content == day_link ? 1 : 0;
  EXPECT_EQ(with_link, 1U);
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "community_invite.png");
}

/// Presses `key` with Control held.
void press_with_control(OnlineChatOnX11& f, KeySym key) {
  const KeyCode control = XKeysymToKeycode(f.display, XK_Control_L);
  XTestFakeKeyEvent(f.display, control, True, CurrentTime);
  f.press(XKeysymToKeycode(f.display, key), false);
  XTestFakeKeyEvent(f.display, control, False, CurrentTime);
  XSync(f.display, False);
}

TEST(CommunityInviteOnX11, AWeekLongLinkForFiveUsesJoinsASecondClient) {
  OnlineChatOnX11 f;
  std::string first;
  open_invitation_dialog(f, first);
  if (::testing::Test::HasFatalFailure()) return;
  const auto link = [&] { return invitation_link(f); };

  // "7 дней" and a limit of 5 typed into its field.
  f.click("invite-link-settings");
  ASSERT_TRUE(f.wait_for("the link settings", [&] { return !f.window->is_dirty() && f.line_of("invite-hours-168"); }))
      << f.dump();
  f.click("invite-hours-168");
  f.click("invite-max-uses");
  f.press(XKeysymToKeycode(f.display, XK_5), false);
  ASSERT_TRUE(f.wait_for("a week for five uses", [&] {
    const CommunityForm* form = f.root().profile_stack.top_form();
    return form != nullptr && form->invite_options && form->invite_options->lifetime_hours == 168 &&
           form->field_text(*f.app, CommunityFormField::UsesLimit) == "5" && !f.window->is_dirty();
  })) << f.dump();
  f.click("create-new-invite");
  ASSERT_TRUE(f.wait_for("the week-long link", [&] {
    return link() != first && !link().empty() && !f.window->is_dirty() && f.line_of("copy-invite-link");
  })) << f.dump();
  const std::string week_link = link();
  const auto issued = [&] {
    const auto listed = f.chats.community_invitations(k_club);
    return listed.empty() ? veska::testing::FakeChatService::InvitationRecord{} : listed.back();
  };
  EXPECT_EQ(issued().max_uses, std::optional<std::uint16_t>(5));
  ASSERT_TRUE(issued().expires_at_ms.has_value());
  const std::int64_t left =
      *issued().expires_at_ms -
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_GT(left, 167 * 3'600'000LL);
  EXPECT_LE(left, 168 * 3'600'000LL);
  f.click("copy-invite-link");
  ASSERT_TRUE(f.wait_for("the copy's notice", [&] {
    return !f.window->is_dirty() && f.drawn_inside("community-dialog", "\"Ссылка скопирована\"");
  })) << f.dump();

  // A second client beside the first: its "Вступить по ссылке", the link
  // pasted, "Вступить".
  f.open_window();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("the second client's session", [&] {
    return f.root().online->community_session != nullptr && !f.root().communities.empty() && !f.window->is_dirty() &&
           f.line_of("settings");
  })) << f.dump();
  f.click("settings");
  ASSERT_TRUE(f.wait_for("the account menu", [&] { return !f.window->is_dirty() && f.line_of("join-guild"); }))
      << f.dump();
  ASSERT_TRUE(f.revealed("the account menu's slide"));
  f.click("join-guild");
  ASSERT_TRUE(f.wait_for("the join dialog", [&] {
    return !f.window->is_dirty() && f.line_of("community-invite-link") && f.line_of("submit-guild-dialog");
  })) << f.dump();
  ASSERT_TRUE(f.revealed("the join dialog's entrance"));
  // Pasted with no click first: the link's field has the keyboard from the start.
  press_with_control(f, XK_v);
  ASSERT_TRUE(f.wait_for("the pasted link", [&] {
    const CommunityForm* form = f.root().profile_stack.top_form();
    return form != nullptr && form->field_text(*f.app, CommunityFormField::Name) == week_link &&
           !f.window->is_dirty();
  })) << f.dump();
  f.click("submit-guild-dialog");
  ASSERT_TRUE(f.wait_for("the join counted", [&] { return issued().uses == 1; }))
      << f.dump();
  EXPECT_EQ(f.chats.community_requests(veska::testing::FakeChatService::CommunityRoute::InvitationJoin), 1U);
}

}  // namespace community_invite_xtest
}  // namespace
}  // namespace veska::desktop::chat_preview
