// The kinds of X11 windows: what a pop-up (banner), a dragged utility panel
// and a dialog ask of the window manager, the refused attached pop-up, and a
// see-through pop-up with no compositor cut to the card it draws.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include "screenshot.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/window.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

namespace veska::linux_backend {
namespace {

using namespace veska::quirn;

std::vector<Atom> atoms_of(::Display* d, unsigned long window, const char* property) {
  std::vector<Atom> out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, XInternAtom(d, property, False), 0, 64, False, XA_ATOM, &type, &format, &count,
                         &remaining, &data) == Success && data) {
    const long* a = reinterpret_cast<const long*>(data);
    out.assign(a, a + count);
    XFree(data);
  }
  return out;
}

bool has(const std::vector<Atom>& atoms, ::Display* d, const char* name) {
  return std::find(atoms.begin(), atoms.end(), XInternAtom(d, name, False)) != atoms.end();
}

// The hints a window manager reads are set before the window is mapped, so
// they are checked here without one.
TEST(WindowKinds, PopUpAsksToFloatAboveOutsideTheTaskBarWithoutFocus) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless());
  auto* display = static_cast<::Display*>(platform->x_display());
  auto banner = platform->open_window(WindowId{2}, WindowOptions{"", 300, 80, WindowKind::PopUp});
  ASSERT_TRUE(banner.has_value());
  XSync(display, False);
  unsigned long xid = x11_window_info(**banner)->xid;
  std::vector<Atom> type = atoms_of(display, xid, "_NET_WM_WINDOW_TYPE");
  EXPECT_TRUE(has(type, display, "_NET_WM_WINDOW_TYPE_NOTIFICATION"));
  std::vector<Atom> state = atoms_of(display, xid, "_NET_WM_STATE");
  EXPECT_TRUE(has(state, display, "_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(has(state, display, "_NET_WM_STATE_SKIP_TASKBAR"));
  XWMHints* hints = XGetWMHints(display, xid);
  ASSERT_NE(hints, nullptr);
  EXPECT_TRUE(hints->flags & InputHint);
  EXPECT_FALSE(hints->input);
  XFree(hints);

  auto dialog = platform->open_window(WindowId{3}, WindowOptions{"", 300, 200, WindowKind::Dialog});
  ASSERT_TRUE(dialog.has_value());
  XSync(display, False);
  unsigned long dialog_xid = x11_window_info(**dialog)->xid;
  EXPECT_TRUE(has(atoms_of(display, dialog_xid, "_NET_WM_WINDOW_TYPE"), display, "_NET_WM_WINDOW_TYPE_DIALOG"));
  EXPECT_TRUE(has(atoms_of(display, dialog_xid, "_NET_WM_STATE"), display, "_NET_WM_STATE_MODAL"));

  auto attached = platform->open_window(WindowId{4}, WindowOptions{"", 10, 10, WindowKind::AttachedPopup});
  ASSERT_FALSE(attached.has_value());
  EXPECT_EQ(attached.error().message(), "popups are not supported on this platform");
}

// A pop-up that draws its own title bar (the call overlay) is a utility
// panel the user drags, placed by the program without being raised.
TEST(WindowKinds, APopUpWithItsOwnTitleBarIsAUtilityPanelThePlatformPlaces) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless());
  auto* display = static_cast<::Display*>(platform->x_display());
  WindowOptions options{"", 240, 120, WindowKind::PopUp};
  options.hidden_title_bar = true;
  options.resizable = false;
  options.focus = false;
  auto overlay = platform->open_window(WindowId{5}, options);
  ASSERT_TRUE(overlay.has_value());
  XSync(display, False);
  const unsigned long xid = x11_window_info(**overlay)->xid;
  std::vector<Atom> type = atoms_of(display, xid, "_NET_WM_WINDOW_TYPE");
  EXPECT_TRUE(has(type, display, "_NET_WM_WINDOW_TYPE_UTILITY"));
  EXPECT_FALSE(has(type, display, "_NET_WM_WINDOW_TYPE_NOTIFICATION"));
  std::vector<Atom> state = atoms_of(display, xid, "_NET_WM_STATE");
  EXPECT_TRUE(has(state, display, "_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(has(state, display, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(has(state, display, "_NET_WM_STATE_SKIP_PAGER"));
  XWMHints* hints = XGetWMHints(display, xid);
  ASSERT_NE(hints, nullptr);
  EXPECT_FALSE(hints->input);
  XFree(hints);

  platform->place_window(xid, Bounds{{101, 51}, {240, 157}});
  platform->place_window(0x7fffffff, Bounds{{5, 5}, {10, 10}});  // not ours: nothing
  XSync(display, False);
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  ASSERT_TRUE(XGetGeometry(display, xid, &root, &x, &y, &width, &height, &border, &depth));
  EXPECT_EQ(x, 101);
  EXPECT_EQ(y, 51);
  EXPECT_EQ(width, 240U);
  EXPECT_EQ(height, 157U);
}

/// A view that fills its window with one colour, rounded or square.
struct Filled {
  std::uint32_t colour = 0;
  float radius = 0;
  AnyElement render(ElementContext&, Context<Filled>&) { return div().size_full().rounded(radius).bg(rgb(colour)); }
};

Window* open_filled(App& app, LinuxPlatform& platform, WindowOptions options, Filled look) {
  auto handle = app.open_window(options, [&](Window&, App& cx) {
    return cx.new_entity<Filled>([&](Context<Filled>&) { return look; });
  });
  EXPECT_TRUE(handle.has_value());
  if (!handle) return nullptr;
  Window* window = app.window(handle->id());
  if (window) platform.run_until([&] { return window->frame_count() >= 1 && !window->is_dirty(); });
  return window;
}

/// The screen's pixels (RGB) of a rectangle, as the root window shows them.
RgbaImage screen_area(::Display* display, int x, int y, int width, int height) {
  XSync(display, False);
  RgbaImage out{width, height, {}};
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return out;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const unsigned long p = XGetPixel(image, column, row);
      out.pixels.push_back(static_cast<std::uint8_t>((p & image->red_mask) >> 16));
      out.pixels.push_back(static_cast<std::uint8_t>((p & image->green_mask) >> 8));
      out.pixels.push_back(static_cast<std::uint8_t>(p & image->blue_mask));
      out.pixels.push_back(255);
    }
  }
  XDestroyImage(image);
  return out;
}

