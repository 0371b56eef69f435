// The chat screen's pop-ups as the real window shows them under Xvfb, read
// back pixel by pixel: the send-mode menu on its panel above the history's
// buttons, the pinned-message bar over the scrolled history, the pin
// dialog's radio circles, the delete card over the message pane, and a
// banner's rounded card with nothing around it; and the screen's icons in
// their colours. Each keeps a screenshot beside the build (screenshots/).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "message_list/message_rows_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/message_menu.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"
#include "veska/desktop/chat_preview/notification_banner/queue.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"
#include "x11_chat_window.hpp"
#include "x11_online_chat.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the window programs compile as unity builds.
namespace popups_xtest {

using namespace std::chrono;
using Rgb = std::array<int, 3>;

std::filesystem::path shot(const char* name) { return std::filesystem::path(VESKA_SCREENSHOT_DIR) / name; }

/// The colour of one pixel of a drawable (a window, or the root for what the
/// screen shows), in its own coordinates.
Rgb pixel(::Display* display, unsigned long drawable, int x, int y) {
  XSync(display, False);
  XImage* image = XGetImage(display, drawable, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return {-1, -1, -1};
  const unsigned long p = XGetPixel(image, 0, 0);
  const Rgb out{static_cast<int>((p & image->red_mask) >> 16), static_cast<int>((p & image->green_mask) >> 8),
                static_cast<int>(p & image->blue_mask)};
  XDestroyImage(image);
  return out;
}

constexpr Rgb rgb_of(std::uint32_t colour) {
  return {static_cast<int>((colour >> 16) & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
          static_cast<int>(colour & 0xFF)};
}

/// Where `#id` was last drawn in `screen`'s window.
struct Box {
  float x = 0, y = 0, width = 0, height = 0;
  [[nodiscard]] float right() const { return x + width; }
  [[nodiscard]] float bottom() const { return y + height; }
};
std::optional<Box> box_of(const x11_testing::ChatWindow& screen, std::string_view id) {
  const std::string head = "#" + std::string(id) + " ";
  const auto line = screen.line_with(head);
  if (!line) return std::nullopt;
  Box b;
  if (std::sscanf(line->c_str() + line->find(head) + head.size(), "%f,%f %fx%f", &b.x, &b.y, &b.width, &b.height) != 4)
    return std::nullopt;
  return b;
}

/// The local example's direct chat with `count` messages, scrolled to its top.
void fill_direct_chat(x11_testing::ChatWindow& screen, std::size_t chat, unsigned count) {
  screen.app->update_entity(*screen.view, [&](ChatPreview& self, ViewContext& cx) {
    reading::select_chat(self, chat, cx);
    const std::chrono::year_month_day day = 2025y / March / 5;
    auto& messages = self.chats[chat].messages;
    messages.clear();
    for (unsigned n = 1; n <= count; ++n) {
      const bool own = n % 2 == 0;
      messages.push_back(testing::row(n, own ? "Алексей Петров" : "Анна", own ? 9 : 1, day, own, "09:00",
                                      "Сообщение номер " + std::to_string(n)));
      messages.back().server_id = testing::person(0x1000 + n);
    }
    self.chats[chat].message_list.reset(messages.size() + 1);
    cx.notify();
  });
}

template <class F>
[[nodiscard]] bool settle(x11_testing::ChatWindow& screen, std::string_view what, F&& done) {
  return desktop::testing::run_loop_until(*screen.platform, what, seconds(10),
                                          [&] { return screen.window->frame_count() >= 1 && !screen.window->is_dirty() && done(); });
}

constexpr std::size_t k_direct = 1;

/// Moves the pointer onto the middle of `#id` as last drawn and presses and
/// releases `button` there.
void click(x11_testing::ChatWindow& screen, std::string_view id, unsigned button = 1) {
  const auto b = box_of(screen, id);
  ASSERT_TRUE(b.has_value()) << id;
  const auto place = desktop::testing::x11_screen_geometry(screen.display, screen.xid());
  ASSERT_TRUE(place.has_value());
  const float scale = screen.window->scale_factor();
  XTestFakeMotionEvent(screen.display, DefaultScreen(screen.display),
                       place->x + static_cast<int>((b->x + b->width / 2) * scale),
                       place->y + static_cast<int>((b->y + b->height / 2) * scale), CurrentTime);
  XTestFakeButtonEvent(screen.display, button, True, CurrentTime);
  XTestFakeButtonEvent(screen.display, button, False, CurrentTime);
  XSync(screen.display, False);
}

/// Waits until a quarter second has passed with the window drawn whole: a
/// menu or card grows in for up to 200 ms.
[[nodiscard]] bool revealed(x11_testing::ChatWindow& screen, std::string_view what) {
  const auto shown = steady_clock::now();
  return desktop::testing::run_loop_until(*screen.platform, what, seconds(10), [&] {
    return steady_clock::now() - shown > milliseconds(250) && !screen.window->is_dirty();
  });
}

// The chat screen's icons show in their colours, as the program draws
// them: the window's vector drawings go through the same rasteriser its
// start installs, so the screenshots show what the user sees.
TEST(PopUpsOnX11, TheChatScreensIconsShowInTheirColours) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  ASSERT_TRUE(settle(screen, "the chat screen", [&] { return screen.drawn("svg \"icons/search.svg\" "); }));
  const float scale = screen.window->scale_factor();
  for (const char* icon : {"icons/menu.svg", "icons/search.svg", "icons/bookmark.svg"}) {
    SCOPED_TRACE(icon);
    const auto line = screen.line_with("svg \"" + std::string(icon) + "\" ");
    ASSERT_TRUE(line.has_value());
    float x = 0, y = 0, width = 0, height = 0;
    unsigned colour = 0;
    ASSERT_EQ(std::sscanf(line->c_str() + line->find("\" ") + 2, "%f,%f %fx%f color=#%6x", &x, &y, &width, &height,
                          &colour),
              5)
        << *line;
    // The pixel of the icon's box nearest its colour: a stroke's middle
    // covers its pixel nearly whole, an empty box shows only what lies
    // behind it.
    const int left = static_cast<int>(x * scale), top = static_cast<int>(y * scale);
    const int w = static_cast<int>(width * scale), h = static_cast<int>(height * scale);
    XImage* image = XGetImage(screen.display, screen.xid(), left, top, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    const Rgb want = rgb_of(colour);
    int nearest = 256;
    for (int py = 0; py < h; ++py) {
      for (int px = 0; px < w; ++px) {
        const unsigned long p = XGetPixel(image, px, py);
        const Rgb got{static_cast<int>((p & image->red_mask) >> 16), static_cast<int>((p & image->green_mask) >> 8),
                      static_cast<int>(p & image->blue_mask)};
        int off = 0;
        for (std::size_t c = 0; c < 3; ++c) off = std::max(off, std::abs(got[c] - want[c]));
        nearest = std::min(nearest, off);
      }
    }
    XDestroyImage(image);
    EXPECT_LE(nearest, 32) << *line;
  }
  desktop::testing::save_x11_screenshot(screen.display, screen.xid(), shot("icons_chat_screen.png"));
}

TEST(PopUpsOnX11, ThePinnedMessageBarIsABarTheHistoryScrollsAwayBeneath) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  fill_direct_chat(screen, k_direct, 40);
  screen.app->update_entity(*screen.view, [](ChatPreview& self, ViewContext& cx) {
    client_core::message_actions::ReadingState state;
    client_core::message_actions::MessagePin pin;
    pin.message.id = testing::person(0x1000 + 3);
    pin.message.content = "Сообщение номер 3";
    pin.message.position = protocol::Position::create(3).value();
    pin.shared = true;
    state.pins.push_back(pin);
    self.reading[k_direct].state = state;
    cx.notify();
  });
  ASSERT_TRUE(settle(screen, "the pinned bar", [&] { return screen.drawn("#message-pin-0 "); }));
  const auto bar = box_of(screen, "message-pin-0");
  const auto history = box_of(screen, "messages");
  ASSERT_TRUE(bar && history);
  desktop::testing::save_x11_screenshot(screen.display, screen.xid(), shot("popup_pin_bar.png"));
  // The bar's free right part is the panel's colour, not the pane's the
  // bubbles lie on, and the history starts below it.
  EXPECT_EQ(pixel(screen.display, screen.xid(), static_cast<int>(bar->right()) - 24,
                  static_cast<int>(bar->y + bar->height / 2)),
            rgb_of(theme::k_raised));
  EXPECT_GE(history->y, bar->bottom());
}

TEST(PopUpsOnX11, TheDeleteCardSitsOverTheMessageArea) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  fill_direct_chat(screen, k_direct, 3);
  ASSERT_TRUE(settle(screen, "the chat", [&] { return screen.drawn("#message-actions-3 "); }));
  click(screen, "message-actions-3", 3);
  ASSERT_TRUE(settle(screen, "the message menu", [&] { return screen.drawn("#Удалить "); }));
  ASSERT_TRUE(revealed(screen, "the menu's reveal"));
  click(screen, "Удалить");
  ASSERT_TRUE(settle(screen, "the delete card", [&] { return screen.drawn("#delete-message-confirm-card "); }));
  const auto card = box_of(screen, "delete-message-confirm-card");
  const auto history = box_of(screen, "messages");
  const auto header = box_of(screen, "chat-header");
  ASSERT_TRUE(card && history && header);
  desktop::testing::save_x11_screenshot(screen.display, screen.xid(), shot("popup_delete_card.png"));
  // Centred over the message area, below the conversation's header.
  EXPECT_NEAR(card->x + card->width / 2, history->x + history->width / 2, 1);
  EXPECT_GT(card->y, header->bottom());
  EXPECT_LT(card->bottom(), history->bottom());
  // The window around the area is dimmed as before.
  EXPECT_NE(pixel(screen.display, screen.xid(), 200, 600), pixel(screen.display, screen.xid(), 848, 600));
}

TEST(PopUpsOnX11, ThePinDialogDrawsTheRingOfEveryRadio) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  fill_direct_chat(screen, k_direct, 3);
  screen.app->update_entity(*screen.view, [](ChatPreview& self, ViewContext& cx) {
    client_core::message_actions::ReadingState state;
    state.can_share_pin = true;
    for (const bool shared : {false, true}) {
      client_core::message_actions::MessagePin pin;
      pin.message.id = testing::person(0x1000 + 2);
      pin.shared = shared;
      state.pins.push_back(pin);
    }
    self.reading[k_direct].state = state;
    if (!self.message_tools) self.message_tools = MessageTools::create(cx);
    self.message_tools->chat_popup = ChatPopup{ChatPopupKind::PinConfirm, k_direct, 2, 1U << 8U, false, {300, 300}};
    // The pin layer shows online only; the local example draws it in a layer of its own.
    self.overlay_slots[static_cast<std::size_t>(OverlayLayer::QrCard) - 1] =
        [](ChatPreview& view, const OverlayFrame& frame, quirn::ElementContext& ecx,
           ViewContext& vcx) -> std::optional<quirn::AnyElement> {
      if (!view.message_tools->chat_popup) return std::nullopt;
      return message_tools::menus::render_pin_dialog(view, *view.message_tools->chat_popup, frame.viewport.height, ecx,
                                                     vcx);
    };
    cx.notify();
  });
  ASSERT_TRUE(settle(screen, "the pin dialog", [&] { return screen.drawn("#message-pin-dialog "); }));
  // The dialog comes in from below and fades in first; its rings are read once it is whole.
  const auto shown = std::chrono::steady_clock::now();
  ASSERT_TRUE(settle(screen, "the pin dialog come in",
                     [&] { return std::chrono::steady_clock::now() - shown > std::chrono::milliseconds(400); }));
  // The four outermost points of a 16 px ring, on the card's colour.
  const auto expect_ring = [&](std::string_view colour, std::string_view what) {
    const std::string needle = std::string("border=") + std::string(colour);
    const auto line = screen.line_with(needle);
    ASSERT_TRUE(line.has_value()) << what;
    float x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(line->c_str() + line->find("div ") + 4, "%f,%f %fx%f", &x, &y, &w, &h), 4) << *line;
    const int left = static_cast<int>(x), top = static_cast<int>(y);
    for (const auto& [px, py] : {std::pair{left, top + 8}, std::pair{left + 15, top + 8}, std::pair{left + 8, top},
                                 std::pair{left + 8, top + 15}}) {
      const Rgb seen = pixel(screen.display, screen.xid(), px, py);
      EXPECT_GT(std::abs(seen[0] - 0x11) + std::abs(seen[1] - 0x13) + std::abs(seen[2] - 0x18), 60)
          << what << " at " << px << "," << py;
    }
  };
  expect_ring("#B8BAC0FF", "the unmarked ring");
  expect_ring("#4A9FD8FF", "the marked ring");
  desktop::testing::save_x11_screenshot(screen.display, screen.xid(), shot("popup_pin_dialog.png"));
  // A click moves the mark; both rings are still drawn.
  click(screen, "Только у меня");
  ASSERT_TRUE(settle(screen, "the moved mark", [&] {
    return (screen.app->read(*screen.view).message_tools->chat_popup->key_b >> 8U) == 0;
  }));
  expect_ring("#B8BAC0FF", "the ring left unmarked");
  expect_ring("#4A9FD8FF", "the ring marked now");
}

