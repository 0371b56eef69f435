// Other X clients that misbehave: a drag source that is gone before its
// messages are answered, a clipboard requestor that does not exist or stops
// reading, a type list of the wrong format. None of them may end the
// program, and none may keep its memory held.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "veska/linux_backend/linux_platform.hpp"
#include "veska/testing/busy_cores.hpp"
#include "xdnd_message.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace veska::linux_backend {
namespace {

using namespace veska::quirn;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto k_wait_limit = 20s;

/// Runs the platform's loop until `done` holds, false after the wait limit.
/// A ticker wakes the loop so that the limit is seen when nothing arrives.
bool run_until(LinuxPlatform& platform, const std::function<bool()>& done) {
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop.load()) {
      std::this_thread::sleep_for(20ms);
      platform.dispatcher().dispatch_on_main_thread(Runnable::from_fn([] {}), TaskPriority::Low);
    }
  });
  const auto deadline = Clock::now() + k_wait_limit;
  bool held = false;
  platform.run_until([&] {
    held = done();
    return held || Clock::now() > deadline;
  });
  stop = true;
  ticker.join();
  return held;
}

/// A second X client, in the test's own thread.
struct Peer {
  ::Display* d = XOpenDisplay(nullptr);
  ~Peer() { XCloseDisplay(d); }
  Atom atom(const char* name) const { return XInternAtom(d, name, False); }
  ::Window window(long mask = 0) const {
    ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    if (mask) XSelectInput(d, w, mask);
    return w;
  }
  /// A window id that names no window (one made and destroyed).
  ::Window gone_window() const {
    ::Window w = window();
    XDestroyWindow(d, w);
    XSync(d, False);
    return w;
  }
  void send_xdnd(::Window target, ::Window source, const char* type, long l1, long l2, long l3, long l4) const {
    xtest::send_xdnd(d, target, source, type, l1, l2, l3, l4);
  }
  /// Takes the queued events of `type` for `w`.
  std::vector<XEvent> take(int type, ::Window w) const {
    std::vector<XEvent> events;
    XSync(d, False);
    XEvent e;
    while (XCheckTypedWindowEvent(d, w, type, &e)) events.push_back(e);
    return events;
  }
};

struct Opened {
  std::shared_ptr<LinuxPlatform> platform;
  std::unique_ptr<PlatformWindow> window;
  ::Window xid = 0;
  std::vector<FileDropEvent> drops;
};

/// A platform with one mapped window that records file drops.
std::unique_ptr<Opened> open_window(LinuxPlatformOptions options = {}) {
  auto opened = std::make_unique<Opened>();
  opened->platform = LinuxPlatform::create(std::move(options));
  if (opened->platform->is_headless()) return nullptr;
  WindowOptions window_options;
  window_options.width = 200;
  window_options.height = 150;
  auto window = opened->platform->open_window(WindowId{1}, window_options);
  if (!window) return nullptr;
  opened->window = std::move(*window);
  Opened* o = opened.get();
  o->window->on_input([o](const PlatformInput& e) {
    if (const auto* drop = std::get_if<FileDropEvent>(&e)) o->drops.push_back(*drop);
    return DispatchEventResult{};
  });
  o->xid = x11_window_info(*o->window)->xid;
  auto* display = static_cast<::Display*>(o->platform->x_display());
  if (!run_until(*o->platform, [&] {
        XWindowAttributes a{};
        XGetWindowAttributes(display, o->xid, &a);
        return a.map_state == IsViewable;
      })) {
    return nullptr;
  }
  return opened;
}

/// A drag of one file from a well-behaved source: enters, moves, drops and
/// serves the list. The platform's loop runs until the source is finished.
bool well_behaved_drag(Opened& o, Peer& peer) {
  Atom uri = peer.atom("text/uri-list"), selection = peer.atom("XdndSelection");
  ::Window source = peer.window();
  XSetSelectionOwner(peer.d, selection, source, CurrentTime);
  peer.send_xdnd(o.xid, source, "XdndEnter", 5L << 24, static_cast<long>(uri), 0, 0);
  peer.send_xdnd(o.xid, source, "XdndPosition", 0, (10L << 16) | 10, CurrentTime,
                 static_cast<long>(peer.atom("XdndActionCopy")));
  peer.send_xdnd(o.xid, source, "XdndDrop", 0, CurrentTime, 0, 0);
  bool served = false;
  bool finished = run_until(*o.platform, [&] {
    XEvent e;
    while (XPending(peer.d) > 0) {
      XNextEvent(peer.d, &e);
      if (e.type == SelectionRequest && !served) {
        xtest::serve_uri_list(peer.d, e.xselectionrequest, uri, "file:///tmp/a.txt\r\n");
        served = true;
      } else if (e.type == ClientMessage && e.xclient.message_type == peer.atom("XdndFinished")) {
        return true;
      }
    }
    return false;
  });
  XDestroyWindow(peer.d, source);
  XFlush(peer.d);
  return finished;
}

