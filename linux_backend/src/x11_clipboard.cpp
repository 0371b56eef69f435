/*
 * Owns and reads the X11 CLIPBOARD selection through one hidden window. Writing stores the
 * content, claims the selection and afterwards serves other programs from the event loop: a
 * selection request is answered in one property or, above the piece size, as an INCR transfer that
 * moves on with each property deletion. Reading runs the other way and blocks: it asks the owner
 * for its target list, then fetches text, a picture and a file list under one shared deadline,
 * leaving unrelated events in the queue. Both directions share the display connection, the window
 * and the interned atoms, so the event handler has to be fed for writes to reach anyone.
 */
#include "x11_clipboard.hpp"

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "veska/base/log.hpp"
#include "veska/imaging/clipboard_png.hpp"

namespace veska::linux_backend {

namespace {

constexpr log::Logger k_log{"linux_backend::clipboard"};

/// Pieces of an INCR transfer (and the largest answer sent in one piece).
constexpr std::size_t k_piece = 256 * 1024;

/// The MIME type each picture format travels under.
constexpr std::pair<quirn::ImageFormat, const char*> k_image_types[] = {
    {quirn::ImageFormat::Png, "image/png"},         {quirn::ImageFormat::Jpeg, "image/jpeg"},
    {quirn::ImageFormat::Webp, "image/webp"},       {quirn::ImageFormat::Gif, "image/gif"},
    {quirn::ImageFormat::Svg, "image/svg+xml"},     {quirn::ImageFormat::Bmp, "image/bmp"},
    {quirn::ImageFormat::Tiff, "image/tiff"},       {quirn::ImageFormat::Ico, "image/vnd.microsoft.icon"},
    {quirn::ImageFormat::Pnm, "image/x-portable-anymap"},
};

/// The formats read from another program's clipboard.
bool readable_image(quirn::ImageFormat format) {
  // Narrower than the table above, which also serves for offering pictures. A target outside this
  // set is passed over in read(), so an owner listing image/bmp before image/png still yields the
  // PNG.
  return format == quirn::ImageFormat::Png || format == quirn::ImageFormat::Jpeg ||
         format == quirn::ImageFormat::Gif || format == quirn::ImageFormat::Svg;
}

// Value of one hex digit, or -1 for any other character, which the caller uses to reject a bad
// escape. 'B' gives 'B' - 'A' + 10 = 11.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Turns a text/uri-list body into decoded local paths, in list order. Lines are judged one by one:
// a comment, a remote URI or a bad escape loses that line and the rest still count, so the result
// can be empty for a non-empty list.
std::vector<std::string> file_paths_of_uri_list(std::string_view list) {
  std::vector<std::string> paths;
  while (!list.empty()) {
    // With no newline left, end is npos: substr then takes the whole rest as the last line, and
    // the list becomes empty, which ends the loop.
    std::size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    // The format ends lines with CRLF; without this the carriage return would become part of the
    // file name.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // Only local files: "file:///path" or "file://localhost/path".
    std::string_view rest;
    if (line.starts_with("file:///")) {
      rest = line.substr(7);
    } else if (line.starts_with("file://localhost/")) {
      rest = line.substr(16);
    } else {
      continue;
    }
    std::string path;
    bool valid = true;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '%') {
        // Both digits must lie inside the string. In "/a%4" the percent sign is at 2 and the size
        // is 4, so 2 + 2 < 4 fails, both values become -1 and the line is dropped.
        int hi = i + 2 < rest.size() ? hex_value(rest[i + 1]) : -1;
        int lo = i + 2 < rest.size() ? hex_value(rest[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          valid = false;
          break;
        }
        // "%20" gives 2 * 16 + 0 = 32, a space. Bytes are appended as they come, so a multi-byte
        // UTF-8 character written as several escapes is put together again.
        path += static_cast<char>(hi * 16 + lo);
        // Steps over the two digits; the loop's own increment steps over the percent sign.
        i += 2;
      } else {
        path += rest[i];
      }
    }
    // A decoded NUL would cut the path short where it is used.
    if (valid && path.find('\0') == std::string::npos) paths.push_back(std::move(path));
  }
  return paths;
}

// Everything that needs Xlib types, kept out of the class itself. The display is borrowed, the
// window belongs to this object.
struct X11Clipboard::Impl {
  Display* display = nullptr;
  Window window = 0;
  // Interned once in the constructor. The transfer atom names the property on our own window into
  // which other owners write their answers; the others are selection, target or type names.
  Atom clipboard = None, targets = None, utf8 = None, text_plain = None, uri_list = None, incr = None,
       hash_target = None, metadata_target = None, transfer = None;
  // The picture table with its MIME names interned, searched in both directions by the two lookups
  // below.
  std::vector<std::pair<quirn::ImageFormat, Atom>> image_targets;
  // Set while we hold the selection. Empty means there is nothing to serve, and handle() then
  // refuses requests.
  std::optional<quirn::ClipboardContent> owned;
  /// The PNG copy of the owned content's picture, for programs that paste
  /// only PNG, when the content has no PNG of its own; and the entry it was
  /// made from, whose own type it follows in the offered list.
  std::optional<std::string> converted_png;
  // Index into the owned entries; it has a meaning only while converted_png is set.
  std::size_t converted_from = 0;

