// The floating voice overlay under a real window manager (openbox on the
// program's Xvfb server): minimising the main window during the local
// example's call opens it without taking the focus, a drag of its list with
// XTest moves it and is saved once it stands still, and the next call opens
// it where it was left (screenshots/k11-overlay.png).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string_view>

#include "veska/desktop/chat_preview/calls/voice_overlay.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/window_hooks.hpp"
#include "veska/desktop/overlay_position.hpp"
#include "veska/desktop/window_state.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/linux_backend/testing/window_manager.hpp"
#include "veska/quirn/window.hpp"
#include "veska/testing/temp_folder.hpp"
#include "x11_chat_window.hpp"
#include "x11_screenshot.hpp"
#include "wm_pump.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono;

using x11_testing::pump_until;

bool viewable(::Display* display, unsigned long xid) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, xid, &attributes) && attributes.map_state == IsViewable;
}

unsigned long active_window(::Display* display) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  unsigned long active = 0;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                         False, XA_WINDOW, &type, &format, &count, &remaining, &data) == Success && data) {
    if (count == 1) active = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
  }
  return active;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(VoiceOverlayUnderOpenbox, OpensWithoutTheFocusAndReopensWhereItWasDragged) {
  const std::filesystem::path settings = veska::testing::make_temp_folder("veska-overlay-wm-");
  ::setenv("LOCALAPPDATA", settings.c_str(), 1);
  const linux_backend::testing::Openbox manager;
  ASSERT_TRUE(manager.wait_until_running()) << "openbox did not start";
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& [platform, display, app, view, window] = screen;
  const unsigned long xid = screen.xid();
  ASSERT_TRUE(pump_until(*platform, "the managed window", [&] { return viewable(display, xid) && !window->is_dirty(); }));
  const auto call = [&](bool on) {
    app->update_entity(*view, [&](ChatPreview& v, ViewContext& cx) {
      if (on) {
        reading::select_chat(v, 1, cx);
        auto& shown = v.call_surface_state->call_view.emplace();
        shown.chat_index = 1;
        shown.phase = calls::CallPhase::InCall;
      } else {
        v.call_surface_state->call_view.reset();
      }
      sync_voice_overlay(v, cx);
      cx.notify();
    });
  };
  app->update_entity(*view, [&](ChatPreview& v, ViewContext& cx) {
    v.main_window = window->id();
    reading::track_window_attention(v, *window, cx);
  });
  call(true);
  XIconifyWindow(display, xid, DefaultScreen(display));
  XSync(display, False);
  ASSERT_TRUE(pump_until(*platform, "the minimised window", [&] { return !viewable(display, xid) && window->is_hidden(); }));
  const unsigned long active_before = active_window(display);

  quirn::Window* overlay = nullptr;
  std::string seen;
  const auto overlay_shown = [&](std::string_view what) {
    const bool shown = pump_until(*platform, what, [&] {
      const auto& state = *app->read(*view).call_surface_state;
      const auto id = state.voice_overlay_window;
      overlay = id ? app->window(*id) : nullptr;
      seen = "opening " + std::to_string(state.voice_overlay_opening) + ", window " + std::to_string(id.has_value()) +
             ", main visible " + std::to_string(app->read(*view).main_window_visible);
      if (overlay == nullptr) return false;
      if (!overlay->element_context().recording()) {
        // The dump is recorded from the next frame on.
        overlay->element_context().set_recording(true);
        overlay->refresh();
      }
      seen += ", viewable " + std::to_string(viewable(display, screen.xid_of(*overlay))) + ", frames " +
              std::to_string(overlay->frame_count()) + ", dirty " + std::to_string(overlay->is_dirty());
      return viewable(display, screen.xid_of(*overlay)) && overlay->frame_count() >= 1 && !overlay->is_dirty() &&
             screen.drawn_in(*overlay, "#overlay-participant-1 ");
    });
    if (!shown) ADD_FAILURE() << seen;
    return shown;
  };
  ASSERT_TRUE(overlay_shown("the overlay"));
  const unsigned long overlay_xid = screen.xid_of(*overlay);
  EXPECT_EQ(active_window(display), active_before) << "the overlay takes no focus";
  EXPECT_NE(active_window(display), overlay_xid);
  const auto first = desktop::testing::x11_screen_geometry(display, overlay_xid);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->x, 18);
  EXPECT_EQ(first->y, 18);

  // The pointer over it shows its dark panel.
  ASSERT_TRUE(screen.point_in(*overlay, "#voice-overlay-list "));
  const bool hovered = pump_until(*platform, "the hovered panel", [&] {
    const auto line = x11_testing::ChatWindow::line_in(*overlay, "#voice-overlay-shell ");
    return line && line->find("bg=#18110D4D") != std::string::npos && !overlay->is_dirty();
  });
  EXPECT_TRUE(hovered) << *x11_testing::ChatWindow::line_in(*overlay, "#voice-overlay-shell ");
  desktop::testing::save_x11_screenshot(display, overlay_xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "k11-overlay.png");

  // Dragged by its list some 400 px right and 300 px down, in steps as a hand does.
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(pump_until(*platform, "the press", [&] { return !overlay->is_dirty(); }));
  for (int step = 1; step <= 20; ++step) {
    XTestFakeRelativeMotionEvent(display, 20, 15, CurrentTime);
    XSync(display, False);
    auto woke = std::make_shared<bool>(false);
    platform->dispatcher().dispatch_after(milliseconds(15), quirn::Runnable::from_fn([woke] { *woke = true; }));
    platform->run_until([&] { return *woke; });
  }
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  const std::filesystem::path saved = settings / "Veska" / "voice-overlay-v1.json";
  std::optional<SavedOverlayPos> position;
  ASSERT_TRUE(pump_until(*platform, "the saved position", [&] {
    position = SavedOverlayPos::from_json(file_text(saved));
    return position && position->x > 300;
  })) << file_text(saved);
  // Where the drop left it (the manager starts the move on the first step).
  const auto dropped = desktop::testing::x11_screen_geometry(display, overlay_xid);
  ASSERT_TRUE(dropped.has_value());
  EXPECT_NEAR(position->x, dropped->x, 1);
  EXPECT_NEAR(position->y, dropped->y, 1);
  EXPECT_GT(dropped->y, 250);

  // The call ends and a new one starts: the overlay opens where it was left.
  call(false);
  ASSERT_TRUE(pump_until(*platform, "the overlay gone", [&] {
    return !app->read(*view).call_surface_state->voice_overlay_window && app->window_ids().size() == 1;
  }));
  call(true);
  ASSERT_TRUE(overlay_shown("the overlay again"));
  const auto again = desktop::testing::x11_screen_geometry(display, screen.xid_of(*overlay));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->x, dropped->x);
  EXPECT_EQ(again->y, dropped->y);
  call(false);
  std::error_code ignored;
  std::filesystem::remove_all(settings, ignored);
}

}  // namespace
}  // namespace veska::desktop::chat_preview