// Xvfb runs no compositor: a 32-bit window's clear pixels would reach the
// screen as black, an opaque window's as white. The banner is cut to the
// card instead, so its corners show the window below and take no clicks.
TEST(WindowKinds, ASeeThroughPopUpWithoutACompositorShowsOnlyItsRoundedCard) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless());
  auto* display = static_cast<::Display*>(platform->x_display());
  auto app = App::create(platform);
  WindowOptions below;
  below.width = 400;
  below.height = 200;
  below.origin = Point{20, 20};
  ASSERT_NE(open_filled(*app, *platform, below, Filled{0xE02020, 0}), nullptr);
  WindowOptions banner;
  banner.kind = WindowKind::PopUp;
  banner.width = 300;
  banner.height = 80;
  banner.origin = Point{60, 60};
  banner.focus = false;
  banner.window_background = WindowBackgroundAppearance::Transparent;
  Window* card = open_filled(*app, *platform, banner, Filled{0x111318, 12});
  ASSERT_NE(card, nullptr);
  const unsigned long xid = x11_window_info(card->platform_window())->xid;

  const RgbaImage shown = screen_area(display, 20, 20, 400, 200);
  save_png(shown, std::filesystem::path(VESKA_SCREENSHOT_DIR) / "pop_up_rounded_card.png");
  const auto rgb_at = [&](int x, int y) {
    const auto p = shown.at(x - 20, y - 20);
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  const std::array<int, 3> red{0xE0, 0x20, 0x20};
  const std::array<int, 3> card_colour{0x11, 0x13, 0x18};
  // The four corner pixels show the red window below; the card's middle
  // and its straight edges are the card.
  for (const auto& [x, y] : {std::pair{60, 60}, std::pair{359, 60}, std::pair{60, 139}, std::pair{359, 139}}) {
    EXPECT_EQ(rgb_at(x, y), red) << x << "," << y;
  }
  for (const auto& [x, y] : {std::pair{210, 100}, std::pair{60, 100}, std::pair{210, 60}, std::pair{359, 100}}) {
    EXPECT_EQ(rgb_at(x, y), card_colour) << x << "," << y;
  }
  // The shape is the card's: a corner is outside it, the middle inside.
  const XserverRegion region = XFixesCreateRegionFromWindow(display, xid, ShapeBounding);
  int count = 0;
  XRectangle bounds{};
  XRectangle* rectangles = XFixesFetchRegionAndBounds(display, region, &count, &bounds);
  const auto inside = [&](int x, int y) {
    for (int i = 0; i < count; ++i) {
      const XRectangle& r = rectangles[i];
      if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    }
    return false;
  };
  EXPECT_FALSE(inside(0, 0));
  EXPECT_FALSE(inside(299, 79));
  EXPECT_TRUE(inside(150, 40));
  EXPECT_TRUE(inside(0, 40));
  if (rectangles) XFree(rectangles);
  XFixesDestroyRegion(display, region);
}

}  // namespace
}  // namespace veska::linux_backend
