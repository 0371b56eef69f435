// A test program for the capture tests: maps one titled window (its
// `_NET_WM_PID` is this process) and draws a fixed pattern on it, with a
// 64-pixel white square moving over it unless "--still" is given. It
// redraws at every size change and runs until it is killed or its window
// is destroyed.
//
// With "--at" the window asks the window manager for that place; with
// "--tone" a `pacat` child of this process plays a sine of that frequency
// (written to FILE first) on the default sink, and dies with it.
//
// capture_pattern_window TITLE WIDTH HEIGHT [--still] [--at X Y] [--tone HZ FILE]

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

/// The pattern's colour at (x, y), as 0x00RRGGBB; the tests compute the same.
std::uint32_t pattern(std::uint32_t x, std::uint32_t y) {
  const std::uint32_t r = (x * 255 / 639) & 0xFF;
  const std::uint32_t g = (y * 255 / 359) & 0xFF;
  const std::uint32_t b = ((x / 40 + y / 40) % 2) != 0 ? 200 : 40;
  return (r << 16) | (g << 8) | b;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return value;
}

/// Thirty seconds of a stereo float sine, then a `pacat` child playing it.
void play_tone(int hertz, const char* file) {
  std::vector<float> samples(48'000 * 30 * 2);
  for (std::size_t i = 0; i < samples.size() / 2; ++i) {
    samples[2 * i] = samples[2 * i + 1] =
        0.3F * static_cast<float>(std::sin(2 * std::numbers::pi * hertz * double(i) / 48'000));
  }
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
  const pid_t parent = ::getpid();
  if (::fork() == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    ::execlp("pacat", "pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=2", file,
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string title = argv[1];
  std::uint32_t width = static_cast<std::uint32_t>(std::atoi(argv[2]));
  std::uint32_t height = static_cast<std::uint32_t>(std::atoi(argv[3]));
  bool still = false;
  std::int16_t left = 0;
  std::int16_t top = 0;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--still") == 0) still = true;
    if (std::strcmp(argv[i], "--tone") == 0 && i + 2 < argc) {
      play_tone(std::atoi(argv[i + 1]), argv[i + 2]);
      i += 2;
    }
    if (std::strcmp(argv[i], "--at") == 0 && i + 2 < argc) {
      left = static_cast<std::int16_t>(std::atoi(argv[i + 1]));
      top = static_cast<std::int16_t>(std::atoi(argv[i + 2]));
      i += 2;
    }
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) != 0) return 1;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, screen->root_depth, window, screen->root, left, top, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  const auto pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  // WM_NORMAL_HINTS: the place and size given by the user (USPosition, USSize).
  const std::uint32_t hints[18] = {1 | 2 | 4 | 8, static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top), width, height};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  xcb_map_window(c, window);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, 0, nullptr);
  xcb_flush(c);

  std::vector<std::uint32_t> pixels;
  std::uint32_t frame = 0;
  bool dirty = true;
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const std::uint8_t type = event->response_type & 0x7F;
      if (type == XCB_EXPOSE) dirty = true;
      if (type == XCB_CONFIGURE_NOTIFY) {
        const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        if (configure->width != width || configure->height != height) {
          width = configure->width;
          height = configure->height;
          dirty = true;
        }
      }
      if (type == XCB_DESTROY_NOTIFY) return 0;
      std::free(event);
    }
    if (xcb_connection_has_error(c) != 0) return 0;
    if (dirty || !still) {
      pixels.resize(std::size_t{width} * height);
      const std::uint32_t square_x = still ? width : (frame * 4) % (width > 64 ? width - 64 : 1);
      for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
          const bool in_square = x >= square_x && x < square_x + 64 && y >= 16 && y < 80;
          pixels[std::size_t{y} * width + x] = in_square ? 0xFFFFFF : pattern(x, y);
        }
      }
      // Rows in bands that fit one request.
      const std::uint32_t band = std::max<std::uint32_t>(1, 60000 / std::max<std::uint32_t>(width, 1));
      for (std::uint32_t y = 0; y < height; y += band) {
        const std::uint32_t rows = std::min(band, height - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y), 0, screen->root_depth,
                      width * rows * 4, reinterpret_cast<const std::uint8_t*>(pixels.data() + std::size_t{y} * width));
      }
      xcb_flush(c);
      dirty = false;
      ++frame;
    }
    pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
    (void)::poll(&descriptor, 1, still ? 1000 : 16);
  }
}
