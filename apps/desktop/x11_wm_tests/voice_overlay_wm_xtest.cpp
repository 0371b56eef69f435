// The floating voice overlay under a real window manager (openbox on the
// program's Xvfb server, its screen split into two monitors): minimising the
// main window during the local example's call opens it without taking the
// focus, a drag of its list with XTest onto the second monitor moves it and
// is saved there once it stands still, and the next call opens it where it
// was left (screenshots/k11-overlay.png). The screen shows each frame of it
// as soon as it is drawn, its panel and the names on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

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
#include <X11/extensions/Xrandr.h>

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

/// Splits the screen into a left monitor holding the screen's output and a
/// right one of none, each half the width.
void split_into_two_monitors(::Display* display) {
  const ::Window root = DefaultRootWindow(display);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  ASSERT_NE(resources, nullptr);
  ASSERT_GE(resources->noutput, 1);
  const int width = DisplayWidth(display, DefaultScreen(display));
  const int height = DisplayHeight(display, DefaultScreen(display));
  const auto add = [&](const char* name, int x, RROutput* output) {
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, output != nullptr ? 1 : 0);
    ASSERT_NE(monitor, nullptr);
    monitor->name = XInternAtom(display, name, False);
    monitor->primary = output != nullptr;
    monitor->x = x;
    monitor->y = 0;
    monitor->width = width / 2;
    monitor->height = height;
    monitor->mwidth = 254;
    monitor->mheight = 286;
    if (output != nullptr) monitor->outputs[0] = *output;
    XRRSetMonitor(display, root, monitor);
    XRRFreeMonitors(monitor);
  };
  add("VESKA-LEFT", 0, &resources->outputs[0]);
  add("VESKA-RIGHT", width / 2, nullptr);
  XRRFreeScreenResources(resources);
  XSync(display, False);
}

/// Gives the screen back its own monitor when the test ends, however it ends.
struct MonitorsRestored {
  ::Display* display = nullptr;
  ~MonitorsRestored() {
    if (display == nullptr) return;
    for (const char* name : {"VESKA-LEFT", "VESKA-RIGHT"}) {
      XRRDeleteMonitor(display, DefaultRootWindow(display), XInternAtom(display, name, False));
    }
    XSync(display, False);
  }
};

/// What the screen shows of a window at `at`, as it stands now: how many
/// pixels are `panel` (each channel within 1) and how many are light (the
/// names and marks drawn on it).
struct ShownPixels {
  std::size_t panel = 0;
  std::size_t light = 0;
  std::size_t total = 0;
};

ShownPixels shown_pixels(::Display* display, const desktop::testing::ScreenGeometry& at, std::uint32_t panel) {
  XSync(display, False);
  ShownPixels shown;
  XImage* image =
      XGetImage(display, DefaultRootWindow(display), at.x, at.y, at.width, at.height, AllPlanes, ZPixmap);
  if (image == nullptr) return shown;
  const auto near = [](unsigned long a, unsigned long b) { return (a > b ? a - b : b - a) <= 1; };
  for (unsigned y = 0; y < at.height; ++y) {
    for (unsigned x = 0; x < at.width; ++x) {
      const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
      const unsigned long r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
      ++shown.total;
      if (near(r, (panel >> 16) & 0xFF) && near(g, (panel >> 8) & 0xFF) && near(b, panel & 0xFF)) ++shown.panel;
      if (r >= 0x80 && g >= 0x80 && b >= 0x80) ++shown.light;
    }
  }
  XDestroyImage(image);
  return shown;
}

TEST(VoiceOverlayUnderOpenbox, OpensWithoutTheFocusAndReopensWhereItWasDragged) {
  const std::filesystem::path settings = veska::testing::make_temp_folder("veska-overlay-wm-");
  ::setenv("LOCALAPPDATA", settings.c_str(), 1);
  const linux_backend::testing::Openbox manager;
  ASSERT_TRUE(manager.wait_until_running()) << "openbox did not start";
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& [platform, display, app, view, window] = screen;
  const MonitorsRestored restored{display};
  ASSERT_NO_FATAL_FAILURE(split_into_two_monitors(display));
  const std::vector<quirn::PlatformDisplay> monitors = platform->displays();
  ASSERT_EQ(monitors.size(), 2U);
  const auto right = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.bounds.origin.x > 0; });
  ASSERT_NE(right, monitors.end());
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
  // The manager moves the focus off a minimised window after it has unmapped
  // it: what is active once it has is what the overlay must leave alone.
  ASSERT_TRUE(pump_until(*platform, "the minimised window", [&] {
    return !viewable(display, xid) && window->is_hidden() && active_window(display) != xid;
  }));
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
  // The process's first overlay: no position is kept yet (the store lives as
  // long as the process, so this holds once a run).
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
  // The screen shows that frame at once: no compositor blends it, so the
  // panel is its colour as drawn (#18110D at 77/255, premultiplied), with
  // the people's names light on it. Openbox reshapes its frame after the
  // panel's cut changed, which exposes the whole window; that must not
  // leave it cleared until the redraw.
  const auto hovered_at = desktop::testing::x11_screen_geometry(display, overlay_xid);
  ASSERT_TRUE(hovered_at.has_value());
  const ShownPixels shown = shown_pixels(display, *hovered_at, 0x070504);
  EXPECT_GT(shown.panel, shown.total / 2) << shown.panel << " of " << shown.total << " pixels show the panel";
  EXPECT_GT(shown.light, 20U) << "light pixels: " << shown.light;
  desktop::testing::save_x11_screenshot(display, overlay_xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "k11-overlay.png");

  // Dragged by its list some 1200 px right, onto the right monitor, and 300
  // px down, in steps as a hand does.
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(pump_until(*platform, "the press", [&] { return !overlay->is_dirty(); }));
  for (int step = 1; step <= 20; ++step) {
    XTestFakeRelativeMotionEvent(display, 60, 15, CurrentTime);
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
    return position && position->display;
  })) << file_text(saved);
  // Where the drop left it (the manager starts the move on the first step),
  // kept relative to the right monitor's work area.
  const auto dropped = desktop::testing::x11_screen_geometry(display, overlay_xid);
  ASSERT_TRUE(dropped.has_value());
  EXPECT_GT(dropped->x, right->bounds.origin.x);
  EXPECT_EQ(position->display, protocol::Uuid(right->uuid));
  EXPECT_NEAR(position->x, dropped->x - right->visible_bounds.origin.x, 1);
  EXPECT_NEAR(position->y, dropped->y - right->visible_bounds.origin.y, 1);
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
