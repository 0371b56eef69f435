// The message menu in the real window under Xvfb: a right click on a message
// of the local example's direct chat opens its menu, then "Удалить" opens the
// delete confirmation card, drawn by the OpenGL renderer; and the same from
// the keyboard alone, the X server's own keys (Shift+Tab onto the message,
// the Menu key, the arrows, Enter), and the chat list stepped by arrows. The
// screenshots are kept as screenshots/message_menu.png,
// message_delete_card.png, message_menu_keys.png, message_delete_card_keys.png
// and chat_list_keys.png beside the build.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "message_list/message_rows_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/platform/system_animations.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/init.hpp"
#include "x11_chat_window.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono;

constexpr std::size_t k_menu_chat = 1;

/// Clicks `#id` as last drawn with `button`.
void click_drawn(const x11_testing::ChatWindow& screen, std::string_view id, unsigned button) {
  ASSERT_TRUE(screen.click("#" + std::string(id) + " ", button)) << id;
}

/// The local example's direct chat with three short messages: the peer's,
/// the user's own and the peer's again.
void show_three_messages(x11_testing::ChatWindow& screen) {
  screen.app->update_entity(*screen.view, [](ChatPreview& self, ViewContext& cx) {
    reading::select_chat(self, k_menu_chat, cx);
    const year_month_day day = 2025y / March / 5;
    self.chats[k_menu_chat].messages = {testing::row(1, "Анна", 1, day, false, "09:00", "Привет"),
                                     testing::row(2, "Алексей Петров", 9, day, true, "09:05", "Как дела?"),
                                     testing::row(3, "Анна", 1, day, false, "09:10", "Хорошо")};
    for (unsigned n = 1; n <= 3; ++n) self.chats[k_menu_chat].messages[n - 1].server_id = testing::person(0x1000 + n);
    self.chats[k_menu_chat].message_list.reset(self.chats[k_menu_chat].messages.size() + 1);
    cx.notify();
  });
}

/// Waits for the third message's actions, right-clicks them and waits until
/// the menu shows `row` and has grown whole: it grows from the pointer for
/// 140 ms, and a press lands only once it is whole.
void open_message_menu(x11_testing::ChatWindow& screen, std::string_view row) {
  auto& [platform, display, app, view, window] = screen;
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the direct chat", seconds(10), [&] {
    return window->frame_count() >= 1 && !window->is_dirty() && screen.drawn("#message-actions-3 ");
  }));
  click_drawn(screen, "message-actions-3", 3);
  const std::string row_id = "#" + std::string(row) + " ";
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the message menu", seconds(10), [&] {
    return !window->is_dirty() && screen.drawn("#message-context-menu ") && screen.drawn(row_id);
  }));
  const auto shown = std::chrono::steady_clock::now();
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the menu's reveal", seconds(10), [&] {
    return std::chrono::steady_clock::now() - shown > std::chrono::milliseconds(250) && !window->is_dirty();
  }));
}

TEST(MessageMenuOnX11, ARightClickOpensTheMenuThenDeleteOpensTheCard) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& [platform, display, app, view, window] = screen;
  show_three_messages(screen);
  const auto xid = screen.xid();
  ASSERT_NO_FATAL_FAILURE(open_message_menu(screen, "Удалить"));
  EXPECT_TRUE(screen.drawn("#Ответить "));
  EXPECT_TRUE(screen.drawn("#reactions-more "));
  desktop::testing::save_x11_screenshot(display, xid, std::filesystem::path(VESKA_SCREENSHOT_DIR) / "message_menu.png");

  click_drawn(screen, "Удалить", 1);
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the delete card", seconds(10), [&] {
    return !window->is_dirty() && !screen.drawn("#message-context-menu ") && screen.drawn("#delete-message-confirm-card ");
  }));
  desktop::testing::save_x11_screenshot(display, xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "message_delete_card.png");
}

TEST(MessageMenuOnX11, AReplyRowReleasedFramesAfterItsPressStartsTheReply) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& [platform, display, app, view, window] = screen;
  show_three_messages(screen);
  ASSERT_NO_FATAL_FAILURE(open_message_menu(screen, "Ответить"));
  // Held like a person's click: the frames after the press are drawn first.
  ASSERT_TRUE(screen.press("#Ответить "));
  const std::uint64_t pressed_at = window->frame_count();
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the press's frames", seconds(10), [&] {
    return std::chrono::steady_clock::now() - pressed > std::chrono::milliseconds(100) &&
           window->frame_count() > pressed_at && !window->is_dirty();
  }));
  screen.release();
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the reply", seconds(10), [&] {
    const ChatPreview& chat = app->read(*view);
    const auto found = chat.message_tools->composer_states.find(k_menu_chat);
    return !window->is_dirty() && found != chat.message_tools->composer_states.end() &&
           found->second.reply_target.has_value();
  }));
  EXPECT_FALSE(app->read(*view).message_tools->chat_popup.has_value());
  desktop::testing::save_x11_screenshot(display, screen.xid(),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "message_menu_reply.png");
}

