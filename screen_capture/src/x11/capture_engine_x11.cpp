// The capture engine on X11. Each capture thread opens its own XCB
// connection. A window is redirected with Composite (automatic, so the
// server still draws it) and read from its named pixmap, renamed when its
// size changes; a screen is read from the root inside its RandR monitor.
// DAMAGE (non-empty reports) says when new content is there; the pixels
// come through one MIT-SHM segment of the thread's own (mode 0600, removed
// from the system's table right after the server attached it, so nothing
// outlives the process). A server without MIT-SHM, or one that refuses the
// segment (a display on another machine), sends them in plain GetImage
// replies into memory of the thread's own. Reads the server keeps refusing
// end the capture. The thread waits on the connection and on an eventfd that
// `stop` writes.

#if !defined(_WIN32)

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "capture_thread.hpp"
#include "veska/screen_capture/capture_engine.hpp"
#include "x11/x11_capture.hpp"

namespace veska::screen_capture {

struct CaptureShared : CaptureThreadState {
  std::shared_ptr<SinkCell> sink = std::make_shared<SinkCell>();
  std::atomic<bool> halt{false};
  int wake_fd = -1;

  ~CaptureShared() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
  void wake() const {
    const std::uint64_t one = 1;
    if (wake_fd >= 0) (void)!::write(wake_fd, &one, sizeof one);
  }
};

namespace {

constexpr auto k_first_quiet = std::chrono::milliseconds(30);
constexpr auto k_first_longest = std::chrono::milliseconds(300);
constexpr auto k_monitor_check = std::chrono::seconds(1);
/// A read the server refused is tried again this soon, and the capture
/// gives up when its reads have failed for as long as a source may take to
/// give a preview its frame (a display whose pixmaps are not 32 bits a
/// pixel refuses every one).
constexpr auto k_read_retry = std::chrono::milliseconds(50);
constexpr auto k_unreadable = std::chrono::milliseconds(950);
/// More damaged parts than this are read as one whole picture.
constexpr std::size_t k_most_parts = 32;

template <class T>
struct Freed {
  T* value = nullptr;
  explicit Freed(T* v) : value(v) {}
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
  ~Freed() { std::free(value); }
  T* operator->() const { return value; }
  explicit operator bool() const { return value != nullptr; }
};

std::string property_string(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  Freed reply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 256), nullptr));
  if (!reply || reply->type != type || reply->format != 8) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.value)),
                     static_cast<std::size_t>(std::max(xcb_get_property_value_length(reply.value), 0)));
}

/// One capture's X11 objects.
class X11Capture {
 public:
  X11Capture() = default;
  X11Capture(const X11Capture&) = delete;
  X11Capture& operator=(const X11Capture&) = delete;
  ~X11Capture() { shut_down(); }

