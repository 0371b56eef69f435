// The kinds of X11 windows: what a pop-up (banner) and a dialog ask of the
// window manager, and the refused attached pop-up.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "veska/linux_backend/linux_platform.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

}  // namespace
}  // namespace veska::linux_backend
