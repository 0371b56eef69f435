// A person's profile in the real signed-in window under Xvfb against the
// kit, by clicks through XTest: the conversation header's name opens the
// panel with the person's last-seen line; "Уведомления", "Отключить на час"
// keep the mute in the account's preferences; a pending person's "Добавить
// в контакты" makes the kit's conversation a contact; the pane's bar keeps
// another pending person and "Ещё", "Заблокировать" and its confirmation
// block a third. The panel and the confirmation are kept as
// screenshots/peer_profile.png and peer_block_confirmation.png beside the build.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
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

/// Opens the window and signs in until the kit's list shows Gleb's conversation.
void sign_in(OnlineChatOnX11& f) {
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("the signed-in chat list", [&] {
    return f.root().online->session != nullptr && chat_titled(f.root(), "Глеб").has_value() && !f.window->is_dirty();
  })) << f.dump();
}

/// Clicks the listed conversation `chat` and waits until it shows its header
/// with the name as the panel's button: it becomes one only once the
/// service's capabilities (the batched message details) are known, which may
/// come after the list, and a press on the name before that opens nothing.
void open_chat(OnlineChatOnX11& f, std::size_t chat, std::string_view what) {
  f.click("chat-" + std::to_string(chat));
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for(what, [&] {
    return f.root().selected_chat == chat && f.line_of("chat-title").has_value() &&
           message_tools::server::chat_server_supports_batch_details(f.root(), chat) && !f.window->is_dirty();
  })) << f.dump();
}

/// Opens the conversation `chat` from the list, then its person's panel from
/// the header's name, and waits until the panel shows its tiles.
void open_panel(OnlineChatOnX11& f, std::size_t chat, std::string_view what) {
  open_chat(f, chat, what);
  if (::testing::Test::HasFatalFailure()) return;
  f.click("chat-title");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the person's panel", [&] {
    return f.line_of("peer-presence").has_value() && f.line_of("peer-action-more").has_value() &&
           !f.window->is_dirty();
  })) << f.dump();
}

/// Gives the kit a pending person, Gleb, with a message, then opens the
/// window and signs in until the list shows him; his conversation's key.
std::string sign_in_with_a_pending_person(OnlineChatOnX11& f) {
  // The fixture announces the batched message details; the kit answers
  // them (with the change feed and the activity) only when asked to, and
  // an opened conversation's details would otherwise fail under its composer.
  f.chats.serve_interface_routes();
  std::string gleb = f.chats.add_conversation({.id = person_id(4), .username = "gleb", .display_name = "Глеб"},
                                              veska::testing::ChatContact::Pending);
  f.chats.deliver(gleb, person_id(4), "Здравствуйте!");
  sign_in(f);
  return gleb;
}

TEST(PeerProfileOnX11, TheHeadersNameOpensThePanelAMuteIsKeptAndAPendingPersonBecomesAContact) {
  OnlineChatOnX11 f;
  const std::string gleb = sign_in_with_a_pending_person(f);
  if (::testing::Test::HasFatalFailure()) return;
  // The account's preferences as the account start shares them.
  ASSERT_TRUE(f.wait_for("the account's preferences", [&] { return f.root().shared_preferences.has_value(); }));

  const std::size_t anna = chat_titled(f.root(), "Анна Смирнова").value();
  open_panel(f, anna, "Anna's conversation");
  if (::testing::Test::HasFatalFailure()) return;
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
  open_panel(f, pending, "Gleb's conversation");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("Gleb's panel with the offer", [&] { return f.line_of("keep-peer").has_value(); })) << f.dump();
  f.click("keep-peer");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the kit's contact", [&] {
    return f.chats.contact(gleb) == veska::testing::ChatContact::Ready && !f.line_of("keep-peer").has_value() &&
           !f.window->is_dirty();
  })) << f.dump();
}

// The pane's bar over a pending person's conversation keeps the contact;
// another person is blocked from the panel's "Ещё" once the confirmation
// page is confirmed. The page is kept as screenshots/peer_block_confirmation.png.
TEST(PeerProfileOnX11, ThePanesBarKeepsAPendingPersonAndTheConfirmationBlocksAnother) {
  OnlineChatOnX11 f;
  const std::string gleb = sign_in_with_a_pending_person(f);
  if (::testing::Test::HasFatalFailure()) return;

  const std::size_t pending = chat_titled(f.root(), "Глеб").value();
  open_chat(f, pending, "Gleb's conversation");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the contact-request bar", [&] { return f.line_of("keep-contact").has_value(); })) << f.dump();
  f.click("keep-contact");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the kit's contact", [&] {
    return f.chats.contact(gleb) == veska::testing::ChatContact::Ready && !f.line_of("contact-request").has_value() &&
           !f.window->is_dirty();
  })) << f.dump();

  const std::size_t anna = chat_titled(f.root(), "Анна Смирнова").value();
  open_panel(f, anna, "Anna's conversation");
  if (::testing::Test::HasFatalFailure()) return;
  f.click("peer-action-more");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the more menu", [&] { return f.line_of("peer-menu-block").has_value(); })) << f.dump();
  ASSERT_TRUE(f.revealed("the menu in place"));
  f.click("peer-menu-block");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the block confirmation", [&] {
    return f.line_of("peer-page-title").has_value() && f.line_of("Заблокировать").has_value() && !f.window->is_dirty();
  })) << f.dump();
  ASSERT_TRUE(f.drawn("the confirmation page"));
  EXPECT_TRUE(f.drawn_inside("peer-profile", "\"Анна Смирнова больше не сможет писать и звонить вам.\"")) << f.dump();
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "peer_block_confirmation.png");
  f.click("Заблокировать");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the kit's block", [&] {
    const std::vector<std::string> blocked = f.chats.blocked();
    return std::ranges::find(blocked, person_id(1)) != blocked.end() && !f.root().message_tools->peer_panel &&
           !f.window->is_dirty();
  })) << f.dump();
}

}  // namespace peer_profile_xtest
}  // namespace
}  // namespace veska::desktop::chat_preview
