#pragma once

// Xlib's error handlers. Without them any error ends the program: Xlib's
// default handler prints the error and exits, and other programs' windows
// (a drag source, a clipboard requestor) may be gone by the time a request
// aimed at them reaches the server. The handlers are installed once for the
// process and each display registers itself: errors are logged (at debug
// level for requests aimed at windows of other programs, which is to be
// expected), and a broken connection calls the display's `lost` instead of
// ending the program.

#include <cstdint>
#include <functional>
#include <memory>

struct _XDisplay;

namespace veska::linux_backend {

class X11ErrorWatch {
 public:
  /// `own` says whether an X resource is one of this display's own windows
  /// (an error on it is a fault of this program, logged as a warning);
  /// `lost` runs on the thread that used the display when its connection
  /// broke; `gone` (optional) is told of an own window that a BadWindow or
  /// BadDrawable error shows destroyed, by another client as a rule. None
  /// may call Xlib.
  X11ErrorWatch(_XDisplay* display, std::function<bool(unsigned long resource)> own, std::function<void()> lost,
                std::function<void(unsigned long resource)> gone = {});
  ~X11ErrorWatch();
  X11ErrorWatch(const X11ErrorWatch&) = delete;
  X11ErrorWatch& operator=(const X11ErrorWatch&) = delete;

  /// The errors this display received so far.
  [[nodiscard]] std::uint64_t errors() const;
  /// Whether the connection broke.
  [[nodiscard]] bool lost() const;
  /// Whether the connection still holds, asking the connection itself: the
  /// server may have closed it with Xlib yet to notice (it hands out the
  /// events read together with the end of the stream first). A broken one
  /// runs `lost` as Xlib's own report would, once. On the display's thread.
  [[nodiscard]] bool connected();

  struct Entry;

 private:
  std::unique_ptr<Entry> m_entry;
};

}  // namespace veska::linux_backend
