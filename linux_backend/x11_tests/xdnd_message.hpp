#pragma once

// The one XDND client message the tests' second X clients send.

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

}  // namespace veska::linux_backend::xtest