  std::expected<void, std::string> open() {
    m_c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_c) != 0) return std::unexpected(std::string("cannot reach the X server"));
    m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    auto opened = open_capture_connection(m_c);
    m_shared_memory = opened && shared_memory_offered(m_c);
    return opened;
  }

  std::expected<void, std::string> set_up(const CaptureOptions& options) {
    m_cursor = options.cursor == CursorMode::Default;
    const CaptureSource& source = options.target;
    if (source.kind == CaptureSource::Kind::Screen) {
      m_monitor = screen_rectangle(source.handle);
      if (!monitor_present()) return std::unexpected(std::string("Failed to convert item to `GraphicsCaptureItem`"));
      m_drawable = m_screen->root;
      m_width = m_monitor.width;
      m_height = m_monitor.height;
      // A request of an extension the server lacks would close the connection.
      const xcb_query_extension_reply_t* randr = xcb_get_extension_data(m_c, &xcb_randr_id);
      if (randr != nullptr && randr->present != 0) {
        xcb_randr_select_input(m_c, m_screen->root, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
      }
      m_damage = xcb_generate_id(m_c);
      xcb_damage_create(m_c, m_damage, m_screen->root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
      return {};
    }
    if (source.handle == 0 || source.handle > 0xFFFFFFFFU || !window_matches(source)) {
      return std::unexpected(std::string("Failed to convert item to `GraphicsCaptureItem`"));
    }
    m_window = static_cast<xcb_window_t>(source.handle);
    m_caption = window_caption_height(m_c, m_window);
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_c, m_window, XCB_CW_EVENT_MASK, &mask);
    xcb_composite_redirect_window(m_c, m_window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    m_redirected = true;
    m_damage = xcb_generate_id(m_c);
    xcb_damage_create(m_c, m_damage, m_window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    m_parts = xcb_generate_id(m_c);
    xcb_xfixes_create_region(m_c, m_parts, 0, nullptr);
    Freed geometry(xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, m_window), nullptr));
    if (!geometry) return std::unexpected(std::string("Failed to convert item to `GraphicsCaptureItem`"));
    m_width = geometry->width;
    m_height = geometry->height;
    name_pixmap();
    // A window redirected just now holds what the screen showed of it,
    // covered parts included: ask its client to draw it all again.
    xcb_expose_event_t expose{};
    expose.response_type = XCB_EXPOSE;
    expose.window = m_window;
    expose.width = static_cast<std::uint16_t>(m_width);
    expose.height = static_cast<std::uint16_t>(m_height);
    xcb_send_event(m_c, 0, m_window, XCB_EVENT_MASK_EXPOSURE, reinterpret_cast<const char*>(&expose));
    return {};
  }

  /// Runs until the halt flag, the sink's stop, the target's end or reads
  /// that keep failing.
  void pump(CaptureShared& shared) {
    const int fd = xcb_get_file_descriptor(m_c);
    // The first frame, and the first after a resize, wait until the content
    // settled (no damage for 30 ms, at most 300 ms), so that they show the
    // client's own drawing; a still window that draws nothing gets its
    // frame at the end of that time. The settled frame after a resize is
    // dropped: it may still hold the old content.
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> settling = started;
    auto settled_at = started + k_first_quiet;
    bool pending = false;
    bool resized = false;
    bool drop_next = false;
    bool delivered = false;
    std::optional<std::chrono::steady_clock::time_point> failing_since;
    std::optional<std::chrono::steady_clock::time_point> retry_at;
    auto monitor_checked = started;
    for (;;) {
      bool closed = false;
      while (xcb_generic_event_t* event = xcb_poll_for_event(m_c)) {
        handle_event(*event, pending, resized, closed);
        std::free(event);
      }
      // A monitor a client set or deleted brings no RandR event: a screen's
      // monitor is looked for again every second as well.
      if (m_window == 0 && !closed && std::chrono::steady_clock::now() - monitor_checked >= k_monitor_check) {
        monitor_checked = std::chrono::steady_clock::now();
        closed = !monitor_present();
      }
      if (retry_at && std::chrono::steady_clock::now() >= *retry_at) {
        retry_at.reset();
        pending = true;
      }
      if (resized) {
        resized = false;
        // Before the first frame nothing of the old size went out.
        drop_next = delivered;
        settling = std::chrono::steady_clock::now();
        settled_at = *settling + k_first_quiet;
      }
      if (settling) {
        const auto now = std::chrono::steady_clock::now();
        if (pending) settled_at = std::min(now + k_first_quiet, *settling + k_first_longest);
        pending = now >= settled_at;
        if (pending) settling.reset();
      }
      if (xcb_connection_has_error(m_c) != 0) closed = true;
      if (shared.halt.load(std::memory_order_relaxed)) return;
      if (closed) {
        shared.halt.store(true, std::memory_order_relaxed);
        const std::lock_guard lock(shared.sink->mutex);
        if (shared.sink->sink) shared.sink->sink->closed();
        return;
      }
      if (pending) {
        pending = false;
        if (!grab()) {
          const auto now = std::chrono::steady_clock::now();
          if (!failing_since) failing_since = now;
          if (now - *failing_since >= k_unreadable) {
            shared.halt.store(true, std::memory_order_relaxed);
            const std::lock_guard lock(shared.sink->mutex);
            if (shared.sink->sink) shared.sink->sink->unreadable();
            return;
          }
          retry_at = now + k_read_retry;
          continue;
        }
        failing_since.reset();
        retry_at.reset();
        if (std::exchange(drop_next, false)) continue;
        delivered = true;
        ArrivedFrame frame;
        frame.caption_height = m_window != 0 ? std::optional(m_caption) : std::nullopt;
        frame.width = m_width;
        frame.height = m_height;
        frame.row_pitch = m_width * 4;
        frame.bgrx = std::span<const std::uint8_t>(m_pixels, std::size_t{m_width} * m_height * 4);
        frame.changed_all = std::exchange(m_all_changed, false);
        frame.changed = m_changed;
        StopRequest stop;
        {
          const std::lock_guard lock(shared.sink->mutex);
          if (shared.sink->sink) shared.sink->sink->frame_arrived(frame, stop);
        }
        if (stop.requested()) {
          shared.halt.store(true, std::memory_order_relaxed);
          return;
        }
        continue;
      }
      xcb_flush(m_c);
      std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{shared.wake_fd, POLLIN, 0}};
      int timeout = 1000;
      for (const auto until : {settling ? std::optional(settled_at) : std::nullopt, retry_at}) {
        if (!until) continue;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
        timeout = std::min(timeout, static_cast<int>(std::clamp<long long>(left.count(), 0, 1000)));
      }
      (void)::poll(fds.data(), fds.size(), timeout);
    }
  }

 private:
  bool window_matches(const CaptureSource& source) {
    const auto window = static_cast<xcb_window_t>(source.handle);
    Freed attributes(xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, window), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return false;
    std::string title = property_string(m_c, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
    if (title.empty()) {
      Freed name(xcb_get_property_reply(
          m_c, xcb_get_property(m_c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr));
      title = text_property_to_utf8(name.value, atom("UTF8_STRING"), atom("COMPOUND_TEXT"));
    }
    if (title != source.name) return false;
    return window_process_id(m_c, window) == source.process_id;
  }

  xcb_atom_t atom(const char* name) {
    Freed reply(xcb_intern_atom_reply(
        m_c, xcb_intern_atom(m_c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  bool monitor_present() {
    for (const ScreenRectangle& r : active_monitors(m_c, m_screen->root)) {
      if (r.x == m_monitor.x && r.y == m_monitor.y && r.width == m_monitor.width && r.height == m_monitor.height) {
        return true;
      }
    }
    return false;
  }

  void name_pixmap() {
    m_whole = false;
    if (m_pixmap != 0) xcb_free_pixmap(m_c, m_pixmap);
    m_pixmap = xcb_generate_id(m_c);
    xcb_composite_name_window_pixmap(m_c, m_window, m_pixmap);
    m_drawable = m_pixmap;
  }

  void handle_event(const xcb_generic_event_t& event, bool& pending, bool& resized, bool& closed) {
    const std::uint8_t type = event.response_type & 0x7F;
    if (type == m_damage_event + XCB_DAMAGE_NOTIFY) {
      pending = true;
    } else if (type == m_randr_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
      if (m_window == 0 && !monitor_present()) closed = true;
    } else if (type == XCB_CONFIGURE_NOTIFY) {
      const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
      if (configure.window == m_window && (configure.width != m_width || configure.height != m_height)) {
        m_width = configure.width;
        m_height = configure.height;
        name_pixmap();
        resized = true;
        pending = true;
      }
    } else if (type == XCB_DESTROY_NOTIFY) {
      if (reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window == m_window) closed = true;
    } else if (type == XCB_UNMAP_NOTIFY) {
      if (reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window == m_window) closed = true;
    }
  }

  /// Reads the target's pixels into the segment; false when the server
  /// refused. The segment keeps the window's last picture: once it holds a
  /// whole one, only the parts DAMAGE names are read again (into the room
  /// after the picture, then copied into place), so a small change costs
  /// the server a small copy. A screen is read whole every time.
  bool grab() {
    if (m_width == 0 || m_height == 0) return false;
    const std::size_t frame = std::size_t{m_width} * m_height * 4;
    const std::size_t size = frame + frame / 4;
    if (size > m_segment_size && !make_room(size)) return false;
    // The parts that change from the frame before: what was read, and
    // where the pointer was and is.
    m_changed.clear();
    if (m_cursor_box.width != 0) m_changed.push_back(m_cursor_box);
    restore_under_cursor();
    const std::int16_t x = m_window != 0 ? 0 : m_monitor.x;
    const std::int16_t y = m_window != 0 ? 0 : m_monitor.y;
    bool read = false;
    if (m_window != 0 && m_whole && m_parts != 0) {
      xcb_damage_subtract(m_c, m_damage, XCB_NONE, m_parts);
      const auto parts = read_parts(frame);
      if (!parts) {
        m_whole = false;
        return false;
      }
      read = *parts;
    } else {
      xcb_damage_subtract(m_c, m_damage, XCB_NONE, XCB_NONE);
    }
    if (!read) {
      m_whole = false;
      m_all_changed = true;
      if (m_segment != 0) {
        Freed reply(xcb_shm_get_image_reply(
            m_c,
            xcb_shm_get_image(m_c, m_drawable, x, y, static_cast<std::uint16_t>(m_width),
                              static_cast<std::uint16_t>(m_height), ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment, 0),
            nullptr));
        // A pixmap of fewer than 32 bits a pixel fills less than asked.
        if (!reply || reply->size < frame) return false;
      } else if (!copy_image(plain_image(x, y, m_width, m_height), m_width, m_height, m_pixels, m_width)) {
        return false;
      }
      m_whole = m_window != 0;
    }
    if (m_cursor) draw_cursor(x, y);
    if (m_cursor_box.width != 0) m_changed.push_back(m_cursor_box);
    return true;
  }

  /// The damaged parts into the picture: true when read, false when the
  /// picture is better read whole (too many parts, or too much of it), none
  /// when the server refused.
  std::optional<bool> read_parts(std::size_t frame) {
    Freed region(xcb_xfixes_fetch_region_reply(m_c, xcb_xfixes_fetch_region(m_c, m_parts), nullptr));
    if (!region) return std::nullopt;
    const xcb_rectangle_t* listed = xcb_xfixes_fetch_region_rectangles(region.value);
    const int count = xcb_xfixes_fetch_region_rectangles_length(region.value);
    if (count > static_cast<int>(k_most_parts)) return false;
    struct Part {
      std::uint32_t x, y, width, height;
      std::size_t offset;
      xcb_shm_get_image_cookie_t cookie;
      xcb_get_image_cookie_t plain;
    };
    std::array<Part, k_most_parts> parts{};
    std::size_t used = 0;
    std::size_t offset = frame;
    for (int i = 0; i < count; ++i) {
      const xcb_rectangle_t& r = listed[i];
      const std::int32_t left = std::max<std::int32_t>(r.x, 0);
      const std::int32_t top = std::max<std::int32_t>(r.y, 0);
      const std::int32_t right = std::min<std::int32_t>(r.x + r.width, static_cast<std::int32_t>(m_width));
      const std::int32_t bottom = std::min<std::int32_t>(r.y + r.height, static_cast<std::int32_t>(m_height));
      if (right <= left || bottom <= top) continue;
      Part& part = parts[used];
      part = Part{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                  static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top), offset, {}, {}};
      offset += std::size_t{part.width} * part.height * 4;
      if (offset > m_segment_size) return false;
      ++used;
    }
    for (std::size_t i = 0; i < used; ++i) {
      Part& part = parts[i];
      if (m_segment == 0) {
        part.plain = xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_drawable, static_cast<std::int16_t>(part.x),
                                   static_cast<std::int16_t>(part.y), static_cast<std::uint16_t>(part.width),
                                   static_cast<std::uint16_t>(part.height), ~0U);
        continue;
      }
      part.cookie = xcb_shm_get_image(m_c, m_drawable, static_cast<std::int16_t>(part.x), static_cast<std::int16_t>(part.y),
                                      static_cast<std::uint16_t>(part.width), static_cast<std::uint16_t>(part.height),
                                      ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment, static_cast<std::uint32_t>(part.offset));
    }
    bool refused = false;
    for (std::size_t i = 0; i < used; ++i) {
      if (m_segment == 0) {
        refused = !copy_image(xcb_get_image_reply(m_c, parts[i].plain, nullptr), parts[i].width, parts[i].height,
                              m_pixels + parts[i].offset, parts[i].width) ||
                  refused;
        continue;
      }
      Freed reply(xcb_shm_get_image_reply(m_c, parts[i].cookie, nullptr));
      refused = refused || !reply || reply->size < std::size_t{parts[i].width} * parts[i].height * 4;
    }
    if (refused) return std::nullopt;
    for (std::size_t i = 0; i < used; ++i) {
      const Part& part = parts[i];
      m_changed.push_back(ChangedArea{part.x, part.y, part.width, part.height});
      const std::uint8_t* from = m_pixels + part.offset;
      std::uint8_t* to = m_pixels + (std::size_t{part.y} * m_width + part.x) * 4;
      for (std::uint32_t row = 0; row < part.height; ++row) {
        std::memcpy(to + std::size_t{row} * m_width * 4, from + std::size_t{row} * part.width * 4,
                    std::size_t{part.width} * 4);
      }
    }
    return true;
  }

  /// Room for `size` bytes of pixels: a new segment, or without one the
  /// thread's own memory.
  bool make_room(std::size_t size) {
    if (m_shared_memory && make_segment(size)) return true;
    // Refused once, refused for the rest of the capture: plain replies from now on.
    m_shared_memory = false;
    drop_segment();
    m_plain.resize(size);
    m_pixels = m_plain.data();
    m_segment_size = size;
    return true;
  }

  xcb_get_image_reply_t* plain_image(std::int16_t x, std::int16_t y, std::uint32_t width, std::uint32_t height) {
    return xcb_get_image_reply(m_c,
                               xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_drawable, x, y,
                                             static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0U),
                               nullptr);
  }

  /// A plain reply's rows of 32-bit pixels into `to` (`pitch` pixels a row);
  /// frees the reply. False when there is none or it holds too little.
  static bool copy_image(xcb_get_image_reply_t* reply, std::uint32_t width, std::uint32_t height, std::uint8_t* to,
                         std::uint32_t pitch) {
    Freed image(reply);
    if (!image) return false;
    const std::size_t line = std::size_t{width} * 4;
    if (static_cast<std::size_t>(std::max(xcb_get_image_data_length(image.value), 0)) < line * height) return false;
    const std::uint8_t* from = xcb_get_image_data(image.value);
    if (pitch == width) {
      std::memcpy(to, from, line * height);
      return true;
    }
    for (std::uint32_t row = 0; row < height; ++row) {
      std::memcpy(to + std::size_t{row} * pitch * 4, from + row * line, line);
    }
    return true;
  }

  bool make_segment(std::size_t size) {
    drop_segment();
    const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* memory = ::shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
      ::shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    m_segment = xcb_generate_id(m_c);
    xcb_generic_error_t* error = xcb_request_check(m_c, xcb_shm_attach_checked(m_c, m_segment, static_cast<std::uint32_t>(id), 0));
    ::shmctl(id, IPC_RMID, nullptr);
    if (error != nullptr) {
      std::free(error);
      ::shmdt(memory);
      m_segment = 0;
      return false;
    }
    m_pixels = static_cast<std::uint8_t*>(memory);
    m_segment_size = size;
    m_whole = false;
    m_cursor_box = {};
    return true;
  }

  void drop_segment() {
    if (m_segment != 0) {
      xcb_shm_detach(m_c, m_segment);
      ::shmdt(m_pixels);
    }
    m_segment = 0;
    m_pixels = nullptr;
    m_segment_size = 0;
    m_whole = false;
    m_cursor_box = {};
  }

  /// The pointer's image over the frame, blended by its (premultiplied) alpha.
  void draw_cursor(std::int16_t frame_x, std::int16_t frame_y) {
    std::int32_t origin_x = frame_x;
    std::int32_t origin_y = frame_y;
    if (m_window != 0) {
      Freed at(xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, m_window, m_screen->root, 0, 0),
                                               nullptr));
      if (!at) return;
      origin_x = at->dst_x;
      origin_y = at->dst_y;
    }
    Freed image(xcb_xfixes_get_cursor_image_reply(m_c, xcb_xfixes_get_cursor_image(m_c), nullptr));
    if (!image || image->width > 256 || image->height > 256) return;
    const std::uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(image.value);
    const std::int32_t left = image->x - image->xhot - origin_x;
    const std::int32_t top = image->y - image->yhot - origin_y;
    save_under_cursor(left, top, image->width, image->height);
    for (std::int32_t row = 0; row < image->height; ++row) {
      const std::int32_t y = top + row;
      if (y < 0 || y >= static_cast<std::int32_t>(m_height)) continue;
      for (std::int32_t column = 0; column < image->width; ++column) {
        const std::int32_t x = left + column;
        if (x < 0 || x >= static_cast<std::int32_t>(m_width)) continue;
        const std::uint32_t pixel = argb[row * image->width + column];
        const std::uint32_t alpha = pixel >> 24;
        if (alpha == 0) continue;
        std::uint8_t* to = m_pixels + (std::size_t(y) * m_width + std::size_t(x)) * 4;
        for (int channel = 0; channel < 3; ++channel) {
          const std::uint32_t over = (pixel >> (8 * channel)) & 0xFF;
          to[channel] = static_cast<std::uint8_t>(over + to[channel] * (255 - alpha) / 255);
        }
      }
    }
  }

  /// Keeps the picture's pixels the pointer is drawn over, so that the
  /// kept picture never holds the pointer.
  void save_under_cursor(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
    const std::int32_t x0 = std::max(left, 0);
    const std::int32_t y0 = std::max(top, 0);
    const std::int32_t x1 = std::min(left + width, static_cast<std::int32_t>(m_width));
    const std::int32_t y1 = std::min(top + height, static_cast<std::int32_t>(m_height));
    m_cursor_box = {};
    if (x1 <= x0 || y1 <= y0) return;
    m_cursor_box = CursorBox{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                             static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
    m_under_cursor.resize(std::size_t{m_cursor_box.width} * m_cursor_box.height * 4);
    copy_box(true);
  }
  void restore_under_cursor() {
    if (m_cursor_box.width == 0) return;
    copy_box(false);
    m_cursor_box = {};
  }
  void copy_box(bool save) {
    const std::size_t line = std::size_t{m_cursor_box.width} * 4;
    for (std::uint32_t row = 0; row < m_cursor_box.height; ++row) {
      std::uint8_t* picture = m_pixels + ((std::size_t{m_cursor_box.y} + row) * m_width + m_cursor_box.x) * 4;
      std::uint8_t* kept = m_under_cursor.data() + row * line;
      if (save) {
        std::memcpy(kept, picture, line);
      } else {
        std::memcpy(picture, kept, line);
      }
    }
  }

  void shut_down() {
    if (m_c == nullptr) return;
    if (xcb_connection_has_error(m_c) == 0) {
      drop_segment();
      if (m_damage != 0) xcb_damage_destroy(m_c, m_damage);
      if (m_parts != 0) xcb_xfixes_destroy_region(m_c, m_parts);
      if (m_pixmap != 0) xcb_free_pixmap(m_c, m_pixmap);
      if (m_redirected) xcb_composite_unredirect_window(m_c, m_window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      xcb_aux_sync_free(m_c);
    } else if (m_segment != 0) {
      ::shmdt(m_pixels);
    }
    xcb_disconnect(m_c);
    m_c = nullptr;
  }

  static void xcb_aux_sync_free(xcb_connection_t* c) {
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }

 public:
  void note_event_bases() {
    m_damage_event = xcb_get_extension_data(m_c, &xcb_damage_id)->first_event;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(m_c, &xcb_randr_id);
    m_randr_event = randr != nullptr && randr->present != 0 ? randr->first_event : 0;
  }

 private:
  xcb_connection_t* m_c = nullptr;
  const xcb_screen_t* m_screen = nullptr;
  xcb_window_t m_window = 0;
  ScreenRectangle m_monitor;
  xcb_drawable_t m_drawable = 0;
  xcb_pixmap_t m_pixmap = 0;
  xcb_damage_damage_t m_damage = 0;
  bool m_redirected = false;
  bool m_cursor = false;
  std::uint32_t m_caption = 0;
  std::uint32_t m_width = 0;
  std::uint32_t m_height = 0;
  /// MIT-SHM is there and has not refused a segment.
  bool m_shared_memory = false;
  xcb_shm_seg_t m_segment = 0;
  /// The segment's memory, or `m_plain`'s without one.
  std::uint8_t* m_pixels = nullptr;
  std::vector<std::uint8_t> m_plain;
  std::size_t m_segment_size = 0;
  /// A window's damage, moved here to be read part by part.
  xcb_xfixes_region_t m_parts = 0;
  /// The segment holds the window's whole current picture.
  bool m_whole = false;
  using CursorBox = ChangedArea;
  CursorBox m_cursor_box;
  /// What the frame being read changed, and whether it was read whole
  /// since the last frame delivered.
  std::vector<ChangedArea> m_changed;
  bool m_all_changed = true;
  std::vector<std::uint8_t> m_under_cursor;
  std::uint8_t m_damage_event = 0;
  std::uint8_t m_randr_event = 0;
};

std::expected<void, std::string> run_capture_thread(const CaptureOptions& options, CaptureShared& shared) {
  X11Capture capture;
  if (auto opened = capture.open(); !opened) return std::unexpected("DirectX error: " + opened.error());
  capture.note_event_bases();
  {
    const std::lock_guard lock(shared.sink->mutex);
    shared.sink->sink = options.make_sink ? options.make_sink() : nullptr;
  }
  if (auto ready = capture.set_up(options); !ready) return std::unexpected(ready.error());
  shared.report_running();
  capture.pump(shared);
  return {};
}

}  // namespace

CaptureThreadHandle::CaptureThreadHandle(std::shared_ptr<CaptureShared> shared) : m_shared(std::move(shared)) {}
CaptureThreadHandle::CaptureThreadHandle(CaptureThreadHandle&&) noexcept = default;
CaptureThreadHandle& CaptureThreadHandle::operator=(CaptureThreadHandle&& other) noexcept {
  if (this != &other) {
    if (m_shared) (void)stop();
    m_shared = std::move(other.m_shared);
  }
  return *this;
}
CaptureThreadHandle::~CaptureThreadHandle() {
  if (m_shared) (void)stop();
}

std::expected<void, std::string> CaptureThreadHandle::stop() {
  if (!m_shared || !m_shared->thread.joinable()) return {};
  m_shared->halt.store(true, std::memory_order_relaxed);
  m_shared->wake();
  return join_capture_thread(*m_shared);
}

bool CaptureThreadHandle::finished() const {
  const std::lock_guard lock(m_shared->mutex);
  return m_shared->finished;
}

const std::shared_ptr<SinkCell>& CaptureThreadHandle::sink_cell() const { return m_shared->sink; }

std::expected<CaptureThreadHandle, std::string> spawn_capture_thread(CaptureOptions options) {
  auto shared = std::make_shared<CaptureShared>();
  shared->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared->wake_fd < 0) return std::unexpected(std::string("Failed to initialize the capture thread"));
  CaptureShared& state = *shared;
  if (auto started = start_capture_thread(state, [&state, options = std::move(options)] {
        return run_capture_thread(options, state);
      });
      !started) {
    return std::unexpected(std::move(started.error()));
  }
  return CaptureThreadHandle(std::move(shared));
}

}  // namespace veska::screen_capture

#endif
