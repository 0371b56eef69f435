// The signed-in chat screen in the real window under Xvfb, against the kit's
// fake chat service over HTTPS with the test CA, used through XTest as a
// user would: restored from a saved sign-in, the list with "Избранное" and
// three conversations, a click on the second showing its newest page, then
// "Привет" typed on a Russian key map and Enter: one POST, the message drawn
// once in the history and the composer emptied; then, with the focus moved
// away from the window, a message the service delivers to the third
// conversation raises its badge and one banner window. The screenshots are
// kept as screenshots/online_chat_screen.png (the main window) and
// screenshots/online_chat_banner.png (the banner) beside the build. With
// the interface watch and the chat socket announced, the peer's typing the
// socket delivers shows on its row (screenshots/online_chat_typing.png).
// With forwarding announced, the message menu's "Переслать" opens the
// forwarding dialog, where a click ticks a conversation
// (screenshots/forward_dialog.png). On a server without its own link
// previews, a link in a message gets its card from the page itself, fetched
// by the client from a kit page (screenshots/client_link_card.png). With the
// window behind the desktop, a message gives one banner and one silent entry
// in the desktop's notification list (through the desktop seam's fake); a
// click on the banner brings the window back on that chat
// (screenshots/banner_opened_chat.png). On a server offering communities,
// the list and the quick panel show its three, one with its picture, and
// the pointer resting on a panel item shows its tooltip
// (screenshots/communities_sidebar.png). On a server with delivery modes, a
// conversation's scheduled messages are listed on their page under their
// date headers (screenshots/scheduled_queue.png). In a community's text room,
// "Привет" and Enter post once and the message shows once in the room's
// history (screenshots/room_chat_sent.png).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account_files_support.hpp"
#include "online_support.hpp"
#include "reading/fake_desktop.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/desktop/chat_preview/notification_banner/queue.hpp"
#include "veska/client_core/link_preview/fetch.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/imaging/image.hpp"
#include "veska/imaging/quirn_decoder.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"
#include "x11_online_chat.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace veska::desktop::chat_preview {
namespace {

using veska::testing::FakeChatService;
using veska::testing::LoopbackServer;

using x11_testing::k_first_message_ms;
using x11_testing::OnlineChatOnX11;
using testing::person_id;

TEST(OnlineChatOnX11, ListClickTypeAndEnterSendOnce) {
  OnlineChatOnX11 f;
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("the conversation list and the outbox", [&] {
    return f.root().chats.size() == 4 && f.root().online->account_files.has_value();
  }));
  ASSERT_TRUE(f.drawn("the chat list"));
  EXPECT_EQ(f.root().chats[0].title, "Избранное");
  for (const char* title : {"Избранное", "Вера", "Борис", "Анна Смирнова"}) {
    EXPECT_TRUE(f.drawn_inside("chat-list", std::string("\"") + title + "\"")) << title;
  }

  // (A bubble pads its text's last line to keep the time clear.)
  // A click on the second conversation shows its newest page and focuses its composer.
  f.click("chat-2");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the newest page", [&] { return f.root().chats[2].messages.size() == 50; }));
  ASSERT_TRUE(f.drawn("the newest page"));
  EXPECT_TRUE(f.drawn_inside("messages", "text \"сообщение 70 "));
  const quirn::Entity<ui::TextInput> composer = f.root().chats[2].composer;
  const auto composer_focus = f.app->read(composer).focus_handle();
  ASSERT_TRUE(composer_focus.has_value());
  ASSERT_TRUE(f.wait_for("the composer's focus", [&] { return f.window->element_context().is_focused(*composer_focus); }));

  f.type_privet(composer);
  if (::testing::Test::HasFatalFailure()) return;
  f.press(XKeysymToKeycode(f.display, XK_Return), false);
  ASSERT_TRUE(f.wait_for("the sent message", [&] {
    const ChatPreview& v = f.root();
    return v.online->outgoing_queue.empty() && !v.online->sending_key && v.chats[2].messages.back().text == "Привет";
  }));
  const ChatEntry& chat = f.root().chats[2];
  EXPECT_EQ(std::ranges::count_if(chat.messages, [](const ChatMessage& m) { return m.text == "Привет"; }), 1);
  EXPECT_EQ(f.app->read(composer).text(), "");
  std::size_t posts = 0;
  for (const auto& request : f.server->requests()) {
    if (request.method == "POST" && request.target.find(f.boris + "/messages") != std::string::npos) ++posts;
  }
  EXPECT_EQ(posts, 1U);
  const std::string row = "history-row-" + std::to_string(chat.messages.back().id);
  ASSERT_TRUE(f.wait_for("the message in the history", [&] {
    return !f.window->is_dirty() && f.drawn_inside(row, "text \"Привет ");
  }));

