// The UI windows' procedure on real windows of the class "Quirn::Window"
// (under Wine in the cross build): what each message answers, the own title
// bar's hit tests, DPI changes, closing, and the state's lifetime when a
// callback closes the window or drops the window's state from inside a message.

#include "windows/window/window_state.hpp"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tuple>

#include "veska/windows_backend/shared_resources.hpp"
#include "windows/window/window_geometry.hpp"

namespace veska::windows_backend {
namespace {

using quirn::WindowControlArea;

// Passed to each test window through its creation context. A message whose wParam holds another
// number, such as 1, 2 or this value plus one in the tables below, is expected to get
// DefWindowProcW's answer.
constexpr std::uint64_t k_procedure_validation = 0x5eed'1234'abcd'0001ULL;

// Owns one real window plus a strong reference to its state. The user-declared move constructor
// removes copying and assignment, so a window handle has one owner at a time.
struct TestWindow {
  HWND hwnd = nullptr;
  std::shared_ptr<WindowsWindowState> state;

  TestWindow() = default;
  // Taking the handle out leaves null in the source, whose destructor then skips DestroyWindow. A
  // plain copy of the handle would let the source destroy the window the new object now owns.
  TestWindow(TestWindow&& other) noexcept
      : hwnd(std::exchange(other.hwnd, nullptr)), state(std::move(other.state)) {}
  ~TestWindow() {
    // The state goes before the window. Callbacks stored in it capture test locals that were
    // declared after the TestWindow and are already gone here, so they must not run during
    // DestroyWindow. The IsWindow check covers tests that destroyed the window themselves.
    state.reset();
    if (hwnd != nullptr && IsWindow(hwnd)) DestroyWindow(hwnd);
  }
};

// The defaults describe an own title bar window with every ability and no WS_CAPTION in its style.
// Tests use designated initializers, which must follow the declaration order, so moving a field
// can stop them compiling.
struct Options {
  bool hide_title_bar = true;
  bool whole_window_content = false;
  bool movable = true;
  bool resizable = true;
  bool minimizable = true;
  DWORD style = WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX;
  HWND owner = nullptr;
};

// The context's address travels as the last argument of CreateWindowExW, and the outcome is read
// back from context.result once that call returns. The context can therefore live on this stack
// frame. The checks are EXPECT because ASSERT cannot be used in a function that returns a value,
// so callers assert window.state before they use it.
TestWindow open_test_window(const Options& options = {}) {
  // Runs once per opened window, so the same class is registered many times within one test
  // process.
  register_window_class(&window_procedure, nullptr);
  WindowCreationContext context;
  context.prototype.hide_title_bar = options.hide_title_bar;
  context.prototype.whole_window_content = options.whole_window_content;
  context.prototype.is_movable = options.movable;
  context.prototype.is_resizable = options.resizable;
  context.prototype.is_minimizable = options.minimizable;
  context.prototype.validation_number = k_procedure_validation;
  context.prototype.cursor = std::make_shared<TypingCursor>();
  context.prototype.drawing = std::make_shared<bool>(false);
  context.prototype.disabled_owner = options.owner;
  TestWindow window;
  window.hwnd = CreateWindowExW(0, k_ui_window_class.data(), L"test", options.style, 100, 100, 400, 300, options.owner,
                                nullptr, GetModuleHandleW(nullptr), &context);
  EXPECT_NE(window.hwnd, nullptr);
  EXPECT_TRUE(context.result.has_value() && context.result->has_value());
  // Two layers are unwrapped: whether a result was stored at all, then whether it holds a state.
  // If either is missing, state stays null and the caller's assertion stops the test.
  if (context.result && *context.result) window.state = **context.result;
  // The frame size can be measured only once the window exists. The minimum size test adds this
  // offset to its expected numbers, and the whole-window test expects it to be 0, 0.
  if (window.state) window.state->border_offset = window_frame_size(window.hwnd).value_or(POINT{0, 0});
  return window;
}

// WM_NCHITTEST carries screen coordinates, x in the low word and y in the high word, while the
// tests think in client coordinates. The WORD casts keep the low 16 bits, so a negative coordinate
// survives a signed read: -8 becomes 0xFFF8 and reads back as -8.
LPARAM screen_point(HWND window, int x, int y) {
  POINT point{x, y};
  ClientToScreen(window, &point);
  return MAKELPARAM(static_cast<WORD>(point.x), static_cast<WORD>(point.y));
}

TEST(WindowProcedure, EachMessageAnswersAsItsHandlerSays) {
  TestWindow window = open_test_window();
  ASSERT_TRUE(window.state);
  int frames = 0;
  int forced = 0;
  struct Row {
    const char* name;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    std::optional<LRESULT> answer;  // none: DefWindowProcW's answer
    // A running total over all rows so far, not the frames of this message alone. A new row that
    // draws raises the number in every row after it.
    int frames_after;
  };
  // No frame callback is installed yet, so even WM_PAINT and the modal-loop tick must get the
  // system's answer. The rows also cover a null lParam where WM_SETTINGCHANGE may carry a string,
  // and a timer id that is not the window's.
  const Row without_frame_callback[] = {
      {"WM_PAINT before a frame callback", WM_PAINT, 0, 0, std::nullopt, 0},
      {"WM_MOUSEACTIVATE", WM_MOUSEACTIVATE, 0, 0, MA_ACTIVATE, 0},
      {"WM_INPUTLANGCHANGE", WM_INPUTLANGCHANGE, 0, 0, 0, 0},
      {"WM_GETMINMAXINFO without a minimum size", WM_GETMINMAXINFO, 0, 0, std::nullopt, 0},
      {"a forced redraw of another platform", k_msg_force_redraw, 1, 0, std::nullopt, 0},
      {"new devices without devices", k_msg_device_lost, k_procedure_validation, 0, std::nullopt, 0},
      {"a cursor of another platform", k_msg_cursor_changed, 2, 0, std::nullopt, 0},
      {"WM_SETTINGCHANGE with no name", WM_SETTINGCHANGE, 0, 0, 0, 0},
      {"WM_SETTINGCHANGE of another setting", WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"intl"), 0, 0},
      {"WM_NCCALCSIZE without rectangles", WM_NCCALCSIZE, FALSE, 0, std::nullopt, 0},
      {"WM_TIMER of a timer not the window's", WM_TIMER, 77, 0, std::nullopt, 0},
      {"the modal-loop tick before a frame callback", WM_TIMER, k_modal_loop_timer, 0, std::nullopt, 0},
      {"WM_DISPLAYCHANGE", WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768), 0, 0},
      {"WM_ENTERSIZEMOVE", WM_ENTERSIZEMOVE, 0, 0, std::nullopt, 0},
      {"WM_EXITSIZEMOVE", WM_EXITSIZEMOVE, 0, 0, std::nullopt, 0},
      {"WM_ACTIVATE", WM_ACTIVATE, WA_ACTIVE, 0, std::nullopt, 0},
  };
  auto check = [&](const Row& row) {
    MINMAXINFO info{};
    // This message's lParam must point to a real MINMAXINFO, which the receiver may write to. The
    // row holds 0, and the local structure takes its place for both calls below.
    const LPARAM lparam = row.message == WM_GETMINMAXINFO ? reinterpret_cast<LPARAM>(&info) : row.lparam;
    const LRESULT answer = SendMessageW(window.hwnd, row.message, row.wparam, lparam);
    if (row.answer) {
      EXPECT_EQ(answer, *row.answer) << row.name;
    } else {
      // The expected value comes from sending the same arguments to DefWindowProcW directly, so
      // its side effects happen a second time. The comparison shows equal answers, not which path
      // produced the first one.
      EXPECT_EQ(answer, DefWindowProcW(window.hwnd, row.message, row.wparam, lparam)) << row.name;
    }
    EXPECT_EQ(frames, row.frames_after) << row.name;
  };
  for (const Row& row : without_frame_callback) check(row);

