#pragma once

// Saves an X window's pixels as a PNG beside the build (the window tests
// keep their screenshots for a look by hand), reads where a window is, and
// runs a real event loop until a condition holds.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/imaging/image.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace veska::desktop::testing {

/// A window's place on the screen (its content's top left corner) and size.
struct ScreenGeometry {
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
};

inline std::optional<ScreenGeometry> x11_screen_geometry(::Display* display, unsigned long xid) {
  XSync(display, False);
  ::Window root = 0, child = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (!XGetGeometry(display, xid, &root, &x, &y, &width, &height, &border, &depth)) return std::nullopt;
  XTranslateCoordinates(display, xid, root, 0, 0, &x, &y, &child);
  return ScreenGeometry{x, y, width, height};
}

/// The window's name as UTF-8, or nothing when it has none. The title is
/// read from _NET_WM_NAME (UTF-8); WM_NAME only holds it as STRING or
/// COMPOUND_TEXT, which XFetchName does not read for a title outside Latin-1.
inline std::optional<std::string> x11_window_name(::Display* display, unsigned long xid) {
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, xid, net_wm_name, 0, 1024, False, utf8_string, &type, &format, &count, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  if (data != nullptr && type == utf8_string && format == 8) text.emplace(reinterpret_cast<const char*>(data), count);
  if (data != nullptr) XFree(data);
  return text;
}

/// The 8-bit RGB of one pixel of the window as the server shows it.
inline std::optional<std::uint32_t> x11_pixel_rgb(::Display* display, unsigned long xid, int x, int y) {
  XSync(display, False);
  XImage* image = XGetImage(display, xid, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  const auto channel = [&](unsigned long mask) {
    if (mask == 0) return 0UL;
    int shift = 0;
    while (((mask >> shift) & 1UL) == 0) ++shift;
    return ((pixel & mask) >> shift) * 255UL / (mask >> shift);
  };
  const auto rgb = static_cast<std::uint32_t>((channel(image->red_mask) << 16) | (channel(image->green_mask) << 8) |
                                              channel(image->blue_mask));
  XDestroyImage(image);
  return rgb;
}

/// One size of a window's _NET_WM_ICON.
struct X11Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> argb;
};

/// The sizes of the window's _NET_WM_ICON, in their order; empty without one.
inline std::vector<X11Icon> x11_window_icons(::Display* display, unsigned long xid) {
  XSync(display, False);
  const Atom net_wm_icon = XInternAtom(display, "_NET_WM_ICON", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<X11Icon> icons;
  if (XGetWindowProperty(display, xid, net_wm_icon, 0, 1L << 20, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success) {
    return icons;
  }
  if (data != nullptr && type == XA_CARDINAL && format == 32) {
    // Xlib hands format-32 data as longs.
    const long* values = reinterpret_cast<const long*>(data);
    std::size_t at = 0;
    while (at + 2 <= count) {
      X11Icon icon{static_cast<std::uint32_t>(values[at]), static_cast<std::uint32_t>(values[at + 1]), {}};
      const std::size_t pixels = std::size_t{icon.width} * icon.height;
      at += 2;
      if (pixels > count - at) break;
      for (std::size_t i = 0; i < pixels; ++i) icon.argb.push_back(static_cast<std::uint32_t>(values[at + i]));
      at += pixels;
      icons.push_back(std::move(icon));
    }
  }
  if (data != nullptr) XFree(data);
  return icons;
}

inline void save_x11_screenshot(::Display* display, unsigned long xid, const std::filesystem::path& path) {
  XSync(display, False);
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(display, xid, &attributes));
  const int width = attributes.width;
  const int height = attributes.height;
  XImage* image = XGetImage(display, xid, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                            ZPixmap);
  ASSERT_NE(image, nullptr);
  std::vector<std::uint8_t> bgra;
  bgra.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      bgra.push_back(static_cast<std::uint8_t>(pixel & image->blue_mask));
      bgra.push_back(static_cast<std::uint8_t>((pixel & image->green_mask) >> 8));
      bgra.push_back(static_cast<std::uint8_t>((pixel & image->red_mask) >> 16));
      bgra.push_back(255);
    }
  }
  XDestroyImage(image);
  auto png = imaging::encode_png(bgra, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  ASSERT_TRUE(png.has_value());
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  std::printf("screenshot: %s\n", path.c_str());
}

/// Rounds of `platform`'s real loop until `done` holds; fails with `what`
/// after `limit` of real time, or when the loop ends first.
template <class Platform, class F>
[[nodiscard]] bool run_loop_until(Platform& platform, std::string_view what, std::chrono::seconds limit, F&& done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "timed out waiting for " << what;
      return false;
    }
    if (!platform.run_once()) {
      ADD_FAILURE() << "the loop ended while waiting for " << what;
      return false;
    }
  }
  return true;
}

}  // namespace veska::desktop::testing
