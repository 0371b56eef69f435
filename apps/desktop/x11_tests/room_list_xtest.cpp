// The room list in the real window under Xvfb: a click on «Мастерская» on
// the quick panel shows its rooms, and a click on «Вечерний клуб»'s "Гостиная"
// joins the local example's call in that room, drawn by the OpenGL renderer.
// The screenshots are kept as screenshots/room_list_workshop.png and
// screenshots/voice_room_call.png beside the build.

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

TEST(RoomListOnX11, TheWorkshopsRoomsThenTheLoungesCall) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& [platform, display, app, view, window] = screen;
  const auto xid = screen.xid();
  const auto click = [&](std::string_view id) {
    const std::string head = "#" + std::string(id) + " ";
    const auto line = screen.line_with(head);
    if (!line) return false;
    float x = 0, y = 0, width = 0, height = 0;
    if (std::sscanf(line->c_str() + line->find(head) + head.size(), "%f,%f %fx%f", &x, &y, &width, &height) != 4) {
      return false;
    }
    const auto place = desktop::testing::x11_screen_geometry(display, xid);
    if (!place) return false;
    const float scale = window->scale_factor();
    XTestFakeMotionEvent(display, DefaultScreen(display), place->x + static_cast<int>((x + width / 2) * scale),
                         place->y + static_cast<int>((y + height / 2) * scale), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    return true;
  };
  const auto settled = [&](std::string_view what, auto done) {
    return desktop::testing::run_loop_until(*platform, what, seconds(10),
                                            [&] { return !window->is_dirty() && done(); });
  };
  // The three communities on the quick panel, in list order.
  app->update_entity(*view, [](ChatPreview& v, ViewContext& cx) {
    for (std::size_t index = 0; index < v.communities.size(); ++index)
      v.rail_items.push_back(pins::item_pin_key(v, true, index));
    cx.notify();
  });
  ASSERT_TRUE(settled("the quick panel", [&] { return window->frame_count() >= 1 && screen.drawn("#rail-pin-slot-1 "); }));
  ASSERT_TRUE(click("rail-pin-slot-1"));
  ASSERT_TRUE(settled("«Мастерская»'s rooms", [&] { return screen.drawn("#room-list-panel-1 ") && screen.drawn("Обсуждение"); }));
  // The list fades in over 180 ms; the picture is taken once it is whole.
  const auto shown = steady_clock::now();
  ASSERT_TRUE(settled("the fade-in", [&] { return steady_clock::now() - shown > milliseconds(250); }));
  desktop::testing::save_x11_screenshot(display, xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "room_list_workshop.png");

  ASSERT_TRUE(click("rail-pin-slot-0"));
  ASSERT_TRUE(settled("«Вечерний клуб»'s rooms", [&] { return screen.drawn("#room-list-panel-0 ") && screen.drawn("Гостиная"); }));
  const std::size_t lounge = app->read(*view).communities[0].rooms[3].chat_index;
  // The room's row joins the example's call: the call scene rings while it
  // connects, then shows the room's tiles.
  ASSERT_TRUE(click("room-" + std::to_string(lounge)));
  ASSERT_TRUE(settled("the room's call", [&] {
    return screen.drawn("#voice-scene ") && screen.drawn("#call-self-0 ") && !screen.drawn("#room-connecting-ring ");
  }));
  desktop::testing::save_x11_screenshot(display, xid, std::filesystem::path(VESKA_SCREENSHOT_DIR) / "voice_room_call.png");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