  // The focus goes to the desktop: the window is inactive, so a message the
  // service delivers to the third conversation raises its badge and one banner.
  XSetInputFocus(f.display, DefaultRootWindow(f.display), RevertToNone, CurrentTime);
  XSync(f.display, False);
  ASSERT_TRUE(f.wait_for("the inactive window", [&] { return !f.window->is_active() && !f.root().banners_suppressed; }));
  ASSERT_EQ(f.root().chats[3].title, "Анна Смирнова");
  f.chats.deliver(f.anna, person_id(1), "Ты где?");
  ASSERT_TRUE(f.wait_for("the badge", [&] { return f.root().chats[3].direct->unread_count == 1; }));
  ASSERT_TRUE(f.wait_for("the banner window", [&] {
    const auto& queue = f.root().banner_queue;
    if (!queue || !f.app->read(*queue).banner_window) return false;
    quirn::Window* banner = f.app->window(*f.app->read(*queue).banner_window);
    if (banner == nullptr) return false;
    XWindowAttributes attributes{};
    XGetWindowAttributes(f.display, linux_backend::x11_window_info(banner->platform_window())->xid, &attributes);
    return attributes.map_state == IsViewable && banner->frame_count() >= 1 && !banner->is_dirty();
  }));
  std::optional<quirn::WindowId> banner_window;
  {
    const notification_banner::Queue& queue = f.app->read(*f.root().banner_queue);
    ASSERT_EQ(queue.items.items().size(), 1U);
    EXPECT_EQ(queue.items.items().front().title, "Анна Смирнова");
    EXPECT_EQ(queue.items.items().front().body, "Ты где?");
    banner_window = queue.banner_window;
  }
  ASSERT_TRUE(f.drawn("the badge"));
  EXPECT_TRUE(f.drawn_inside("chat-unread-3", "text \"1\""));
  EXPECT_EQ(f.app->window_ids().size(), 2U);
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "online_chat_screen.png");
  quirn::Window* banner = f.app->window(*banner_window);
  ASSERT_NE(banner, nullptr);
  desktop::testing::save_x11_screenshot(f.display, linux_backend::x11_window_info(banner->platform_window())->xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "online_chat_banner.png");

  f.app->update([&](quirn::App& cx) { cx.close_window(f.window->id()); });
  ASSERT_TRUE(f.wait_for("the closed window", [&] { return f.app->window_ids().empty(); }));
}