  std::optional<quirn::ImageFormat> image_format_of(Atom target) const {
    for (const auto& [format, atom] : image_targets) {
      if (atom == target) return format;
    }
    return std::nullopt;
  }
  // None stands for a format without a target.
  Atom image_target_of(quirn::ImageFormat format) const {
    for (const auto& [f, atom] : image_targets) {
      if (f == format) return atom;
    }
    return None;
  }

  std::function<quirn::Instant()> now;

  // One INCR answer under way, identified by requestor and property together. It holds its own
  // copy of the data, so a later write() does not change what a running transfer delivers.
  struct Outgoing {
    Window requestor;
    Atom property;
    Atom type;
    std::string data;
    // Bytes already handed over. When it reaches the data's size the entry still stays, because
    // the closing empty piece has yet to go out.
    std::size_t sent = 0;
    /// When the requestor last took a piece (or asked).
    quirn::Instant progress;
  };
  std::vector<Outgoing> outgoing;

  /// Forgets the transfers to `requestor` (all when None); true when there were any.
  bool drop_transfers(Window requestor) {
    auto removed = std::erase_if(outgoing, [&](const Outgoing& o) { return requestor == None || o.requestor == requestor; });
    return removed > 0;
  }

  // Produces the bytes for one target, or nothing when the content has no such form. The type is
  // set only together with a result. Text is searched from the front and pictures from the back;
  // the converted PNG is a last resort after real entries.
  std::optional<std::string> owned_data(Atom target, Atom& type) const {
    if (!owned) return std::nullopt;
    for (const quirn::ClipboardEntry& entry : owned->entries) {
      const auto* text = std::get_if<quirn::ClipboardText>(&entry);
      if (!text) continue;
      if (target == utf8 || target == text_plain) {
        type = target;
        return text->text;
      }
      if (text->metadata && target == hash_target) {
        std::uint64_t hash = quirn::clipboard_text_hash(text->text);
        std::string bytes(8, '\0');
        // Lowest byte first, whatever the machine's byte order: a hash of 0x0102 is sent as 02 01
        // followed by six zero bytes. read() puts it together in the same order.
        for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(hash >> (8 * i));
        type = target;
        return bytes;
      }
      if (text->metadata && target == metadata_target) {
        type = target;
        return *text->metadata;
      }
    }
    if (std::optional<quirn::ImageFormat> format = image_format_of(target)) {
      // Several pictures of one format: the last one counts.
      for (auto it = owned->entries.rbegin(); it != owned->entries.rend(); ++it) {
        const auto* image = std::get_if<quirn::ClipboardImage>(&*it);
        if (!image || image->format != *format) continue;
        type = target;
        return std::string(image->bytes.begin(), image->bytes.end());
      }
      if (*format == quirn::ImageFormat::Png && converted_png) {
        type = target;
        return *converted_png;
      }
    }
    return std::nullopt;
  }

