// The chat list's item menu and item drag in the real window under Xvfb: a
// right click on a chat row of the local example opens its menu, then a
// pinned chat dragged up the list shows its ghost card and its faded place
// at the top of the list, drawn by the OpenGL renderer; a chat dragged back
// from the left panel lightens the list it returns to. The screenshots are
// kept as screenshots/item_menu.png, screenshots/pinned_drag_ghost.png and
// screenshots/q8-drag-back.png beside the build.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/window.hpp"
#include "x11_chat_window.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono;

TEST(ItemMenuOnX11, ARightClickOpensTheMenuThenAPinnedChatDragsWithItsGhost) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& [platform, display, app, view, window] = screen;
  const auto xid = screen.xid();
  // The screen point of the middle of `#id` as last drawn.
  const auto centre_of = [&](std::string_view id) -> std::optional<std::pair<int, int>> {
    const std::string head = "#" + std::string(id) + " ";
    const auto line = screen.line_with(head);
    if (!line) return std::nullopt;
    float x = 0, y = 0, width = 0, height = 0;
    if (std::sscanf(line->c_str() + line->find(head) + head.size(), "%f,%f %fx%f", &x, &y, &width, &height) != 4) {
      return std::nullopt;
    }
    const auto place = desktop::testing::x11_screen_geometry(display, xid);
    if (!place) return std::nullopt;
    const float scale = window->scale_factor();
    return std::pair(place->x + static_cast<int>((x + width / 2) * scale),
                     place->y + static_cast<int>((y + height / 2) * scale));
  };
  const auto move_to = [&](int x, int y) {
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    XSync(display, False);
  };
  const auto settled = [&](std::string_view what, auto done) {
    return desktop::testing::run_loop_until(*platform, what, seconds(10),
                                            [&] { return !window->is_dirty() && done(); });
  };
  ASSERT_TRUE(settled("the chat list", [&] { return window->frame_count() >= 1 && screen.drawn("#chat-2 "); }));

  const auto row = centre_of("chat-2");
  ASSERT_TRUE(row.has_value());
  move_to(row->first, row->second);
  XTestFakeButtonEvent(display, 3, True, CurrentTime);
  XTestFakeButtonEvent(display, 3, False, CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(settled("the item menu", [&] { return screen.drawn("#social-pin-menu ") && screen.drawn("#dm-delete "); }));
  // The menu grows from the pointer; the picture is taken once it is whole.
  const auto shown = steady_clock::now();
  ASSERT_TRUE(settled("the menu's reveal", [&] { return steady_clock::now() - shown > milliseconds(250); }));
  desktop::testing::save_x11_screenshot(display, xid, std::filesystem::path(VESKA_SCREENSHOT_DIR) / "item_menu.png");

  app->update_entity(*view, [](ChatPreview& self, ViewContext& cx) {
    quirn::Window* main = self.main_window ? cx.app().window(*self.main_window) : nullptr;
    (void)pins::close_item_menu(self, main, cx);
    self.pinned_items = {pins::item_pin_key(self, false, 1), pins::item_pin_key(self, false, 2),
                         pins::item_pin_key(self, false, 3)};
    cx.notify();
  });
  ASSERT_TRUE(settled("the pinned chats", [&] { return !screen.drawn("#social-pin-menu ") && screen.drawn("#chat-3 "); }));
  const auto third = centre_of("chat-3");
  const auto first = centre_of("chat-1");
  ASSERT_TRUE(third && first);
  move_to(third->first, third->second);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
  // Up the list in small steps, the way a hand moves it.
  for (int step = 1; step <= 8; ++step) {
    move_to(third->first, third->second + (first->second + 20 - third->second) * step / 8);
    ASSERT_TRUE(settled("a step of the drag", [] { return true; }));
  }
  ASSERT_TRUE(settled("the drag's ghost", [&] {
    return screen.drawn("#pin-drag-ghost ") && app->read(*view).item_drag && app->read(*view).item_drag->active;
  }));
  // The list makes room for it: the dragged chat stands faded in the first place.
  const auto slot = screen.line_with("#social-row-slot-0 ");
  ASSERT_TRUE(slot.has_value());
  EXPECT_NE(slot->find("opacity=0.55"), std::string::npos) << *slot;
  desktop::testing::save_x11_screenshot(display, xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "pinned_drag_ghost.png");
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(settled("the drop", [&] { return !app->read(*view).item_drag && !screen.drawn("#pin-drag-ghost "); }));
  EXPECT_EQ(app->read(*view).pinned_items.front(), pins::item_pin_key(app->read(*view), false, 3));
}

TEST(ItemMenuOnX11, AChatDraggedBackFromTheLeftPanelLightensTheList) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& [platform, display, app, view, window] = screen;
  const auto settled = [&](std::string_view what, auto done) {
    return desktop::testing::run_loop_until(*platform, what, seconds(10),
                                            [&] { return !window->is_dirty() && done(); });
  };
  app->update_entity(*view, [](ChatPreview& self, ViewContext& cx) {
    self.rail_items = {pins::item_pin_key(self, false, 2)};
    cx.notify();
  });
  ASSERT_TRUE(settled("the chat on the left panel",
                      [&] { return window->frame_count() >= 1 && screen.drawn("#rail-pin-slot-0 ") && !screen.drawn("#chat-2 "); }));
  const auto list = screen.line_with("#chat-list ");
  ASSERT_TRUE(list.has_value());
  EXPECT_NE(list->find("bg=#181311FF"), std::string::npos) << *list;
  ASSERT_TRUE(screen.press("#rail-pin-slot-0 "));
  // Over to the list in small steps, the way a hand moves it.
  const auto from = desktop::testing::x11_screen_geometry(display, screen.xid());
  ASSERT_TRUE(from.has_value());
  ::Window root = 0, child = 0;
  int start_x = 0, start_y = 0, x = 0, y = 0;
  unsigned mask = 0;
  XQueryPointer(display, screen.xid(), &root, &child, &start_x, &start_y, &x, &y, &mask);
  const int target_x = from->x + 250;
  const int target_y = from->y + 400;
  for (int step = 1; step <= 8; ++step) {
    XTestFakeMotionEvent(display, DefaultScreen(display), start_x + (target_x - start_x) * step / 8,
                         start_y + (target_y - start_y) * step / 8, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(settled("a step of the drag", [] { return true; }));
  }
  ASSERT_TRUE(settled("the chat's place in the list", [&] {
    const auto& drag = app->read(*view).item_drag;
    return drag && drag->active && drag->zone == DropZone::BackToList && screen.drawn("#pin-drag-ghost ") &&
           screen.drawn("#chat-2 ");
  }));
  const auto lit = screen.line_with("#chat-list ");
  ASSERT_TRUE(lit.has_value());
  EXPECT_NE(lit->find("bg=#211816FF"), std::string::npos) << *lit;
  desktop::testing::save_x11_screenshot(display, screen.xid(),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "q8-drag-back.png");
  screen.release();
  ASSERT_TRUE(settled("the drop", [&] { return !app->read(*view).item_drag && !screen.drawn("#pin-drag-ghost "); }));
  EXPECT_TRUE(app->read(*view).rail_items.empty());
  const auto after = screen.line_with("#chat-list ");
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(after->find("bg=#181311FF"), std::string::npos) << *after;
}

}  // namespace
}  // namespace veska::desktop::chat_preview
