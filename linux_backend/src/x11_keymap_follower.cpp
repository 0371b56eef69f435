/*
 * Keeps one background thread that waits on its own X connection for keymap notices, reads the
 * keymap at once and queues it with the notices it answers. start() sets up the connection and
 * thread, follow() loops there and hands each read to keep(), and take(), on the window's side,
 * looks up the entry for a notice. The queue is the state both threads share, under the mutex.
 * Both sides number notices of equal time separately, so a match depends on take() being called
 * for the same notices in the same order.
 */
#include "x11_keymap_follower.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "veska/base/log.hpp"

// XCB's XKB header names a member `explicit`, which C++ reserves.
#include <xcb/xcb.h>
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace veska::linux_backend {

namespace {

constexpr log::Logger k_log{"linux_backend::keyboard"};

/// Whether notice `a` came before notice `b`: server times wrap around.
bool before(const std::pair<std::uint32_t, std::uint32_t>& a, const std::pair<std::uint32_t, std::uint32_t>& b) {
  // The unsigned difference read as signed gives order across the wrap: 0xFFFFFFF0 minus 0x10 is
  // 0xFFFFFFE0, or -32, so the first counts as earlier.
  if (a.first != b.first) return static_cast<std::int32_t>(a.first - b.first) < 0;
  return a.second < b.second;
}

// XCB hands out events allocated with malloc, so they must go back through free, not delete.
struct EventDeleter {
  void operator()(xcb_generic_event_t* e) const { std::free(e); }
};

}  // namespace

// Gives up the single reference to each object that read() passed in.
FollowedKeymap::~FollowedKeymap() {
  if (m_keymap) xkb_keymap_unref(m_keymap);
  if (m_context) xkb_context_unref(m_context);
}

struct KeymapFollower::Connection {
  xcb_connection_t* connection = nullptr;
  std::int32_t device = -1;
  // The server assigns this event code at run time; follow() compares incoming events with it.
  std::uint8_t xkb_event = 0;

  ~Connection() {
    // XCB requires the disconnect even for a connection that failed to open, which covers the
    // early returns in start().
    if (connection) xcb_disconnect(connection);
  }

  /// The server's keymap now, read on this connection.
  [[nodiscard]] std::unique_ptr<FollowedKeymap> read() const {
    // The keymap comes whole from the server, so neither include paths nor environment names are
    // needed.
    xkb_context* context = xkb_context_new(
        static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context) return nullptr;
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
      xkb_context_unref(context);
      return nullptr;
    }
    return std::make_unique<FollowedKeymap>(context, keymap);
  }
};

// Each failure returns null, and what was set up so far is released by its owner.
std::unique_ptr<KeymapFollower> KeymapFollower::start(const std::string& display_name) {
  auto connection = std::make_unique<Connection>();
  connection->connection = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), nullptr);
  if (xcb_connection_has_error(connection->connection)) {
    k_log.info("the keymap follower cannot open the display: the window reads keymap changes itself");
    return nullptr;
  }
  std::uint16_t major = 0, minor = 0;
  std::uint8_t error = 0;
  if (!xkb_x11_setup_xkb_extension(connection->connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &connection->xkb_event,
                                   &error)) {
    return nullptr;
  }
  connection->device = xkb_x11_get_core_keyboard_device_id(connection->connection);
  if (connection->device < 0) return nullptr;
  // The same notices the window's connection selects: new keyboards and map
  // changes of the core keyboard, with every map part.
  constexpr std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  constexpr std::uint16_t parts = 0xFF;
  xcb_void_cookie_t selected = xcb_xkb_select_events_checked(
      connection->connection, static_cast<xcb_xkb_device_spec_t>(connection->device), events, 0, events, parts, parts,
      nullptr);
  // Waits for the server's answer; a returned error belongs to the caller.
  if (xcb_generic_error_t* failed = xcb_request_check(connection->connection, selected)) {
    std::free(failed);
    return nullptr;
  }
  const int stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) return nullptr;
  std::unique_ptr<KeymapFollower> follower(new KeymapFollower());
  // The connection and stop descriptor must be in place before the thread starts, since follow()
  // reads them without the lock.
  follower->m_connection = std::move(connection);
  follower->m_stop_fd = stop_fd;
  try {
    follower->m_thread = std::thread([raw = follower.get()] { raw->run(); });
  } catch (const std::exception& e) {
    k_log.warn("the keymap follower cannot start: ", e.what());
    return nullptr;
  }
  return follower;
}