TEST(OnlineChatOnX11, ABannerAndItsDesktopEntryAndAClickOpensTheChat) {
  OnlineChatOnX11 f;
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  auto desktop = std::make_shared<testing::FakeDesktop>();
  f.app->update_entity(*f.view, [&](ChatPreview& v, ViewContext& cx) {
    v.desktop_integration = desktop;
    online::begin_resume(v, cx);
  });
  ASSERT_TRUE(f.wait_for("the conversation list and the account files", [&] {
    return f.root().chats.size() == 4 && f.root().toast_sender.has_value();
  }));
  std::size_t anna = 0;
  while (anna < 4 && f.root().chats[anna].title != "Анна Смирнова") ++anna;
  ASSERT_LT(anna, 4U);
  XSetInputFocus(f.display, DefaultRootWindow(f.display), RevertToNone, CurrentTime);
  XSync(f.display, False);
  ASSERT_TRUE(f.wait_for("the inactive window", [&] { return !f.window->is_active() && !f.root().banners_suppressed; }));
  f.chats.deliver(f.anna, person_id(1), "Ты где?");
  quirn::Window* banner = nullptr;
  ASSERT_TRUE(f.wait_for("the banner window", [&] {
    const auto& queue = f.root().banner_queue;
    if (!queue || !f.app->read(*queue).banner_window) return false;
    banner = f.app->window(*f.app->read(*queue).banner_window);
    if (banner == nullptr) return false;
    XWindowAttributes attributes{};
    XGetWindowAttributes(f.display, linux_backend::x11_window_info(banner->platform_window())->xid, &attributes);
    return attributes.map_state == IsViewable && banner->frame_count() >= 1 && !banner->is_dirty();
  }));
  ASSERT_TRUE(f.wait_for("the desktop entry", [&] { return !desktop->listed().empty(); }));
  EXPECT_EQ(f.app->read(*f.root().banner_queue).items.items().size(), 1U);
  const auto listed = desktop->listed();
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed.front().title, "Анна Смирнова");
  EXPECT_EQ(listed.front().body, "Ты где?");
  EXPECT_EQ(listed.front().group, std::string(testing::k_account));

  // A click on the card's text brings the main window forward on that chat.
  const unsigned long banner_xid = linux_backend::x11_window_info(banner->platform_window())->xid;
  const auto place = desktop::testing::x11_screen_geometry(f.display, banner_xid);
  ASSERT_TRUE(place.has_value());
  const float scale = banner->scale_factor();
  XTestFakeMotionEvent(f.display, DefaultScreen(f.display), place->x + static_cast<int>(100 * scale),
                       place->y + static_cast<int>(40 * scale), CurrentTime);
  XTestFakeButtonEvent(f.display, 1, True, CurrentTime);
  XTestFakeButtonEvent(f.display, 1, False, CurrentTime);
  XSync(f.display, False);
  ASSERT_TRUE(f.wait_for("the opened chat", [&] { return f.root().selected_chat == anna; }))
      << "selected " << f.root().selected_chat.value_or(99) << ", banners "
      << f.app->read(*f.root().banner_queue).items.items().size();
  // The window asked the window manager for the focus; with none here, the
  // test gives it as one would.
  XSetInputFocus(f.display, f.xid, RevertToParent, CurrentTime);
  XSync(f.display, False);
  ASSERT_TRUE(f.wait_for("the window in front", [&] { return f.window->is_active() && f.root().banners_suppressed; }));
  ASSERT_TRUE(f.wait_for("its messages", [&] { return !f.root().chats[anna].messages.empty(); }));
  ASSERT_TRUE(f.drawn("the opened chat"));
  EXPECT_TRUE(f.drawn_inside("messages", "text \"Ты где? "));
  EXPECT_TRUE(f.app->read(*f.root().banner_queue).items.items().empty());
  EXPECT_EQ(desktop->listed().size(), 1U);
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "banner_opened_chat.png");

  f.app->update([&](quirn::App& cx) { cx.close_window(f.window->id()); });
  ASSERT_TRUE(f.wait_for("the closed window", [&] { return f.app->window_ids().empty(); }));
}

// The service announces the interface watch and the chat socket: the
// peer's typing, pushed over the socket, shows "печатает..." on its row in
// the list. Kept as screenshots/online_chat_typing.png.
TEST(OnlineChatOnX11, ThePeersTypingFromTheSocketShowsOnItsRow) {
  OnlineChatOnX11 f;
  f.server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "chat.ui_watch", "chat.websocket"})}});
  f.chats.serve_interface_routes();
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("the conversation list", [&] { return f.root().chats.size() == 4; }));
  std::size_t row = 0;
  while (row < 4 && f.root().chats[row].title != "Анна Смирнова") ++row;
  ASSERT_LT(row, 4U);
  f.chats.set_peer_live(f.anna, {.presence = "online", .typing = true});
  // The interest moves while the list loads: each new subscription of the
  // socket gets the service's interface version, once.
  ASSERT_TRUE(f.wait_for("the typing mark", [&] {
    (void)f.chats.push_interface_to_new_subscription();
    return message_tools::server::chat_typing_shown(f.root(), row, f.app->foreground_executor().now());
  }));
  EXPECT_EQ(f.server->hits("POST", "/api/v1/chat/ui/wait"), 0U);
  ASSERT_TRUE(f.drawn("the typing mark"));
  EXPECT_TRUE(f.drawn_inside("chat-" + std::to_string(row), "печатает...")) << row;
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "online_chat_typing.png");
  f.app->update([&](quirn::App& cx) { cx.close_window(f.window->id()); });
  ASSERT_TRUE(f.wait_for("the closed window", [&] { return f.app->window_ids().empty(); }));
}

