// The X11 source list and previews against real windows of the Xvfb server
// this program runs under (no window manager: the root's children count,
// unless a test puts a client list on the root itself).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "veska/screen_capture/capture_sources.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::screen_capture {
namespace {

/// A connection of the test's own that makes plain coloured windows.
class Windows {
 public:
  // Connects to the display named by the environment, as the code under test does not share this
  // connection. The screen data belongs to the connection, so `m_screen` is valid only until the
  // destructor disconnects.
  Windows() : m_connection(xcb_connect(nullptr, nullptr)) {
    m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
  }
  ~Windows() { xcb_disconnect(m_connection); }

  // Makes the window without mapping it. The colour is the background pixel, which the server
  // paints itself on mapping, so no drawing or event loop is needed. Requests may stay in the
  // client's buffer: call sync() before another connection is to see the window.
  xcb_window_t make(const std::string& title, std::uint32_t colour, std::int16_t x, std::int16_t y, std::uint16_t width,
                    std::uint16_t height, bool override_redirect = false) {
    const xcb_window_t window = xcb_generate_id(m_connection);
    // The values must stand in the order of their mask bits: background pixel first, then
    // override-redirect.
    const std::uint32_t values[] = {colour, override_redirect ? 1U : 0U};
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_screen->root, x, y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    return window;
  }
  // Writes only what the window claims about its process; the server does not check it, so tests
  // can give a false number here.
  void set_pid(xcb_window_t window, std::uint32_t pid) {
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  }
  void set_cardinals(xcb_window_t window, const char* name, const std::vector<std::uint32_t>& values) {
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom(name), XCB_ATOM_CARDINAL, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
  }
  void set_windows(xcb_window_t window, const char* name, const std::vector<xcb_window_t>& values) {
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom(name), XCB_ATOM_WINDOW, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
  }
  void set_type(xcb_window_t window, const char* type) {
    const xcb_atom_t value = atom(type);
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                        &value);
  }
  void remove(xcb_window_t window, const char* name) { xcb_delete_property(m_connection, window, atom(name)); }
  /// The title as a toolkit without `_NET_WM_NAME` writes it: WM_NAME alone, of `type`.
  void set_only_wm_name(xcb_window_t window, const char* type, std::string_view bytes) {
    // make() has written this property, even for an empty title, so it must go for WM_NAME to be
    // the only title left.
    remove(window, "_NET_WM_NAME");
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, atom(type), 8,
                        static_cast<std::uint32_t>(bytes.size()), bytes.data());
  }
  void map(xcb_window_t window) { xcb_map_window(m_connection, window); }
  void destroy(xcb_window_t window) { xcb_destroy_window(m_connection, window); }
  /// Waits until the server has carried out every request sent.
  void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }
  [[nodiscard]] const xcb_screen_t& screen() const { return *m_screen; }

 private:
  xcb_atom_t atom(const char* name) {
    // Waits for the server's reply, one round trip per call. The 0 asks the server to create an
    // atom that does not exist yet; a failed request gives XCB_ATOM_NONE.
    auto* reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
  }
  xcb_connection_t* m_connection;
  xcb_screen_t* m_screen;
};