// The thread must be joined before the descriptor is closed and before the members go, because it
// uses both until it returns.
KeymapFollower::~KeymapFollower() {
  if (m_thread.joinable()) {
    const std::uint64_t one = 1;
    while (write(m_stop_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    m_thread.join();
  }
  if (m_stop_fd >= 0) close(m_stop_fd);
}

void KeymapFollower::run() noexcept {
  try {
    follow();
  } catch (const std::exception& e) {
    k_log.error("the keymap follower stopped: ", e.what());
  } catch (...) {
    k_log.error("the keymap follower stopped");
  }
}

void KeymapFollower::follow() {
  xcb_connection_t* c = m_connection->connection;
  pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {m_stop_fd, POLLIN, 0}};
  while (true) {
    // Everything that arrived together: one read serves its notices.
    std::vector<Notice> notices;
    // The queue is emptied before sleeping: events XCB has already read no longer make the socket
    // readable, so poll() would not wake for them.
    while (auto* raw = xcb_poll_for_event(c)) {
      std::unique_ptr<xcb_generic_event_t, EventDeleter> event(raw);
      // The mask removes the top bit, which marks events sent by another client.
      if ((event->response_type & 0x7F) != m_connection->xkb_event) continue;
      // Both notice types begin with the same fields up to the time, so one struct serves for
      // either.
      const auto* any = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(event.get());
      if (any->xkbType != XCB_XKB_MAP_NOTIFY && any->xkbType != XCB_XKB_NEW_KEYBOARD_NOTIFY) continue;
      const std::uint32_t time = any->time;
      // Notices at times 500, 500 and 510 get places 0, 1 and 0, which tells apart those sharing a
      // time.
      m_follow_place = m_follow_any && time == m_follow_time ? m_follow_place + 1 : 0;
      m_follow_time = time;
      m_follow_any = true;
      notices.emplace_back(time, m_follow_place);
    }
    // A null event means either an empty queue or a broken connection; this check separates them.
    if (xcb_connection_has_error(c)) {
      k_log.warn("the keymap follower lost its display connection");
      return;
    }
    if (!notices.empty()) {
      // The read finishes before keep() takes the lock, so take() never waits for the server's
      // reply.
      keep(std::move(notices), m_connection->read());
      // Events that arrived during the read are queued on the connection
      // already: look at them before sleeping.
      continue;
    }
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      k_log.error("the keymap follower cannot wait for its display");
      return;
    }
    // Nothing reads the eventfd's counter, so a stop request made during a keymap read is still
    // seen at the next poll().
    if (fds[1].revents & POLLIN) return;
  }
}

// A null keymap is queued too, so take() can tell a failed read from a notice not seen.
void KeymapFollower::keep(std::vector<Notice> notices, std::unique_ptr<FollowedKeymap> keymap) {
  const std::lock_guard lock(m_mutex);
  Batch batch;
  batch.notices.assign(notices.begin(), notices.end());
  batch.keymap = std::move(keymap);
  m_batches.push_back(std::move(batch));
  while (m_batches.size() > k_max_kept) m_batches.pop_front();
}

KeymapFollower::Taken KeymapFollower::take(std::uint32_t time) {
  // This count advances even when nothing is found, keeping later notices of the same time in step
  // with the follower.
  m_take_place = m_take_any && time == m_take_time ? m_take_place + 1 : 0;
  m_take_time = time;
  m_take_any = true;
  const Notice notice{time, m_take_place};
  const std::lock_guard lock(m_mutex);
  // What came before this change is behind the window already.
  while (!m_batches.empty()) {
    Batch& front = m_batches.front();
    while (!front.notices.empty() && before(front.notices.front(), notice)) front.notices.pop_front();
    if (!front.notices.empty()) break;
    m_batches.pop_front();
  }
  // A front notice that differs is a later one; it stays queued for its own call.
  if (m_batches.empty() || m_batches.front().notices.front() != notice) return {};
  Batch& batch = m_batches.front();
  batch.notices.pop_front();
  Taken taken;
  // With notices (500,0) and (500,1) in one batch, the first take(500) moves the keymap out and
  // the second reports Same, after which the empty batch is removed.
  if (batch.taken) {
    taken.kind = Taken::Kind::Same;
  } else {
    taken.kind = Taken::Kind::Keymap;
    taken.keymap = std::move(batch.keymap);
    batch.taken = true;
  }
  if (batch.notices.empty()) m_batches.pop_front();
  return taken;
}

}  // namespace veska::linux_backend