// Resting the pointer on the chat header's call button shows its label as a
// tooltip after the hover delay, with why it is off. Kept as
// screenshots/r5-call-tooltip.png.
TEST(OnlineChatOnX11, TheHeadersCallButtonShowsItsLabelAsATooltip) {
  OnlineChatOnX11 f;
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("the conversation list", [&] { return f.root().chats.size() == 4; }));
  ASSERT_TRUE(f.drawn("the chat list"));
  std::size_t chat = 0;
  while (chat < 4 && f.root().chats[chat].title != "Анна Смирнова") ++chat;
  ASSERT_LT(chat, 4U);
  f.click("chat-" + std::to_string(chat));
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the chat's call button", [&] { return !f.window->is_dirty() && f.line_of("voice"); }));
  ASSERT_TRUE(f.revealed("the settled chat"));
  f.point_at("voice");
  if (::testing::Test::HasFatalFailure()) return;
  XSync(f.display, False);
  ASSERT_TRUE(f.wait_for("the tooltip", [&] {
    return !f.window->is_dirty() && f.line_of("label-tip") && f.drawn_inside("label-tip", "Голосовой звонок");
  })) << f.dump();
  // The kit announces no direct calls: the button is off and its tip says why.
  EXPECT_TRUE(f.drawn_inside("label-tip", "Звонки недоступны на этом сервере")) << f.dump();
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "r5-call-tooltip.png");
  f.app->update([&](quirn::App& cx) { cx.close_window(f.window->id()); });
  ASSERT_TRUE(f.wait_for("the closed window", [&] { return f.app->window_ids().empty(); }));
}

// With forwarding announced, a right click on Анна's message opens its menu,
// "Переслать" opens the forwarding dialog over the chat, and a click on a
// conversation of its list ticks it. Kept as screenshots/forward_dialog.png.
TEST(OnlineChatOnX11, TheMessageMenuOpensTheForwardDialogWhereARowTicks) {
  OnlineChatOnX11 f;
  f.server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "messages.forwarding"})}});
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("the conversation list", [&] { return f.root().chats.size() == 4; }));
  ASSERT_TRUE(f.drawn("the chat list"));
  std::size_t chat = 0;
  while (chat < 4 && f.root().chats[chat].title != "Анна Смирнова") ++chat;
  ASSERT_LT(chat, 4U);
  f.click("chat-" + std::to_string(chat));
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("Анна's message", [&] { return !f.root().chats[chat].messages.empty(); }));
  const std::string actions = "message-actions-" + std::to_string(f.root().chats[chat].messages.back().id);
  ASSERT_TRUE(f.wait_for("the drawn message", [&] { return !f.window->is_dirty() && f.line_of(actions).has_value(); }));

  ASSERT_TRUE(f.revealed("the settled chat"));
  f.click(actions, 3);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the message menu", [&] { return !f.window->is_dirty() && f.line_of("Переслать").has_value(); }));
  ASSERT_TRUE(f.revealed("the menu's reveal"));
  f.click("Переслать");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the forwarding dialog", [&] {
    return !f.window->is_dirty() && f.line_of("forwarding-dialog").has_value() &&
           f.line_of("message-context-menu") == std::nullopt;
  }));
  ASSERT_TRUE(f.revealed("the dialog's reveal"));
  // The dialog lists the account's other conversations and "Избранное".
  std::string row;
  for (const auto& line : f.window->element_context().dump_lines()) {
    const std::size_t at = line.text.find("#forward-destination/dm:");
    if (at == std::string::npos) continue;
    row = line.text.substr(at + 1, line.text.find(' ', at) - at - 1);
    break;
  }
  ASSERT_FALSE(row.empty());
  EXPECT_TRUE(f.drawn_inside("forwarding-dialog", "\"Борис\""));
  f.click(row);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the ticked row", [&] {
    const ChatPreview& v = f.root();
    return v.message_tools->forward_overlay && v.message_tools->forward_overlay->recipients.size() == 1;
  }));
  ASSERT_TRUE(f.drawn("the ticked row"));
  EXPECT_TRUE(f.line_of("forward-comment").has_value());
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "forward_dialog.png");
  f.app->update([&](quirn::App& cx) { cx.close_window(f.window->id()); });
  ASSERT_TRUE(f.wait_for("the closed window", [&] { return f.app->window_ids().empty(); }));
}