// Each hostile drag is followed by a well-behaved one: the window still takes
// files, and a round trip afterwards makes the platform read the errors its
// answers to the hostile source caused (Xlib's default handler exits there).
TEST(X11HostilePeers, DragSourcesThatVanishOrLieLeaveTheWindowWorking) {
  struct Row {
    const char* name;
    std::function<void(Opened&, Peer&)> hostile;
  };
  const Row rows[] = {
      {"a source gone before its enter and moves are answered",
       [](Opened& o, Peer& peer) {
         ::Window gone = peer.gone_window();
         // More than three types: the list is read from the gone window.
         peer.send_xdnd(o.xid, gone, "XdndEnter", (5L << 24) | 1, 0, 0, 0);
         peer.send_xdnd(o.xid, gone, "XdndPosition", 0, (10L << 16) | 10, CurrentTime, 0);
         peer.send_xdnd(o.xid, gone, "XdndDrop", 0, CurrentTime, 0, 0);
       }},
      {"a bogus enter naming no window as its source",
       [](Opened& o, Peer& peer) {
         peer.send_xdnd(o.xid, 0x7ffffff, "XdndEnter", (5L << 24) | 1, static_cast<long>(peer.atom("text/uri-list")),
                        0, 0);
         peer.send_xdnd(o.xid, 0x7ffffff, "XdndPosition", 0, 0, CurrentTime, 0);
         peer.send_xdnd(o.xid, 0x7ffffff, "XdndLeave", 0, 0, 0, 0);
       }},
  };
  auto o = open_window();
  ASSERT_TRUE(o);
  auto* display = static_cast<::Display*>(o->platform->x_display());
  for (const Row& r : rows) {
    Peer peer;
    o->drops.clear();
    r.hostile(*o, peer);
    ASSERT_TRUE(well_behaved_drag(*o, peer)) << r.name;
    XSync(display, False);
    ASSERT_FALSE(o->drops.empty()) << r.name;
    EXPECT_EQ(o->drops.back().phase, FileDropEvent::Phase::Submit) << r.name;
  }
}

// A type list written in 8-bit units whose bytes, read as 32-bit items, would
// name text/uri-list: the list is refused, so nothing is offered.
TEST(X11HostilePeers, TypeListOfTheWrongFormatIsRefused) {
  auto o = open_window();
  ASSERT_TRUE(o);
  Peer peer;
  Atom uri = peer.atom("text/uri-list");
  ::Window source = peer.window();
  long items[2] = {static_cast<long>(uri), static_cast<long>(uri)};
  XChangeProperty(peer.d, source, peer.atom("XdndTypeList"), XA_ATOM, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(items), static_cast<int>(sizeof items));
  XSetSelectionOwner(peer.d, peer.atom("XdndSelection"), source, CurrentTime);
  peer.send_xdnd(o->xid, source, "XdndEnter", (5L << 24) | 1, 0, 0, 0);
  peer.send_xdnd(o->xid, source, "XdndPosition", 0, (10L << 16) | 10, CurrentTime,
                 static_cast<long>(peer.atom("XdndActionCopy")));
  std::optional<long> status;
  bool asked_for_files = false;
  ASSERT_TRUE(run_until(*o->platform, [&] {
    XEvent e;
    while (XPending(peer.d) > 0) {
      XNextEvent(peer.d, &e);
      if (e.type == SelectionRequest) asked_for_files = true;
      if (e.type == ClientMessage && e.xclient.message_type == peer.atom("XdndStatus")) status = e.xclient.data.l[1];
    }
    return status.has_value();
  }));
  EXPECT_EQ(*status & 1, 0) << "the drag was accepted on a type list of 8-bit items";
  EXPECT_FALSE(asked_for_files);
  EXPECT_TRUE(o->drops.empty());
}

