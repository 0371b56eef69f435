// The capture engine and a whole outgoing share against real windows of the
// Xvfb server: `capture_pattern_window` children draw a known pattern, the
// share runs through the engine, the pacing sink, the scaler and OpenH264.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "veska/screen_capture/capture_engine.hpp"
#include "veska/screen_capture/capture_exchange.hpp"
#include "veska/screen_capture/capture_sources.hpp"
#include "veska/screen_capture/screen_share.hpp"
#include "veska/testing/busy_cores.hpp"

extern char** environ;

namespace veska::screen_capture {
namespace {

using namespace std::chrono_literals;
namespace session = media::session;

std::uint32_t pattern(std::uint32_t x, std::uint32_t y) {
  const std::uint32_t r = (x * 255 / 639) & 0xFF;
  const std::uint32_t g = (y * 255 / 359) & 0xFF;
  const std::uint32_t b = ((x / 40 + y / 40) % 2) != 0 ? 200 : 40;
  return (r << 16) | (g << 8) | b;
}

/// Waits up to `limit` for `done`, polling.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 20'000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

/// A `capture_pattern_window` child with its window once listed.
class PatternWindow {
 public:
  PatternWindow(const std::string& title, int width, int height, bool still = false) : m_title(title) {
    std::vector<std::string> args{VESKA_CAPTURE_PATTERN_WINDOW, title, std::to_string(width), std::to_string(height)};
    if (still) args.emplace_back("--still");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) m_pid = 0;
  }
  ~PatternWindow() { kill(); }
  void kill() {
    if (m_pid == 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = 0;
  }
  /// The window as the source list gives it.
  std::optional<CaptureSource> source() {
    std::optional<CaptureSource> found;
    (void)eventually([&] {
      const auto listed = system_capture_sources()->list();
      if (!listed) return false;
      for (const CaptureSource& s : *listed) {
        if (s.name == m_title) found = s;
      }
      return found.has_value();
    });
    return found;
  }
  [[nodiscard]] pid_t pid() const { return m_pid; }

 private:
  std::string m_title;
  pid_t m_pid = 0;
};

/// A sink that keeps what it saw.
struct Recorded {
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  std::vector<std::uint8_t> last;  // RGBA of the last frame
  bool closed = false;
  int after_stop = 0;
  std::atomic<bool> stopped{false};
};

class RecordingSink final : public FrameSink {
 public:
  explicit RecordingSink(std::shared_ptr<Recorded> r) : m_r(std::move(r)) {}
  void frame_arrived(const ArrivedFrame& frame, StopRequest&) override {
    const std::lock_guard lock(m_r->mutex);
    if (m_r->stopped.load()) ++m_r->after_stop;
    m_r->sizes.emplace_back(frame.width, frame.height);
    m_r->last.resize(std::size_t{frame.width} * frame.height * 4);
    copy_bgrx_to_rgba(frame.bgrx, frame.width, frame.height, frame.row_pitch, m_r->last.data());
  }
  void closed() override {
    const std::lock_guard lock(m_r->mutex);
    m_r->closed = true;
  }

