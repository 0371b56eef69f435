// The media viewer's own window under a real window manager (openbox on the
// program's Xvfb server), driven through the pointer as a user drives it: the
// first open is maximised, its caption buttons restore and maximise it (the
// saved bounds keep the restored rectangle), its drag strip moves it, the
// minimise button iconifies it (a picture opened from the chat brings it
// back) and the close button closes it; the next open comes back at the
// moved place, active, and Escape closes it. The screenshot is kept as
// screenshots/media_viewer_openbox.png.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/media/viewer/viewer.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/window_state.hpp"
#include "veska/imaging/quirn_decoder.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/linux_backend/testing/window_manager.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"
#include "x11_chat_window.hpp"
#include "x11_screenshot.hpp"
#include "x11_viewer_photo.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace veska::desktop::chat_preview {
namespace {

using linux_backend::testing::k_window_manager_wait_limit;
using media::viewer::MediaLightboxView;

class MediaViewerUnderOpenbox : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_openbox = new linux_backend::testing::Openbox();
    ASSERT_TRUE(s_openbox->wait_until_running()) << "openbox did not start";
  }
  static void TearDownTestSuite() {
    delete s_openbox;
    s_openbox = nullptr;
  }

  void SetUp() override {
    imaging::install_quirn_image_decoder();
    ASSERT_NO_FATAL_FAILURE(screen.open());
    photo = desktop::testing::gradient_photo_file();
    screen.app->update_entity(*screen.view, [&](ChatPreview& self, ViewContext&) {
      ASSERT_TRUE(self.message_tools.has_value());
      desktop::testing::put_photo_message(self, photo);
    });
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove(photo, ignored);
  }

  /// Runs the loop until `done` holds. The loop sleeps until its own
  /// connection has news, and some states are only news to the manager or
  /// another client, so a timer wakes it every 20 ms to look.
  bool pump_until(std::string_view what, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + k_window_manager_wait_limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "timed out waiting for " << what;
        return false;
      }
      // Shared: the timer outlives a round that `done` ends first.
      auto woke = std::make_shared<bool>(false);
      screen.platform->dispatcher().dispatch_after(std::chrono::milliseconds(20),
                                                   quirn::Runnable::from_fn([woke] { *woke = true; }));
      screen.platform->run_until([&] { return *woke || done(); });
    }
    return true;
  }

  [[nodiscard]] const LightboxSlot& slot() const { return screen.app->read(*screen.view).message_tools->viewer; }
  [[nodiscard]] std::optional<quirn::WindowId> remembered() const {
    return screen.app->read(*screen.view).message_tools->media_viewer_window;
  }

  /// Opens the photo and waits for the viewer's window, drawn with it.
  quirn::Window* open_viewer() {
    screen.app->update_entity(*screen.view, [](ChatPreview& self, ViewContext& cx) {
      media::viewer::open_attachment(self, 0, 1, 0, false, cx);
    });
    quirn::Window* viewer = nullptr;
    const bool shown = pump_until("the viewer window with its photo", [&] {
      const auto id = remembered();
      viewer = id ? screen.app->window(*id) : nullptr;
      if (viewer == nullptr) return false;
      viewer->element_context().set_recording(true);
      return slot().state == LightboxSlot::State::FileStored && !viewer->is_hidden() && drawn(*viewer);
    });
    return shown ? viewer : nullptr;
  }

  /// Drawn to the last change, with the recorded dump of that frame.
  static bool drawn(const quirn::Window& viewer) {
    if (viewer.is_dirty() || viewer.frame_count() == 0) return false;
    for (const auto& line : viewer.element_context().dump_lines()) {
      if (line.text.find("#media-lightbox-window-controls ") != std::string::npos) return true;
    }
    return false;
  }

  /// The screen point of the middle of `#id` as last drawn in `viewer`.
  std::optional<std::pair<int, int>> centre_of(const quirn::Window& viewer, std::string_view id) const {
    const std::string head = "#" + std::string(id) + " ";
    for (const auto& line : viewer.element_context().dump_lines()) {
      const auto at = line.text.find(head);
      if (at == std::string::npos) continue;
      float x = 0, y = 0, width = 0, height = 0;
      if (std::sscanf(line.text.c_str() + at + head.size(), "%f,%f %fx%f", &x, &y, &width, &height) != 4) break;
      const auto place = desktop::testing::x11_screen_geometry(screen.display, xid(viewer));
      if (!place) break;
      const float scale = viewer.scale_factor();
      return std::pair(place->x + static_cast<int>((x + width / 2) * scale),
                       place->y + static_cast<int>((y + height / 2) * scale));
    }
    return std::nullopt;
  }

  /// A left click in the middle of `#id`, made by the X server's test
  /// extension as a user's hand makes it.
  [[nodiscard]] bool click(const quirn::Window& viewer, std::string_view id) {
    const auto point = centre_of(viewer, id);
    if (!point) return false;
    XTestFakeMotionEvent(screen.display, DefaultScreen(screen.display), point->first, point->second, CurrentTime);
    XTestFakeButtonEvent(screen.display, 1, True, CurrentTime);
    XTestFakeButtonEvent(screen.display, 1, False, CurrentTime);
    XSync(screen.display, False);
    return true;
  }

  static unsigned long xid(const quirn::Window& viewer) {
    return linux_backend::x11_window_info(viewer.platform_window())->xid;
  }

  static std::string bounds_file() {
    const auto path = lightbox_window_path();
    if (!path) return {};
    std::ifstream file(*path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  static inline linux_backend::testing::Openbox* s_openbox = nullptr;
  testing::LocalAppData settings;
  x11_testing::ChatWindow screen;
  std::filesystem::path photo;
};

std::string text(const quirn::Bounds& b) {
  return std::to_string(b.origin.x) + "," + std::to_string(b.origin.y) + " " + std::to_string(b.size.width) + "x" +
         std::to_string(b.size.height);
}

TEST_F(MediaViewerUnderOpenbox, CaptionButtonsAndDragStripActThroughTheManagerAndTheBoundsAreKept) {
  // No saved bounds on a 1920 × 1080 screen: maximised, restoring to the
  // centred 920 × 640.
  const quirn::Bounds centred{{500, 220}, {920, 640}};
  quirn::Window* viewer = open_viewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(desktop::testing::x11_window_name(screen.display, xid(*viewer)), "Veska — просмотр изображения");
  ASSERT_TRUE(pump_until("the maximised viewer", [&] {
    return viewer->window_bounds().kind == quirn::WindowBoundsKind::Maximized &&
           viewer->bounds() == quirn::Bounds{{0, 0}, {1920, 1080}} && drawn(*viewer);
  })) << text(viewer->bounds());
  EXPECT_EQ(viewer->window_bounds().restore_bounds, centred) << text(viewer->window_bounds().restore_bounds);

  // The middle caption button restores, then maximises, then restores: the
  // file always holds the restored rectangle.
  struct Step {
    quirn::WindowBoundsKind kind;
    quirn::Bounds bounds;
  };
  const Step steps[] = {
      {quirn::WindowBoundsKind::Windowed, centred},
      {quirn::WindowBoundsKind::Maximized, {{0, 0}, {1920, 1080}}},
      {quirn::WindowBoundsKind::Windowed, centred},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.kind));
    ASSERT_TRUE(click(*viewer, "media-lightbox-win-maximize"));
    const bool maximized = step.kind == quirn::WindowBoundsKind::Maximized;
    const std::string saved = SavedWindowState{{500, 220, 920, 640}, maximized}.to_json();
    ASSERT_TRUE(pump_until("the caption button's change", [&] {
      return viewer->window_bounds().kind == step.kind && viewer->bounds() == step.bounds && drawn(*viewer) &&
             bounds_file() == saved;
    })) << text(viewer->bounds()) << "\n" << bounds_file();
    EXPECT_EQ(viewer->window_bounds().restore_bounds, centred) << text(viewer->window_bounds().restore_bounds);
  }
  const auto placed = desktop::testing::x11_screen_geometry(screen.display, xid(*viewer));
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(std::pair(placed->x, placed->y), std::pair(500, 220));

  // A press on the drag strip hands the move to the manager; the pointer
  // then carries the window 200 right and 100 down.
  {
    ::Display* watch = XOpenDisplay(nullptr);
    ASSERT_NE(watch, nullptr);
    XSelectInput(watch, DefaultRootWindow(watch), SubstructureNotifyMask);
    XSync(watch, False);
    const Atom move_resize = XInternAtom(watch, "_NET_WM_MOVERESIZE", False);
    const auto start = centre_of(*viewer, "media-lightbox-drag-strip");
    ASSERT_TRUE(start.has_value());
    XTestFakeMotionEvent(screen.display, -1, start->first, start->second, CurrentTime);
    XTestFakeButtonEvent(screen.display, 1, True, CurrentTime);
    XFlush(screen.display);
    // Until the platform has sent its request, the press's own grab holds the
    // pointer; only after it is the grab the manager's.
    bool requested = false;
    ASSERT_TRUE(pump_until("the move request", [&] {
      while (!requested && XPending(watch) > 0) {
        XEvent e;
        XNextEvent(watch, &e);
        requested = e.type == ClientMessage && e.xclient.message_type == move_resize && e.xclient.window == xid(*viewer);
      }
      return requested;
    }));
    XCloseDisplay(watch);
    const linux_backend::testing::PointerGrabProbe grab;
    ASSERT_TRUE(grab.connected());
    ASSERT_TRUE(pump_until("the manager's grab", [&] { return grab.grabbed_elsewhere(); }));
    for (int step = 1; step <= 5; ++step) {
      XTestFakeMotionEvent(screen.display, -1, start->first + step * 40, start->second + step * 20, CurrentTime);
    }
    XSync(screen.display, False);
    XTestFakeButtonEvent(screen.display, 1, False, CurrentTime);
    XSync(screen.display, False);
  }
  const quirn::Bounds moved{{700, 320}, {920, 640}};
  const std::string moved_file = SavedWindowState{{700, 320, 920, 640}, false}.to_json();
  ASSERT_TRUE(pump_until("the moved window, saved", [&] {
    return viewer->bounds() == moved && bounds_file() == moved_file && drawn(*viewer);
  })) << text(viewer->bounds()) << "\n" << bounds_file();

  // Minimise iconifies; opening a picture from the chat brings the
  // remembered window back rather than a second one.
  ASSERT_TRUE(click(*viewer, "media-lightbox-win-minimize"));
  ASSERT_TRUE(pump_until("the iconified viewer", [&] { return viewer->is_hidden(); }));
  {
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(screen.display, xid(*viewer), &attributes));
    EXPECT_NE(attributes.map_state, IsViewable);
  }
  EXPECT_EQ(bounds_file(), moved_file);
  const quirn::WindowId minimised = viewer->id();
  ASSERT_EQ(open_viewer(), viewer);
  EXPECT_EQ(screen.app->window_ids().size(), 2u);
  EXPECT_EQ(remembered(), minimised);
  ASSERT_TRUE(pump_until("the viewer shown again in its place", [&] {
    return !viewer->is_hidden() && viewer->bounds() == moved && drawn(*viewer);
  })) << text(viewer->bounds());
  desktop::testing::save_x11_screenshot(screen.display, xid(*viewer),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "media_viewer_openbox.png");

  // Close closes the window through the manager's path and forgets it.
  const quirn::WindowId closed = viewer->id();
  ASSERT_TRUE(click(*viewer, "media-lightbox-win-close"));
  ASSERT_TRUE(pump_until("the closed viewer", [&] {
    return screen.app->window(closed) == nullptr && !remembered() && slot().state == LightboxSlot::State::Empty;
  }));
  EXPECT_EQ(bounds_file(), moved_file);

  // The next open is a new window at the moved place, not maximised.
  quirn::Window* again = open_viewer();
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->id(), closed);
  ASSERT_TRUE(pump_until("the reopened viewer at the moved place", [&] {
    return again->window_bounds().kind == quirn::WindowBoundsKind::Windowed && again->bounds() == moved;
  })) << text(again->bounds());

  // The manager gave the new window the keyboard: Escape closes it.
  ASSERT_TRUE(pump_until("the reopened viewer active", [&] { return again->is_active(); }));
  const quirn::WindowId reopened = again->id();
  const unsigned escape = XKeysymToKeycode(screen.display, XK_Escape);
  XTestFakeKeyEvent(screen.display, escape, True, CurrentTime);
  XTestFakeKeyEvent(screen.display, escape, False, CurrentTime);
  XSync(screen.display, False);
  ASSERT_TRUE(pump_until("the viewer closed by Escape", [&] {
    return screen.app->window(reopened) == nullptr && !remembered() && slot().state == LightboxSlot::State::Empty;
  }));
  EXPECT_EQ(bounds_file(), moved_file);
}

