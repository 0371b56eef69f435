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
#include <xcb/res.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/screen_capture/capture_exchange.hpp"
#include "veska/screen_capture/capture_sources.hpp"
#include "x11/x11_capture.hpp"

namespace veska::screen_capture {
namespace {

using Clock = std::chrono::steady_clock;

// Lists windows and screens, finds a window by exact title and takes one preview frame. A listing
// opens a connection with a deadline, resolves the atoms, sends the questions about all windows at
// once and then collects the answers, dropping windows that fail a filter. Screens come from
// RandR, or from the root window's size when RandR gives nothing. A reply missing because of a
// timeout looks the same as one from a closed window, so callers must check the connection before
// they trust a result. Previews bypass this connection and go through the capture thread.
constexpr auto k_listing_time = std::chrono::milliseconds(2000);
// Counted from the moment the capture thread has been started, not from the start of the preview
// call.
constexpr auto k_preview_time = std::chrono::milliseconds(950);
/// The most windows read from the manager's list or the root's children.
constexpr std::uint32_t k_most_read_windows = 4096;
/// A title is read up to 1 KiB.
constexpr std::uint32_t k_title_words = 256;

// Owns one XCB reply, which XCB allocates with malloc and leaves to the caller to free. An empty
// Reply stands for every kind of failure.
struct Reply {
  void* data = nullptr;
  Reply() = default;
  explicit Reply(void* d) : data(d) {}
  Reply(Reply&& other) noexcept : data(std::exchange(other.data, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept {
    // Swapping hands the old reply to the other object, whose destructor frees it.
    std::swap(data, other.data);
    return *this;
  }
  ~Reply() { std::free(data); }
  // An unchecked cast: the caller must name the reply type of the request it sent. An empty Reply
  // gives null.
  template <class T>
  [[nodiscard]] T* as() const {
    return static_cast<T*>(data);
  }
  explicit operator bool() const { return data != nullptr; }
};

/// One connection to the display of `DISPLAY` with its deadline.
class Connection {
 public:
  // The deadline is set before connecting, so the time spent in xcb_connect counts against the
  // budget.
  explicit Connection(Clock::duration budget) : m_deadline(Clock::now() + budget) {
    int screen_number = 0;
    m_connection = xcb_connect(nullptr, &screen_number);
    // On failure m_screen stays null and usable() is false. xcb_connect returns an object even
    // then, so the destructor can disconnect without a check.
    if (xcb_connection_has_error(m_connection) != 0) return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; screens.rem > 0; ++i, xcb_screen_next(&screens)) {
      // The screens form a list without random access, so the default screen is found by counting
      // up to its number.
      if (i == screen_number) m_screen = screens.data;
    }
  }
  ~Connection() { xcb_disconnect(m_connection); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A timeout does not show here, because the connection itself is still healthy; callers test
  // timed_out() as well.
  [[nodiscard]] bool usable() const { return m_screen != nullptr && xcb_connection_has_error(m_connection) == 0; }
  [[nodiscard]] xcb_connection_t* get() const { return m_connection; }
  // Requires usable(): the pointer is null after a failed connect.
  [[nodiscard]] const xcb_screen_t& screen() const { return *m_screen; }

  /// The reply to request `sequence`; none after an error, a broken
  /// connection or the deadline.
  [[nodiscard]] Reply wait(unsigned int sequence) {
    // After the first timeout every later wait gives up at once, even if its reply has arrived
    // since, so a long run of pending questions ends quickly.
    if (m_timed_out) return {};
    // XCB buffers requests; without the flush the loop could wait for the answer to a request that
    // was never sent.
    xcb_flush(m_connection);
    for (;;) {
      void* reply = nullptr;
      xcb_generic_error_t* error = nullptr;
      // Nonzero means the request is settled. After an X error the reply is null and the error
      // must be freed here, so the caller just gets an empty Reply.
      if (xcb_poll_for_reply(m_connection, sequence, &reply, &error) != 0) {
        std::free(error);
        return Reply(reply);
      }
      if (xcb_connection_has_error(m_connection) != 0) return {};
      // Rounded down to whole milliseconds, so less than 1 ms left already counts as expired.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
      if (left <= 0) {
        m_timed_out = true;
        return {};
      }
      // Sleeps at most 100 ms at a time, then looks again for the reply, a broken connection and
      // the deadline. With 30 ms left it sleeps no longer than 30.
      pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
      (void)::poll(&descriptor, 1, static_cast<int>(std::min<long long>(left, 100)));
    }
  }

  [[nodiscard]] bool timed_out() const { return m_timed_out; }

  // The 1 asks only for an atom that already exists. A name nobody has interned gives
  // XCB_ATOM_NONE, the same value as a failed request.
  [[nodiscard]] xcb_atom_t atom(const char* name) {
    const auto cookie = xcb_intern_atom(m_connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    Reply reply = wait(cookie.sequence);
    return reply ? reply.as<xcb_intern_atom_reply_t>()->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

 private:
  xcb_connection_t* m_connection = nullptr;
  // Points into the setup data owned by the connection, so it is valid only until the disconnect.
  const xcb_screen_t* m_screen = nullptr;
  Clock::time_point m_deadline;
  bool m_timed_out = false;
};

/// A property's value, when it has the type and format asked for.
template <class T>
std::vector<T> property_values(const Reply& reply, xcb_atom_t type) {
  // A missing property is reported with type 0 and a mismatched one with its real type and no
  // data, so both end as an empty vector, as does an empty reply.
  const auto* property = reply.as<xcb_get_property_reply_t>();
  if (property == nullptr || property->type != type || property->format != sizeof(T) * 8) return {};
  const auto* values = static_cast<const T*>(xcb_get_property_value(property));
  // The length is in bytes: 12 bytes of 32-bit windows make 3 entries.
  const int count = xcb_get_property_value_length(property) / static_cast<int>(sizeof(T));
  return std::vector<T>(values, values + std::max(count, 0));
}

std::string property_text(const Reply& reply, xcb_atom_t type) {
  const auto* property = reply.as<xcb_get_property_reply_t>();
  if (property == nullptr || property->type != type || property->format != 8) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(property)),
                     static_cast<std::size_t>(std::max(xcb_get_property_value_length(property), 0)));
}

// Each atom costs one awaited round trip. An atom left at XCB_ATOM_NONE needs no special care in
// the window questions: asking for property 0 is answered with an error, which later reads as an
// absent property.
struct Atoms {
  xcb_atom_t client_list, stacking, desktop, current_desktop, pid, name, utf8, compound, type, type_normal, type_dialog,
      state, hidden;
  explicit Atoms(Connection& x)
      : client_list(x.atom("_NET_CLIENT_LIST")),
        stacking(x.atom("_NET_CLIENT_LIST_STACKING")),
        desktop(x.atom("_NET_WM_DESKTOP")),
        current_desktop(x.atom("_NET_CURRENT_DESKTOP")),
        pid(x.atom("_NET_WM_PID")),
        name(x.atom("_NET_WM_NAME")),
        utf8(x.atom("UTF8_STRING")),
        compound(x.atom("COMPOUND_TEXT")),
        type(x.atom("_NET_WM_WINDOW_TYPE")),
        type_normal(x.atom("_NET_WM_WINDOW_TYPE_NORMAL")),
        type_dialog(x.atom("_NET_WM_WINDOW_TYPE_DIALOG")),
        state(x.atom("_NET_WM_STATE")),
        hidden(x.atom("_NET_WM_STATE_HIDDEN")) {}
};

/// The manager's client list, top of the stack first (so that equal titles
/// keep that order); without a manager, the root's children.
std::vector<xcb_window_t> top_level_windows(Connection& x, const Atoms& atoms) {
  const xcb_window_t root = x.screen().root;
  if (atoms.stacking != XCB_ATOM_NONE) {
    const auto cookie = xcb_get_property(x.get(), 0, root, atoms.stacking, XCB_ATOM_WINDOW, 0, k_most_read_windows);
    Reply reply = x.wait(cookie.sequence);
    // Type NONE means the property does not exist. A list that exists but is empty is accepted as
    // the answer and does not fall through to the next source.
    if (reply && reply.as<xcb_get_property_reply_t>()->type != XCB_ATOM_NONE) {
      std::vector<xcb_window_t> windows = property_values<xcb_window_t>(reply, XCB_ATOM_WINDOW);
      // The manager stores this list bottom to top.
      std::ranges::reverse(windows);
      return windows;
    }
  }
  if (atoms.client_list != XCB_ATOM_NONE) {
    const auto cookie = xcb_get_property(x.get(), 0, root, atoms.client_list, XCB_ATOM_WINDOW, 0, k_most_read_windows);
    Reply reply = x.wait(cookie.sequence);
    if (reply && reply.as<xcb_get_property_reply_t>()->type != XCB_ATOM_NONE) {
      return property_values<xcb_window_t>(reply, XCB_ATOM_WINDOW);
    }
  }
  // Reached only when neither list exists or could be read.
  Reply tree = x.wait(xcb_query_tree(x.get(), root).sequence);
  if (!tree) return {};
  const auto* children = xcb_query_tree_children(tree.as<xcb_query_tree_reply_t>());
  const int count = std::min<int>(xcb_query_tree_children_length(tree.as<xcb_query_tree_reply_t>()), k_most_read_windows);
  return std::vector<xcb_window_t>(children, children + std::max(count, 0));
}

/// The requests asked about one window, sent together before any is awaited.
struct WindowQuestions {
  xcb_window_t window = 0;
  // Sequence numbers of the sent requests. Zero in client means that X-Resource was not asked.
  unsigned int attributes = 0, pid = 0, net_name = 0, name = 0, type = 0, state = 0, desktop = 0, client = 0;
};

/// The process X-Resource names for the window's client, when it can.
std::optional<std::uint32_t> resource_process_id(const Reply& reply) {
  if (!reply) return std::nullopt;
  auto* ids = reply.as<xcb_res_query_client_ids_reply_t>();
  for (auto it = xcb_res_query_client_ids_ids_iterator(ids); it.rem > 0; xcb_res_client_id_value_next(&it)) {
    // The length is tested before the value is read, since an entry may carry no data; a process
    // id of 0 counts as unknown.
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
        xcb_res_client_id_value_value_length(it.data) >= 1 && *xcb_res_client_id_value_value(it.data) != 0) {
      return *xcb_res_client_id_value_value(it.data);
    }
  }
  return std::nullopt;
}

// Turns the answers about one window into a list entry, or nothing if a filter rejects it. The
// questions must have been sent on this same connection, as sequence numbers mean nothing on
// another.
std::optional<CaptureSource> listed_window(Connection& x, const Atoms& atoms, const WindowQuestions& asked,
                                           std::optional<std::uint32_t> current_desktop) {
  // All replies are taken before the first early return, so a rejected window leaves none queued
  // in the connection.
  Reply attributes = x.wait(asked.attributes);
  Reply desktop = x.wait(asked.desktop);
  Reply client = asked.client != 0 ? x.wait(asked.client) : Reply{};
  Reply pid = x.wait(asked.pid);
  Reply net_name = x.wait(asked.net_name);
  Reply name = x.wait(asked.name);
  Reply type = x.wait(asked.type);
  Reply state = x.wait(asked.state);
  // A window gone meanwhile answers errors: it is simply not listed.
  if (!attributes) return std::nullopt;
  const auto* attrs = attributes.as<xcb_get_window_attributes_reply_t>();
  // Override-redirect windows, such as menus and tooltips, bypass the manager, and input-only
  // windows have no picture to capture.
  if (attrs->map_state != XCB_MAP_STATE_VIEWABLE || attrs->override_redirect != 0 ||
      attrs->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
    return std::nullopt;
  }
  // A window that declares no type passes. One that declares several passes if normal or dialog is
  // among them.
  const std::vector<xcb_atom_t> types = property_values<xcb_atom_t>(type, XCB_ATOM_ATOM);
  if (!types.empty() && std::ranges::find(types, atoms.type_normal) == types.end() &&
      std::ranges::find(types, atoms.type_dialog) == types.end()) {
    return std::nullopt;  // docks, panels, menus, tool and utility windows
  }
  // Only the current desktop's windows and those shown on every desktop.
  if (const auto on = property_values<std::uint32_t>(desktop, XCB_ATOM_CARDINAL);
      !on.empty() && current_desktop && on.front() != *current_desktop && on.front() != 0xFFFFFFFFU) {
    return std::nullopt;
  }
  const std::vector<xcb_atom_t> states = property_values<xcb_atom_t>(state, XCB_ATOM_ATOM);
  if (std::ranges::find(states, atoms.hidden) != states.end()) {
    return std::nullopt;  // minimised
  }
  CaptureSource source;
  source.kind = CaptureSource::Kind::Window;
  source.handle = asked.window;
  // The server's own record of the client comes first; _NET_WM_PID is written by the client itself
  // and serves only as the fallback.
  std::optional<std::uint32_t> process = resource_process_id(client);
  if (const auto pids = property_values<std::uint32_t>(pid, XCB_ATOM_CARDINAL); !process && !pids.empty() && pids.front() != 0) {
    process = pids.front();
  }
  if (process) {
    // Works only when a process id was found; a window without one is kept.
    if (*process == static_cast<std::uint32_t>(::getpid())) return std::nullopt;  // the program's own
    source.process_id = process;
  }
  source.name = property_text(net_name, atoms.utf8);
  if (source.name.empty()) source.name = text_property_to_utf8(name.as<xcb_get_property_reply_t>(), atoms.utf8, atoms.compound);
  // The title is the sort key and the visible name, so a window with a blank or invalid one is
  // left out.
  if (!base::is_valid_utf8(source.name) || base::trim_white_space(source.name).empty()) return std::nullopt;
  return source;
}

// Sends the questions for all windows before awaiting any, so the cost is close to one round trip
// instead of one per question: 200 windows with X-Resource make 1600 requests. After a timeout the
// result may be incomplete, which the caller has to check.
std::vector<CaptureSource> list_windows(Connection& x) {
  const Atoms atoms(x);
  const std::vector<xcb_window_t> windows = top_level_windows(x, atoms);
  // Stays empty when the manager does not publish it, and then windows are not filtered by
  // desktop.
  std::optional<std::uint32_t> current_desktop;
  if (atoms.current_desktop != XCB_ATOM_NONE) {
    Reply reply = x.wait(
        xcb_get_property(x.get(), 0, x.screen().root, atoms.current_desktop, XCB_ATOM_CARDINAL, 0, 1).sequence);
    if (const auto values = property_values<std::uint32_t>(reply, XCB_ATOM_CARDINAL); !values.empty()) {
      current_desktop = values.front();
    }
  }
  // The data belongs to XCB's cache and must not be freed.
  const xcb_query_extension_reply_t* resources = xcb_get_extension_data(x.get(), &xcb_res_id);
  const bool with_resources = resources != nullptr && resources->present != 0;
  std::vector<WindowQuestions> asked;
  asked.reserve(windows.size());
  for (const xcb_window_t window : windows) {
    WindowQuestions q;
    q.window = window;
    q.attributes = xcb_get_window_attributes(x.get(), window).sequence;
    q.pid = xcb_get_property(x.get(), 0, window, atoms.pid, XCB_ATOM_CARDINAL, 0, 1).sequence;
    q.net_name = xcb_get_property(x.get(), 0, window, atoms.name, atoms.utf8, 0, k_title_words).sequence;
    // Any text type: a toolkit without `_NET_WM_NAME` writes COMPOUND_TEXT or UTF8_STRING for a non-Latin title.
    q.name = xcb_get_property(x.get(), 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, k_title_words).sequence;
    q.type = xcb_get_property(x.get(), 0, window, atoms.type, XCB_ATOM_ATOM, 0, 16).sequence;
    q.state = xcb_get_property(x.get(), 0, window, atoms.state, XCB_ATOM_ATOM, 0, 32).sequence;
    q.desktop = xcb_get_property(x.get(), 0, window, atoms.desktop, XCB_ATOM_CARDINAL, 0, 1).sequence;
    // The check is essential: XCB shuts the whole connection down when a request is sent for an
    // extension the server lacks.
    if (with_resources) {
      const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
      q.client = xcb_res_query_client_ids(x.get(), 1, &spec).sequence;
    }
    asked.push_back(q);
  }
  std::vector<CaptureSource> listed;
  // Answers are read in stacking order, which the stable sort below keeps for equal titles.
  for (const WindowQuestions& q : asked) {
    if (auto source = listed_window(x, atoms, q, current_desktop)) listed.push_back(std::move(*source));
  }
  return order_listed_windows(std::move(listed));
}

// RandR 1.5's monitors, asked through raw requests: Debian's XCB headers
// come without the RandR binding, and Xlib's would route errors through the
// process-wide handler.
xcb_extension_t g_randr{"RANDR", 0};

// Sends one RandR request by its minor opcode and waits for the reply. It takes at most two words,
// as the buffer holds three with the header, and the caller must have found the extension present.
Reply randr_request(Connection& x, std::uint8_t minor, std::span<const std::uint32_t> words) {
  std::array<std::uint32_t, 3> request{};  // the header word is filled in by XCB
  std::copy(words.begin(), words.end(), request.begin() + 1);
  // XCB uses the two entries before the pointer it is given for its own data, so the request sits
  // at index 2 and parts.data() + 2 is passed.
  std::array<iovec, 4> parts{};
  parts[2].iov_base = request.data();
  // Two words plus the header give 12 bytes.
  parts[2].iov_len = (words.size() + 1) * 4;
  const xcb_protocol_request_t description{1, &g_randr, minor, 0};
  // The checked flag makes an error come back through wait() instead of the event queue.
  const unsigned int sequence = xcb_send_request(x.get(), XCB_REQUEST_CHECKED, parts.data() + 2, &description);
  return x.wait(sequence);
}

// Returns an empty vector for an absent extension, an old version or a failed request, and the
// caller then falls back to the root window.
std::vector<ScreenRectangle> randr_monitors(Connection& x) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x.get(), &g_randr);
  if (extension == nullptr || extension->present == 0) return {};
  const std::array<std::uint32_t, 2> version{1, 5};
  Reply agreed = randr_request(x, 0, version);  // RRQueryVersion
  if (!agreed) return {};
  // After the 8-byte reply head, words 2 and 3 are the major and minor version. 1.4 is refused,
  // while 1.5 and 2.0 pass.
  const auto* words = agreed.as<const std::uint32_t>();
  if (words[2] < 1 || (words[2] == 1 && words[3] < 5)) return {};
  const std::array<std::uint32_t, 2> ask{x.screen().root, 1};  // active monitors only
  Reply reply = randr_request(x, 42, ask);  // RRGetMonitors
  if (!reply) return {};
  // The reply's 32-byte head, then per monitor 24 bytes and its outputs.
  const auto* bytes = reply.as<const std::uint8_t>();
  // The length field counts 4-byte units beyond the first 32 bytes. Two monitors with one output
  // each take 2 × 28 = 56 bytes, so the field is 14 and the size 88.
  const std::size_t size = 32 + std::size_t{*reinterpret_cast<const std::uint32_t*>(bytes + 4)} * 4;
  const std::uint32_t count = *reinterpret_cast<const std::uint32_t*>(bytes + 12);
  std::vector<ScreenRectangle> monitors;
  std::size_t at = 32;
  // The size test keeps the fixed 24 bytes of each record inside the reply whatever the count
  // says; in the example above the records start at 32 and 60.
  for (std::uint32_t i = 0; i < count && i < 64 && at + 24 <= size; ++i) {
    ScreenRectangle r;
    std::uint16_t outputs = 0;
    // Within a record the output count is at byte 6 and x, y, width and height follow from byte 8,
    // two bytes each.
    std::memcpy(&outputs, bytes + at + 6, 2);
    std::memcpy(&r.x, bytes + at + 8, 2);
    std::memcpy(&r.y, bytes + at + 10, 2);
    std::memcpy(&r.width, bytes + at + 12, 2);
    std::memcpy(&r.height, bytes + at + 14, 2);
    if (r.width > 0 && r.height > 0) monitors.push_back(r);
    // Records vary in length, so the output count has to be read even for a monitor that is
    // skipped.
    at += 24 + std::size_t{outputs} * 4;
  }
  return monitors;
}

std::vector<CaptureSource> list_screens(Connection& x) {
  std::vector<ScreenRectangle> monitors = randr_monitors(x);
  // One screen covering the whole root stands in when there are no monitors. This also happens
  // after a timeout, but list() then discards the result.
  if (monitors.empty()) {
    monitors.push_back({0, 0, x.screen().width_in_pixels, x.screen().height_in_pixels});
  }
  std::vector<CaptureSource> screens;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    CaptureSource screen;
    screen.kind = CaptureSource::Kind::Screen;
    screen.name = screen_label(i + 1, std::pair<std::uint32_t, std::uint32_t>(monitors[i].width, monitors[i].height));
    // The handle is the geometry itself, not an identifier: a monitor that is moved or resized
    // gets a different handle.
    screen.handle = screen_handle(monitors[i]);
    screens.push_back(std::move(screen));
  }
  return screens;
}