 private:
  std::shared_ptr<Recorded> m_r;
};

CaptureOptions recording(const CaptureSource& source, const std::shared_ptr<Recorded>& r) {
  CaptureOptions options;
  options.target = source;
  options.cursor = CursorMode::Hidden;
  options.make_sink = [r] { return std::make_unique<RecordingSink>(r); };
  return options;
}

std::size_t frames(const std::shared_ptr<Recorded>& r) {
  const std::lock_guard lock(r->mutex);
  return r->sizes.size();
}

TEST(X11CaptureEngine, DeliversTheWindowsOwnPixelsAndFollowsAResize) {
  PatternWindow window("Узор", 640, 360);
  const auto source = window.source();
  ASSERT_TRUE(source);
  auto r = std::make_shared<Recorded>();
  auto capture = spawn_capture_thread(recording(*source, r));
  ASSERT_TRUE(capture) << capture.error();
  ASSERT_TRUE(eventually([&] { return frames(r) >= 3; }));
  {
    const std::lock_guard lock(r->mutex);
    EXPECT_EQ(r->sizes.front(), (std::pair<std::uint32_t, std::uint32_t>(640, 360)));
    // Below the moving square the pattern is exact.
    for (const auto& [x, y] : {std::pair{10U, 200U}, std::pair{600U, 350U}, std::pair{333U, 100U}}) {
      const std::uint8_t* p = r->last.data() + (std::size_t{y} * 640 + x) * 4;
      const std::uint32_t rgb = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
      EXPECT_EQ(rgb, pattern(x, y)) << x << "," << y;
    }
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const std::uint32_t size[] = {320, 240};
  xcb_configure_window(c, static_cast<xcb_window_t>(source->handle), XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       size);
  xcb_flush(c);
  ASSERT_TRUE(eventually([&] {
    const std::lock_guard lock(r->mutex);
    return r->sizes.back() == std::pair<std::uint32_t, std::uint32_t>(320, 240);
  }));
  xcb_disconnect(c);
  EXPECT_TRUE(capture->stop());
}

TEST(X11CaptureEngine, AClosedWindowEndsTheCaptureAndASourceGoneNeverStarts) {
  PatternWindow window("Закрываемое", 320, 200);
  const auto source = window.source();
  ASSERT_TRUE(source);
  auto r = std::make_shared<Recorded>();
  auto capture = spawn_capture_thread(recording(*source, r));
  ASSERT_TRUE(capture) << capture.error();
  ASSERT_TRUE(eventually([&] { return frames(r) >= 1; }));
  window.kill();
  ASSERT_TRUE(eventually([&] { return capture->finished(); }));
  {
    const std::lock_guard lock(r->mutex);
    EXPECT_TRUE(r->closed);
  }
  EXPECT_TRUE(capture->stop());  // a capture that ended by itself stops with success
  const auto gone = spawn_capture_thread(recording(*source, r));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Failed to convert item to `GraphicsCaptureItem`");
}

/// A window of this process that draws nothing by itself: the test alone
/// damages it, so every frame the engine sees is one the test caused.
class OwnWindow {
 public:
  OwnWindow(const char* title, std::uint16_t width, std::uint16_t height) : m_c(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    m_window = xcb_generate_id(m_c);
    const std::uint32_t values[] = {0x336699};
    xcb_create_window(m_c, screen->root_depth, m_window, screen->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        static_cast<std::uint32_t>(std::strlen(title)), title);
    xcb_map_window(m_c, m_window);
    m_gc = xcb_generate_id(m_c);
    const std::uint32_t colour[] = {0xFFFFFF};
    xcb_create_gc(m_c, m_gc, m_window, XCB_GC_FOREGROUND, colour);
    sync();
    m_source = CaptureSource{title, static_cast<std::uint32_t>(::getpid()), m_window, CaptureSource::Kind::Window};
  }
  ~OwnWindow() { xcb_disconnect(m_c); }
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;

  void resize(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t size[] = {width, height};
    xcb_configure_window(m_c, m_window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    sync();
  }
  void damage() { fill({xcb_rectangle_t{4, 4, 16, 16}}, 0xFFFFFF); }
  /// Paints `boxes` in `colour` (0xRRGGBB), in one request.
  void fill(const std::vector<xcb_rectangle_t>& boxes, std::uint32_t colour) {
    xcb_change_gc(m_c, m_gc, XCB_GC_FOREGROUND, &colour);
    xcb_poly_fill_rectangle(m_c, m_window, m_gc, static_cast<std::uint32_t>(boxes.size()), boxes.data());
    sync();
  }
  void sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }
  [[nodiscard]] const CaptureSource& source() const { return m_source; }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        m_c, xcb_intern_atom(m_c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
  }

  xcb_connection_t* m_c;
  xcb_window_t m_window = 0;
  xcb_gcontext_t m_gc = 0;
  CaptureSource m_source;
};

/// Whether `r` keeps `count` frames for a while (no frame arrives meanwhile).
bool stays_at(const std::shared_ptr<Recorded>& r, std::size_t count) {
  for (int i = 0; i < 40; ++i) {
    if (frames(r) != count) return false;
    std::this_thread::sleep_for(10ms);
  }
  return frames(r) == count;
}

// The first frame at a new size may still hold the old content, so exactly
// that one is dropped: the grab the resize itself brings delivers nothing,
// and the next damage gives the one frame at the new size.
TEST(X11CaptureEngine, AResizeDropsExactlyTheFirstFrameAtTheNewSize) {
  OwnWindow window("Меняет размер", 320, 200);
  auto r = std::make_shared<Recorded>();
  auto capture = spawn_capture_thread(recording(window.source(), r));
  ASSERT_TRUE(capture) << capture.error();
  ASSERT_TRUE(eventually([&] { return frames(r) == 1; })) << "the settled first frame";
  ASSERT_TRUE(stays_at(r, 1));
  window.damage();
  ASSERT_TRUE(eventually([&] { return frames(r) == 2; })) << "a frame per damage";
  ASSERT_TRUE(stays_at(r, 2));
  window.resize(200, 120);
  EXPECT_TRUE(stays_at(r, 2)) << "the resize's own frame is dropped";
  window.damage();
  ASSERT_TRUE(eventually([&] { return frames(r) == 3; })) << "the next damage is delivered";
  EXPECT_TRUE(stays_at(r, 3));
  {
    const std::lock_guard lock(r->mutex);
    EXPECT_EQ(r->sizes.back(), (std::pair<std::uint32_t, std::uint32_t>(200, 120)));
  }
  EXPECT_TRUE(capture->stop());
}

// Once the engine holds the window's picture it reads again only what
// changed; every frame still shows the whole window as it is then: parts
// at the edge, several at once, and the whole window.
TEST(X11CaptureEngine, EachFrameShowsTheWholeWindowAsItIsNow) {
  constexpr std::uint32_t width = 200;
  constexpr std::uint32_t height = 120;
  OwnWindow window("По частям", width, height);
  std::vector<std::uint32_t> expected(std::size_t{width} * height, 0x336699);
  auto r = std::make_shared<Recorded>();
  auto capture = spawn_capture_thread(recording(window.source(), r));
  ASSERT_TRUE(capture) << capture.error();
  const auto matches = [&](const char* what) {
    const std::lock_guard lock(r->mutex);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const std::uint8_t* p = r->last.data() + i * 4;
      const std::uint32_t rgb = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
      wrong += rgb != expected[i] ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0U) << what;
  };
  ASSERT_TRUE(eventually([&] { return frames(r) == 1; }));
  matches("the first frame");
  struct Change {
    const char* what;
    std::vector<xcb_rectangle_t> boxes;
    std::uint32_t colour;
  };
  const Change changes[] = {
      {"a small part", {{4, 4, 16, 16}}, 0xFFFFFF},
      {"a part over the edge", {{170, 100, 60, 40}}, 0xFF0000},
      {"three parts at once", {{0, 50, 10, 10}, {60, 0, 30, 5}, {120, 70, 7, 40}}, 0x00FF00},
      {"the whole window", {{0, 0, width, height}}, 0x102030},
      {"a pixel", {{199, 119, 1, 1}}, 0xABCDEF},
  };
  std::size_t count = 1;
  for (const Change& change : changes) {
    for (const xcb_rectangle_t& box : change.boxes) {
      for (std::uint32_t y = box.y; y < std::min<std::uint32_t>(box.y + box.height, height); ++y) {
        for (std::uint32_t x = box.x; x < std::min<std::uint32_t>(box.x + box.width, width); ++x) {
          expected[std::size_t{y} * width + x] = change.colour;
        }
      }
    }
    window.fill(change.boxes, change.colour);
    ++count;
    ASSERT_TRUE(eventually([&] { return frames(r) == count; })) << change.what;
    matches(change.what);
  }
  EXPECT_TRUE(capture->stop());
}

/// A monitor of its own on the root, taken out again at the end.
class ExtraMonitor {
 public:
  explicit ExtraMonitor(const ScreenRectangle& area) : m_c(xcb_connect(nullptr, nullptr)) {
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    const char* name = "VESKA-CAPTURE-TEST";
    auto* reply = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                        nullptr);
    m_name = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    std::free(xcb_randr_query_version_reply(m_c, xcb_randr_query_version(m_c, 1, 5), nullptr));
    // Sent by hand: libxcb 1.15's SetMonitor request is too long, and the
    // server closes the connection.
    struct {
      std::uint8_t major = 0;
      std::uint8_t minor = 0;
      std::uint16_t length = 0;
      xcb_window_t window = 0;
      xcb_randr_monitor_info_t info{};
    } request;
    request.window = m_root;
    request.info.name = m_name;
    request.info.x = area.x;
    request.info.y = area.y;
    request.info.width = area.width;
    request.info.height = area.height;
    request.info.width_in_millimeters = area.width / 4U;
    request.info.height_in_millimeters = area.height / 4U;
    iovec parts[4] = {};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    xcb_protocol_request_t kind{1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    xcb_generic_error_t* error =
        xcb_request_check(m_c, xcb_void_cookie_t{xcb_send_request(m_c, XCB_REQUEST_CHECKED, parts + 2, &kind)});
    m_set = error == nullptr && xcb_connection_has_error(m_c) == 0;
    std::free(error);
  }
  ~ExtraMonitor() {
    remove();
    xcb_disconnect(m_c);
  }
  ExtraMonitor(const ExtraMonitor&) = delete;
  ExtraMonitor& operator=(const ExtraMonitor&) = delete;
  [[nodiscard]] bool set() const { return m_set; }
  void remove() {
    if (!m_set) return;
    std::free(xcb_request_check(m_c, xcb_randr_delete_monitor_checked(m_c, m_root, m_name)));
    m_set = false;
  }

