// Files dropped on a real X11 window by a second X client speaking XDND 5.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "veska/linux_backend/linux_platform.hpp"
#include "xdnd_message.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace veska::linux_backend {
namespace {

using namespace veska::quirn;

/// Drags `uri_list` onto `target` at (x, y) of the window, drops it, serves
/// the list when asked, and records the target's answers.
struct DragSource {
  std::string uri_list;
  unsigned long target = 0;
  int x = 0, y = 0;
  std::atomic<bool> accepted_status{false};
  std::atomic<long> finished_accepted{-1};
  std::atomic<long> finished_action{0};

  void run() {
    ::Display* d = XOpenDisplay(nullptr);
    auto atom = [&](const char* name) { return XInternAtom(d, name, False); };
    Atom selection = atom("XdndSelection"), uri = atom("text/uri-list"), copy = atom("XdndActionCopy");
    ::Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, selection, source, CurrentTime);
    auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
      xtest::send_xdnd(d, target, source, type, l1, l2, l3, l4);
    };
    int root_x = 0, root_y = 0;
    ::Window child = 0;
    XTranslateCoordinates(d, target, DefaultRootWindow(d), x, y, &root_x, &root_y, &child);
    send("XdndEnter", 5L << 24, static_cast<long>(uri), 0, 0);
    send("XdndPosition", 0, (static_cast<long>(root_x) << 16) | root_y, CurrentTime, static_cast<long>(copy));
    bool dropped = false;
    for (;;) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == SelectionRequest) {
        const XSelectionRequestEvent& r = e.xselectionrequest;
        XChangeProperty(d, r.requestor, r.property, uri, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uri_list.data()), static_cast<int>(uri_list.size()));
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.property = r.property;
        reply.time = r.time;
        XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(d);
      } else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus")) {
        accepted_status = (e.xclient.data.l[1] & 1) != 0;
        if (!dropped) {
          dropped = true;
          send("XdndDrop", 0, CurrentTime, 0, 0);
        }
      } else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished")) {
        finished_accepted = e.xclient.data.l[1] & 1;
        finished_action = e.xclient.data.l[2];
        break;
      }
    }
    XDestroyWindow(d, source);
    XCloseDisplay(d);
  }
};

TEST(X11Drop, DroppedFileListArrivesAsEnteredThenSubmit) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless());
  WindowOptions options;
  options.width = 200;
  options.height = 150;
  auto window = platform->open_window(WindowId{1}, options);
  ASSERT_TRUE(window.has_value());
  std::vector<FileDropEvent> drops;
  (*window)->on_input([&](const PlatformInput& e) {
    if (auto* drop = std::get_if<FileDropEvent>(&e)) drops.push_back(*drop);
    return DispatchEventResult{};
  });
  auto* display = static_cast<::Display*>(platform->x_display());
  unsigned long xid = x11_window_info(**window)->xid;
  platform->run_until([&] {
    XWindowAttributes a{};
    XGetWindowAttributes(display, xid, &a);
    return a.map_state == IsViewable;
  });

  DragSource source;
  source.uri_list = "file:///tmp/%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf\r\nhttps://example.org/x\r\nfile:///tmp/b.txt\r\n";
  source.target = xid;
  source.x = 50;
  source.y = 40;
  std::thread drag([&] { source.run(); });
  platform->run_until([&] { return !drops.empty() && drops.back().phase == FileDropEvent::Phase::Submit; });
  drag.join();

  ASSERT_GE(drops.size(), 2u);
  EXPECT_EQ(drops.front().phase, FileDropEvent::Phase::Entered);
  EXPECT_EQ(drops.front().paths, (std::vector<std::string>{"/tmp/отчёт.pdf", "/tmp/b.txt"}));
  EXPECT_FLOAT_EQ(drops.front().position.x, 50);
  EXPECT_FLOAT_EQ(drops.front().position.y, 40);
  EXPECT_EQ(drops.back().phase, FileDropEvent::Phase::Submit);
  EXPECT_TRUE(source.accepted_status.load());
  EXPECT_EQ(source.finished_accepted.load(), 1);
  EXPECT_EQ(source.finished_action.load(), static_cast<long>(XInternAtom(display, "XdndActionCopy", False)));
}

}  // namespace
}  // namespace veska::linux_backend
