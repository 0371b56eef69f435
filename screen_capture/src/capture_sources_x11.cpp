// The source list and previews on X11, over a connection of their own for
// each call. Plain XCB: every request's error comes back with its reply, so
// a window that closes between two requests only drops out of the answer,
// and no process-wide error handler is involved. Each wait for the server is
// bounded by the call's deadline.

#if !defined(_WIN32)

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/screen_capture/capture_sources.hpp"

namespace veska::screen_capture {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto k_listing_time = std::chrono::milliseconds(2000);
constexpr auto k_preview_time = std::chrono::milliseconds(950);
/// The most windows read from the manager's list or the root's children.
constexpr std::uint32_t k_most_read_windows = 4096;
/// A title is read up to 1 KiB.
constexpr std::uint32_t k_title_words = 256;

struct Reply {
  void* data = nullptr;
  Reply() = default;
  explicit Reply(void* d) : data(d) {}
  Reply(Reply&& other) noexcept : data(std::exchange(other.data, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept {
    std::swap(data, other.data);
    return *this;
  }
  ~Reply() { std::free(data); }
  template <class T>
  [[nodiscard]] T* as() const {
    return static_cast<T*>(data);
  }
  explicit operator bool() const { return data != nullptr; }
};

/// One connection to the display of `DISPLAY` with its deadline.
class Connection {
 public:
  explicit Connection(Clock::duration budget) : m_deadline(Clock::now() + budget) {
    int screen_number = 0;
    m_connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(m_connection) != 0) return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; screens.rem > 0; ++i, xcb_screen_next(&screens)) {
      if (i == screen_number) m_screen = screens.data;
    }
  }
  ~Connection() { xcb_disconnect(m_connection); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] bool usable() const { return m_screen != nullptr && xcb_connection_has_error(m_connection) == 0; }
  [[nodiscard]] xcb_connection_t* get() const { return m_connection; }
  [[nodiscard]] const xcb_screen_t& screen() const { return *m_screen; }

  /// The reply to request `sequence`; none after an error, a broken
  /// connection or the deadline.
  [[nodiscard]] Reply wait(unsigned int sequence) {
    if (m_timed_out) return {};
    xcb_flush(m_connection);
    for (;;) {
      void* reply = nullptr;
      xcb_generic_error_t* error = nullptr;
      if (xcb_poll_for_reply(m_connection, sequence, &reply, &error) != 0) {
        std::free(error);
        return Reply(reply);
      }
      if (xcb_connection_has_error(m_connection) != 0) return {};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
      if (left <= 0) {
        m_timed_out = true;
        return {};
      }
      pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
      (void)::poll(&descriptor, 1, static_cast<int>(std::min<long long>(left, 100)));
    }
  }

  [[nodiscard]] bool timed_out() const { return m_timed_out; }

  [[nodiscard]] xcb_atom_t atom(const char* name) {
    const auto cookie = xcb_intern_atom(m_connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    Reply reply = wait(cookie.sequence);
    return reply ? reply.as<xcb_intern_atom_reply_t>()->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

 private:
  xcb_connection_t* m_connection = nullptr;
  const xcb_screen_t* m_screen = nullptr;
  Clock::time_point m_deadline;
  bool m_timed_out = false;
};

/// A property's value, when it has the type and format asked for.
template <class T>
std::vector<T> property_values(const Reply& reply, xcb_atom_t type) {
  const auto* property = reply.as<xcb_get_property_reply_t>();
  if (property == nullptr || property->type != type || property->format != sizeof(T) * 8) return {};
  const auto* values = static_cast<const T*>(xcb_get_property_value(property));
  const int count = xcb_get_property_value_length(property) / static_cast<int>(sizeof(T));
  return std::vector<T>(values, values + std::max(count, 0));
}

std::string property_text(const Reply& reply, xcb_atom_t type) {
  const auto* property = reply.as<xcb_get_property_reply_t>();
  if (property == nullptr || property->type != type || property->format != 8) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(property)),
                     static_cast<std::size_t>(std::max(xcb_get_property_value_length(property), 0)));
}

/// Latin-1 (ICCCM's STRING) as UTF-8.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) base::append_utf8(text, static_cast<unsigned char>(c));
  return text;
}

