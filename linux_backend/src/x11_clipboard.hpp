#pragma once

// The CLIPBOARD selection of X11: this program owns it after a write and
// answers other clients' requests (text as UTF8_STRING and
// "text/plain;charset=utf-8", the metadata and its text hash in private
// targets, pictures under their MIME types with a PNG copy of a picture of
// another format, large answers in INCR pieces);
// a read takes text, one PNG, JPEG, GIF or SVG picture and a file list in
// the order the owner lists them, asking the owner and waiting at
// most a second and taking at most 64 MiB, and leaves every other event in
// the queue in its order.
//
// A large answer is held until its requestor has read the last piece. A
// transfer ends early when the requestor's window is destroyed, when another
// client takes the selection, or when the requestor has read nothing for
// k_clipboard_transfer_idle (on the platform's clock); at most
// k_clipboard_transfers run at once, and requests beyond are refused.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "veska/quirn/clipboard.hpp"
#include "veska/quirn/dispatcher.hpp"

struct _XDisplay;
union _XEvent;

namespace veska::linux_backend {

inline constexpr std::chrono::milliseconds k_clipboard_read_timeout{1000};
inline constexpr std::size_t k_clipboard_read_limit = 64u << 20;
inline constexpr std::chrono::seconds k_clipboard_transfer_idle{5};
inline constexpr std::size_t k_clipboard_transfers = 8;

class X11Clipboard {
 public:
  /// `now` is the platform's clock (the steady clock when absent).
  explicit X11Clipboard(_XDisplay* display, std::function<quirn::Instant()> now = {});
  ~X11Clipboard();

  void write(quirn::ClipboardContent content);
  [[nodiscard]] std::optional<quirn::ClipboardContent> read();
  /// Handles the selection events of the clipboard's own window; false for
  /// events that are not its own.
  bool handle(const _XEvent& event);
  /// Ends the transfers whose requestor read nothing for k_clipboard_transfer_idle.
  void drop_stale_transfers();
  /// The large answers being sent.
  [[nodiscard]] std::size_t transfers() const;
  /// The clipboard's own window.
  [[nodiscard]] unsigned long window() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

/// The local paths of a text/uri-list (file URIs only, percent-decoded).
std::vector<std::string> file_paths_of_uri_list(std::string_view list);

}  // namespace veska::linux_backend