TEST(OnlineChatOnX11, TheScheduledPageListsTheQueueUnderItsHeaders) {
  OnlineChatOnX11 f;
  // The batch details of the opened chat are answered: a 404 there forgets
  // the conversation, and with it the page, whenever it lands after the open.
  f.chats.serve_interface_routes();
  f.server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "messages.delivery_modes"})}});
  // 18.12.2026 10:00 and 12:30 Moscow time, and one for when Анна is online.
  f.chats.add_scheduled("dm/" + f.anna, {.id = "00000000-0000-4000-8000-000000000001",
                                         .at_ms = 1'797'577'200'000,
                                         .content = "Доброе утро! Не забудь про встречу."});
  f.chats.add_scheduled("dm/" + f.anna, {.id = "00000000-0000-4000-8000-000000000002",
                                         .at_ms = 1'797'586'200'000,
                                         .content = "Обед в половине первого?"});
  f.chats.add_scheduled("dm/" + f.anna,
                        {.id = "00000000-0000-4000-8000-000000000003", .at_ms = std::nullopt, .content = "Позвони мне"});
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("the conversation list", [&] { return f.root().chats.size() == 4; }));
  ASSERT_TRUE(f.drawn("the chat list"));
  std::size_t chat = 0;
  while (chat < 4 && f.root().chats[chat].title != "Анна Смирнова") ++chat;
  ASSERT_LT(chat, 4U);
  f.click("chat-" + std::to_string(chat));
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("Анна's chat and the server's delivery modes", [&] {
    return f.root().selected_chat == chat && message_tools::server::chat_server_supports_delivery_modes(f.root(), chat);
  }));
  f.app->update_entity(*f.view, [chat](ChatPreview& v, ViewContext& cx) {
    message_tools::delivery_modes::open_scheduled_queue(v, chat, cx);
  });
  ASSERT_TRUE(f.wait_for("the listed queue", [&] {
    const auto& page = f.root().message_tools->scheduled_queue;
    return page && page->loaded && page->messages.size() == 3;
  }));
  ASSERT_TRUE(f.drawn("the page"));
  // On a loaded machine the page may show its rows a frame later.
  EXPECT_TRUE(f.wait_for("the queue's headers drawn", [&] {
    return f.drawn_inside("scheduled-queue-page", "\"18.12.2026\"") &&
           f.drawn_inside("scheduled-queue-page", "\"Когда собеседник в сети\"");
  }));
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "scheduled_queue.png");
  f.app->update([&](quirn::App& cx) { cx.close_window(f.window->id()); });
  ASSERT_TRUE(f.wait_for("the closed window", [&] { return f.app->window_ids().empty(); }));
}

/// A plain grey JPEG of `width` × `height`.
std::string grey_picture(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4, 150);
  const auto bytes = imaging::encode_jpeg(bgra, width, height, 90).value();
  return std::string(bytes.begin(), bytes.end());
}

runtime::Async<std::expected<std::vector<runtime::IpAddress>, runtime::LookupError>> kit_lookup() {
  co_return std::vector{runtime::IpAddress::v4(0x7F000001)};
}