  window.state->callbacks.request_frame = [&](quirn::RequestFrameOptions options) {
    ++frames;
    if (options.force_render) ++forced;
  };
  // The total goes 1, 2, 2, 3: the paint, the redraw with the matching number and the tick each
  // request one frame, and the redraw with the number plus one requests none.
  const Row with_frame_callback[] = {
      {"WM_PAINT", WM_PAINT, 0, 0, 0, 1},
      {"a forced redraw", k_msg_force_redraw, k_procedure_validation, 0, 0, 2},
      {"a forced redraw of another platform", k_msg_force_redraw, k_procedure_validation + 1, 0, std::nullopt, 2},
      {"the modal-loop tick", WM_TIMER, k_modal_loop_timer, 0, 0, 3},
  };
  for (const Row& row : with_frame_callback) check(row);
  // Of the three frames, just the one from k_msg_force_redraw asks for force_render. Ordinary
  // paints and timer ticks leave the choice to the renderer.
  EXPECT_EQ(forced, 1);

  // The minimum covers the content, while ptMinTrackSize limits the whole window, so the frame is
  // added: 200 wide with a border offset of 16 would give 216.
  window.state->min_size = quirn::Size{200, 100};
  MINMAXINFO info{};
  EXPECT_EQ(SendMessageW(window.hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info)), 0);
  EXPECT_EQ(info.ptMinTrackSize.x, 200 + window.state->border_offset.x);
  EXPECT_EQ(info.ptMinTrackSize.y, 100 + window.state->border_offset.y);
}

