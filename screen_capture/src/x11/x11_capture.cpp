/*
 * Asks an X server, over a connection the caller owns, what window capture depends on, and turns X
 * text properties into UTF-8. Each query sends its request and waits for the reply at once, so it
 * costs a round trip; a failed request arrives as a null reply, which the functions turn into an
 * error, a zero, an empty result or a fallback. Replies are heap blocks released on scope exit.
 * The text half does no I/O: text_property_to_utf8 picks a decoder from the property's type, and
 * the compound text decoder walks the bytes while tracking which character sets are in force.
 * Nothing is kept between calls.
 */
#if !defined(_WIN32)

#include "x11/x11_capture.hpp"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "veska/base/text.hpp"

namespace veska::screen_capture {

namespace {

// Owns one XCB reply, which the library allocates with malloc and leaves to the caller to free.
// Copying is deleted because two owners would free the same block twice. A null reply is fine to
// hold, since free ignores null, but test it before using the arrow.
template <class T>
struct Freed {
  T* value;
  explicit Freed(T* v) : value(v) {}
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
  ~Freed() { std::free(value); }
  T* operator->() const { return value; }
  explicit operator bool() const { return value != nullptr; }
};

// Has to come before any request of an extension: XCB shuts the whole connection down when asked
// to send a request for an extension the server lacks. The returned data belongs to XCB's cache
// and must not be freed.
bool present(xcb_connection_t* c, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
  return data != nullptr && data->present != 0;
}

}  // namespace

std::expected<void, std::string> open_capture_connection(xcb_connection_t* c) {
  if (!present(c, &xcb_composite_id)) return std::unexpected(std::string("The X server lacks Composite"));
  Freed composite(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
  // Version 0.1 is refused, while 0.2, 0.4 and any 1.x pass.
  if (!composite || (composite->major_version == 0 && composite->minor_version < 2)) {
    return std::unexpected(std::string("The X server lacks Composite 0.2"));
  }
  if (!present(c, &xcb_damage_id)) return std::unexpected(std::string("The X server lacks DAMAGE"));
  Freed damage(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  if (!damage) return std::unexpected(std::string("The X server lacks DAMAGE"));
  if (!present(c, &xcb_xfixes_id)) return std::unexpected(std::string("The X server lacks XFixes"));
  Freed xfixes(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
  if (!xfixes) return std::unexpected(std::string("The X server lacks XFixes"));
  // RandR is optional, so its absence is no error: active_monitors falls back to the root window.
  // The reply's content is unused, but it still has to be collected and freed.
  if (present(c, &xcb_randr_id)) {
    std::free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  }
  return {};
}

bool shared_memory_offered(xcb_connection_t* c) {
  if (!present(c, &xcb_shm_id)) return false;
  Freed shm(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
  return static_cast<bool>(shm);
}

std::uint32_t window_caption_height(xcb_connection_t* c, xcb_window_t window) {
  const char* name = "_NET_FRAME_EXTENTS";
  // The 1 means "only if it exists": if no client has ever interned the name, the server answers
  // XCB_ATOM_NONE instead of creating the atom, and no window can carry the property.
  Freed atom(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return 0;
  Freed reply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
  // The request asks for four 32-bit units and the length is in bytes, so a complete value is 16.
  // A shorter one would make the read of index 2, the top, unreliable.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.value) < 16) return 0;
  // left, right, top, bottom
  return static_cast<const std::uint32_t*>(xcb_get_property_value(reply.value))[2];
}

// Tries the server's own record of the client first, then the property that the client writes
// about itself. A process id of 0 counts as unknown in both.
std::optional<std::uint32_t> window_process_id(xcb_connection_t* c, xcb_window_t window) {
  if (present(c, &xcb_res_id)) {
    // Any resource id of a client identifies that client here, so the window's id is enough. If
    // the server answers with an error, the reply is null and the property below is tried.
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    Freed reply(xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr));
    if (reply) {
      for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.value); ids.rem > 0; xcb_res_client_id_value_next(&ids)) {
        if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
            xcb_res_client_id_value_value_length(ids.data) >= 1) {
          const std::uint32_t pid = *xcb_res_client_id_value_value(ids.data);
          if (pid != 0) return pid;
        }
      }
    }
  }
  const char* name = "_NET_WM_PID";
  Freed atom(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return std::nullopt;
  Freed reply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.value) < 4) return std::nullopt;
  const std::uint32_t pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.value));
  return pid != 0 ? std::optional(pid) : std::nullopt;
}