TEST(OnlineChatOnX11, ALinkCardTurnsRichFromThePageTheClientFetches) {
  OnlineChatOnX11 f;
  auto pages = LoopbackServer::start(LoopbackServer::Tls::On, {"news.example"}).value();
  pages->route("GET", "/a",
               {.headers = {{"Content-Type", "text/html; charset=utf-8"}},
                .chunks = {R"(<html><head><meta property="og:site_name" content="Новости">)"
                           R"(<meta property="og:title" content="Главная новость">)"
                           R"(<meta property="og:description" content="Что случилось сегодня">)"
                           R"(<meta property="og:image" content="/picture.jpg"></head>)"}});
  pages->route("GET", "/picture.jpg", {.chunks = {grey_picture(1280, 720)}});
  f.chats.deliver(f.anna, person_id(1), "Смотри https://news.example/a");
  // The chat's message details stay unanswered: the row's loaded record is
  // the one the test puts in, as the headless link card tests do.
  f.server->route("POST",
                  "/api/v1/social/dm/" + FakeChatService::conversation_key(testing::k_account, person_id(1)) +
                      "/message-details",
                  {.stall = true});
  // Pictures go through the program's decoder, as the desktop shell installs it.
  imaging::install_quirn_image_decoder();
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  // Every name the client looks up is the kit's page server, which it trusts.
  f.app->update_entity(*f.view, [&](ChatPreview& v, ViewContext& cx) {
    client_core::link_preview::FetchEnvironment environment;
    environment.resolve = [](std::string, std::uint16_t) { return kit_lookup(); };
    environment.admit = [](const runtime::IpAddress& address) { return (address.v4_number() >> 24) == 127; };
    environment.clock = v.online->runtime->clock();
    environment.system_roots = false;
    environment.extra_root_pem = pages->ca_pem();
    environment.connect_port = pages->port();
    v.online->link_fetch_environment = std::move(environment);
    online::begin_resume(v, cx);
  });
  ASSERT_TRUE(f.wait_for("the conversation list", [&] { return f.root().chats.size() == 4; }));
  ASSERT_TRUE(f.drawn("the chat list"));
  std::size_t chat = 0;
  while (chat < 4 && f.root().chats[chat].title != "Анна Смирнова") ++chat;
  ASSERT_LT(chat, 4U);
  f.click("chat-" + std::to_string(chat));
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the message with the link", [&] {
    const auto& messages = f.root().chats[chat].messages;
    return !messages.empty() && messages.back().text.find("news.example") != std::string::npos;
  }));
  const std::uint64_t message = f.root().chats[chat].messages.back().id;
  f.app->update_entity(*f.view, [&](ChatPreview& v, ViewContext& cx) {
    v.message_tools->loaded_messages[{chat, message}];
    cx.notify();
  });
  const std::string card = "link-card-" + std::to_string(message);
  ASSERT_TRUE(f.wait_for("the rich card with its picture", [&] {
    return !f.window->is_dirty() && f.drawn_inside(card, "\"Главная новость\"") && f.drawn_inside(card, "drawn=");
  }));
  EXPECT_TRUE(f.drawn_inside(card, "\"Что случилось сегодня\""));
  EXPECT_EQ(f.chats.link_preview_requests(), 0U) << "the server is not asked for previews it does not build";
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "client_link_card.png");
  f.app->update([&](quirn::App& cx) { cx.close_window(f.window->id()); });
  ASSERT_TRUE(f.wait_for("the closed window", [&] { return f.app->window_ids().empty(); }));
  pages->stop();
}