TEST(PopUpsOnX11, ABannerShowsOnlyItsRoundedCard) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  ASSERT_TRUE(settle(screen, "the chat screen", [] { return true; }));
  // Where the banner will be (bottom right of the 1920 × 1080 screen), as
  // the screen shows it before.
  const notification_banner::BannerBounds bounds = notification_banner::banner_bounds(0, 0, 1920, 1080);
  const int left = static_cast<int>(bounds.x), top = static_cast<int>(bounds.y);
  const int right = left + static_cast<int>(bounds.width) - 1, bottom = top + static_cast<int>(bounds.height) - 1;
  const ::Window root = DefaultRootWindow(screen.display);
  // A desktop of a colour no clear pixel has (neither black nor white).
  XSetWindowBackground(screen.display, root, 0x336699);
  XClearWindow(screen.display, root);
  const std::array<std::pair<int, int>, 4> corners{{{left, top}, {right, top}, {left, bottom}, {right, bottom}}};
  std::array<Rgb, 4> before{};
  for (std::size_t i = 0; i < corners.size(); ++i) before[i] = pixel(screen.display, root, corners[i].first, corners[i].second);
  screen.app->update_entity(*screen.view, [](ChatPreview& self, ViewContext& cx) {
    notification_banner::send_test_notification(self, cx);
  });
  quirn::Window* banner = nullptr;
  ASSERT_TRUE(desktop::testing::run_loop_until(*screen.platform, "the banner", seconds(10), [&] {
    const auto& queue = screen.app->read(*screen.view).banner_queue;
    if (!queue || !screen.app->read(*queue).banner_window) return false;
    banner = screen.app->window(*screen.app->read(*queue).banner_window);
    return banner != nullptr && banner->frame_count() >= 1 && !banner->is_dirty();
  }));
  const auto place =
      desktop::testing::x11_screen_geometry(screen.display, linux_backend::x11_window_info(banner->platform_window())->xid);
  ASSERT_TRUE(place.has_value());
  ASSERT_EQ(place->x, left);
  ASSERT_EQ(place->y, top);
  // The card's body, clear of its texts and its close button.
  EXPECT_EQ(pixel(screen.display, root, right - 20, bottom - 12), rgb_of(theme::k_panel));
  for (std::size_t i = 0; i < corners.size(); ++i) {
    EXPECT_EQ(pixel(screen.display, root, corners[i].first, corners[i].second), before[i])
        << "corner " << corners[i].first << "," << corners[i].second;
  }
  for (const auto& [x, y] : corners) EXPECT_EQ(pixel(screen.display, root, x, y), rgb_of(0x336699)) << x << "," << y;
  desktop::testing::save_x11_screenshot(screen.display, root, shot("popup_banner_screen.png"));
  XSetWindowBackground(screen.display, root, BlackPixel(screen.display, DefaultScreen(screen.display)));
  XClearWindow(screen.display, root);
}