  /// What the owned content offers, in the order of its entries.
  std::vector<Atom> offered_targets() const {
    // TARGETS itself leads the list. The entries are used without a check, so this may be called
    // only while content is owned.
    std::vector<Atom> list{targets};
    auto add = [&](Atom a) {
      // Each target is listed once, at its first place, even when several entries share it.
      if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
    };
    for (std::size_t i = 0; i < owned->entries.size(); ++i) {
      const quirn::ClipboardEntry& entry = owned->entries[i];
      if (const auto* text = std::get_if<quirn::ClipboardText>(&entry)) {
        add(utf8);
        add(text_plain);
        if (text->metadata) {
          add(hash_target);
          add(metadata_target);
        }
      } else if (const auto* image = std::get_if<quirn::ClipboardImage>(&entry)) {
        add(image_target_of(image->format));
        // The PNG copy comes right after the type it was made from. A JPEG followed by text is
        // offered as TARGETS, image/jpeg, image/png and then the two text targets, so a reader
        // that goes by order still sees the picture first.
        if (converted_png && converted_from == i) add(image_target_of(quirn::ImageFormat::Png));
      }
    }
    return list;
  }

  // Serves one request: the data, or the INCR announcement, is put on the requestor's window
  // first, and the notification goes out last, since the requestor reads the property as soon as
  // it is told.
  void answer(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // Obsolete clients name no property: the target is used instead.
    Atom property = request.property == None ? request.target : request.property;
    // None tells the requestor it was refused. It is replaced only on the branches that have
    // written a property, so an unknown target or a full transfer table needs no further handling.
    reply.property = None;
    if (request.target == targets) {
      std::vector<Atom> list = offered_targets();
      // Xlib takes 32-bit items as an array of longs, also where long has 64 bits. Atom is an
      // unsigned long, so the vector can be passed as it is.
      XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
      reply.property = property;
    } else {
      Atom type = None;
      if (std::optional<std::string> data = owned_data(request.target, type)) {
        if (data->size() > k_piece) {
          // A new request on the same property replaces the transfer there.
          std::erase_if(outgoing,
                        [&](const Outgoing& o) { return o.requestor == request.requestor && o.property == property; });
          if (outgoing.size() < k_clipboard_transfers) {
            // Too large for one request: announce INCR and send pieces as the
            // requestor deletes each one; its window's end ends the transfer.
            long size = static_cast<long>(data->size());
            // Must come before the reply: without PropertyChangeMask on the requestor's window its
            // deletions would go unseen and no piece would follow, and without StructureNotifyMask
            // its end would be missed.
            XSelectInput(display, request.requestor, PropertyChangeMask | StructureNotifyMask);
            // The announcement has type INCR and carries the total size; the real type is kept in
            // the transfer and used for the pieces.
            XChangeProperty(display, request.requestor, property, incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            outgoing.push_back({request.requestor, property, type, std::move(*data), 0, now()});
            reply.property = property;
          } else {
            k_log.debug("too many clipboard transfers at once: a request is refused");
          }
        } else {
          XChangeProperty(display, request.requestor, property, type, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(data->data()), static_cast<int>(data->size()));
          reply.property = property;
        }
      }
    }
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
  }

  // Sends the next piece once the requestor has deleted the previous one; the first deletion is
  // that of the announcement. The result is false when the notice belongs to no transfer of ours.
  bool continue_outgoing(const XPropertyEvent& e) {
    // Our own writes to the property raise notices too, with the state PropertyNewValue; answering
    // those would overwrite a piece before it was read.
    if (e.state != PropertyDelete) return false;
    auto it = std::find_if(outgoing.begin(), outgoing.end(),
                           [&](const Outgoing& o) { return o.requestor == e.window && o.property == e.atom; });
    if (it == outgoing.end()) return false;
    // 600 KiB goes out as 262144, 262144 and 90112 bytes. The fourth deletion finds nothing left,
    // so n is 0 and an empty property is written, the sign of the end in INCR.
    std::size_t n = std::min(k_piece, it->data.size() - it->sent);
    XChangeProperty(display, it->requestor, it->property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data.data() + it->sent), static_cast<int>(n));
    it->sent += n;
    it->progress = now();
    // The last, empty piece ends the transfer.
    if (n == 0) outgoing.erase(it);
    XFlush(display);
    return true;
  }