TEST(OnlineChatOnX11, TheCommunitiesShowInTheQuickPanelAndTheListWithTheirTooltip) {
  OnlineChatOnX11 f;
  f.server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "communities"})}});
  const std::string club = "c0000000-0000-4000-8000-000000000001";
  f.chats.put_community({.id = club, .name = "Клуб", .members = 3, .avatar_id = "a0000000-0000-4000-8000-000000000001"});
  f.chats.put_community({.id = "c0000000-0000-4000-8000-000000000002", .name = "Команда", .members = 12});
  f.chats.put_community({.id = "c0000000-0000-4000-8000-000000000003", .name = "Мастерская", .members = 21});
  f.chats.set_community_avatar(club, grey_picture(96, 96));
  imaging::install_quirn_image_decoder();
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("the three communities", [&] {
    return std::ranges::count_if(f.root().communities, [](const CommunityEntry& c) { return !c.hidden; }) == 3;
  })) << f.root().communities.size();
  ASSERT_TRUE(f.wait_for("the club's picture", [&] { return f.root().communities[0].avatar_image.has_value(); }))
      << f.root().communities[0].avatar_id.to_string() << " " << f.root().communities[0].avatar_loading << " "
      << f.server->hits("GET", "/api/v1/communities/" + club + "/avatar");
  ASSERT_TRUE(f.drawn("the sidebar"));
  for (const char* count : {"\"3 участника\"", "\"12 участников\"", "\"21 участник\""}) {
    EXPECT_TRUE(f.drawn_inside("chat-list", count)) << count;
  }
  // On the quick panel too (the chat list then leaves them out).
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) {
    for (std::size_t index = 0; index < v.communities.size(); ++index)
      v.rail_items.push_back(pins::item_pin_key(v, true, index));
    cx.notify();
  });
  // The picture is decoded off the first frame: a later one draws it.
  EXPECT_TRUE(f.wait_for("the club's picture drawn", [&] {
    if (!f.window->is_dirty()) f.window->refresh();
    return f.drawn_inside("rail-pin-slot-0", "drawn=");
  }));
  // The pointer on the second panel item shows its name beside the panel.
  const auto at = f.line_of("rail-pin-slot-1");
  ASSERT_TRUE(at.has_value());
  {
    const std::string& line = f.window->element_context().dump_lines()[*at].text;
    float x = 0, y = 0, width = 0, height = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("#rail-pin-slot-1 ") + 17, "%f,%f %fx%f", &x, &y, &width, &height), 4);
    const auto place = desktop::testing::x11_screen_geometry(f.display, f.xid);
    ASSERT_TRUE(place.has_value());
    const float scale = f.window->scale_factor();
    XTestFakeMotionEvent(f.display, DefaultScreen(f.display), place->x + static_cast<int>((x + width / 2) * scale),
                         place->y + static_cast<int>((y + height / 2) * scale), CurrentTime);
    XSync(f.display, False);
  }
  ASSERT_TRUE(f.wait_for("the rail tooltip", [&] {
    return !f.window->is_dirty() && f.drawn_inside("rail-hover-tooltip", "\"Команда\"");
  }));
  ASSERT_TRUE(f.revealed("the tooltip's reveal"));
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "communities_sidebar.png");
  f.app->update([&](quirn::App& cx) { cx.close_window(f.window->id()); });
  ASSERT_TRUE(f.wait_for("the closed window", [&] { return f.app->window_ids().empty(); }));
}

TEST(OnlineChatOnX11, PrivetSentInARoomShowsOnce) {
  OnlineChatOnX11 f;
  f.server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "communities"})}});
  const std::string club = "c0000000-0000-4000-8000-000000000001";
  const std::string general = "d0000000-0000-4000-8000-000000000001";
  f.chats.put_community({.id = club, .name = "Клуб", .members = 2});
  f.chats.put_room({.id = general, .community = club, .name = "общий"});
  f.chats.set_members(club, {{.account_id = std::string(testing::k_account), .display_name = "Алексей Петров"},
                             {.account_id = person_id(2), .display_name = "Борис"}});
  f.chats.add_room_message(general, person_id(2), "Всем привет!");
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  std::size_t chat = 0;
  ASSERT_TRUE(f.wait_for("the room's chat", [&] {
    for (const CommunityEntry& community : f.root().communities) {
      for (const RoomEntry& room : community.rooms) {
        if (room.name == "общий" && room.history) {
          chat = room.chat_index;
          return true;
        }
      }
    }
    return false;
  }));
  // The room lists open a room with a click; here the selection is made as they would.
  f.app->update_entity(*f.view, [&](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, chat, cx); });
  ASSERT_TRUE(f.wait_for("the room's newest page", [&] { return f.root().chats[chat].messages.size() == 1; }));
  const quirn::Entity<ui::TextInput> composer = f.root().chats[chat].composer;
  ASSERT_TRUE(f.drawn("the room"));
  ASSERT_TRUE(f.wait_for("the composer's focus", [&] {
    const auto& focus = f.app->read(composer).focus_handle();
    return focus.has_value() && f.window->element_context().is_focused(*focus);
  }));
  f.type_privet(composer);
  if (::testing::Test::HasFatalFailure()) return;
  f.press(XKeysymToKeycode(f.display, XK_Return), false);
  ASSERT_TRUE(f.wait_for("the sent message", [&] {
    const ChatPreview& v = f.root();
    return !v.chats[chat].messages.empty() && v.chats[chat].messages.back().text == "Привет" &&
           f.app->read(composer).text().empty();
  }));
  const ChatEntry& entry = f.root().chats[chat];
  EXPECT_EQ(std::ranges::count_if(entry.messages, [](const ChatMessage& m) { return m.text == "Привет"; }), 1);
  EXPECT_EQ(f.chats.room_messages(general).size(), 2U);
  ASSERT_TRUE(f.wait_for("the message in the history", [&] {
    if (!f.window->is_dirty()) f.window->refresh();
    return f.drawn_inside("messages", "\"Привет") && f.drawn_inside("messages", "\"Всем привет!");
  })) << [&] {
    std::string lines;
    for (const auto& line : f.window->element_context().dump_lines()) lines += line.text + "\n";
    return lines;
  }();
  // Every request of the room was answered: no error line anywhere.
  for (const auto& line : f.window->element_context().dump_lines()) {
    EXPECT_EQ(line.text.find("Сервер вернул HTTP"), std::string::npos) << line.text;
  }
  EXPECT_GT(f.chats.community_requests(veska::testing::FakeChatService::CommunityRoute::RoomDetails), 0U);
  desktop::testing::save_x11_screenshot(f.display, f.xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "room_chat_sent.png");
  f.app->update([&](quirn::App& cx) { cx.close_window(f.window->id()); });
  ASSERT_TRUE(f.wait_for("the closed window", [&] { return f.app->window_ids().empty(); }));
}