TEST(PopUpsOnX11, TheSendModeMenuIsAPanelAboveTheHistorysButtons) {
  x11_testing::OnlineChatOnX11 f;
  f.chats.serve_interface_routes();
  f.server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "messages.delivery_modes"})}});
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  f.app->update_entity(*f.view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
  ASSERT_TRUE(f.wait_for("the conversation list", [&] { return f.root().chats.size() == 4; }));
  ASSERT_TRUE(f.drawn("the chat list"));
  std::size_t chat = 0;
  while (chat < 4 && f.root().chats[chat].title != "Борис") ++chat;
  ASSERT_LT(chat, 4U);
  f.click("chat-" + std::to_string(chat));
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("Борис's history and the server's delivery modes", [&] {
    return f.root().chats[chat].messages.size() >= 50 &&
           message_tools::server::chat_server_supports_delivery_modes(f.root(), chat) && !f.window->is_dirty() &&
           f.line_of("messages").has_value();
  }));
  // Scrolled up, the history offers its button to the newest messages.
  ASSERT_TRUE(f.wait_for("the button to the newest messages", [&] {
    if (f.line_of("reading-latest").has_value()) return true;
    if (!f.window->is_dirty()) f.wheel_up("messages", 3);
    return false;
  }));
  ASSERT_TRUE(f.revealed("the scrolled history"));
  f.click("send", 3);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(f.wait_for("the send-mode menu", [&] { return !f.window->is_dirty() && f.line_of("delivery-menu"); }));
  ASSERT_TRUE(f.revealed("the menu"));
  const auto menu = f.bounds_of("delivery-menu");
  const auto button = f.bounds_of("reading-latest");
  ASSERT_TRUE(menu && button);
  desktop::testing::save_x11_screenshot(f.display, f.xid, shot("popup_send_mode_menu.png"));
  // The menu opens over the button's left part: there the menu's panel
  // shows, not the button, nor the pane through a panel of the pane's colour.
  ASSERT_LT(button->x + 4, menu->x + menu->width - 2);
  ASSERT_GT(button->y + button->height / 2, menu->y);
  EXPECT_EQ(pixel(f.display, f.xid, static_cast<int>(button->x) + 3, static_cast<int>(button->y + button->height / 2)),
            rgb_of(theme::k_raised));
  // Its edge is drawn where it meets the pane.
  EXPECT_NE(pixel(f.display, f.xid, static_cast<int>(menu->x), static_cast<int>(menu->y + menu->height / 2)),
            rgb_of(theme::k_pane));
  f.close();
}

}  // namespace popups_xtest
}  // namespace
}  // namespace veska::desktop::chat_preview