TEST_F(MediaViewerUnderOpenbox, ClosedWhileMaximisedItReopensMaximisedOverItsSavedRectangle) {
  const quirn::Bounds saved{{300, 200}, {700, 500}};
  {
    const auto path = lightbox_window_path();
    ASSERT_TRUE(path.has_value());
    write_json_atomically(*path, SavedWindowState{{300, 200, 700, 500}, false}.to_json());
  }
  quirn::Window* viewer = open_viewer();
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(pump_until("the viewer at its saved bounds", [&] {
    return viewer->window_bounds().kind == quirn::WindowBoundsKind::Windowed && viewer->bounds() == saved;
  })) << text(viewer->bounds());

  const std::string maximised_file = SavedWindowState{{300, 200, 700, 500}, true}.to_json();
  ASSERT_TRUE(click(*viewer, "media-lightbox-win-maximize"));
  ASSERT_TRUE(pump_until("the maximised viewer, saved", [&] {
    return viewer->is_maximized() && drawn(*viewer) && bounds_file() == maximised_file;
  })) << bounds_file();
  const quirn::WindowId closed = viewer->id();
  ASSERT_TRUE(click(*viewer, "media-lightbox-win-close"));
  ASSERT_TRUE(pump_until("the closed viewer", [&] { return screen.app->window(closed) == nullptr; }));
  EXPECT_EQ(bounds_file(), maximised_file);

  quirn::Window* again = open_viewer();
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(pump_until("the reopened viewer, maximised", [&] {
    return again->window_bounds().kind == quirn::WindowBoundsKind::Maximized &&
           again->bounds() == quirn::Bounds{{0, 0}, {1920, 1080}} && drawn(*again);
  })) << text(again->bounds());
  EXPECT_EQ(again->window_bounds().restore_bounds, saved) << text(again->window_bounds().restore_bounds);
  ASSERT_TRUE(click(*again, "media-lightbox-win-maximize"));
  ASSERT_TRUE(pump_until("the restored viewer at its saved rectangle", [&] {
    return again->window_bounds().kind == quirn::WindowBoundsKind::Windowed && again->bounds() == saved &&
           bounds_file() == SavedWindowState{{300, 200, 700, 500}, false}.to_json();
  })) << text(again->bounds()) << "\n" << bounds_file();
}

}  // namespace
}  // namespace veska::desktop::chat_preview