// Requests for the clipboard from a requestor window that does not exist:
// the answers fail on the server, the platform goes on serving others.
TEST(X11HostilePeers, BogusClipboardRequestorsAreAnsweredWithoutEndingTheProgram) {
  auto o = open_window();
  ASSERT_TRUE(o);
  std::string large;
  while (large.size() < 600'000) large += "Привет, мир. ";
  o->platform->write_to_clipboard(ClipboardContent{{ClipboardText{large, std::nullopt}}});
  Peer peer;
  Atom clipboard = peer.atom("CLIPBOARD"), utf8 = peer.atom("UTF8_STRING");
  ::Window owner = XGetSelectionOwner(peer.d, clipboard);
  ASSERT_NE(owner, 0u);
  ::Window gone = peer.gone_window();
  for (Atom target : {peer.atom("TARGETS"), utf8}) {
    XSelectionRequestEvent request{};
    request.type = SelectionRequest;
    request.owner = owner;
    request.requestor = gone;
    request.selection = clipboard;
    request.target = target;
    request.property = peer.atom("VESKA_TEST");
    request.time = CurrentTime;
    XSendEvent(peer.d, owner, False, NoEventMask, reinterpret_cast<XEvent*>(&request));
  }
  // A real requestor after them: once it is answered, the bogus ones were too.
  ::Window requestor = peer.window(PropertyChangeMask);
  XConvertSelection(peer.d, clipboard, peer.atom("TARGETS"), peer.atom("VESKA_TEST"), requestor, CurrentTime);
  XFlush(peer.d);
  ASSERT_TRUE(run_until(*o->platform, [&] { return !peer.take(SelectionNotify, requestor).empty(); }));
  XSync(static_cast<::Display*>(o->platform->x_display()), False);
  // The transfer to the gone window never progresses: it ends by time.
  EXPECT_LE(o->platform->clipboard_transfers(), 1u);
}

/// A clock the test moves: the steady clock plus an offset.
struct OffsetClock {
  std::shared_ptr<std::atomic<std::int64_t>> offset = std::make_shared<std::atomic<std::int64_t>>(0);
  std::function<Instant()> function() const {
    return [offset = offset] {
      return Instant(std::chrono::duration_cast<Duration>(Clock::now().time_since_epoch()) +
                     std::chrono::nanoseconds(offset->load()));
    };
  }
  void advance(std::chrono::nanoseconds by) const { offset->fetch_add(by.count()); }
};

// A requestor takes the announcement of a large answer and then reads no
// piece. The transfer (and its copy of the text) ends with the requestor's
// window, when another client takes the clipboard, or after five seconds
// without a piece read; and no more than eight run at once.
TEST(X11HostilePeers, UnreadLargeClipboardAnswersEnd) {
  struct Row {
    const char* name;
    std::function<void(Peer&, ::Window requestor, const OffsetClock&)> stall;
  };
  const Row rows[] = {
      {"the requestor's window is destroyed",
       [](Peer& peer, ::Window requestor, const OffsetClock&) { XDestroyWindow(peer.d, requestor); }},
      {"another client takes the clipboard",
       [](Peer& peer, ::Window requestor, const OffsetClock&) {
         XSetSelectionOwner(peer.d, peer.atom("CLIPBOARD"), requestor, CurrentTime);
       }},
      {"the requestor reads nothing for five seconds",
       [](Peer&, ::Window, const OffsetClock& clock) { clock.advance(5s); }},
  };
  std::string large;
  while (large.size() < 600'000) large += "Привет, мир. ";
  for (const Row& r : rows) {
    OffsetClock clock;
    LinuxPlatformOptions options;
    options.clock = clock.function();
    auto o = open_window(std::move(options));
    ASSERT_TRUE(o) << r.name;
    o->platform->write_to_clipboard(ClipboardContent{{ClipboardText{large, std::nullopt}}});
    Peer peer;
    ::Window requestor = peer.window(PropertyChangeMask);
    XConvertSelection(peer.d, peer.atom("CLIPBOARD"), peer.atom("UTF8_STRING"), peer.atom("VESKA_TEST"), requestor,
                      CurrentTime);
    XFlush(peer.d);
    ASSERT_TRUE(run_until(*o->platform, [&] { return o->platform->clipboard_transfers() == 1; })) << r.name;
    // Time that passes while the requestor reads keeps the transfer: a
    // piece read after four seconds, and two more seconds.
    clock.advance(4s);
    XDeleteProperty(peer.d, requestor, peer.atom("VESKA_TEST"));
    XFlush(peer.d);
    ASSERT_TRUE(run_until(*o->platform, [&] {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, remaining = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(peer.d, requestor, peer.atom("VESKA_TEST"), 0, 0, False, AnyPropertyType, &type, &format,
                         &count, &remaining, &data);
      if (data) XFree(data);
      return type == peer.atom("UTF8_STRING") && remaining > 0;
    })) << r.name;
    clock.advance(2s);
    o->platform->dispatcher().dispatch_on_main_thread(Runnable::from_fn([] {}), TaskPriority::Low);
    o->platform->run_once();
    EXPECT_EQ(o->platform->clipboard_transfers(), 1u) << r.name << ": a reading requestor's transfer ended";
    r.stall(peer, requestor, clock);
    XFlush(peer.d);
    EXPECT_TRUE(run_until(*o->platform, [&] { return o->platform->clipboard_transfers() == 0; })) << r.name;
  }
}

TEST(X11HostilePeers, AtMostEightLargeClipboardAnswersRunAtOnce) {
  auto o = open_window();
  ASSERT_TRUE(o);
  std::string large(300'000, 'x');
  o->platform->write_to_clipboard(ClipboardContent{{ClipboardText{large, std::nullopt}}});
  Peer peer;
  std::vector<::Window> requestors;
  for (int i = 0; i < 12; ++i) {
    requestors.push_back(peer.window(PropertyChangeMask));
    XConvertSelection(peer.d, peer.atom("CLIPBOARD"), peer.atom("UTF8_STRING"), peer.atom("VESKA_TEST"),
                      requestors.back(), CurrentTime);
  }
  XFlush(peer.d);
  std::size_t answered = 0, refused = 0;
  ASSERT_TRUE(run_until(*o->platform, [&] {
    for (::Window w : requestors) {
      for (const XEvent& e : peer.take(SelectionNotify, w)) {
        ++answered;
        if (e.xselection.property == None) ++refused;
      }
    }
    return answered == requestors.size();
  }));
  EXPECT_EQ(o->platform->clipboard_transfers(), 8u);
  EXPECT_EQ(refused, 4u);
}

// The error handlers are the process's; each platform's display registers
// itself with them. Platforms on several threads come and go while others'
// requests fail, with every core busy: each error reaches its own display's
// handler and none ends the program.
TEST(X11HostilePeers, ErrorsOfPlatformsOnSeveralThreadsWhilePlatformsComeAndGo) {
  veska::testing::BusyCores busy;
  constexpr int k_threads = 4, k_lifetimes = 2, k_errors = 20;
  std::atomic<int> survived{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&] {
      for (int life = 0; life < k_lifetimes; ++life) {
        auto platform = LinuxPlatform::create();
        if (platform->is_headless()) return;
        auto* display = static_cast<::Display*>(platform->x_display());
        ::Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(display, gone);
        for (int i = 0; i < k_errors; ++i) {
          // A request on a window that is gone fails on the server.
          XMapWindow(display, gone);
          XSync(display, False);
        }
        survived.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(survived.load(), k_threads * k_lifetimes);
}

/// An X server of the test's own, which the test may kill.
class OwnServer {
 public:
  OwnServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", "640x480x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&m_pid, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) m_pid = 0;
    close(fds[1]);
    // The server writes its display number once it accepts clients.
    std::string number;
    const auto deadline = Clock::now() + k_wait_limit;
    while (m_pid != 0 && Clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty()) m_name = ":" + number;
  }
  ~OwnServer() { kill_now(); }
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  const std::string& name() const { return m_name; }
  void kill_now() {
    if (m_pid == 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = 0;
  }

 private:
  pid_t m_pid = 0;
  std::string m_name;
};

// The X server goes away under an open window: the loop ends as by quit()
// (the quit callback runs) instead of Xlib ending the program.
TEST(X11HostilePeers, ALostConnectionEndsTheLoopThroughTheQuitPath) {
  OwnServer server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
  LinuxPlatformOptions options;
  options.display_name = server.name();
  auto platform = LinuxPlatform::create(std::move(options));
  ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
  WindowOptions window_options;
  window_options.width = 100;
  window_options.height = 100;
  auto window = platform->open_window(WindowId{1}, window_options);
  ASSERT_TRUE(window.has_value());
  bool quit_called = false;
  platform->on_quit([&] {
    quit_called = true;
    return true;
  });
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool timed_out = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!ended.wait_for(lock, k_wait_limit, [&] { return done; })) {
      timed_out = true;
      platform->quit();
    }
  });
  server.kill_now();
  platform->run([] {});
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  ended.notify_all();
  watchdog.join();
  EXPECT_FALSE(timed_out) << "the loop did not notice the lost connection";
  EXPECT_TRUE(quit_called);
  window->reset();
}

}  // namespace
}  // namespace veska::linux_backend
