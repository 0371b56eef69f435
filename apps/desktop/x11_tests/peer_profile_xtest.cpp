// A person's profile in the real signed-in window under Xvfb against the
// kit, by clicks through XTest: the conversation header's name opens the
// panel with the person's last-seen line; "Уведомления", "Отключить на час"
// keep the mute in the account's preferences; a pending person's "Добавить
// в контакты" makes the kit's conversation a contact. The panel is kept as
// screenshots/peer_profile.png beside the build.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/online/online.hpp"
#include "x11_online_chat.hpp"
#include "x11_screenshot.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the window programs compile as unity builds.
namespace peer_profile_xtest {

using x11_testing::OnlineChatOnX11;
using desktop::chat_preview::testing::person_id;

/// The index of the chat titled `title`, when listed.
std::optional<std::size_t> chat_titled(const ChatPreview& view, std::string_view title) {
  for (std::size_t i = 0; i < view.chats.size(); ++i) {
    if (view.chats[i].title == title) return i;
  }
  return std::nullopt;
}

TEST(PeerProfileOnX11, TheHeadersNameOpensThePanelAMuteIsKeptAndAPendingPersonBecomesAContact) {
  OnlineChatOnX11 f;
  // The fixture announces the batched message details; the kit answers
  // them (with the change feed and the activity) only when asked to, and
  // an opened conversation's details would otherwise fail under its composer.
  f.chats.serve_interface_routes();
  const std::string gleb = f.chats.add_conversation(
      {.id = person_id(4), .username = "gleb", .display_name = "Глеб"}, veska::testing::ChatContact::Pending);
  f.chats.deliver(gleb, person_id(4), "Здравствуйте!");
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("the signed-in chat list", [&] {
    return f.root().online->session != nullptr && chat_titled(f.root(), "Глеб").has_value() && !f.window->is_dirty();
  })) << f.dump();
  // The account's preferences as the account start shares them.
  ASSERT_TRUE(f.wait_for("the account's preferences", [&] { return f.root().shared_preferences.has_value(); }));

  const std::size_t anna = chat_titled(f.root(), "Анна Смирнова").value();
  f.click("chat-" + std::to_string(anna));
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("Anna's conversation", [&] {
    return f.root().selected_chat == anna && f.line_of("chat-title").has_value() && !f.window->is_dirty();
  })) << f.dump();
  f.click("chat-title");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("Anna's profile panel", [&] {
    return f.line_of("peer-presence").has_value() && f.line_of("peer-action-notifications").has_value() &&
           !f.window->is_dirty();
  })) << f.dump();
  // The kit reports no last visit: the line says so.
  EXPECT_TRUE(f.drawn_inside("peer-presence", "\"Не в сети\"")) << f.dump();

  f.click("peer-action-notifications");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the notifications menu", [&] { return f.line_of("Отключить на час").has_value(); }))
      << f.dump();
  ASSERT_TRUE(f.revealed("the menu in place"));
  f.click("Отключить на час");
  if (::testing::Test::HasFatalFailure()) return;
  const protocol::Uuid anna_id = protocol::Uuid::parse(person_id(1)).value();
  ASSERT_TRUE(f.wait_for("the kept mute", [&] {
    const Preferences preferences = f.root().shared_preferences->get();
    const auto found = preferences.muted_peers.find(anna_id);
    return found != preferences.muted_peers.end() && found->second.kind == PeerMute::Kind::Until &&
           !f.line_of("Отключить на час").has_value() && !f.window->is_dirty();
  })) << f.dump();
  ASSERT_TRUE(f.drawn("the panel after the mute"));
  // The view stamps the mute's end from its clock, the check reads the
  // network side's: the tile shows the crossed bell while the hour runs.
  EXPECT_TRUE(f.drawn_inside("peer-action-notifications", "\"icons/bell-off.svg\"")) << f.dump();
  // Every request of the conversation and the panel was answered: no error line.
  for (const auto& line : f.window->element_context().dump_lines()) {
    EXPECT_EQ(line.text.find("Сервер вернул HTTP"), std::string::npos) << line.text;
  }
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "peer_profile.png");

  // Escape closes the panel (its menu is already closed), one thing a press.
  XTestFakeKeyEvent(f.display, XKeysymToKeycode(f.display, XK_Escape), True, CurrentTime);
  XTestFakeKeyEvent(f.display, XKeysymToKeycode(f.display, XK_Escape), False, CurrentTime);
  XSync(f.display, False);
  ASSERT_TRUE(f.wait_for("the closed panel", [&] {
    return !f.root().message_tools->peer_panel && !f.line_of("peer-profile").has_value() && !f.window->is_dirty();
  })) << f.dump();
  const std::size_t pending = chat_titled(f.root(), "Глеб").value();
  f.click("chat-" + std::to_string(pending));
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("Gleb's conversation", [&] {
    return f.root().selected_chat == pending && f.line_of("chat-title").has_value() && !f.window->is_dirty();
  })) << f.dump();
  f.click("chat-title");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("Gleb's panel with the offer", [&] {
    return f.line_of("keep-peer").has_value() && !f.window->is_dirty();
  })) << f.dump();
  f.click("keep-peer");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the kit's contact", [&] {
    return f.chats.contact(gleb) == veska::testing::ChatContact::Ready && !f.line_of("keep-peer").has_value() &&
           !f.window->is_dirty();
  })) << f.dump();
}

}  // namespace peer_profile_xtest
}  // namespace
}  // namespace veska::desktop::chat_preview