  /// Waits for the first queued event that `matches`, leaving the others in
  /// the queue in their order; false when the deadline passes.
  template <class Match>
  bool wait_for(XEvent& out, std::chrono::steady_clock::time_point deadline, Match matches) {
    // Xlib accepts a plain function and one pointer, so the callable travels by address. It lives
    // on this stack frame, which outlasts the calls below.
    struct Context {
      Match* matches;
    } context{&matches};
    auto predicate = [](Display*, XEvent* e, XPointer arg) -> Bool {
      return (*reinterpret_cast<Context*>(arg)->matches)(*e) ? True : False;
    };
    for (;;) {
      // The queue is looked at before the clock, so an answer that has already arrived is accepted
      // even when the deadline has just passed.
      if (XCheckIfEvent(display, &out, predicate, reinterpret_cast<XPointer>(&context))) return true;
      // The cast cuts off fractions: with 0.4 ms left the count is 0 and the wait ends, instead of
      // spinning on polls with a zero timeout.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      // The result is not needed. Data, a timeout or an interrupting signal each lead back to the
      // queue check, and unrelated events may wake it several times.
      poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

  /// The selection's data for `target`, or nothing (no owner, refused,
  /// timed out, larger than the limit, or not of the `format` expected:
  /// 32-bit for the target list, 8-bit for everything else).
  std::optional<std::string> fetch(Atom target, std::chrono::steady_clock::time_point deadline, Atom* type_out) {
    const int expected_format = target == targets ? 32 : 8;
    // Clears what an earlier fetch may have left, so that old data cannot be taken for this
    // answer.
    XDeleteProperty(display, window, transfer);
    XConvertSelection(display, clipboard, target, transfer, window, CurrentTime);
    XFlush(display);
    XEvent e;
    // The target is compared as well, since several fetches run one after another on the same
    // window.
    if (!wait_for(e, deadline, [&](const XEvent& ev) {
          return ev.type == SelectionNotify && ev.xselection.requestor == window && ev.xselection.target == target;
        })) {
      k_log.warn("the clipboard's owner did not answer in time");
      return std::nullopt;
    }
    if (e.xselection.property == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    // Read without deleting: for an INCR announcement the deletion is the signal to start, and it
    // must wait until the stale notices are gone.
    std::optional<std::string> data = read_property(type, format, false);
    if (!data) return std::nullopt;
    if (type != incr) {
      XDeleteProperty(display, window, transfer);
      if (format != expected_format) {
        k_log.warn("the clipboard's owner answered in ", format, "-bit units; not read");
        return std::nullopt;
      }
      if (type_out) *type_out = type;
      return data;
    }
    // The announcement carries the size as one 32-bit number.
    if (format != 32) {
      XDeleteProperty(display, window, transfer);
      k_log.warn("the clipboard's owner announced pieces in ", format, "-bit units; not read");
      return std::nullopt;
    }
    // INCR: each deleted property brings the next piece, until an empty one.
    // The notices of the announcement itself are stale: drop them first.
    XEvent stale;
    while (XCheckIfEvent(
        display, &stale,
        [](Display*, XEvent* ev, XPointer arg) -> Bool {
          const auto* self = reinterpret_cast<const Impl*>(arg);
          return ev->type == PropertyNotify && ev->xproperty.window == self->window &&
                         ev->xproperty.atom == self->transfer
                     ? True
                     : False;
        },
        reinterpret_cast<XPointer>(this))) {
    }
    // Tells the owner to send its first piece.
    XDeleteProperty(display, window, transfer);
    XFlush(display);
    std::string all;
    for (;;) {
      // Only new values count; our own deletions raise notices on the same property.
      if (!wait_for(e, deadline, [&](const XEvent& ev) {
            return ev.type == PropertyNotify && ev.xproperty.window == window && ev.xproperty.atom == transfer &&
                   ev.xproperty.state == PropertyNewValue;
          })) {
        k_log.warn("the clipboard's owner stopped sending");
        return std::nullopt;
      }
      // Reading with removal also asks for the next piece, as the owner waits for the deletion.
      std::optional<std::string> piece = read_property(type, format, true);
      if (!piece) return std::nullopt;
      if (type == None) continue;  // already gone: wait for the next piece
      if (piece->empty()) break;
      if (format != expected_format) {
        k_log.warn("the clipboard's owner sent a piece in ", format, "-bit units; not read");
        return std::nullopt;
      }
      // Checked before appending, so the collected data never grows past the limit even though
      // each piece alone may be below it.
      if (all.size() + piece->size() > k_clipboard_read_limit) {
        k_log.warn("the clipboard holds more than 64 MiB; not read");
        return std::nullopt;
      }
      all += *piece;
    }
    if (type_out) *type_out = type;
    return all;
  }

  // Reads the transfer property whole. A missing property is no failure: it gives an empty string
  // with type None and format 0, which fetch() tells apart from an empty piece. Nothing is
  // returned when the call fails or the data exceeds the limit.
  std::optional<std::string> read_property(Atom& type, int& format, bool remove) {
    format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // Lengths are in 32-bit units; ask for everything up to the limit.
    if (XGetWindowProperty(display, window, transfer, 0, static_cast<long>(k_clipboard_read_limit / 4) + 1,
                           remove ? True : False, AnyPropertyType, &type, &format, &count, &remaining,
                           &data) != Success) {
      return std::nullopt;
    }
    std::string out;
    if (data) {
      // Xlib hands 16- and 32-bit items over as shorts and longs.
      std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
      // The count is in items, not bytes. Three atoms fill 3 * 8 = 24 bytes where long has 64
      // bits, and read() divides by the same size.
      out.assign(reinterpret_cast<const char*>(data), unit * count);
      XFree(data);
    }
    // Bytes left over mean the property is larger than was asked for. Xlib then leaves it in
    // place, even when removal was requested.
    if (remaining > 0) {
      k_log.warn("the clipboard holds more than 64 MiB; not read");
      return std::nullopt;
    }
    return out;
  }
};

X11Clipboard::X11Clipboard(_XDisplay* display, std::function<quirn::Instant()> now) : m_impl(std::make_unique<Impl>()) {
  Impl& c = *m_impl;
  c.display = display;
  // A caller can supply its own clock for the idle times of transfers; without one the steady
  // clock is used. Read deadlines use the steady clock in either case.
  c.now = now ? std::move(now) : [] {
    return quirn::Instant(std::chrono::duration_cast<quirn::Duration>(std::chrono::steady_clock::now().time_since_epoch()));
  };
  XSetWindowAttributes attributes{};
  // Needed for INCR reads, where each piece is announced by a property notice on this window.
  attributes.event_mask = PropertyChangeMask;
  // The window is never shown: InputOnly, one pixel, outside the screen. It exists to own the
  // selection and to receive properties; depth and border must be 0 for this class.
  c.window = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                           CWEventMask, &attributes);
  // False lets the server create a name that does not exist yet, so the atoms are usable even if
  // no other program has interned them.
  c.clipboard = XInternAtom(display, "CLIPBOARD", False);
  c.targets = XInternAtom(display, "TARGETS", False);
  c.utf8 = XInternAtom(display, "UTF8_STRING", False);
  c.text_plain = XInternAtom(display, "text/plain;charset=utf-8", False);
  c.uri_list = XInternAtom(display, "text/uri-list", False);
  c.incr = XInternAtom(display, "INCR", False);
  c.hash_target = XInternAtom(display, std::string(quirn::k_clipboard_hash_format).c_str(), False);
  c.metadata_target = XInternAtom(display, std::string(quirn::k_clipboard_metadata_format).c_str(), False);
  c.transfer = XInternAtom(display, "VESKA_CLIPBOARD", False);
  for (const auto& [format, type] : k_image_types) c.image_targets.emplace_back(format, XInternAtom(display, type, False));
}

// The display must still be open here and is not closed. Once its window is destroyed, the server
// no longer counts us as the selection's owner.
X11Clipboard::~X11Clipboard() { XDestroyWindow(m_impl->display, m_impl->window); }

unsigned long X11Clipboard::window() const { return m_impl->window; }

// Frees the slots of requestors that stopped deleting pieces but kept their window open, so no
// DestroyNotify removes them. Without this they would count against k_clipboard_transfers and
// large requests would be refused.
void X11Clipboard::drop_stale_transfers() {
  Impl& c = *m_impl;
  if (c.outgoing.empty()) return;
  quirn::Instant now = c.now();
  auto removed = std::erase_if(c.outgoing, [&](const Impl::Outgoing& o) { return now - o.progress >= k_clipboard_transfer_idle; });
  if (removed > 0) k_log.debug("dropped ", removed, " clipboard transfers whose requestors stopped reading");
}

std::size_t X11Clipboard::transfers() const { return m_impl->outgoing.size(); }

// Prepares the content fully before claiming the selection, so that requests find it complete.
// Running transfers go on with the data they copied.
void X11Clipboard::write(quirn::ClipboardContent content) {
  Impl& c = *m_impl;
  // NUL bytes would end the text early for other programs; they become spaces.
  for (quirn::ClipboardEntry& entry : content.entries) {
    // Done before the content is stored, so the hash sent with metadata is computed from the text
    // that other programs really receive.
    if (auto* text = std::get_if<quirn::ClipboardText>(&entry)) std::replace(text->text.begin(), text->text.end(), '\0', ' ');
  }
  // Otherwise the PNG of the previous content could be served for the new one.
  c.converted_png.reset();
  bool has_png = std::ranges::any_of(content.entries, [](const quirn::ClipboardEntry& entry) {
    const auto* image = std::get_if<quirn::ClipboardImage>(&entry);
    return image && image->format == quirn::ImageFormat::Png;
  });
  // Pictures of other formats also go out as PNG, which every program can
  // paste; of several, the last one converted is kept.
  for (std::size_t i = 0; i < content.entries.size() && !has_png; ++i) {
    const auto* image = std::get_if<quirn::ClipboardImage>(&content.entries[i]);
    // SVG gets no PNG copy and is offered under its own type alone.
    if (!image || image->format == quirn::ImageFormat::Svg) continue;
    auto png = imaging::clipboard_png(image->bytes, image->format);
    if (!png) {
      k_log.warn(png.error());
      // A failed conversion is not fatal: the picture still goes out in its own format.
      continue;
    }
    c.converted_png.emplace(png->begin(), png->end());
    c.converted_from = i;
  }
  c.owned = std::move(content);
  XSetSelectionOwner(c.display, c.clipboard, c.window, CurrentTime);
  // Setting the owner reports no result, so asking back is the way to learn whether the claim
  // held. If not, the content is dropped, since no requests for it will reach us.
  if (XGetSelectionOwner(c.display, c.clipboard) != c.window) {
    k_log.error("Failed to write to clipboard: another client keeps the selection");
    c.owned.reset();
    c.converted_png.reset();
  }
  XFlush(c.display);
}

// Blocks until the owner has answered or the deadline passes. Nothing is returned when nobody owns
// the selection or no usable entry came back.
std::optional<quirn::ClipboardContent> X11Clipboard::read() {
  Impl& c = *m_impl;
  Window owner = XGetSelectionOwner(c.display, c.clipboard);
  if (owner == None) return std::nullopt;
  // Our own content is returned directly. Asking through the server would wait in vain, as our
  // SelectionRequest would sit in the queue while this call blocks.
  if (owner == c.window) return c.owned;
  // One deadline for all fetches together, so a slow owner cannot use up the full timeout for each
  // target.
  auto deadline = std::chrono::steady_clock::now() + k_clipboard_read_timeout;
  Atom type = None;
  std::optional<std::string> list = c.fetch(c.targets, deadline, &type);
  std::vector<Atom> offered;
  if (list && type == XA_ATOM) {
    offered.resize(list->size() / sizeof(long));
    for (std::size_t i = 0; i < offered.size(); ++i) {
      long atom = 0;
      // The list holds longs packed into a string, so 24 bytes give 3 atoms with a 64-bit long;
      // memcpy avoids relying on the string's alignment.
      std::memcpy(&atom, list->data() + i * sizeof(long), sizeof atom);
      offered[i] = static_cast<Atom>(atom);
    }
  }
  auto offers = [&](Atom a) { return std::find(offered.begin(), offered.end(), a) != offered.end(); };
  // An owner that lists nothing may still give text.
  if (offered.empty()) offered.push_back(c.utf8);
  // Entries come in the order the owner lists their first target: text,
  // one picture and one file list at most.
  quirn::ClipboardContent content;
  bool text_taken = false, image_taken = false, paths_taken = false;
  for (Atom target : offered) {
    if (!text_taken && (target == c.utf8 || target == c.text_plain)) {
      // The text takes its place from whichever text target comes first, but UTF8_STRING is
      // fetched whenever it is listed.
      Atom text_target = offers(c.utf8) ? c.utf8 : target;
      std::optional<std::string> text = c.fetch(text_target, deadline, nullptr);
      // The flag stays unset after a failed fetch, so a later text target gets another try;
      // pictures and file lists work the same way.
      if (!text) continue;
      text_taken = true;
      quirn::ClipboardText entry{std::move(*text), std::nullopt};
      // The metadata counts only while the text is the one it was written with.
      if (offers(c.hash_target) && offers(c.metadata_target)) {
        std::optional<std::string> hash = c.fetch(c.hash_target, deadline, nullptr);
        if (hash && hash->size() >= 8) {
          std::uint64_t stored = 0;
          // Starts with byte 7, the highest, and shifts down to byte 0, reversing the order used
          // in owned_data(): 02 01 and six zeros give 0x0102 again.
          for (int i = 7; i >= 0; --i) stored = (stored << 8) | static_cast<unsigned char>((*hash)[static_cast<std::size_t>(i)]);
          // If the hashes differ, the entry is kept as plain text without metadata.
          if (stored == quirn::clipboard_text_hash(entry.text)) entry.metadata = c.fetch(c.metadata_target, deadline, nullptr);
        }
      }
      content.entries.emplace_back(std::move(entry));
    } else if (std::optional<quirn::ImageFormat> format = c.image_format_of(target);
               format && !image_taken && readable_image(*format)) {
      std::optional<std::string> bytes = c.fetch(target, deadline, nullptr);
      if (!bytes || bytes->empty()) continue;
      image_taken = true;
      content.entries.emplace_back(
          quirn::clipboard_image(*format, std::vector<std::uint8_t>(bytes->begin(), bytes->end())));
    } else if (!paths_taken && target == c.uri_list) {
      std::optional<std::string> list_text = c.fetch(c.uri_list, deadline, nullptr);
      if (!list_text) continue;
      paths_taken = true;
      std::vector<std::string> paths = file_paths_of_uri_list(*list_text);
      // A list without a single local path counts as taken but adds no entry.
      if (!paths.empty()) content.entries.emplace_back(quirn::ClipboardPaths{std::move(paths)});
    }
  }
  if (content.entries.empty()) return std::nullopt;
  return content;
}

// Returns true when the event was the clipboard's, false when the caller should pass it on.
bool X11Clipboard::handle(const _XEvent& event) {
  Impl& c = *m_impl;
  const XEvent& e = reinterpret_cast<const XEvent&>(event);
  switch (e.type) {
    case SelectionRequest:
      if (e.xselectionrequest.owner != c.window) return false;
      if (c.owned && e.xselectionrequest.selection == c.clipboard) {
        c.answer(e.xselectionrequest);
      } else {
        // Requests for another selection, or arriving when nothing is owned, still get a reply
        // with property None; silence would leave the requestor waiting for its timeout.
        XSelectionEvent refuse{};
        refuse.type = SelectionNotify;
        refuse.requestor = e.xselectionrequest.requestor;
        refuse.selection = e.xselectionrequest.selection;
        refuse.target = e.xselectionrequest.target;
        refuse.property = None;
        refuse.time = e.xselectionrequest.time;
        XSendEvent(c.display, refuse.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&refuse));
      }
      return true;
    case SelectionClear:
      if (e.xselectionclear.window != c.window) return false;
      c.owned.reset();
      c.converted_png.reset();
      // The new owner answers from now on; what was being sent is dropped.
      c.drop_transfers(None);
      return true;
    case DestroyNotify:
      // A requestor's window is gone: its transfers with it. Other windows'
      // ends go on to their owners.
      return c.drop_transfers(e.xdestroywindow.window);
    // Notices for our own window normally match no transfer and come back as false.
    case PropertyNotify: return c.continue_outgoing(e.xproperty);
    default: return false;
  }
}

}  // namespace veska::linux_backend