struct Atoms {
  xcb_atom_t client_list, pid, name, utf8, type, type_normal, type_dialog, state, hidden;
  explicit Atoms(Connection& x)
      : client_list(x.atom("_NET_CLIENT_LIST")),
        pid(x.atom("_NET_WM_PID")),
        name(x.atom("_NET_WM_NAME")),
        utf8(x.atom("UTF8_STRING")),
        type(x.atom("_NET_WM_WINDOW_TYPE")),
        type_normal(x.atom("_NET_WM_WINDOW_TYPE_NORMAL")),
        type_dialog(x.atom("_NET_WM_WINDOW_TYPE_DIALOG")),
        state(x.atom("_NET_WM_STATE")),
        hidden(x.atom("_NET_WM_STATE_HIDDEN")) {}
};

/// The manager's client list; without a manager, the root's children.
std::vector<xcb_window_t> top_level_windows(Connection& x, const Atoms& atoms) {
  const xcb_window_t root = x.screen().root;
  if (atoms.client_list != XCB_ATOM_NONE) {
    const auto cookie = xcb_get_property(x.get(), 0, root, atoms.client_list, XCB_ATOM_WINDOW, 0, k_most_read_windows);
    Reply reply = x.wait(cookie.sequence);
    if (reply && reply.as<xcb_get_property_reply_t>()->type != XCB_ATOM_NONE) {
      return property_values<xcb_window_t>(reply, XCB_ATOM_WINDOW);
    }
  }
  Reply tree = x.wait(xcb_query_tree(x.get(), root).sequence);
  if (!tree) return {};
  const auto* children = xcb_query_tree_children(tree.as<xcb_query_tree_reply_t>());
  const int count = std::min<int>(xcb_query_tree_children_length(tree.as<xcb_query_tree_reply_t>()), k_most_read_windows);
  return std::vector<xcb_window_t>(children, children + std::max(count, 0));
}

/// The requests asked about one window, sent together before any is awaited.
struct WindowQuestions {
  xcb_window_t window = 0;
  unsigned int attributes = 0, pid = 0, net_name = 0, name = 0, type = 0, state = 0;
};

std::optional<CaptureSource> listed_window(Connection& x, const Atoms& atoms, const WindowQuestions& asked) {
  Reply attributes = x.wait(asked.attributes);
  Reply pid = x.wait(asked.pid);
  Reply net_name = x.wait(asked.net_name);
  Reply name = x.wait(asked.name);
  Reply type = x.wait(asked.type);
  Reply state = x.wait(asked.state);
  // A window gone meanwhile answers errors: it is simply not listed.
  if (!attributes) return std::nullopt;
  const auto* attrs = attributes.as<xcb_get_window_attributes_reply_t>();
  if (attrs->map_state != XCB_MAP_STATE_VIEWABLE || attrs->override_redirect != 0 ||
      attrs->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
    return std::nullopt;
  }
  const std::vector<xcb_atom_t> types = property_values<xcb_atom_t>(type, XCB_ATOM_ATOM);
  if (!types.empty() && std::ranges::find(types, atoms.type_normal) == types.end() &&
      std::ranges::find(types, atoms.type_dialog) == types.end()) {
    return std::nullopt;  // docks, panels, menus, tool and utility windows
  }
  const std::vector<xcb_atom_t> states = property_values<xcb_atom_t>(state, XCB_ATOM_ATOM);
  if (std::ranges::find(states, atoms.hidden) != states.end()) {
    return std::nullopt;  // minimised
  }
  CaptureSource source;
  source.kind = CaptureSource::Kind::Window;
  source.handle = asked.window;
  if (const auto pids = property_values<std::uint32_t>(pid, XCB_ATOM_CARDINAL); !pids.empty() && pids.front() != 0) {
    if (pids.front() == static_cast<std::uint32_t>(::getpid())) return std::nullopt;  // the program's own
    source.process_id = pids.front();
  }
  source.name = property_text(net_name, atoms.utf8);
  if (source.name.empty()) source.name = latin1_to_utf8(property_text(name, XCB_ATOM_STRING));
  if (!base::is_valid_utf8(source.name) || base::trim_white_space(source.name).empty()) return std::nullopt;
  return source;
}