TEST(WindowProcedure, AMinimisedWindowRequestsNoFrameUntilItIsRestored) {
  TestWindow window = open_test_window();
  ASSERT_TRUE(window.state);
  int frames = 0;
  std::vector<quirn::Size> sizes;
  window.state->callbacks.request_frame = [&](quirn::RequestFrameOptions) { ++frames; };
  window.state->callbacks.resize = [&](quirn::Size size, float) { sizes.push_back(size); };
  SendMessageW(window.hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
  // The second minimise arrives when the frame callback is already parked. Parking again would
  // overwrite the kept callback with an empty one, and the count after the restore would stay 0.
  SendMessageW(window.hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
  SendMessageW(window.hwnd, WM_PAINT, 0, 0);
  EXPECT_EQ(frames, 0);
  EXPECT_TRUE(sizes.empty());
  // Neither minimise reported a size, so this restore must produce the one entry in sizes. It must
  // also put the callback back before the next WM_PAINT, which accounts for the single frame.
  SendMessageW(window.hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(0, 0));
  SendMessageW(window.hwnd, WM_PAINT, 0, 0);
  EXPECT_EQ(frames, 1) << "the parked frame callback is back after the restore";
  EXPECT_THAT(sizes, ::testing::ElementsAre(quirn::Size{1, 1})) << "0 x 0 counts as 1 x 1";
}

TEST(WindowProcedure, TheOwnTitleBarAnswersItsAreasByTheWindowsAbilities) {
  struct Row {
    const char* name;
    std::optional<WindowControlArea> area;
    bool movable, resizable, minimizable;
    std::optional<LRESULT> answer;  // none: DefWindowProcW's
  };
  // When a button's ability is missing, a movable window treats the button as caption, and one
  // that cannot move answers HTNOWHERE. Close depends on no ability. A drag area on a fixed
  // window, or no area at all, goes to the system.
  const Row rows[] = {
      {"drag, movable", WindowControlArea::Drag, true, true, true, HTCAPTION},
      {"drag, fixed", WindowControlArea::Drag, false, true, true, std::nullopt},
      {"close", WindowControlArea::Close, false, false, false, HTCLOSE},
      {"maximise, resizable", WindowControlArea::Maximize, true, true, true, HTMAXBUTTON},
      {"maximise, fixed size", WindowControlArea::Maximize, true, false, true, HTCAPTION},
      {"maximise, neither", WindowControlArea::Maximize, false, false, true, HTNOWHERE},
      {"minimise", WindowControlArea::Minimize, true, true, true, HTMINBUTTON},
      {"minimise, not minimisable", WindowControlArea::Minimize, true, true, false, HTCAPTION},
      {"minimise, nothing allowed", WindowControlArea::Minimize, false, true, false, HTNOWHERE},
      {"no area", std::nullopt, true, true, true, std::nullopt},
  };
  for (const Row& row : rows) {
    // The abilities are given at creation, so each row needs a window of its own.
    TestWindow window = open_test_window({.movable = row.movable, .resizable = row.resizable,
                                          .minimizable = row.minimizable});
    ASSERT_TRUE(window.state);
    // Returns the row's area for whatever position is asked, so the answer depends on the
    // abilities and not on the layout. The area is copied into the closure.
    window.state->callbacks.hit_test_window_control = [area = row.area] { return area; };
    // The middle of the client area, away from the top resize band.
    const LPARAM point = screen_point(window.hwnd, 150, 150);
    const LRESULT answer = SendMessageW(window.hwnd, WM_NCHITTEST, 0, point);
    if (row.answer) {
      EXPECT_EQ(answer, *row.answer) << row.name;
    } else {
      EXPECT_EQ(answer, DefWindowProcW(window.hwnd, WM_NCHITTEST, 0, point)) << row.name;
    }
  }
}

// Under Wine's decorated mode the own title bar's window has no system frame
// (Wine would cut the caption's height off its X window): the whole
// rectangle is content, and the bands inside every edge resize it.
TEST(WindowProcedure, AWholeWindowOwnTitleBarResizesFromBandsInsideItsEdges) {
  TestWindow framed = open_test_window();
  TestWindow whole = open_test_window({.whole_window_content = true});
  ASSERT_TRUE(framed.state && whole.state);
  // Yields the frame's total thickness, not the content's size: outer size minus client size. A
  // client rectangle starts at 0, 0, so its right and bottom are its width and height. A 400 x 300
  // window with a 400 x 300 client area gives 0, 0.
  const auto content_of = [](HWND hwnd) {
    RECT outer{};
    RECT client{};
    GetWindowRect(hwnd, &outer);
    GetClientRect(hwnd, &client);
    return std::pair{outer.right - outer.left - client.right, outer.bottom - outer.top - client.bottom};
  };
  EXPECT_EQ(content_of(whole.hwnd), (std::pair<LONG, LONG>{0, 0})) << "the whole rectangle is content";
  EXPECT_GT(content_of(framed.hwnd).first, 0) << "the system's side frame stays elsewhere";
  EXPECT_EQ(whole.state->border_offset.x, 0);
  EXPECT_EQ(whole.state->border_offset.y, 0);

  // The whole client area claims to be a drag area, so a resize answer below proves that the bands
  // are checked ahead of this callback.
  whole.state->callbacks.hit_test_window_control = [] { return std::optional(WindowControlArea::Drag); };
  RECT client{};
  GetClientRect(whole.hwnd, &client);
  // The right and bottom of a RECT are exclusive, so the last pixel is one less. A 400 x 300
  // client area gives r = 399, b = 299, mx = 200 and my = 150.
  const int r = client.right - 1;
  const int b = client.bottom - 1;
  const int mx = client.right / 2;
  const int my = client.bottom / 2;
  // The edge points lie one pixel in from the border and the corner points on the outermost pixel.
  // This requires bands at least two pixels deep but does not fix their exact depth, and a corner
  // must win over the two edges that meet there.
  const std::tuple<const char*, int, int, LRESULT> rows[] = {
      {"top left", 0, 0, HTTOPLEFT},         {"top", mx, 1, HTTOP},        {"top right", r, 0, HTTOPRIGHT},
      {"left", 1, my, HTLEFT},               {"right", r - 1, my, HTRIGHT}, {"bottom left", 0, b, HTBOTTOMLEFT},
      {"bottom", mx, b - 1, HTBOTTOM},       {"bottom right", r, b, HTBOTTOMRIGHT},
      {"inside: the title bar's area", mx, my, HTCAPTION},
  };
  for (const auto& [name, x, y, answer] : rows) {
    EXPECT_EQ(SendMessageW(whole.hwnd, WM_NCHITTEST, 0, screen_point(whole.hwnd, x, y)), answer) << name;
  }
  ShowWindow(whole.hwnd, SW_MAXIMIZE);
  // Without this check, a failed maximise would make the next expectation fail for a misleading
  // reason, since the corner would still be a resize band.
  ASSERT_TRUE(IsZoomed(whole.hwnd));
  EXPECT_EQ(SendMessageW(whole.hwnd, WM_NCHITTEST, 0, screen_point(whole.hwnd, 0, 0)), HTCAPTION)
      << "a maximised window has no resize band";
}

TEST(WindowProcedure, TheTopBandOfAResizableOwnTitleBarResizes) {
  TestWindow window = open_test_window();
  ASSERT_TRUE(window.state);
  // As the callback always answers Drag, HTCAPTION below means that no resize band was hit, and
  // any of the three top codes means that the band came first.
  window.state->callbacks.hit_test_window_control = [] { return std::optional(WindowControlArea::Drag); };
  RECT client{};
  GetClientRect(window.hwnd, &client);
  EXPECT_EQ(SendMessageW(window.hwnd, WM_NCHITTEST, 0, screen_point(window.hwnd, 0, 2)), HTTOPLEFT);
  EXPECT_EQ(SendMessageW(window.hwnd, WM_NCHITTEST, 0, screen_point(window.hwnd, client.right - 1, 2)), HTTOPRIGHT);
  EXPECT_EQ(SendMessageW(window.hwnd, WM_NCHITTEST, 0, screen_point(window.hwnd, client.right / 2, 2)), HTTOP);

  // An engaged optional is enough to count as full screen here. The window's real style and size
  // stay as they are, so the same corner that just answered HTTOPLEFT isolates the effect of the
  // flag.
  window.state->fullscreen = SavedWindowStyle{};
  const LPARAM corner = screen_point(window.hwnd, 0, 2);
  EXPECT_EQ(SendMessageW(window.hwnd, WM_NCHITTEST, 0, corner), DefWindowProcW(window.hwnd, WM_NCHITTEST, 0, corner))
      << "full screen leaves the hit test to the system";
  // Must be cleared before the maximised check, or the full screen path would answer that one too.
  window.state->fullscreen.reset();

  ShowWindow(window.hwnd, SW_MAXIMIZE);
  ASSERT_TRUE(IsZoomed(window.hwnd));
  EXPECT_EQ(SendMessageW(window.hwnd, WM_NCHITTEST, 0, screen_point(window.hwnd, 0, 2)), HTCAPTION)
      << "a maximised window has no resize band";
}

TEST(WindowProcedure, TheOwnTitleBarTakesTheCaptionIntoTheClientArea) {
  for (const bool own_title_bar : {true, false}) {
    // WS_OVERLAPPEDWINDOW includes WS_CAPTION, which the default test style lacks. Without it
    // there would be no system caption to keep in the second round.
    TestWindow window = open_test_window({.hide_title_bar = own_title_bar,
                                          .style = WS_OVERLAPPEDWINDOW});
    ASSERT_TRUE(window.state);
    RECT outer{};
    GetWindowRect(window.hwnd, &outer);
    NCCALCSIZE_PARAMS params{};
    // On the way in, rgrc[0] is the proposed window rectangle. On the way out it is the client
    // rectangle, so its top moves down by whatever stays non-client above the content.
    params.rgrc[0] = outer;
    SendMessageW(window.hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
    if (own_title_bar) {
      EXPECT_EQ(params.rgrc[0].top, outer.top) << "the client area starts at the window's top edge";
    } else {
      EXPECT_GT(params.rgrc[0].top, outer.top) << "the system caption stays";
    }
    // Empty and inverted rectangles are no reason to fail.
    NCCALCSIZE_PARAMS empty{};
    SendMessageW(window.hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&empty));
    NCCALCSIZE_PARAMS inverted{};
    inverted.rgrc[0] = RECT{500, 500, 10, 10};
    SendMessageW(window.hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&inverted));
    // For these two rectangles the resulting numbers are left open. The inverted one has a width
    // of 10 - 500 = -490, and the window only has to survive both.
    EXPECT_TRUE(IsWindow(window.hwnd));
  }
}

TEST(WindowProcedure, ADpiChangeTakesTheSuggestedRectangleOrTheWorkArea) {
  // The scale is the DPI over 96, so these give 1.0, 1.5, 2.0 and 5.0. The suggested rectangle is
  // already in physical pixels, so the width stays 640 at each of them.
  for (const UINT dpi : {96U, 144U, 192U, 480U}) {
    TestWindow window = open_test_window();
    ASSERT_TRUE(window.state);
    RECT suggested{50, 60, 50 + 640, 60 + 480};
    EXPECT_EQ(SendMessageW(window.hwnd, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested)), 0);
    EXPECT_FLOAT_EQ(window.state->scale_factor, static_cast<float>(dpi) / 96.0f) << dpi;
    RECT now{};
    GetWindowRect(window.hwnd, &now);
    EXPECT_EQ(now.left, suggested.left) << dpi;
    EXPECT_EQ(now.right - now.left, 640) << dpi;
  }

  TestWindow window = open_test_window();
  ASSERT_TRUE(window.state);
  ShowWindow(window.hwnd, SW_MAXIMIZE);
  ASSERT_TRUE(IsZoomed(window.hwnd));
  std::vector<std::pair<quirn::Size, float>> resizes;
  // Installed after the maximise, so the sizes reported by ShowWindow are not recorded and the
  // list holds only what WM_DPICHANGED causes.
  window.state->callbacks.resize = [&](quirn::Size size, float scale) { resizes.emplace_back(size, scale); };
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window.hwnd, MONITOR_DEFAULTTONEAREST), &info));
  // A maximised window must not shrink to this 10 x 10 suggestion. The expected size comes from
  // the monitor's work area instead.
  RECT ignored{0, 0, 10, 10};
  SendMessageW(window.hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&ignored));
  EXPECT_FLOAT_EQ(window.state->scale_factor, 1.5f);
  ASSERT_FALSE(resizes.empty());
  const float work_width = static_cast<float>(info.rcWork.right - info.rcWork.left);
  const float work_height = static_cast<float>(info.rcWork.bottom - info.rcWork.top);
  // The callback receives logical sizes: a work area 1920 pixels wide would be reported as 1280 at
  // a scale of 1.5. The last entry is compared because the change may report more than one size.
  EXPECT_FLOAT_EQ(resizes.back().first.width, work_width / 1.5f);
  EXPECT_FLOAT_EQ(resizes.back().first.height, work_height / 1.5f);
  EXPECT_FLOAT_EQ(resizes.back().second, 1.5f);
}

