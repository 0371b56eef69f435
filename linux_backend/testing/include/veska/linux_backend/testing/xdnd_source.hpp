#pragma once

// A second X client that drags a file list onto a window over XDND 5, for
// the window tests of every module that takes dropped files.

#include <atomic>
#include <string>
#include <string_view>

#include <X11/Xlib.h>

namespace veska::linux_backend::xtest {

/// Sends the XDND message `type` from `source` to `target`, its four data
/// words after the source window, and flushes.
inline void send_xdnd(::Display* d, ::Window target, ::Window source, const char* type, long l1, long l2, long l3,
                      long l4) {
  XClientMessageEvent m{};
  m.type = ClientMessage;
  m.window = target;
  m.message_type = XInternAtom(d, type, False);
  m.format = 32;
  m.data.l[0] = static_cast<long>(source);
  m.data.l[1] = l1;
  m.data.l[2] = l2;
  m.data.l[3] = l3;
  m.data.l[4] = l4;
  XSendEvent(d, target, False, NoEventMask, reinterpret_cast<XEvent*>(&m));
  XFlush(d);
}

/// Answers a request for the dragged selection with `list` as
/// "text/uri-list" (`uri` is that target's atom), and flushes.
inline void serve_uri_list(::Display* d, const XSelectionRequestEvent& r, Atom uri, std::string_view list) {
  XChangeProperty(d, r.requestor, r.property, uri, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.requestor = r.requestor;
  reply.selection = r.selection;
  reply.target = r.target;
  reply.property = r.property;
  reply.time = r.time;
  XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(d);
}

/// Drags `uri_list` onto `target` at (x, y) of the window, drops it, serves
/// the list when asked, and records the target's answers. `run` opens its
/// own display connection, so it runs on a thread of its own while the
/// window's loop goes on.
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
      send_xdnd(d, target, source, type, l1, l2, l3, l4);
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
        serve_uri_list(d, e.xselectionrequest, uri, uri_list);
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

}  // namespace veska::linux_backend::xtest