TEST(MessageMenuOnX11, AllReactionsTakesTheKeysTypedRightAfterItOpens) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& [platform, display, app, view, window] = screen;
  show_three_messages(screen);
  ASSERT_NO_FATAL_FAILURE(open_message_menu(screen, "reactions-more"));
  click_drawn(screen, "reactions-more", 1);
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the reaction picker", seconds(10), [&] {
    return !window->is_dirty() && screen.drawn("#emoji-search ");
  }));
  // Typed at once, without a click on the field.
  for (const KeySym sym : {XK_f, XK_i, XK_r, XK_e}) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), False, CurrentTime);
  }
  XSync(display, False);
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the typed search", seconds(10), [&] {
    return !window->is_dirty() && app->read(app->read(*view).message_tools->emoji_search_input).text() == "fire";
  }));
  desktop::testing::save_x11_screenshot(display, screen.xid(),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "reaction_picker_typed.png");
}

/// Presses and releases the key of `sym` (with Shift held when asked).
void press_key(::Display* display, KeySym sym, bool shift = false) {
  const KeyCode shift_code = XKeysymToKeycode(display, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(display, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), True, CurrentTime);
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display, shift_code, False, CurrentTime);
  XSync(display, False);
}

TEST(MessageMenuOnX11, TheKeyboardOpensTheFocusedMessagesMenuStepsItAndDeletesThroughTheCard) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& [platform, display, app, view, window] = screen;
  constexpr std::size_t k_direct = 1;
  app->update_entity(*view, [](ChatPreview& self, ViewContext& cx) {
    reading::select_chat(self, k_direct, cx);
    const year_month_day day = 2025y / March / 5;
    self.chats[k_direct].messages = {testing::row(1, "Анна", 1, day, false, "09:00", "Привет"),
                                     testing::row(2, "Алексей Петров", 9, day, true, "09:05", "Как дела?"),
                                     testing::row(3, "Анна", 1, day, false, "09:10", "Хорошо")};
    self.chats[k_direct].message_list.reset(self.chats[k_direct].messages.size() + 1);
    cx.notify();
  });
  // The keyboard look (white at 10 %) on the element `#id` as last drawn.
  const auto lit = [&](std::string_view id) {
    const auto line = screen.line_with("#" + std::string(id) + " ");
    return line && line->find(" bg=#FFFFFF1A") != std::string::npos;
  };
  const auto settle = [&](const char* what, auto done) {
    return desktop::testing::run_loop_until(*platform, what, seconds(10),
                                            [&] { return !window->is_dirty() && done(); });
  };
  ASSERT_TRUE(settle("the direct chat", [&] { return window->frame_count() >= 1 && screen.drawn("#message-actions-3 "); }));
  const auto xid = screen.xid();
  const std::filesystem::path shots(VESKA_SCREENSHOT_DIR);

  // The composer has the focus; Shift+Tab goes back onto the newest message.
  press_key(display, XK_Tab, true);
  ASSERT_TRUE(settle("the newest message focused", [&] { return lit("message-actions-3"); }));
  press_key(display, XK_Menu);
  ASSERT_TRUE(settle("the message menu", [&] { return screen.drawn("#message-context-menu ") && screen.drawn("#Удалить "); }));
  EXPECT_FALSE(app->read(*view).composer_menu.has_value());
  ASSERT_EQ(app->read(*view).message_tools->chat_popup->key_a, 3U);
  press_key(display, XK_Down);
  ASSERT_TRUE(settle("the first row lit", [&] { return lit("Ответить"); }));
  press_key(display, XK_Down);
  ASSERT_TRUE(settle("the second row lit", [&] { return !lit("Ответить") && lit("Копировать текст"); }));
  const auto shown = std::chrono::steady_clock::now();
  ASSERT_TRUE(settle("the menu's reveal", [&] { return std::chrono::steady_clock::now() - shown > milliseconds(250); }));
  desktop::testing::save_x11_screenshot(display, xid, shots / "message_menu_keys.png");

  press_key(display, XK_End);
  ASSERT_TRUE(settle("the last row lit", [&] { return lit("Удалить"); }));
  press_key(display, XK_Return);
  ASSERT_TRUE(settle("the delete card", [&] {
    return !screen.drawn("#message-context-menu ") && screen.drawn("#delete-message-confirm-card ");
  }));
  desktop::testing::save_x11_screenshot(display, xid, shots / "message_delete_card_keys.png");
  press_key(display, XK_Return);
  ASSERT_TRUE(settle("the message gone", [&] {
    return !screen.drawn("#delete-message-confirm-card ") && !screen.drawn("#message-actions-3 ");
  }));
  EXPECT_TRUE(screen.drawn("#message-actions-2 "));

  // The chat list: back from the composer (past the messages and the
  // header) onto its one stop, then Down to the next row.
  const auto focus_look = [&](std::string_view id) {
    const auto line = screen.line_with("#" + std::string(id) + " ");
    return line && line->find(" bg=#2F6CA4FF") != std::string::npos;
  };
  for (int n = 0; n < 8 && !focus_look("chat-1"); ++n) {
    press_key(display, XK_Tab, true);
    // The key travels through the X server before the window redraws.
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(settle("a Shift+Tab", [&] { return std::chrono::steady_clock::now() - pressed > milliseconds(150); }));
  }
  ASSERT_TRUE(focus_look("chat-1"));
  press_key(display, XK_Down);
  ASSERT_TRUE(settle("the next row focused", [&] { return focus_look("chat-2") && !focus_look("chat-1"); }));
  EXPECT_EQ(app->read(*view).selected_chat, k_direct);
  desktop::testing::save_x11_screenshot(display, xid, shots / "chat_list_keys.png");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