/// Windows of another process: a forked child makes them on its own
/// connection (so that X-Resource names that child for them) and keeps
/// them until this object goes.
class OtherProcessWindows {
 public:
  // Runs `make` in the child, so only the ids it returns reach the parent, through the `ids` pipe;
  // changes it makes to captured variables stay in the child. The `hold` pipe carries no data: its
  // closing tells the child to end.
  explicit OtherProcessWindows(const std::function<std::vector<xcb_window_t>(Windows&)>& make) {
    int ids[2];
    int hold[2];
    // On failure no child exists and windows() stays empty, which the tests catch by checking the
    // count first.
    if (::pipe(ids) != 0 || ::pipe(hold) != 0) return;
    m_child = ::fork();
    if (m_child == 0) {
      ::close(ids[0]);
      ::close(hold[1]);
      Windows windows;
      const std::vector<xcb_window_t> made = make(windows);
      // The ids are written only after the server has carried out the requests, so a window the
      // parent reads about already exists and is mapped if `make` mapped it.
      windows.sync();
      (void)!::write(ids[1], made.data(), made.size() * sizeof(xcb_window_t));
      ::close(ids[1]);
      // Blocks until the parent closes its end of `hold`, or dies. This works because the child
      // closed its own copy of the writing end above; with that open, the read would never see the
      // end. `_exit` then skips destructors and exit handlers copied from the test program.
      char byte = 0;
      (void)!::read(hold[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ids[1]);
    ::close(hold[0]);
    m_hold = hold[1];
    // Reads one id at a time until the pipe ends, so six windows take six full reads and a seventh
    // that returns 0. The end comes only because the parent has closed its own writing end above.
    xcb_window_t id = 0;
    while (::read(ids[0], &id, sizeof id) == sizeof id) m_windows.push_back(id);
    ::close(ids[0]);
  }
  // Closing `hold` ends the child's read, and the wait then reaps it. The order matters: waiting
  // first would block for ever. Without a child, -1 must not reach waitpid, where it means any
  // child.
  ~OtherProcessWindows() {
    if (m_child <= 0) return;
    ::close(m_hold);
    ::waitpid(m_child, nullptr, 0);
  }
  [[nodiscard]] const std::vector<xcb_window_t>& windows() const { return m_windows; }
  [[nodiscard]] std::uint32_t pid() const { return static_cast<std::uint32_t>(m_child); }

 private:
  pid_t m_child = -1;
  int m_hold = -1;
  std::vector<xcb_window_t> m_windows;
};

// Keeps the order of the sources, so the tests can compare order and content at once.
std::vector<std::string> names(const std::vector<CaptureSource>& sources) {
  std::vector<std::string> out;
  for (const CaptureSource& s : sources) out.push_back(s.name);
  return out;
}

// Of the six windows of the other process only two may be listed: the blank title, the
// override-redirect menu, the unmapped window and the utility window each break one condition. The
// editor is made before the browser, so the expected order cannot come from creation order.
TEST(X11CaptureSources, ListsShownTitledWindowsByNameThenTheScreen) {
  Windows windows;
  const OtherProcessWindows others([](Windows& made) {
    const xcb_window_t editor = made.make("редактор", 0xFF0000, 10, 10, 200, 100);
    const xcb_window_t browser = made.make("Браузер — вкладка", 0x00FF00, 300, 10, 200, 100);
    // A false process number, which must lose to the child's real one in the checks below.
    made.set_pid(browser, 4242);
    const xcb_window_t blank = made.make("   ", 0x0000FF, 10, 300, 50, 50);
    const xcb_window_t popup = made.make("Меню", 0x0000FF, 10, 400, 50, 50, true);
    const xcb_window_t hidden = made.make("Скрытое", 0x0000FF, 10, 600, 50, 50);
    const xcb_window_t utility = made.make("Палитра", 0x0000FF, 10, 700, 50, 50);
    made.set_type(utility, "_NET_WM_WINDOW_TYPE_UTILITY");
    // `hidden` is missing here on purpose: it stays unmapped.
    for (const xcb_window_t w : {editor, browser, blank, popup, utility}) made.map(w);
    return std::vector<xcb_window_t>{editor, browser, blank, popup, hidden, utility};
  });
  ASSERT_EQ(others.windows().size(), 6U);
  // The program's own window, whatever its `_NET_WM_PID` says.
  const xcb_window_t own = windows.make("Своё окно", 0x0000FF, 10, 500, 50, 50);
  windows.set_pid(own, 4343);
  windows.map(own);
  windows.sync();

  const auto listed = system_capture_sources()->list();
  ASSERT_TRUE(listed) << listed.error().text();
  const std::string screen = screen_label(1, std::pair<std::uint32_t, std::uint32_t>(windows.screen().width_in_pixels,
                                                                                     windows.screen().height_in_pixels));
  // Compares the whole list, so a window too many fails as surely as one missing.
  ASSERT_EQ(names(*listed), (std::vector<std::string>{"Браузер — вкладка", "редактор", screen}));
  EXPECT_EQ((*listed)[0].handle, others.windows()[1]);
  // X-Resource's process comes before `_NET_WM_PID`.
  EXPECT_EQ((*listed)[0].process_id, others.pid());
  EXPECT_EQ((*listed)[1].process_id, others.pid());
  EXPECT_EQ((*listed)[2].kind, CaptureSource::Kind::Screen);
  windows.destroy(own);
  windows.sync();
}

// With a window manager's lists on the root: equal titles keep the stacking
// order, top first, and only the current desktop's windows (or those on
// every desktop) are listed.
TEST(X11CaptureSources, FollowsTheManagersStackingAndDesktops) {
  Windows windows;
  const OtherProcessWindows others([](Windows& made) {
    std::vector<xcb_window_t> all;
    for (const char* title : {"Терминал", "терминал", "Почта", "Везде"}) {
      all.push_back(made.make(title, 0x00FF00, 10, 10, 100, 100));
      made.map(all.back());
    }
    // With desktop 0 current, the window on desktop 2 drops out, while 0xFFFFFFFF means every
    // desktop. `all[1]` gets no desktop at all and is still expected in the list.
    made.set_cardinals(all[2], "_NET_WM_DESKTOP", {2});
    made.set_cardinals(all[3], "_NET_WM_DESKTOP", {0xFFFFFFFFU});
    made.set_cardinals(all[0], "_NET_WM_DESKTOP", {0});
    return all;
  });
  const auto& w = others.windows();
  ASSERT_EQ(w.size(), 4U);
  const xcb_window_t root = windows.screen().root;
  windows.set_cardinals(root, "_NET_CURRENT_DESKTOP", {0});
  // `w[1]` is on top here but comes after `w[0]` in `_NET_CLIENT_LIST`, so the two equal titles
  // show which of the lists decides the order.
  windows.set_windows(root, "_NET_CLIENT_LIST_STACKING", {w[0], w[2], w[3], w[1]});  // bottom to top
  windows.set_windows(root, "_NET_CLIENT_LIST", {w[0], w[1], w[2], w[3]});
  windows.sync();
  const auto listed = system_capture_sources()->list();
  // Properties on the root outlive this test's connection and would change what later tests list.
  // They are removed before the assertions on the result, since a failed ASSERT returns at once.
  windows.remove(root, "_NET_CURRENT_DESKTOP");
  windows.remove(root, "_NET_CLIENT_LIST_STACKING");
  windows.remove(root, "_NET_CLIENT_LIST");
  windows.sync();
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 4U);
  EXPECT_EQ((*listed)[0].name, "Везде");
  EXPECT_EQ((*listed)[1].handle, w[1]);  // "терминал", above "Терминал"
  EXPECT_EQ((*listed)[2].handle, w[0]);
  EXPECT_EQ((*listed)[3].kind, CaptureSource::Kind::Screen);
}

// An X library writes a Cyrillic title as COMPOUND_TEXT (ISO 8859-5 in
// the right half, "ESC - L"), a newer toolkit as UTF8_STRING; both are
// listed with their names, and the listed window is captured.
TEST(X11CaptureSources, ListsWindowsTitledInCompoundTextOrUtf8StringByName) {
  const OtherProcessWindows others([](Windows& made) {
    const xcb_window_t clock = made.make("", 0xFF0000, 10, 10, 200, 100);
    // After the escape sequence each byte from the right half is one ISO 8859-5 letter: C7 D0 E1
    // EB gives "Часы", and the ASCII part " 12:00" follows unchanged.
    made.set_only_wm_name(clock, "COMPOUND_TEXT", "\x1B-L\xC7\xD0\xE1\xEB 12:00");
    const xcb_window_t terminal = made.make("", 0x00FF00, 300, 10, 200, 100);
    made.set_only_wm_name(terminal, "UTF8_STRING", "Терминал — ~");
    const xcb_window_t latin = made.make("", 0x0000FF, 10, 300, 200, 100);
    // STRING is Latin-1, where E9 is "é"; the list must give it back as UTF-8.
    made.set_only_wm_name(latin, "STRING", "Caf\xE9");
    for (const xcb_window_t w : {clock, terminal, latin}) made.map(w);
    return std::vector<xcb_window_t>{clock, terminal, latin};
  });
  ASSERT_EQ(others.windows().size(), 3U);
  const auto listed = system_capture_sources()->list();
  ASSERT_TRUE(listed) << listed.error().text();
  const std::vector<std::string> got = names(*listed);
  ASSERT_EQ(got.size(), 4U) << ::testing::PrintToString(got);
  // Leaves out the last entry, the screen. The clock was made first but sorts last, after the
  // Latin title and "Терминал".
  EXPECT_EQ((std::vector<std::string>(got.begin(), got.end() - 1)),
            (std::vector<std::string>{"Café", "Терминал — ~", "Часы 12:00"}));
  EXPECT_EQ((*listed)[2].handle, others.windows()[0]);
  // The clock window is the red one, so its first pixel must be 255, 0, 0 with full alpha.
  const auto picture = system_capture_sources()->preview((*listed)[2]);
  ASSERT_TRUE(picture) << picture.error().text();
  EXPECT_EQ((std::vector<std::uint8_t>(picture->rgba.begin(), picture->rgba.begin() + 4)),
            (std::vector<std::uint8_t>{255, 0, 0, 255}));
}

TEST(X11CaptureSources, PreviewsAWindowAndTheScreenFittedIntoTheBox) {
  Windows windows;
  const xcb_window_t red = windows.make("Красное", 0xFF0000, 0, 0, 400, 300);
  windows.map(red);
  windows.sync();
  // Filled in by hand, because the list leaves out windows of this process.
  CaptureSource source;
  source.name = "Красное";
  source.process_id = static_cast<std::uint32_t>(::getpid());
  source.handle = red;
  const auto picture = system_capture_sources()->preview(source);
  ASSERT_TRUE(picture) << picture.error().text();
  // The height limits the scale: 180 / 300 = 0.6 is less than 320 / 400 = 0.8, so 400 × 300
  // becomes 240 × 180.
  EXPECT_EQ(picture->width, 240U);
  EXPECT_EQ(picture->height, 180U);
  EXPECT_EQ((std::vector<std::uint8_t>(picture->rgba.begin(), picture->rgba.begin() + 4)),
            (std::vector<std::uint8_t>{255, 0, 0, 255}));

  const auto listed = system_capture_sources()->list();
  ASSERT_TRUE(listed);
  const auto screen = system_capture_sources()->preview(listed->back());
  ASSERT_TRUE(screen) << screen.error().text();
  // The width that goes with a height of 180, at most 320. A 1280 × 1024 screen gives 180 * 1280 /
  // 1024 = 225; a 1920 × 1080 one gives exactly 320.
  EXPECT_EQ(screen->width, std::min<std::uint32_t>(320, 180U * windows.screen().width_in_pixels /
                                                           windows.screen().height_in_pixels));
  // The red window sits at the screen's top-left corner.
  EXPECT_EQ(screen->rgba[0], 255);
  EXPECT_EQ(screen->rgba[1], 0);
  windows.destroy(red);
  windows.sync();
}

TEST(X11CaptureSources, AWindowGoneOrHalfOffTheScreenStillAnswers) {
  Windows windows;
  // Only 200 × 150 of this window lies on the screen. The whole window scales by 180 / 200 = 0.9
  // to 270 × 180, a shape the visible 4:3 part could not give.
  const xcb_window_t offside = windows.make("Сбоку", 0x00FF00, -100, -50, 300, 200);
  windows.map(offside);
  windows.sync();
  CaptureSource source;
  source.name = "Сбоку";
  source.process_id = static_cast<std::uint32_t>(::getpid());
  source.handle = offside;
  const auto half = system_capture_sources()->preview(source);
  ASSERT_TRUE(half) << half.error().text();
  EXPECT_EQ(half->width, 270U);  // the whole 300 × 200 window, off the screen or not
  EXPECT_EQ(half->height, 180U);
  windows.destroy(offside);
  // The window must be gone on the server before the next preview asks for it, or the answer would
  // depend on timing.
  windows.sync();
  EXPECT_EQ(system_capture_sources()->preview(source).error().text(), "Не удалось открыть предпросмотр");
  // A handle that names no window must give the same error text as a destroyed one.
  source.handle = 0;
  EXPECT_EQ(system_capture_sources()->preview(source).error().text(), "Не удалось открыть предпросмотр");
}

// Previews run on several pool threads at once while their windows come and
// go: each answers a picture or an error, none crashes or hangs.
TEST(X11CaptureSources, PreviewsOnManyThreadsWhileWindowsVanish) {
  // Declared first so that it is destroyed last: the spinners still compete while the previewers
  // are joined. Its constructor may wait up to a minute for another stress case on the same cores.
  testing::BusyCores busy;
  Windows windows;
  // Starts at 0, so the first previews may ask for no window; later it can name a window already
  // destroyed until the next round stores a new one.
  std::atomic<std::uint32_t> current{0};
  std::atomic<bool> done{false};
  std::atomic<int> answers{0};
  std::vector<std::thread> previewers;
  for (int t = 0; t < 4; ++t) {
    // The threads use this test's locals by reference, so nothing between here and the joins may
    // return early.
    previewers.emplace_back([&] {
      const auto sources = system_capture_sources();
      while (!done.load()) {
        CaptureSource source;
        source.name = "Мигающее";
        source.process_id = static_cast<std::uint32_t>(::getpid());
        source.handle = current.load();
        const auto picture = sources->preview(source);
        // An error is a valid answer here, as the window may vanish at any point of the preview;
        // only a picture has its size checked.
        if (picture) {
          EXPECT_LE(picture->width, k_preview_width);
        }
        answers.fetch_add(1);
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    const xcb_window_t w = windows.make("Мигающее", 0x123456, 0, 0, 640, 360);
    windows.map(w);
    windows.sync();
    // Stored only after sync(), so a newly published handle names a window that is already mapped.
    current.store(w);
    // Leaves at least half a millisecond for previews to start, so that the destruction below can
    // fall before, during or after one.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    windows.destroy(w);
    windows.sync();
  }
  // Must come before the joins, since the previewers loop until they see it.
  done.store(true);
  for (std::thread& t : previewers) t.join();
  // Shows that the previewers really ran, so the test cannot pass without a single preview
  // answered.
  EXPECT_GT(answers.load(), 0);
}

}  // namespace
}  // namespace veska::screen_capture