// The root window stands in only when RandR is absent or older than 1.5, which introduced the
// monitors request. When a 1.5 server fails the request or lists no usable monitor, the result is
// empty.
std::vector<ScreenRectangle> active_monitors(xcb_connection_t* c, xcb_window_t root) {
  std::vector<ScreenRectangle> monitors;
  // Fills the outer vector by reference and returns a copy of it; the vector stays empty if the
  // geometry cannot be read.
  const auto whole_root = [&] {
    Freed geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
    if (geometry && geometry->width > 0 && geometry->height > 0) {
      monitors.push_back(ScreenRectangle{0, 0, geometry->width, geometry->height});
    }
    return monitors;
  };
  if (!present(c, &xcb_randr_id)) return whole_root();
  Freed version(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  if (!version || (version->major_version == 1 && version->minor_version < 5)) return whole_root();
  Freed reply(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
  if (!reply) return monitors;
  int count = 0;
  // At most 64 entries are examined. Those with no area are dropped but still count towards the
  // 64.
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.value); it.rem > 0 && count < 64;
       xcb_randr_monitor_info_next(&it), ++count) {
    const ScreenRectangle r{it.data->x, it.data->y, it.data->width, it.data->height};
    if (r.width > 0 && r.height > 0) monitors.push_back(r);
  }
  return monitors;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string text;
  // Latin-1 values equal their code points, so 0xE9 becomes U+00E9. The cast matters where char is
  // signed: without it, bytes from 0x80 up would turn negative and widen to huge code points.
  for (const char c : bytes) base::append_utf8(text, static_cast<unsigned char>(c));
  return text;
}

namespace {

constexpr char32_t k_replacement = 0xFFFD;

// ISO 8859-2's right half from 0xA0.
constexpr std::array<char16_t, 96> k_latin2 = {
    0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A, 0x00A7, 0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD,
    0x017D, 0x017B, 0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7, 0x00B8, 0x0161, 0x015F, 0x0165,
    0x017A, 0x02DD, 0x017E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9,
    0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A,
    0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9};

// Latin5 is ISO 8859-9, which differs from Latin-1 in the six positions that right_half lists.
// Unknown makes the decoder emit a replacement for each character.
enum class RightHalf : std::uint8_t { Latin1, Latin2, Latin5, Cyrillic, Unknown };
enum class LeftHalf : std::uint8_t { Ascii, Unknown };

// The byte must be 0xA0 or above, because the Latin-2 table is indexed by byte - 0xA0. The decoder
// drops 0x80–0x9F before calling this.
char32_t right_half(RightHalf set, unsigned char byte) {
  switch (set) {
    case RightHalf::Latin1:
      return byte;
    case RightHalf::Latin2:
      return k_latin2[byte - 0xA0];
    case RightHalf::Latin5:
      switch (byte) {
        case 0xD0: return 0x011E;
        case 0xDD: return 0x0130;
        case 0xDE: return 0x015E;
        case 0xF0: return 0x011F;
        case 0xFD: return 0x0131;
        case 0xFE: return 0x015F;
        default: return byte;
      }
    case RightHalf::Cyrillic:
      // ISO 8859-5: Ё…Ќ, soft hyphen, Ў…я, №, ё…ќ, §, ў, џ.
      if (byte == 0xA0) return 0x00A0;
      if (byte == 0xAD) return 0x00AD;
      if (byte == 0xF0) return 0x2116;
      if (byte == 0xFD) return 0x00A7;
      // The rest of the set runs parallel to Unicode's Cyrillic block: 0xD0 + 0x360 = 0x430, the
      // small а.
      return char32_t{0x0360} + byte;
    case RightHalf::Unknown:
      break;
  }
  return k_replacement;
}

}  // namespace

// Escape sequences change the state in left and right; other bytes are read through it. Text
// starts as ASCII and Latin-1 until an escape says otherwise. For example, ESC - B followed by
// 0xB1 reads k_latin2[17], giving U+0105.
std::string compound_text_to_utf8(std::string_view bytes) {
  std::string text;
  LeftHalf left = LeftHalf::Ascii;
  RightHalf right = RightHalf::Latin1;
  // Bytes per character of the set designated into each half.
  std::size_t left_wide = 1;
  std::size_t right_wide = 1;
  std::size_t i = 0;
  // Reads past the end yield 0, so a length field cut short needs no check of its own.
  const auto at = [&](std::size_t k) { return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0U; };
  while (i < bytes.size()) {
    const unsigned char byte = at(i);
    if (byte == 0x1B) {
      // ESC, intermediates 0x20–0x2F, one final byte 0x30–0x7E.
      std::size_t end = i + 1;
      while (end < bytes.size() && at(end) >= 0x20 && at(end) <= 0x2F) ++end;
      // An escape cut off by the end of input stops the decoding; the text gathered so far is
      // returned.
      if (end >= bytes.size()) break;
      const std::string_view middle = bytes.substr(i + 1, end - i - 1);
      const char final = bytes[end];
      i = end + 1;
      if (middle == "%" && final == 'G') {
        // UTF-8 up to ESC % @ (or the end).
        const std::size_t stop = bytes.find("\x1B%@", i);
        text.append(bytes.substr(i, stop == std::string_view::npos ? std::string_view::npos : stop - i));
        i = stop == std::string_view::npos ? bytes.size() : stop + 3;
      } else if (middle.size() == 2 && middle[0] == '%' && middle[1] == '/') {
        // A segment of another encoding, two length bytes ahead: skipped whole.
        const std::size_t length = ((at(i) & 0x7FU) << 7U) | (at(i + 1) & 0x7FU);
        // Each length byte carries seven bits: 0x81 0x05 means 1 × 128 + 5 = 133 bytes after the
        // two. The clamp keeps an overlong length inside the input. The whole segment becomes a
        // single U+FFFD.
        i = std::min(bytes.size(), i + 2 + length);
        text += "\uFFFD";
      } else if (middle == "(") {
        left = final == 'B' || final == 'J' ? LeftHalf::Ascii : LeftHalf::Unknown;
        left_wide = 1;
      } else if (middle == "-" || middle == ")") {
        // The "-" form designates 96-character sets, which the ISO 8859 right halves are. The ")"
        // form designates 94-character sets, none of which is decoded here.
        right = middle == ")" ? RightHalf::Unknown
                : final == 'A' ? RightHalf::Latin1
                : final == 'B' ? RightHalf::Latin2
                : final == 'M' ? RightHalf::Latin5
                : final == 'L' ? RightHalf::Cyrillic
                               : RightHalf::Unknown;
        right_wide = 1;
      } else if (!middle.empty() && middle[0] == '$') {
        // A two-byte set (Chinese, Japanese, Korean) into either half.
        if (middle == "$(" || middle == "$") {
          left = LeftHalf::Unknown;
          left_wide = 2;
        } else if (middle == "$)") {
          right = RightHalf::Unknown;
          right_wide = 2;
        }
      }
      continue;
    }
    if (byte == 0x9B) {
      // CSI: the direction marks, parameters then one final byte.
      ++i;
      while (i < bytes.size() && at(i) >= 0x20 && at(i) <= 0x3F) ++i;
      // Steps over the final byte, so 0x9B 0x31 0x5D vanishes as a unit and its "1]" does not leak
      // into the title.
      if (i < bytes.size()) ++i;
      continue;
    }
    // Handled before the set lookup, so blanks, tabs and newlines survive even while the left half
    // is an unknown set.
    if (byte == '\t' || byte == '\n' || byte == ' ') {
      text += static_cast<char>(byte);
      ++i;
      continue;
    }
    if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte < 0xA0)) {
      ++i;
      continue;
    }
    const bool in_left = byte < 0x80;
    if ((in_left && left == LeftHalf::Unknown) || (!in_left && right == RightHalf::Unknown)) {
      base::append_utf8(text, k_replacement);
      // Advances by a whole character, so four bytes of a two-byte set give two replacements, not
      // four. A lone trailing byte carries the index past the end, which simply ends the loop.
      i += in_left ? left_wide : right_wide;
      continue;
    }
    base::append_utf8(text, in_left ? char32_t{byte} : right_half(right, byte));
    ++i;
  }
  return text;
}

std::string text_property_to_utf8(const xcb_get_property_reply_t* property, xcb_atom_t utf8_string,
                                  xcb_atom_t compound_text) {
  // Format 8 means the value is a run of bytes. Type XCB_ATOM_NONE means the window has no such
  // property; returning here also keeps it from matching an atom argument that is itself
  // XCB_ATOM_NONE.
  if (property == nullptr || property->format != 8 || property->type == XCB_ATOM_NONE) return {};
  const std::string_view bytes(static_cast<const char*>(xcb_get_property_value(property)),
                               static_cast<std::size_t>(std::max(xcb_get_property_value_length(property), 0)));
  // STRING is a predefined atom with a fixed value; the other two are numbered by the server at
  // run time, so the caller passes them in. The result owns its bytes, and the reply may be freed
  // afterwards.
  if (property->type == XCB_ATOM_STRING) return latin1_to_utf8(bytes);
  if (property->type == utf8_string) return std::string(bytes);
  if (property->type == compound_text) return compound_text_to_utf8(bytes);
  return {};
}

}  // namespace veska::screen_capture

#endif