 private:
  xcb_connection_t* m_c;
  xcb_window_t m_root = 0;
  xcb_atom_t m_name = XCB_ATOM_NONE;
  bool m_set = false;
};

// A screen is its monitor: once RandR no longer lists it, its capture ends
// as a closed window's does.
TEST(X11CaptureEngine, AScreenWhoseMonitorGoesEndsTheCapture) {
  const ScreenRectangle area{96, 64, 400, 300};
  ExtraMonitor monitor(area);
  ASSERT_TRUE(monitor.set());
  std::optional<CaptureSource> screen;
  ASSERT_TRUE(eventually([&] {
    const auto listed = system_capture_sources()->list();
    if (!listed) return false;
    for (const CaptureSource& s : *listed) {
      if (s.kind == CaptureSource::Kind::Screen && screen_rectangle(s.handle) == area) screen = s;
    }
    return screen.has_value();
  })) << "the monitor is listed";
  auto r = std::make_shared<Recorded>();
  auto capture = spawn_capture_thread(recording(*screen, r));
  ASSERT_TRUE(capture) << capture.error();
  ASSERT_TRUE(eventually([&] { return frames(r) >= 1; }));
  {
    const std::lock_guard lock(r->mutex);
    EXPECT_EQ(r->sizes.front(), (std::pair<std::uint32_t, std::uint32_t>(400, 300)));
  }
  monitor.remove();
  ASSERT_TRUE(eventually([&] { return capture->finished(); })) << "the capture goes on without its monitor";
  {
    const std::lock_guard lock(r->mutex);
    EXPECT_TRUE(r->closed);
  }
  EXPECT_TRUE(capture->stop());
  EXPECT_EQ(spawn_capture_thread(recording(*screen, r)).error(), "Failed to convert item to `GraphicsCaptureItem`");
}

TEST(X11CaptureEngine, ARetitledWindowNoLongerResolves) {
  PatternWindow window("Первое имя", 320, 200);
  auto source = window.source();
  ASSERT_TRUE(source);
  source->name = "Другое имя";
  EXPECT_EQ(spawn_capture_thread(recording(*source, std::make_shared<Recorded>())).error(),
            "Failed to convert item to `GraphicsCaptureItem`");
}

TEST(X11CaptureEngine, ACoveredWindowPreviewsItsOwnPattern) {
  PatternWindow window("Под другим окном", 640, 360, true);
  const auto source = window.source();
  ASSERT_TRUE(source);
  std::this_thread::sleep_for(300ms);  // its first drawing
  // A white window over it, drawn by the server.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t cover = xcb_generate_id(c);
  const std::uint32_t values[] = {0xFFFFFF, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, screen->root, 0, 0, 640, 360, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, cover);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  const auto picture = system_capture_sources()->preview(*source);
  ASSERT_TRUE(picture) << picture.error().text();
  ASSERT_EQ(picture->width, 320U);
  ASSERT_EQ(picture->height, 180U);
  int matching = 0;
  for (std::uint32_t y = 0; y < 180; y += 7) {
    for (std::uint32_t x = 0; x < 320; x += 7) {
      const std::uint8_t* p = picture->rgba.data() + (std::size_t{y} * 320 + x) * 4;
      const std::uint32_t rgb = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
      matching += rgb == pattern(x * 2, y * 2) ? 1 : 0;
    }
  }
  EXPECT_EQ(matching, 46 * 26);
  xcb_destroy_window(c, cover);
  xcb_disconnect(c);
}

std::shared_ptr<session::VoiceSessionLink> video_link() {
  auto link = session::VoiceSessionLink::create();
  link->peer_video_level.store(42);
  return link;
}

std::string status_text(const session::ShareStatus& status) {
  if (std::holds_alternative<session::ShareIdle>(status)) return "Idle";
  if (std::holds_alternative<session::ShareStarting>(status)) return "Starting";
  if (std::holds_alternative<session::ShareActive>(status)) return "Live";
  return std::get<session::ShareFailed>(status).text;
}

// A whole share: live after the first access unit, previews while wanted,
// and a window that goes away (destroyed with its program, or unmapped)
// ends it with the window's loss.
TEST(X11ScreenShare, SendsAccessUnitsUntilTheWindowGoes) {
  for (const bool unmap : {false, true}) {
    SCOPED_TRACE(unmap ? "unmapped" : "destroyed");
    PatternWindow window(unmap ? "Скрываемое окно" : "Показываемое окно", 640, 360);
    const auto source = window.source();
    ASSERT_TRUE(source);
    const auto link = video_link();
    ASSERT_TRUE(ScreenShare::start(link, *source, ShareStartOptions{720, 30, false, nullptr}));
    ASSERT_TRUE(eventually([&] { return status_text(link->share.status()) == "Live"; }))
        << status_text(link->share.status());
    int units = 0;
    ASSERT_TRUE(eventually([&] {
      while (auto unit = link->screen_frames.try_pop()) {
        EXPECT_EQ(unit->generation, link->share.generation());
        ++units;
      }
      return units >= 5;
    }));
    ASSERT_TRUE(eventually([&] { return ScreenShare::poll_preview(*link, true).second.has_value(); }));
    if (unmap) {
      xcb_connection_t* c = xcb_connect(nullptr, nullptr);
      xcb_unmap_window(c, static_cast<xcb_window_t>(source->handle));
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      xcb_disconnect(c);
    } else {
      window.kill();
    }
    EXPECT_TRUE(eventually([&] { return status_text(link->share.status()) == "Окно больше недоступно для захвата"; },
                           20'000ms))
        << status_text(link->share.status());
  }
}

// A window the share takes at its own size comes through as I420 from the
// capture; when the link weakens and the target drops below it, the frame
// already converted is scaled after all: the previews show both sizes and
// access units keep coming.
TEST(X11ScreenShare, AWeakerLinkScalesTheFramesTheCaptureAlreadyConverted) {
  // Still: after its first frame nothing new replaces the converted one.
  PatternWindow window("Окно без масштаба", 640, 480, true);
  const auto source = window.source();
  ASSERT_TRUE(source);
  const auto link = video_link();
  ASSERT_TRUE(ScreenShare::start(link, *source, ShareStartOptions{480, 15, false, nullptr}));
  const auto preview_of_width = [&](std::uint32_t width) {
    return eventually([&] {
      (void)link->screen_frames.try_pop();
      const auto preview = ScreenShare::poll_preview(*link, true).second;
      return preview && preview->width == width && preview->rgba.size() == std::size_t{width} * preview->height * 4;
    });
  };
  ASSERT_TRUE(preview_of_width(640)) << status_text(link->share.status());
  link->quality_level.store(3);  // 360 lines
  ASSERT_TRUE(preview_of_width(480)) << status_text(link->share.status());
  EXPECT_TRUE(eventually([&] { return link->screen_frames.try_pop().has_value(); }));
  EXPECT_EQ(status_text(link->share.status()), "Live");
  ScreenShare::stop(*link);
}

TEST(X11ScreenShare, AStoppedShareSendsNothingMore) {
  PatternWindow window("Останавливаемое", 640, 360);
  const auto source = window.source();
  ASSERT_TRUE(source);
  const auto link = video_link();
  ASSERT_TRUE(ScreenShare::start(link, *source, ShareStartOptions{480, 15, false, nullptr}));
  ASSERT_TRUE(eventually([&] { return link->screen_frames.size() > 0; }));
  const std::uint64_t old = link->share.generation();
  ScreenShare::stop(*link);
  std::this_thread::sleep_for(150ms);
  while (auto unit = link->screen_frames.try_pop()) EXPECT_NE(unit->generation, old);
  EXPECT_EQ(status_text(link->share.status()), "Idle");
}

/// An X server of the test's own at 16 bits a pixel, with or without
/// MIT-SHM, the display of this process while it lives: its windows'
/// pixmaps come two bytes a pixel.
class ShallowDisplay {
 public:
  explicit ShallowDisplay(bool shared_memory) {
    if (const char* display = std::getenv("DISPLAY")) m_before = display;
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x16",
                                  shared_memory ? "+extension" : "-extension", "MIT-SHM", "-nolisten", "tcp",
                                  "-noreset"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&m_pid, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) m_pid = 0;
    ::close(fds[1]);
    // The server writes its display number once it takes clients.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (m_pid != 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c = 0;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) ::setenv("DISPLAY", (":" + number).c_str(), 1);
    m_started = !number.empty();
  }
  ~ShallowDisplay() {
    if (m_before) {
      ::setenv("DISPLAY", m_before->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
    if (m_pid == 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  ShallowDisplay(const ShallowDisplay&) = delete;
  ShallowDisplay& operator=(const ShallowDisplay&) = delete;
  [[nodiscard]] bool started() const { return m_started; }

 private:
  pid_t m_pid = 0;
  std::optional<std::string> m_before;
  bool m_started = false;
};

// A window whose frames the capture cannot read (a 16-bit display: plain
// replies and segments hold two bytes a pixel), drawing nothing new or
// drawing all the time: the share ends Failed with the frame's text instead
// of staying Starting, or of sending pictures read wrong. The capture ends
// as it gives up, which the sender, kept from running by busy cores, may
// see before the failure.
TEST(X11ScreenShare, AShareWhoseFramesCannotBeReadFails) {
  testing::BusyCores busy;
  for (const auto& [shared_memory, still] : {std::pair{false, true}, std::pair{false, false}, std::pair{true, true}}) {
    SCOPED_TRACE(std::string(shared_memory ? "MIT-SHM, " : "plain, ") + (still ? "still" : "moving"));
    ShallowDisplay display(shared_memory);
    ASSERT_TRUE(display.started()) << "Xvfb did not start";
    PatternWindow window(still ? "Неподвижное окно" : "Подвижное окно", 640, 360, still);
    const auto source = window.source();
    ASSERT_TRUE(source);
    const auto link = video_link();
    ASSERT_TRUE(ScreenShare::start(link, *source, ShareStartOptions{720, 30, false, nullptr}));
    EXPECT_TRUE(eventually([&] { return status_text(link->share.status()) != "Starting"; }, 10'000ms));
    EXPECT_EQ(status_text(link->share.status()), "Не удалось получить кадр выбранного окна");
    EXPECT_EQ(link->screen_frames.size(), 0U);
  }
}

/// The shared memory segments this process made that still exist (other
/// programs on the machine make and drop their own meanwhile).
std::size_t shm_segments() {
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);  // the header
  std::size_t own = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string key, id, perms, size;
    long creator = 0;
    if (fields >> key >> id >> perms >> size >> creator && creator == ::getpid()) ++own;
  }
  return own;
}

// Capture threads started and stopped from another thread while the cores
// are busy: no frame reaches a sink after its stop returned, and no shared
// memory segment is left behind.
TEST(X11CaptureEngine, StopsFromAnotherThreadWithoutLateFramesOrLeakedSegments) {
  testing::BusyCores busy;
  PatternWindow window("Нагрузка", 320, 200);
  const auto source = window.source();
  ASSERT_TRUE(source);
  const std::size_t segments = shm_segments();
  for (int round = 0; round < 200; ++round) {
    auto r = std::make_shared<Recorded>();
    auto capture = spawn_capture_thread(recording(*source, r));
    ASSERT_TRUE(capture) << capture.error();
    std::thread stopper([&] {
      if (round % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 7)));
      EXPECT_TRUE(capture->stop());
      r->stopped.store(true);
    });
    stopper.join();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    const std::lock_guard lock(r->mutex);
    EXPECT_EQ(r->after_stop, 0);
  }
  EXPECT_EQ(shm_segments(), segments);
}

}  // namespace
}  // namespace veska::screen_capture