std::vector<CaptureSource> list_windows(Connection& x) {
  const Atoms atoms(x);
  const std::vector<xcb_window_t> windows = top_level_windows(x, atoms);
  std::vector<WindowQuestions> asked;
  asked.reserve(windows.size());
  for (const xcb_window_t window : windows) {
    WindowQuestions q;
    q.window = window;
    q.attributes = xcb_get_window_attributes(x.get(), window).sequence;
    q.pid = xcb_get_property(x.get(), 0, window, atoms.pid, XCB_ATOM_CARDINAL, 0, 1).sequence;
    q.net_name = xcb_get_property(x.get(), 0, window, atoms.name, atoms.utf8, 0, k_title_words).sequence;
    q.name = xcb_get_property(x.get(), 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, k_title_words).sequence;
    q.type = xcb_get_property(x.get(), 0, window, atoms.type, XCB_ATOM_ATOM, 0, 16).sequence;
    q.state = xcb_get_property(x.get(), 0, window, atoms.state, XCB_ATOM_ATOM, 0, 32).sequence;
    asked.push_back(q);
  }
  std::vector<CaptureSource> listed;
  for (const WindowQuestions& q : asked) {
    if (auto source = listed_window(x, atoms, q)) listed.push_back(std::move(*source));
  }
  return order_listed_windows(std::move(listed));
}

// RandR 1.5's monitors, asked through raw requests: Debian's XCB headers
// come without the RandR binding, and Xlib's would route errors through the
// process-wide handler.
xcb_extension_t g_randr{"RANDR", 0};

Reply randr_request(Connection& x, std::uint8_t minor, std::span<const std::uint32_t> words) {
  std::array<std::uint32_t, 3> request{};  // the header word is filled in by XCB
  std::copy(words.begin(), words.end(), request.begin() + 1);
  std::array<iovec, 4> parts{};
  parts[2].iov_base = request.data();
  parts[2].iov_len = (words.size() + 1) * 4;
  const xcb_protocol_request_t description{1, &g_randr, minor, 0};
  const unsigned int sequence = xcb_send_request(x.get(), XCB_REQUEST_CHECKED, parts.data() + 2, &description);
  return x.wait(sequence);
}

std::vector<ScreenRectangle> randr_monitors(Connection& x) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x.get(), &g_randr);
  if (extension == nullptr || extension->present == 0) return {};
  const std::array<std::uint32_t, 2> version{1, 5};
  Reply agreed = randr_request(x, 0, version);  // RRQueryVersion
  if (!agreed) return {};
  const auto* words = agreed.as<const std::uint32_t>();
  if (words[2] < 1 || (words[2] == 1 && words[3] < 5)) return {};
  const std::array<std::uint32_t, 2> ask{x.screen().root, 1};  // active monitors only
  Reply reply = randr_request(x, 42, ask);  // RRGetMonitors
  if (!reply) return {};
  // The reply's 32-byte head, then per monitor 24 bytes and its outputs.
  const auto* bytes = reply.as<const std::uint8_t>();
  const std::size_t size = 32 + std::size_t{*reinterpret_cast<const std::uint32_t*>(bytes + 4)} * 4;
  const std::uint32_t count = *reinterpret_cast<const std::uint32_t*>(bytes + 12);
  std::vector<ScreenRectangle> monitors;
  std::size_t at = 32;
  for (std::uint32_t i = 0; i < count && i < 64 && at + 24 <= size; ++i) {
    ScreenRectangle r;
    std::uint16_t outputs = 0;
    std::memcpy(&outputs, bytes + at + 6, 2);
    std::memcpy(&r.x, bytes + at + 8, 2);
    std::memcpy(&r.y, bytes + at + 10, 2);
    std::memcpy(&r.width, bytes + at + 12, 2);
    std::memcpy(&r.height, bytes + at + 14, 2);
    if (r.width > 0 && r.height > 0) monitors.push_back(r);
    at += 24 + std::size_t{outputs} * 4;
  }
  return monitors;
}