// Has no state of its own, since each call opens and closes its connection.
class X11CaptureSources final : public CaptureSources {
 public:
  // Windows and screens share one 2-second budget, and the windows come first in the result.
  std::expected<std::vector<CaptureSource>, CaptureError> list() const override {
    Connection x(k_listing_time);
    if (!x.usable()) return std::unexpected(CaptureError("Не удалось получить список окон и экранов"));
    std::vector<CaptureSource> sources = list_windows(x);
    // Without this check a timeout would pass for a short list, because unanswered windows are
    // dropped silently.
    if (x.timed_out() || !x.usable()) return std::unexpected(CaptureError("Не удалось получить список окон"));
    std::vector<CaptureSource> screens = list_screens(x);
    if (x.timed_out() || !x.usable()) return std::unexpected(CaptureError("Не удалось получить список экранов"));
    std::ranges::move(screens, std::back_inserter(sources));
    return sources;
  }

  // Returns the first window whose title equals the given one exactly, case included. None of the
  // listing's filters apply, so it can also find a hidden window, one on another desktop or one of
  // this process. An empty optional means that the search completed without a match.
  std::expected<std::optional<CaptureSource>, CaptureError> find_titled_window(std::string_view title) const override {
    Connection x(k_listing_time);
    if (!x.usable()) return std::unexpected(CaptureError("Не удалось получить список окон"));
    const Atoms atoms(x);
    const xcb_query_extension_reply_t* resources = xcb_get_extension_data(x.get(), &xcb_res_id);
    const bool with_resources = resources != nullptr && resources->present != 0;
    for (const xcb_window_t window : top_level_windows(x, atoms)) {
      // Windows are asked one at a time here, so the search stops sending requests at the first
      // match.
      Reply net_name = x.wait(xcb_get_property(x.get(), 0, window, atoms.name, atoms.utf8, 0, k_title_words).sequence);
      std::string name = property_text(net_name, atoms.utf8);
      if (name.empty()) {
        Reply plain = x.wait(
            xcb_get_property(x.get(), 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, k_title_words).sequence);
        name = text_property_to_utf8(plain.as<xcb_get_property_reply_t>(), atoms.utf8, atoms.compound);
      }
      if (name != title) continue;
      CaptureSource source;
      source.kind = CaptureSource::Kind::Window;
      source.handle = window;
      source.name = std::move(name);
      if (with_resources) {
        const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        source.process_id = resource_process_id(x.wait(xcb_res_query_client_ids(x.get(), 1, &spec).sequence));
      }
      if (!source.process_id) {
        Reply pid = x.wait(xcb_get_property(x.get(), 0, window, atoms.pid, XCB_ATOM_CARDINAL, 0, 1).sequence);
        if (const auto pids = property_values<std::uint32_t>(pid, XCB_ATOM_CARDINAL); !pids.empty() && pids.front() != 0) {
          source.process_id = pids.front();
        }
      }
      return source;
    }
    // Separates a search that was cut short from one that found nothing.
    if (x.timed_out() || !x.usable()) return std::unexpected(CaptureError("Не удалось получить список окон"));
    return std::nullopt;
  }

  // One frame through the capture engine: a window comes from its own
  // pixmap, so a covered window shows itself.
  std::expected<PreviewFrame, CaptureError> preview(const CaptureSource& source) const override {
    // Shared between this call and the frame handler, so the channel stays alive as long as either
    // still holds it.
    auto channel = std::make_shared<PreviewChannel>();
    CaptureOptions options;
    options.target = source;
    options.cursor = CursorMode::Hidden;
    options.secondary_windows = SecondaryWindowsMode::Excluded;
    options.make_sink = [channel] { return std::make_unique<PreviewFrameHandler>(channel); };
    auto capture = spawn_capture_thread(std::move(options));
    if (!capture) return std::unexpected(CaptureError("Не удалось открыть предпросмотр"));
    // Blocks until a frame arrives or the time is up. The capture is stopped before the result is
    // examined, so it ends on both paths.
    auto message = channel->receive(Clock::now() + k_preview_time);
    (void)capture->stop();
    if (!message) return std::unexpected(CaptureError("Источник не предоставил кадр"));
    return std::move(*message);
  }
};

}  // namespace

std::shared_ptr<const CaptureSources> system_capture_sources() { return std::make_shared<X11CaptureSources>(); }

}  // namespace veska::screen_capture

#endif