TEST(OnlineChatOnX11, TheHeadersMoreButtonOpensTheConversationsMenu) {
  OnlineChatOnX11 f;
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("the conversation list", [&] { return f.root().chats.size() == 4 && !f.window->is_dirty(); }));
  f.click("chat-2");
  if (::testing::Test::HasFatalFailure()) return;
  // "Ещё" is enabled once the service's capabilities (the batched message
  // details) are known, which may come after the list: a press before that
  // opens nothing.
  ASSERT_TRUE(f.wait_for("the chat's header", [&] {
    return f.root().selected_chat == 2u && !f.window->is_dirty() && f.line_of("more").has_value() &&
           message_tools::server::chat_server_supports_batch_details(f.root(), 2);
  }));
  f.click("more");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the conversation's menu", [&] {
    return f.root().item_menu && f.root().item_menu->index == 2 && f.root().item_menu->conversation_actions &&
           !f.window->is_dirty();
  })) << f.dump();
  ASSERT_TRUE(f.wait_for("its rows", [&] { return !f.window->is_dirty() && f.line_of("dm-notification-menu"); }))
      << f.dump();
}

// The settings closed by Escape or by their close button give the pointer
// back at once: the next click on a conversation opens it.
TEST(OnlineChatOnX11, TheFirstClickAfterTheSettingsCloseOpensTheConversation) {
  OnlineChatOnX11 f;
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  // The program's own keys (the settings' Escape among them), as its start binds them.
  for (int batch = 1; batch <= k_key_table_batches; ++batch) f.app->keymap().add_bindings(key_table_batch(batch));
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("the signed-in chat list", [&] {
    return f.root().online->session != nullptr && f.root().chats.size() == 4 && !f.window->is_dirty() &&
           f.line_of("settings").has_value() && f.line_of("chat-2").has_value();
  })) << f.dump();
  struct Way {
    const char* name;
    bool by_key;
    std::size_t chat;
  };
  for (const Way way : {Way{"Escape", true, 2}, Way{"the close button", false, 1}}) {
    SCOPED_TRACE(way.name);
    f.click("settings");
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(f.wait_for("the settings' account menu", [&] {
      return !f.window->is_dirty() && f.line_of("settings-close").has_value();
    })) << f.dump();
    ASSERT_TRUE(f.revealed("the settings window's opening"));
    if (way.by_key) {
      f.press(XKeysymToKeycode(f.display, XK_Escape), false);
    } else {
      f.click("settings-close");
      if (::testing::Test::HasFatalFailure()) return;
    }
    ASSERT_TRUE(f.wait_for("the settings closed", [&] { return !f.root().settings->window.has_value(); }));
    // At once, before the next frame.
    f.click("chat-" + std::to_string(way.chat));
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(f.wait_for("the clicked conversation", [&] { return f.root().selected_chat == way.chat; }))
        << f.dump();
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview
