#pragma once

// Window properties read by their actual type and format. Another program
// writes what it likes into its own windows' properties (a drag source's
// type list, a requestor's answer): a property is taken only when its type
// and format are the ones expected, and only up to a bounded length.
//
// Include after Xlib's headers.

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace veska::linux_backend {

/// The items of a 32-bit property of `type` (Xlib hands them over as longs),
/// at most `max_items`; nothing when the property is missing, of another
/// type or format, longer than `max_items`, or its window is gone.
inline std::optional<std::vector<long>> read_property32(Display* display, Window window, Atom property, Atom type,
                                                        long max_items) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, max_items, False, type, &actual_type, &format, &count,
                         &remaining, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::vector<long>> items;
  if (data && actual_type == type && format == 32 && remaining == 0) {
    const long* values = reinterpret_cast<const long*>(data);
    items.emplace(values, values + count);
  }
  if (data) XFree(data);
  return items;
}

/// An 8-bit property read whole (at most `max_bytes`), deleted after the
/// read when `remove` says so, with its actual type; nothing when it is
/// missing, not 8-bit, longer than `max_bytes`, or its window is gone.
struct Property8 {
  Atom type = None;
  std::string bytes;
};
enum class AfterRead : bool { Keep, Delete };
inline std::optional<Property8> read_property8(Display* display, Window window, Atom property, std::size_t max_bytes,
                                               AfterRead after) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  // Lengths are asked in 32-bit units: one more than the limit shows a longer property.
  if (XGetWindowProperty(display, window, property, 0, static_cast<long>(max_bytes / 4) + 1,
                         after == AfterRead::Delete ? True : False, AnyPropertyType, &actual_type, &format, &count,
                         &remaining, &data) != Success) {
    return std::nullopt;
  }
  std::optional<Property8> out;
  if (actual_type != None && format == 8 && remaining == 0 && count <= max_bytes) {
    out.emplace(Property8{actual_type, std::string(reinterpret_cast<const char*>(data), data ? count : 0)});
  }
  if (data) XFree(data);
  return out;
}

}  // namespace veska::linux_backend