std::vector<CaptureSource> list_screens(Connection& x) {
  std::vector<ScreenRectangle> monitors = randr_monitors(x);
  if (monitors.empty()) {
    monitors.push_back({0, 0, x.screen().width_in_pixels, x.screen().height_in_pixels});
  }
  std::vector<CaptureSource> screens;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    CaptureSource screen;
    screen.kind = CaptureSource::Kind::Screen;
    screen.name = screen_label(i + 1, std::pair<std::uint32_t, std::uint32_t>(monitors[i].width, monitors[i].height));
    screen.handle = screen_handle(monitors[i]);
    screens.push_back(std::move(screen));
  }
  return screens;
}

/// Bits per pixel of a depth's images, from the connection's setup.
std::uint8_t bits_per_pixel(const xcb_setup_t* setup, std::uint8_t depth) {
  const xcb_format_t* formats = xcb_setup_pixmap_formats(setup);
  for (int i = 0; i < xcb_setup_pixmap_formats_length(setup); ++i) {
    if (formats[i].depth == depth) return formats[i].bits_per_pixel;
  }
  return 0;
}

const xcb_visualtype_t* find_visual(const xcb_screen_t& screen, xcb_visualid_t id) {
  for (xcb_depth_iterator_t depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0; xcb_depth_next(&depths)) {
    for (xcb_visualtype_iterator_t visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
         xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == id) return visuals.data;
    }
  }
  return nullptr;
}

/// Where on a drawable a source lies: its top-left corner in the
/// drawable's coordinates and on the root, and its size.
struct Area {
  std::int32_t x = 0, y = 0;
  std::int32_t root_x = 0, root_y = 0;
  std::int32_t width = 0, height = 0;
};

/// The on-screen part of `area` as a picture fitted into the preview box.
std::expected<PreviewFrame, CaptureError> capture_area(Connection& x, xcb_drawable_t drawable, xcb_visualid_t visual_id,
                                                       std::uint8_t depth, const Area& area) {
  const std::int32_t origin_x = area.root_x;
  const std::int32_t origin_y = area.root_y;
  const std::int32_t width = area.width;
  const std::int32_t height = area.height;
  const xcb_screen_t& screen = x.screen();
  // Only what is on the root can be read from a window without compositing.
  const std::int32_t left = std::max(0, -origin_x);
  const std::int32_t top = std::max(0, -origin_y);
  const std::int32_t right = std::min(width, std::int32_t{screen.width_in_pixels} - origin_x);
  const std::int32_t bottom = std::min(height, std::int32_t{screen.height_in_pixels} - origin_y);
  if (right <= left || bottom <= top) return std::unexpected(CaptureError("Источник не предоставил кадр"));
  const auto w = static_cast<std::uint32_t>(right - left);
  const auto h = static_cast<std::uint32_t>(bottom - top);
  if (std::uint64_t{w} * h > k_most_captured_pixels) return std::unexpected(CaptureError("Некорректный размер кадра"));
  const xcb_visualtype_t* visual = find_visual(screen, visual_id);
  const xcb_setup_t* setup = xcb_get_setup(x.get());
  // Little-endian 32-bit pixels with red, green and blue in the low three bytes.
  if (visual == nullptr || bits_per_pixel(setup, depth) != 32 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
      visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF) {
    return std::unexpected(CaptureError("Не удалось прочитать кадр"));
  }
  const auto cookie = xcb_get_image(x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(area.x + left),
                                    static_cast<std::int16_t>(area.y + top), static_cast<std::uint16_t>(w),
                                    static_cast<std::uint16_t>(h), ~0U);
  Reply image = x.wait(cookie.sequence);
  if (!image) return std::unexpected(CaptureError("Источник не предоставил кадр"));
  const auto* reply = image.as<xcb_get_image_reply_t>();
  const std::span<const std::uint8_t> pixels(xcb_get_image_data(reply),
                                             static_cast<std::size_t>(std::max(xcb_get_image_data_length(reply), 0)));
  return fit_preview(pixels, w, h, std::size_t{w} * 4);
}

