#include "veska/linux_backend/testing/window_manager.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace veska::linux_backend::testing {
namespace {

bool manager_running(::Display* d) {
  // The check window's property outlives a manager that was ended before
  // (another test's): only the screen's manager selection, which goes with
  // its owner, says that a manager runs now.
  const std::string selection = "WM_S" + std::to_string(DefaultScreen(d));
  if (XGetSelectionOwner(d, XInternAtom(d, selection.c_str(), False)) == None) return false;
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                  &remaining, &data) == Success && data && count == 1;
  if (data) XFree(data);
  return found;
}

/// Whether the manager's event loop runs: it has answered a request for a
/// window's frame extents (it sets them on the window). The manager owns
/// its selection before it has read its configuration and taken the windows
/// already there; a window mapped in that time may be left unmapped or
/// never given the focus, so a test opens its windows only after this.
bool manager_answers(::Display* d, std::chrono::steady_clock::time_point deadline) {
  const Atom request = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
  const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  const ::Window probe = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWEventMask, &attributes);
  bool answered = false;
  auto asked = std::chrono::steady_clock::time_point{};
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    // Asked again now and then: a request sent before the manager listens
    // on the root reaches no one.
    if (std::chrono::steady_clock::now() - asked > std::chrono::milliseconds(100)) {
      XEvent message{};
      message.xclient.type = ClientMessage;
      message.xclient.window = probe;
      message.xclient.message_type = request;
      message.xclient.format = 32;
      XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
      XFlush(d);
      asked = std::chrono::steady_clock::now();
    }
    XEvent event;
    while (!answered && XCheckTypedWindowEvent(d, probe, PropertyNotify, &event)) {
      answered = event.xproperty.atom == extents;
    }
    if (answered) break;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, 20);  // waits for the other process, nothing of ours
  }
  XDestroyWindow(d, probe);
  XSync(d, False);
  return answered;
}

}  // namespace

Openbox::Openbox() {
  char program[] = "openbox";
  char option[] = "--sm-disable";
  char* argv[] = {program, option, nullptr};
  if (posix_spawnp(&m_pid, "openbox", nullptr, nullptr, argv, environ) != 0) m_pid = 0;
}

Openbox::~Openbox() {
  if (m_pid == 0) return;
  kill(m_pid, SIGTERM);
  waitpid(m_pid, nullptr, 0);
}

void Openbox::pause() const {
  if (m_pid != 0) kill(m_pid, SIGSTOP);
}

void Openbox::resume() const {
  if (m_pid != 0) kill(m_pid, SIGCONT);
}

bool Openbox::wait_until_running() const {
  if (m_pid == 0) return false;
  // A server that resets when its last client leaves (one started without
  // -noreset, between two tests' managers) refuses connections for a moment.
  const auto deadline = std::chrono::steady_clock::now() + k_window_manager_wait_limit;
  ::Display* d = nullptr;
  while (!(d = XOpenDisplay(nullptr)) && std::chrono::steady_clock::now() < deadline) poll(nullptr, 0, 20);
  if (!d) return false;
  bool running = false;
  while (!(running = manager_running(d)) && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, 20);  // waits for the other process, nothing of ours
  }
  running = running && manager_answers(d, deadline);
  XCloseDisplay(d);
  return running;
}

PointerGrabProbe::PointerGrabProbe() {
  ::Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  m_display = d;
  m_unmapped = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
}

PointerGrabProbe::~PointerGrabProbe() {
  if (m_display) XCloseDisplay(static_cast<::Display*>(m_display));
}

bool PointerGrabProbe::grabbed_elsewhere() const {
  if (!m_display) return false;
  const int status = XGrabPointer(static_cast<::Display*>(m_display), m_unmapped, False, 0, GrabModeAsync,
                                  GrabModeAsync, None, None, CurrentTime);
  return status == AlreadyGrabbed;
}

}  // namespace veska::linux_backend::testing
