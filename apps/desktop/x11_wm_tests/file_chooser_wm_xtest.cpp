// The desktop's own file dialog program (zenity, used where no portal runs)
// over the local example's "Новый сервер" under a real window manager: the
// photo square opens it attached to the main window, Escape closes it, and
// the very first click into the window once the chooser has left the screen
// reaches its target ("Отмена" closes the dialog).

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/linux_backend/testing/window_manager.hpp"
#include "veska/quirn/window.hpp"
#include "wm_pump.hpp"
#include "x11_chat_window.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace veska::desktop::chat_preview {
namespace {

using x11_testing::ChatWindow;
using x11_testing::pump_until;

/// No session bus for the test: the dialog is then the program's, as on a
/// desktop without the portal.
class NoSessionBus {
 public:
  NoSessionBus() {
    if (const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS")) m_kept = value;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/veska-no-bus", 1);
  }
  ~NoSessionBus() {
    if (m_kept) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", m_kept->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  NoSessionBus(const NoSessionBus&) = delete;
  NoSessionBus& operator=(const NoSessionBus&) = delete;

 private:
  std::optional<std::string> m_kept;
};

/// The managed top-level window titled `title` (its _NET_WM_NAME), if the
/// window manager lists one.
std::optional<::Window> managed_window(::Display* display, std::string_view title) {
  const Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 1024, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) != Success || data == nullptr) {
    return std::nullopt;
  }
  const std::vector<::Window> clients(reinterpret_cast<::Window*>(data), reinterpret_cast<::Window*>(data) + count);
  XFree(data);
  for (const ::Window client : clients) {
    unsigned char* text = nullptr;
    unsigned long length = 0;
    if (XGetWindowProperty(display, client, name, 0, 256, False, utf8, &type, &format, &length, &after, &text) !=
            Success || text == nullptr) {
      continue;
    }
    const bool same = std::string_view(reinterpret_cast<const char*>(text), length) == title;
    XFree(text);
    if (same) return client;
  }
  return std::nullopt;
}

/// Whether the keyboard's focus is in `window` or one of its children.
bool holds_focus(::Display* display, ::Window window) {
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  while (focus != None && focus != PointerRoot && focus != DefaultRootWindow(display)) {
    if (focus == window) return true;
    ::Window root = None, parent = None, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, focus, &root, &parent, &children, &n) == 0) return false;
    if (children != nullptr) XFree(children);
    focus = parent;
  }
  return false;
}

bool zenity_installed() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    if (::access((std::string(dir) + "/zenity").c_str(), X_OK) == 0) return true;
  }
  return false;
}

TEST(FileChooserProgramUnderOpenbox, TheFirstClickAfterTheChooserClosesReachesTheDialog) {
  ASSERT_TRUE(zenity_installed()) << "zenity is installed by scripts/install-deps";
  const NoSessionBus no_bus;
  const linux_backend::testing::Openbox manager;
  ASSERT_TRUE(manager.wait_until_running()) << "openbox did not start";
  ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& [platform, display, app, view, window] = screen;
  auto settled = [&](std::string_view head) { return !window->is_dirty() && screen.drawn(head); };
  // A menu or dialog grows in for up to 200 ms; a press lands once it is whole.
  auto click_when_settled = [&](std::string_view head) {
    if (!pump_until(*platform, head, [&] { return settled(head); })) return false;
    const auto drawn = std::chrono::steady_clock::now();
    if (!pump_until(*platform, head, [&] { return std::chrono::steady_clock::now() - drawn > std::chrono::milliseconds(250); })) {
      return false;
    }
    return screen.click(head);
  };
  ASSERT_TRUE(pump_until(*platform, "the managed, active window", [&] {
    return window->is_active() && window->frame_count() >= 1 && settled("#settings ");
  }));
  ASSERT_TRUE(click_when_settled("#settings "));
  ASSERT_TRUE(click_when_settled("#menu-new-guild "));
  ASSERT_TRUE(pump_until(*platform, "«Новый сервер»", [&] { return app->read(*view).profile_stack.top_form() != nullptr; }));
  ASSERT_TRUE(click_when_settled("#guild-photo-picker "));

  std::optional<::Window> chooser;
  ASSERT_TRUE(pump_until(*platform, "the chooser with the keyboard", [&] {
    chooser = managed_window(display, "Выбрать фото сервера");
    return chooser && holds_focus(display, *chooser);
  }));
  // The toolkit binds its keys once the dialog has been drawn.
  const auto shown = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until(*platform, "the chooser drawn",
                         [&] { return std::chrono::steady_clock::now() - shown > std::chrono::milliseconds(700); }));
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Escape), True, CurrentTime);
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Escape), False, CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(pump_until(*platform, "the chooser gone from the screen",
                         [&] { return !managed_window(display, "Выбрать фото сервера").has_value(); }));

  // A person's next click, the moment nothing but the window is left.
  const CommunityForm* form = app->read(*view).profile_stack.top_form();
  ASSERT_NE(form, nullptr);
  const bool busy_at_click = form->busy;
  ASSERT_TRUE(screen.click("#cancel-guild-dialog "));
  EXPECT_TRUE(pump_until(*platform, "the dialog closed by that click",
                         [&] { return app->read(*view).profile_stack.cards.empty(); }))
      << "the dialog was " << (busy_at_click ? "still waiting for the chooser's answer" : "idle") << " at the click";
}

}  // namespace
}  // namespace veska::desktop::chat_preview
