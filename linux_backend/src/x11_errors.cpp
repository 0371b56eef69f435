#include "x11_errors.hpp"

#include <X11/Xlib.h>
#include <X11/Xlib-xcb.h>

#include <atomic>
#include <map>
#include <mutex>

#include "veska/base/log.hpp"

namespace veska::linux_backend {

struct X11ErrorWatch::Entry {
  Entry(_XDisplay* d, std::function<bool(unsigned long)> o, std::function<void()> l,
        std::function<void(unsigned long)> g)
      : display(d), own(std::move(o)), lost(std::move(l)), gone(std::move(g)) {}
  _XDisplay* display;
  std::function<bool(unsigned long)> own;
  std::function<void()> lost;
  std::function<void(unsigned long)> gone;
  std::atomic<std::uint64_t> errors{0};
  std::atomic<bool> broken{false};
};

namespace {

constexpr log::Logger k_log{"linux_backend::x11"};

/// The registered displays. Xlib calls a handler on the thread that used
/// the display, with the display locked; the registry has a lock of its own
/// because each platform (tests run several) has its own thread.
std::mutex g_registry_mutex;
std::map<Display*, X11ErrorWatch::Entry*>& registry() {
  static std::map<Display*, X11ErrorWatch::Entry*> entries;
  return entries;
}

X11ErrorWatch::Entry* entry_of(Display* display) {
  std::lock_guard lock(g_registry_mutex);
  auto found = registry().find(display);
  return found == registry().end() ? nullptr : found->second;
}

int on_error(Display* display, XErrorEvent* error) {
  X11ErrorWatch::Entry* entry = entry_of(display);
  char text[128] = {};
  // XGetErrorText asks nothing of the server for core error codes.
  XGetErrorText(display, error->error_code, text, sizeof text);
  if (entry) entry->errors.fetch_add(1, std::memory_order_relaxed);
  if (entry && entry->own && entry->own(error->resourceid)) {
    k_log.warn("X error on an own window: ", text, " (request ", static_cast<int>(error->request_code), ".",
               static_cast<int>(error->minor_code), ", resource ", error->resourceid, ")");
    // The window no longer exists: it is not drawn again.
    if ((error->error_code == BadWindow || error->error_code == BadDrawable) && entry->gone) {
      entry->gone(error->resourceid);
    }
  } else {
    // Another program's window may close at any time: a request aimed at it
    // then fails, which is expected.
    k_log.debug("X error: ", text, " (request ", static_cast<int>(error->request_code), ".",
                static_cast<int>(error->minor_code), ", resource ", error->resourceid, ")");
  }
  return 0;
}

int on_io_error(Display*) {
  // The per-display exit handler decides what follows; returning lets Xlib call it.
  k_log.error("the connection to the X server broke");
  return 0;
}

void on_io_error_exit(Display* display, void*) {
  X11ErrorWatch::Entry* entry = entry_of(display);
  if (!entry) return;
  // Xlib refuses every later request on the display; the platform ends its loop.
  if (!entry->broken.exchange(true) && entry->lost) entry->lost();
}

}  // namespace

X11ErrorWatch::X11ErrorWatch(_XDisplay* display, std::function<bool(unsigned long)> own, std::function<void()> lost,
                             std::function<void(unsigned long)> gone)
    : m_entry(std::make_unique<Entry>(display, std::move(own), std::move(lost), std::move(gone))) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    XSetErrorHandler(on_error);
    XSetIOErrorHandler(on_io_error);
  });
  {
    std::lock_guard lock(g_registry_mutex);
    registry()[display] = m_entry.get();
  }
  XSetIOErrorExitHandler(display, on_io_error_exit, nullptr);
}

X11ErrorWatch::~X11ErrorWatch() {
  {
    std::lock_guard lock(g_registry_mutex);
    auto found = registry().find(m_entry->display);
    if (found != registry().end() && found->second == m_entry.get()) registry().erase(found);
  }
}

std::uint64_t X11ErrorWatch::errors() const { return m_entry->errors.load(std::memory_order_relaxed); }

bool X11ErrorWatch::lost() const { return m_entry->broken.load(); }

bool X11ErrorWatch::connected() {
  if (m_entry->broken.load()) return false;
  if (xcb_connection_has_error(XGetXCBConnection(m_entry->display)) == 0) return true;
  k_log.error("the connection to the X server broke");
  if (!m_entry->broken.exchange(true) && m_entry->lost) m_entry->lost();
  return false;
}

}  // namespace veska::linux_backend