std::expected<PreviewFrame, CaptureError> preview_window(Connection& x, xcb_window_t window) {
  const auto attributes_cookie = xcb_get_window_attributes(x.get(), window);
  const auto geometry_cookie = xcb_get_geometry(x.get(), window);
  const auto origin_cookie = xcb_translate_coordinates(x.get(), window, x.screen().root, 0, 0);
  Reply attributes = x.wait(attributes_cookie.sequence);
  Reply geometry = x.wait(geometry_cookie.sequence);
  Reply origin = x.wait(origin_cookie.sequence);
  // Closed or unmapped since it was listed.
  if (!attributes || !geometry || !origin ||
      attributes.as<xcb_get_window_attributes_reply_t>()->map_state != XCB_MAP_STATE_VIEWABLE) {
    return std::unexpected(CaptureError("Источник не предоставил кадр"));
  }
  const auto* g = geometry.as<xcb_get_geometry_reply_t>();
  const auto* o = origin.as<xcb_translate_coordinates_reply_t>();
  return capture_area(x, window, attributes.as<xcb_get_window_attributes_reply_t>()->visual, g->depth,
                      Area{0, 0, o->dst_x, o->dst_y, g->width, g->height});
}

class X11CaptureSources final : public CaptureSources {
 public:
  std::expected<std::vector<CaptureSource>, CaptureError> list() const override {
    Connection x(k_listing_time);
    if (!x.usable()) return std::unexpected(CaptureError("Не удалось получить список окон и экранов"));
    std::vector<CaptureSource> sources = list_windows(x);
    if (x.timed_out() || !x.usable()) return std::unexpected(CaptureError("Не удалось получить список окон"));
    std::vector<CaptureSource> screens = list_screens(x);
    if (x.timed_out() || !x.usable()) return std::unexpected(CaptureError("Не удалось получить список экранов"));
    std::ranges::move(screens, std::back_inserter(sources));
    return sources;
  }

  std::expected<PreviewFrame, CaptureError> preview(const CaptureSource& source) const override {
    Connection x(k_preview_time);
    if (!x.usable()) return std::unexpected(CaptureError("Не удалось открыть предпросмотр"));
    if (source.kind == CaptureSource::Kind::Screen) {
      const ScreenRectangle r = screen_rectangle(source.handle);
      return capture_area(x, x.screen().root, x.screen().root_visual, x.screen().root_depth,
                          Area{r.x, r.y, r.x, r.y, r.width, r.height});
    }
    if (source.handle == 0 || source.handle > 0xFFFFFFFFU) return std::unexpected(CaptureError("Источник не предоставил кадр"));
    return preview_window(x, static_cast<xcb_window_t>(source.handle));
  }
};

}  // namespace

std::shared_ptr<const CaptureSources> system_capture_sources() { return std::make_shared<X11CaptureSources>(); }

}  // namespace veska::screen_capture

#endif