TEST(WindowProcedure, HostileDpiMessagesChangeNothing) {
  TestWindow window = open_test_window();
  ASSERT_TRUE(window.state);
  RECT before{};
  GetWindowRect(window.hwnd, &before);
  RECT inverted{400, 400, 100, 100};
  // A DPI of 0 would give a scale of 0, and sizes are divided by the scale, so the old value of
  // 1.0 has to stay.
  SendMessageW(window.hwnd, WM_DPICHANGED, MAKEWPARAM(0, 0), reinterpret_cast<LPARAM>(&inverted));
  EXPECT_FLOAT_EQ(window.state->scale_factor, 1.0f) << "DPI 0";
  // The DPI is valid now, so these two messages try the rectangle alone: first one with a width of
  // -300, then a null pointer that must not be read. Afterwards the window's left and right edges
  // are compared.
  SendMessageW(window.hwnd, WM_DPICHANGED, MAKEWPARAM(120, 120), reinterpret_cast<LPARAM>(&inverted));
  SendMessageW(window.hwnd, WM_DPICHANGED, MAKEWPARAM(120, 120), 0);
  RECT after{};
  GetWindowRect(window.hwnd, &after);
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.right, before.right);
}

TEST(WindowProcedure, ACursorChangeShowsAtOnceOnlyWhenThePointerAppearsOrGoes) {
  TestWindow window = open_test_window();
  ASSERT_TRUE(window.state);
  const auto arrow = static_cast<HCURSOR>(system_cursor(32512));  // IDC_ARROW
  const auto beam = static_cast<HCURSOR>(system_cursor(32513));   // IDC_IBEAM
  ASSERT_NE(arrow, nullptr);
  ASSERT_NE(beam, nullptr);
  // State and screen start with the same cursor, so a later difference between them comes from the
  // message under test.
  window.state->current_cursor = arrow;
  SetCursor(arrow);
  SendMessageW(window.hwnd, k_msg_cursor_changed, k_procedure_validation, reinterpret_cast<LPARAM>(beam));
  EXPECT_EQ(GetCursor(), arrow) << "one cursor for another waits for WM_SETCURSOR";
  EXPECT_EQ(window.state->current_cursor, std::optional(beam));
  // An lParam of 0 means no cursor. Going from a cursor to none, or back, must show without
  // waiting for a mouse move, unlike the arrow to beam change above.
  SendMessageW(window.hwnd, k_msg_cursor_changed, k_procedure_validation, 0);
  EXPECT_EQ(GetCursor(), nullptr);
  SendMessageW(window.hwnd, k_msg_cursor_changed, k_procedure_validation, reinterpret_cast<LPARAM>(arrow));
  EXPECT_EQ(GetCursor(), arrow);

  // The low word of lParam is the hit test code. In the client area the procedure sets the state's
  // current cursor, which is the arrow again after the last message.
  SendMessageW(window.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(window.hwnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), arrow);
  // This is the shared TypingCursor made in open_test_window, separate from current_cursor. Hiding
  // through it leaves the chosen cursor stored while the screen shows none.
  window.state->cursor->hide_until_mouse_moves({});
  EXPECT_EQ(SendMessageW(window.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(window.hwnd),
                         MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
            0);
  EXPECT_EQ(GetCursor(), nullptr) << "hidden while the user types";
  const LPARAM border = MAKELPARAM(HTLEFT, WM_MOUSEMOVE);
  EXPECT_EQ(SendMessageW(window.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(window.hwnd), border),
            DefWindowProcW(window.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(window.hwnd), border))
      << "the resize borders keep the system's cursors";
}

TEST(WindowProcedure, ARefusedCloseKeepsTheWindowAndAReplacedCallbackIsDropped) {
  TestWindow window = open_test_window();
  ASSERT_TRUE(window.state);
  int asked = 0;
  int replacement_asked = 0;
  int closed = 0;
  window.state->callbacks.close = [&] { ++closed; };
  // The running callback is held outside its slot during the call and put back afterwards.
  // Assigning to the slot from inside therefore cannot destroy the closure being executed, but the
  // assigned one is overwritten on return.
  window.state->callbacks.should_close = [&] {
    ++asked;
    // Stored during its own call: dropped when the running one goes back.
    window.state->callbacks.should_close = [&] {
      ++replacement_asked;
      return true;
    };
    return false;
  };
  EXPECT_EQ(SendMessageW(window.hwnd, WM_CLOSE, 0, 0), 0);
  EXPECT_TRUE(IsWindow(window.hwnd));
  // The second close shows which callback survived: the original is asked again, giving 2, and the
  // replacement is never asked.
  SendMessageW(window.hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(replacement_asked, 0);
  EXPECT_EQ(closed, 0);

  // Assigned while no call is running, this replacement does stay, and its true answer lets
  // WM_CLOSE destroy the window.
  window.state->callbacks.should_close = [] { return true; };
  SendMessageW(window.hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(window.hwnd));
  EXPECT_EQ(closed, 1);
}

TEST(WindowProcedure, ClosingADialogReenablesAndActivatesItsOwnerBeforeItsCloseCallback) {
  TestWindow owner = open_test_window({.hide_title_bar = false, .style = WS_OVERLAPPEDWINDOW});
  ShowWindow(owner.hwnd, SW_SHOW);
  // Disabled by hand, as a modal dialog's owner would be. The dialog receives this handle as
  // disabled_owner and has to enable it again.
  EnableWindow(owner.hwnd, FALSE);
  TestWindow dialog = open_test_window({.hide_title_bar = false, .style = WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                        .owner = owner.hwnd});
  ASSERT_TRUE(dialog.state);
  bool owner_enabled_at_close = false;
  // Samples the owner at the moment of the callback, because a check after DestroyWindow could not
  // tell whether enabling came before or after it. Windows would activate some other window if the
  // owner were still disabled when the dialog disappears.
  dialog.state->callbacks.close = [&] { owner_enabled_at_close = IsWindowEnabled(owner.hwnd) != FALSE; };
  // The local reference keeps the guard alive after the dialog's state has let go of it, so
  // is_closed can still be asked.
  auto guard = std::make_shared<DialogOwner>(reinterpret_cast<std::uint64_t>(dialog.hwnd));
  dialog.state->dialog_guard = guard;
  DestroyWindow(dialog.hwnd);
  EXPECT_TRUE(owner_enabled_at_close);
  EXPECT_TRUE(guard->is_closed()) << "the dialogs of a closed window see it closed";
}

TEST(WindowProcedure, ACallbackThatClosesTheWindowInsideWmSizeLeavesNothingBehind) {
  TestWindow window = open_test_window();
  ASSERT_TRUE(window.state);
  // A weak reference observes the state without prolonging its life, so it can show when the last
  // owner let go.
  std::weak_ptr<WindowsWindowState> watched = window.state;
  int closed = 0;
  window.state->callbacks.close = [&] { ++closed; };
  // The closure resets the test's strong reference while it is itself stored in that state. Only a
  // reference held by the procedure for the length of the message keeps the closure and the close
  // callback alive, which is why closed still reaches 1 in the nested destroy.
  window.state->callbacks.resize = [&](quirn::Size, float) {
    // The framework drops its window object, then the window goes.
    window.state.reset();
    DestroyWindow(window.hwnd);
  };
  SendMessageW(window.hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(300, 200));
  EXPECT_FALSE(IsWindow(window.hwnd));
  EXPECT_TRUE(watched.expired()) << "the state goes once the message returned";
  EXPECT_EQ(closed, 1);
}

TEST(WindowProcedure, MessagesAfterTheStateWentReachTheSystemAndTheCellIsFreedAtTheEnd) {
  TestWindow window = open_test_window();
  ASSERT_TRUE(window.state);
  int frames = 0;
  window.state->callbacks.request_frame = [&](quirn::RequestFrameOptions) { ++frames; };
  std::weak_ptr<WindowsWindowState> watched = window.state;
  // Drops the last strong reference while the window lives on. The window itself must not own the
  // state, or watched would not expire here.
  window.state.reset();
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(window_state_of(window.hwnd), nullptr);
  EXPECT_EQ(SendMessageW(window.hwnd, WM_MOUSEACTIVATE, 0, 0),
            DefWindowProcW(window.hwnd, WM_MOUSEACTIVATE, 0, 0));
  SendMessageW(window.hwnd, WM_PAINT, 0, 0);
  SendMessageW(window.hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(10, 10));
  EXPECT_EQ(frames, 0);
  // The window still holds its cell although the state behind it is gone, which is how
  // window_state_of can answer null instead of following a dangling pointer. The cell belongs to
  // the window and lasts until its destruction.
  EXPECT_NE(GetWindowLongPtrW(window.hwnd, GWLP_USERDATA), 0);
  const HWND hwnd = window.hwnd;
  DestroyWindow(hwnd);
  EXPECT_FALSE(IsWindow(hwnd));
}

}  // namespace
}  // namespace veska::windows_backend
