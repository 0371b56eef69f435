// Windows opened through the window layer (under Wine in the cross build):
// the styles of each kind, the title, the operations and the full-screen
// round trip read back from Windows, a window created hidden shown at its
// first activation, and a dropped window hidden at once and destroyed by its
// task.

#include "veska/windows_backend/windows_window.hpp"

#include <windows.h>

#include <array>
#include <atomic>
#include <cmath>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "veska/windows_backend/close_request.hpp"
#include "veska/windows_backend/message_window.hpp"
#include "veska/windows_backend/native_dialogs.hpp"
#include "veska/windows_backend/windows_display.hpp"
#include "windows/window/window_composition.hpp"
#include "windows/window/window_state.hpp"

namespace veska::windows_backend {
namespace {

using namespace std::chrono_literals;

/// A message window's dispatcher and a share for windows, as the platform
/// gives them.
class WindowsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = create_platform_message_window();
    ASSERT_TRUE(made) << made.error().message;
    m_message_window = std::move(*made);
    m_share.validation_number = m_message_window.state->validation_number;
    m_share.message_window = m_message_window.window;
    m_share.dispatcher = m_message_window.dispatcher;
    m_share.task_receiver = m_message_window.state->main_receiver;
    m_share.cursor = std::make_shared<TypingCursor>();
    m_share.drawing = std::make_shared<bool>(false);
    m_share.direct_composition_disabled = true;
  }
  void TearDown() override {
    pump_for(50ms);
    if (m_message_window.window != nullptr) destroy_message_window(m_message_window.window);
  }

  std::unique_ptr<WindowsWindow> open(quirn::WindowOptions options) {
    auto window = open_windows_window(m_share, quirn::WindowId{7}, options);
    EXPECT_TRUE(window) << (window ? "" : window.error().message());
    return window ? std::move(*window) : nullptr;
  }

  /// Runs the thread's messages (the window tasks among them) until `done`
  /// or 20 s.
  template <typename Done>
  bool pump_until(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  void pump_for(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    pump_until([&] { return std::chrono::steady_clock::now() > end; });
  }

  WindowPlatformShare m_share;
  PlatformMessageWindow m_message_window;
};

TEST(WindowStyles, EachKindHasItsStyles) {
  using quirn::WindowKind;
  struct Row {
    const char* name;
    WindowKind kind;
    bool resizable, minimizable, no_composition;
    WindowStyles styles;
  };
  const Row rows[] = {
      {"normal", WindowKind::Normal, true, true, true, {0x00080000 | 0x00050000 | 0x00020000, 0x40000}},
      {"normal, fixed", WindowKind::Normal, false, false, true, {0x00080000, 0x40000}},
      {"normal, composed", WindowKind::Normal, true, false, false, {0x00080000 | 0x00050000, 0x40000 | 0x00200000}},
      {"pop-up", WindowKind::PopUp, true, true, true, {0x80000000, 0x88}},
      {"pop-up, composed", WindowKind::PopUp, false, false, false, {0x80000000, 0x88 | 0x00200000}},
      {"dialog", WindowKind::Dialog, false, true, true, {0x00080000 | 0x00020000 | 0x80C00000, 0x1}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(window_styles(row.kind, row.resizable, row.minimizable, row.no_composition), row.styles) << row.name;
  }
}

TEST_F(WindowsWindowTest, AWindowOpensWithItsTitleSizeAndProperty) {
  quirn::WindowOptions options;
  options.title = "Веска — чат \u05d0 🙂";
  options.width = 640;
  options.height = 480;
  options.origin = quirn::Point{40, 50};
  auto window = open(options);
  ASSERT_TRUE(window);
  const HWND hwnd = reinterpret_cast<HWND>(window->native_handle());
  wchar_t text[64]{};
  GetWindowTextW(hwnd, text, 64);
  EXPECT_EQ(std::wstring(text), L"Веска — чат \u05d0 🙂");
  EXPECT_NE(GetPropW(hwnd, L"NonRudeHWND"), nullptr);
  RECT client{};
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(client.bottom, 480);
  // The frame is split around the requested content rectangle, the odd
  // pixel right and below (a caption counts as frame too).
  RECT outer{};
  GetWindowRect(hwnd, &outer);
  const LONG frame_x = (outer.right - outer.left) - client.right;
  const LONG frame_y = (outer.bottom - outer.top) - client.bottom;
  EXPECT_EQ(outer.left, 40 - frame_x / 2);
  EXPECT_EQ(outer.top, 50 - frame_y / 2);
  EXPECT_FALSE(window->is_hidden());

  // Hostile titles: long, with bidi controls and a NUL, which ends the text.
  std::string title(64 * 1024, 'x');
  title += "\u202e\u2066";
  window->set_title(title);
  EXPECT_EQ(GetWindowTextLengthW(hwnd), static_cast<int>(64 * 1024 + 2));
  window->set_title(std::string("до\0после", 15));
  GetWindowTextW(hwnd, text, 64);
  EXPECT_EQ(std::wstring(text), L"до");

  quirn::WindowOptions attached;
  attached.kind = quirn::WindowKind::AttachedPopup;
  auto refused = open_windows_window(m_share, quirn::WindowId{8}, attached);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), quirn::k_popups_not_supported);
}

// The framework's answer decides what a point of the own title bar does;
// the modifiers are the thread's key state now.
TEST_F(WindowsWindowTest, TheTitleBarAsksTheFrameworkAndModifiersReadTheKeysNow) {
  quirn::WindowOptions options;
  options.hidden_title_bar = true;
  options.origin = quirn::Point{60, 60};
  auto window = open(options);
  ASSERT_TRUE(window);
  const HWND hwnd = reinterpret_cast<HWND>(window->native_handle());
  std::optional<quirn::WindowControlArea> under_pointer;
  window->on_hit_test_window_control([&] { return under_pointer; });
  POINT middle{200, 100};
  ClientToScreen(hwnd, &middle);
  const LPARAM at = MAKELPARAM(middle.x, middle.y);
  struct Row {
    std::optional<quirn::WindowControlArea> area;
    LRESULT hit;
  };
  for (const Row& row : {Row{quirn::WindowControlArea::Drag, HTCAPTION}, Row{quirn::WindowControlArea::Close, HTCLOSE},
                         Row{quirn::WindowControlArea::Maximize, HTMAXBUTTON},
                         Row{quirn::WindowControlArea::Minimize, HTMINBUTTON}, Row{std::nullopt, HTCLIENT}}) {
    under_pointer = row.area;
    EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, at), row.hit);
  }
  EXPECT_EQ(window->inner_window_bounds(), window->window_bounds());

  BYTE saved[256]{};
  ASSERT_TRUE(GetKeyboardState(saved));
  BYTE keys[256]{};
  keys[VK_SHIFT] = 0x80;
  keys[VK_RWIN] = 0x80;
  keys[VK_CAPITAL] = 0x01;  // toggled, not held
  ASSERT_TRUE(SetKeyboardState(keys));
  quirn::Modifiers held;
  held.shift = true;
  held.platform = true;
  EXPECT_EQ(window->modifiers(), held);
  SetKeyboardState(saved);
}

TEST_F(WindowsWindowTest, ResizeKeepsThePositionAndSetsTheContentSizeExactly) {
  quirn::WindowOptions options;
  options.origin = quirn::Point{30, 30};
  auto window = open(options);
  ASSERT_TRUE(window);
  const HWND hwnd = reinterpret_cast<HWND>(window->native_handle());
  RECT before{};
  GetWindowRect(hwnd, &before);
  window->resize(quirn::Size{333, 222});
  ASSERT_TRUE(pump_until([&] {
    RECT client{};
    GetClientRect(hwnd, &client);
    return client.right == 333 && client.bottom == 222;
  }));
  RECT after{};
  GetWindowRect(hwnd, &after);
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
  EXPECT_EQ(window->content_size(), (quirn::Size{333, 222}));
}

TEST_F(WindowsWindowTest, FullScreenAndBackRestoresTheStyleAndRectangle) {
  quirn::WindowOptions options;
  options.origin = quirn::Point{60, 70};
  options.width = 500;
  options.height = 400;
  auto window = open(options);
  ASSERT_TRUE(window);
  const HWND hwnd = reinterpret_cast<HWND>(window->native_handle());
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  RECT before{};
  GetWindowRect(hwnd, &before);
  const quirn::WindowBounds windowed = window->window_bounds();
  EXPECT_EQ(windowed.kind, quirn::WindowBoundsKind::Windowed);

  window->toggle_fullscreen();
  ASSERT_TRUE(pump_until([&] { return window->is_fullscreen(); }));
  const auto primary = primary_monitor_display();
  ASSERT_TRUE(primary);
  RECT full{};
  GetWindowRect(hwnd, &full);
  EXPECT_EQ(full.right - full.left, primary->physical_bounds[2]);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE) & 0x00CF0000, 0);
  EXPECT_EQ(GetPropW(hwnd, L"NonRudeHWND"), nullptr) << "absent exactly while in full screen";
  EXPECT_FALSE(window->is_maximized());
  const quirn::WindowBounds in_full_screen = window->window_bounds();
  EXPECT_EQ(in_full_screen.kind, quirn::WindowBoundsKind::Fullscreen);
  EXPECT_EQ(in_full_screen.restore_bounds, windowed.restore_bounds);

  window->toggle_fullscreen();
  ASSERT_TRUE(pump_until([&] { return !window->is_fullscreen(); }));
  RECT after{};
  GetWindowRect(hwnd, &after);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE), style);
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
  EXPECT_EQ(after.right, before.right);
  EXPECT_EQ(after.bottom, before.bottom);
  EXPECT_NE(GetPropW(hwnd, L"NonRudeHWND"), nullptr);
}

TEST_F(WindowsWindowTest, MinimiseZoomAndRestoreAreReadBack) {
  auto window = open({});
  ASSERT_TRUE(window);
  const HWND hwnd = reinterpret_cast<HWND>(window->native_handle());
  window->zoom();
  ASSERT_TRUE(pump_until([&] { return IsZoomed(hwnd) != FALSE; }));
  EXPECT_TRUE(window->is_maximized());
  EXPECT_EQ(window->window_bounds().kind, quirn::WindowBoundsKind::Maximized);
  // Zoom again restores (the title bar's restore button asks for it).
  window->zoom();
  ASSERT_TRUE(pump_until([&] { return IsZoomed(hwnd) == FALSE; }));
  EXPECT_FALSE(window->is_maximized());
  window->zoom();
  ASSERT_TRUE(pump_until([&] { return IsZoomed(hwnd) != FALSE; }));
  window->minimize();
  ASSERT_TRUE(pump_until([&] { return IsIconic(hwnd) != FALSE; }));
  EXPECT_TRUE(window->is_hidden());
  window->activate();
  ASSERT_TRUE(pump_until([&] { return IsIconic(hwnd) == FALSE; }));
  EXPECT_FALSE(window->is_hidden());
}

// The title bar's buttons ask for zoom and minimise while the framework is
// still handling their click, and a size that reaches it then is thrown
// away. Under Wine a window's own ShowWindowAsync resizes at once, so both
// must act only after the call that asked.
TEST_F(WindowsWindowTest, ZoomAndMinimiseActAfterTheCallThatAskedForThem) {
  auto window = open({});
  ASSERT_TRUE(window);
  const HWND hwnd = reinterpret_cast<HWND>(window->native_handle());
  pump_for(50ms);
  bool asking = false;
  int resized = 0;
  int resized_while_asking = 0;
  window->on_resize([&](quirn::Size, float) {
    ++resized;
    if (asking) ++resized_while_asking;
  });
  const auto ask = [&](auto&& operation) {
    asking = true;
    operation();
    asking = false;
  };

  ask([&] { window->zoom(); });
  EXPECT_FALSE(IsZoomed(hwnd)) << "maximised inside the call";
  ASSERT_TRUE(pump_until([&] { return IsZoomed(hwnd) && resized > 0; }));
  const int after_maximise = resized;
  ask([&] { window->zoom(); });
  EXPECT_TRUE(IsZoomed(hwnd)) << "restored inside the call";
  ASSERT_TRUE(pump_until([&] { return !IsZoomed(hwnd) && resized > after_maximise; }));
  ask([&] { window->minimize(); });
  EXPECT_FALSE(IsIconic(hwnd)) << "minimised inside the call";
  ASSERT_TRUE(pump_until([&] { return IsIconic(hwnd) != FALSE; }));
  EXPECT_EQ(resized_while_asking, 0);
}

TEST_F(WindowsWindowTest, AHiddenWindowOpensAtItsFirstActivationZoomedWhenAskedMeanwhile) {
  quirn::WindowOptions options;
  options.show = false;
  options.origin = quirn::Point{80, 90};
  auto window = open(options);
  ASSERT_TRUE(window);
  const HWND hwnd = reinterpret_cast<HWND>(window->native_handle());
  pump_for(50ms);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  window->zoom();
  EXPECT_FALSE(IsWindowVisible(hwnd)) << "remembered for the first activation";
  window->activate();
  ASSERT_TRUE(pump_until([&] { return IsWindowVisible(hwnd) && IsZoomed(hwnd); }));
  // The restored rectangle is the one computed at opening.
  EXPECT_EQ(window->window_bounds().restore_bounds.origin, (quirn::Point{80, 90}));
}

// Opening state and place as the framework asks for them: a window opened
// maximised fills its display's work area at once (its restored rectangle is
// the one asked for), also one shown later without activation, which leaves
// the active window active; and one opened with no origin stands centred on
// its display's work area. All as the media viewer opens: its own title bar,
// seen through.
TEST_F(WindowsWindowTest, AWindowOpensMaximisedOrCentredOnItsDisplayAsAsked) {
  const std::optional<WindowsDisplay> primary = primary_monitor_display();
  ASSERT_TRUE(primary);
  const float scale = primary->scale_factor;
  const quirn::Bounds& work = primary->visible_bounds;
  const auto device = [scale](float logical) { return static_cast<LONG>(std::lround(logical * scale)); };
  struct Row {
    const char* name;
    bool maximized;
    bool show;
    std::optional<quirn::Point> origin;
    /// Shown after opening without activation (else by an activation).
    bool inactive = false;
  };
  const quirn::Point origin{work.origin.x + 30, work.origin.y + 40};
  const Row rows[] = {
      {"maximised, shown", true, true, origin},
      {"maximised, shown at its first activation", true, false, origin},
      {"maximised, shown without activation", true, false, origin, true},
      {"centred, shown", false, true, std::nullopt},
  };
  auto active = open({});
  ASSERT_TRUE(active);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    quirn::WindowOptions options;
    options.title = "Veska — просмотр изображения";
    options.width = 420;
    options.height = 300;
    options.origin = row.origin;
    options.maximized = row.maximized;
    options.show = row.show;
    options.min_size = {360, 240};
    options.hidden_title_bar = true;
    options.window_background = quirn::WindowBackgroundAppearance::Transparent;
    auto window = open(options);
    ASSERT_TRUE(window);
    const HWND hwnd = reinterpret_cast<HWND>(window->native_handle());
    const HWND was_active = reinterpret_cast<HWND>(active->native_handle());
    if (row.inactive) {
      SetActiveWindow(was_active);
      ASSERT_EQ(GetActiveWindow(), was_active);
      window->set_visible(true, false);
      EXPECT_EQ(GetActiveWindow(), was_active) << "the window took the activation as it showed";
    } else if (!row.show) {
      window->activate();
    }
    ASSERT_TRUE(pump_until([&] { return IsWindowVisible(hwnd) != FALSE; })) << "never shown";
    // Under Wine with no window manager, the X server's answer to the first
    // mapping came a few hundred milliseconds later and shrank a window
    // opened maximised back to its restored size (still maximised): the
    // checks below come after it.
    pump_for(700ms);
    if (row.maximized) {
      ASSERT_TRUE(pump_until([&] { return IsZoomed(hwnd) != FALSE; })) << "not maximised";
      EXPECT_TRUE(window->is_maximized());
      EXPECT_EQ(window->window_bounds().kind, quirn::WindowBoundsKind::Maximized);
      // The client area covers the work area (the frame lies outside it).
      RECT client{};
      GetClientRect(hwnd, &client);
      POINT corner{0, 0};
      ClientToScreen(hwnd, &corner);
      EXPECT_LE(corner.x, device(work.origin.x));
      EXPECT_LE(corner.y, device(work.origin.y));
      EXPECT_GE(corner.x + client.right, device(work.origin.x + work.size.width));
      EXPECT_GE(corner.y + client.bottom, device(work.origin.y + work.size.height));
      // What the framework lays out and draws is the maximised size, not the
      // restored one (else the window shows its content in a corner).
      EXPECT_NEAR(window->content_size().width * scale, static_cast<float>(client.right), 1);
      EXPECT_NEAR(window->content_size().height * scale, static_cast<float>(client.bottom), 1);
      EXPECT_EQ(window->window_bounds().restore_bounds.origin, *row.origin);
      if (row.inactive) {
        EXPECT_EQ(GetActiveWindow(), was_active) << "the window took the activation";
      }
    } else {
      EXPECT_FALSE(IsZoomed(hwnd));
      const quirn::Bounds shown = window->bounds();
      EXPECT_NEAR(shown.size.width, 420, 1);
      EXPECT_NEAR(shown.size.height, 300, 1);
      EXPECT_NEAR(shown.origin.x - work.origin.x, (work.size.width - 420) / 2, 3);
      EXPECT_NEAR(shown.origin.y - work.origin.y, (work.size.height - 300) / 2, 3);
    }
  }
}

// Closing the main window while its notification-area icon is there only
// hides it; a later copy's show request and a notification's click bring it
// back by an activation, as large as it was.
TEST_F(WindowsWindowTest, AnActivationShowsAWindowHiddenAfterItOpenedAsLargeAsItWas) {
  auto window = open({});
  ASSERT_TRUE(window);
  const HWND hwnd = reinterpret_cast<HWND>(window->native_handle());
  window->zoom();
  ASSERT_TRUE(pump_until([&] { return IsZoomed(hwnd) != FALSE; }));
  ShowWindow(hwnd, SW_HIDE);
  ASSERT_FALSE(IsWindowVisible(hwnd));
  window->set_visible(true, true);
  ASSERT_TRUE(pump_until([&] { return IsWindowVisible(hwnd) != FALSE; })) << "still hidden";
  EXPECT_TRUE(IsZoomed(hwnd));
  ShowWindow(hwnd, SW_SHOWNORMAL);
  ASSERT_TRUE(pump_until([&] { return IsZoomed(hwnd) == FALSE; }));
  ShowWindow(hwnd, SW_HIDE);
  window->activate();
  ASSERT_TRUE(pump_until([&] { return IsWindowVisible(hwnd) != FALSE; })) << "still hidden";
  EXPECT_FALSE(IsZoomed(hwnd));
}

// The own title bar's close asks as the system's close box does: the
// window's WM_CLOSE reaches whatever hooks it (the notification-area icon)
// and then the should-close callback, later from the loop; it closes only
// when that agrees.
TEST_F(WindowsWindowTest, AClosingRequestAsksLikeTheCloseBoxAndClosesOnlyWhenAllowed) {
  auto window = open({});
  ASSERT_TRUE(window);
  const HWND hwnd = reinterpret_cast<HWND>(window->native_handle());
  int asked = 0;
  bool allow = false;
  int closed = 0;
  window->on_should_close([&] {
    ++asked;
    return allow;
  });
  window->on_close([&] { ++closed; });
  ASSERT_TRUE(request_close(*window));
  EXPECT_EQ(asked, 0) << "asked inside the request";
  ASSERT_TRUE(pump_until([&] { return asked == 1; }));
  pump_for(100ms);
  EXPECT_TRUE(IsWindow(hwnd)) << "closed though refused";
  EXPECT_EQ(closed, 0);
  allow = true;
  ASSERT_TRUE(request_close(*window));
  ASSERT_TRUE(pump_until([&] { return IsWindow(hwnd) == FALSE; }));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(request_close(*window)) << "a gone window takes no request";
}

TEST_F(WindowsWindowTest, ADroppedWindowIsHiddenAtOnceAndDestroyedByItsTask) {
  auto window = open({});
  ASSERT_TRUE(window);
  const HWND hwnd = reinterpret_cast<HWND>(window->native_handle());
  int closed = 0;
  int visibility_reports = 0;
  window->on_close([&] { ++closed; });
  window->on_visibility_change([&](bool) { ++visibility_reports; });
  std::weak_ptr<WindowsWindowState> state = window->state();
  const auto& listed = m_message_window.state->windows;
  listed->add(hwnd);  // as the platform lists what it opens
  window.reset();
  EXPECT_TRUE(IsWindow(hwnd)) << "destroyed from a task, not inside the drop";
  ASSERT_TRUE(pump_until([&] { return IsWindow(hwnd) == FALSE; }));
  ASSERT_TRUE(pump_until([&] { return listed->snapshot().empty(); })) << "the message window forgets it";
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(visibility_reports, 0);
  EXPECT_TRUE(state.expired());
}

TEST_F(WindowsWindowTest, ADialogDisablesTheActiveWindowUntilItCloses) {
  auto owner = open({});
  ASSERT_TRUE(owner);
  const HWND owner_hwnd = reinterpret_cast<HWND>(owner->native_handle());
  owner->activate();
  ASSERT_TRUE(pump_until([&] { return GetActiveWindow() == owner_hwnd; }));
  quirn::WindowOptions options;
  options.kind = quirn::WindowKind::Dialog;
  auto dialog = open(options);
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(IsWindowEnabled(owner_hwnd));
  EXPECT_EQ(GetWindow(reinterpret_cast<HWND>(dialog->native_handle()), GW_OWNER), owner_hwnd);
  dialog.reset();
  ASSERT_TRUE(pump_until([&] { return IsWindowEnabled(owner_hwnd) != FALSE; }));
}

// The framework hears of activation and of hiding after the message, and
// not at all once the window went.
TEST_F(WindowsWindowTest, ActivationAndVisibilityAreReportedAfterTheMessageAndNeverAfterClose) {
  auto window = open({});
  ASSERT_TRUE(window);
  const HWND hwnd = reinterpret_cast<HWND>(window->native_handle());
  pump_for(50ms);
  std::vector<bool> active;
  std::vector<bool> hidden;
  window->on_active_status_change([&](bool now) { active.push_back(now); });
  window->on_visibility_change([&](bool now) { hidden.push_back(now); });
  SendMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_TRUE(active.empty()) << "not inside WM_ACTIVATE";
  ASSERT_TRUE(pump_until([&] { return !active.empty(); }));
  EXPECT_TRUE(active.back());
  ShowWindow(hwnd, SW_MINIMIZE);
  ASSERT_TRUE(pump_until([&] { return !hidden.empty(); }));
  EXPECT_TRUE(hidden.back());
  ShowWindow(hwnd, SW_RESTORE);
  ASSERT_TRUE(pump_until([&] { return hidden.size() == 2; }));
  EXPECT_FALSE(hidden.back());
  SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(300, 200));
  pump_for(50ms);
  EXPECT_EQ(hidden.size(), 2u) << "a resize that changes nothing hidden reports nothing";

  // Reports queued, then the window destroyed before they run.
  const std::size_t reports = active.size() + hidden.size();
  SendMessageW(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
  ShowWindow(hwnd, SW_HIDE);
  DestroyWindow(hwnd);
  pump_for(100ms);
  EXPECT_EQ(active.size() + hidden.size(), reports);
}

// A move whose centre leaves the window's display finds its monitor again;
// a change of the display configuration reads it again in any case.
TEST_F(WindowsWindowTest, AMoveOffItsDisplayAndADisplayChangeReadTheMonitorAgain) {
  quirn::WindowOptions options;
  options.origin = quirn::Point{40, 40};
  auto window = open(options);
  ASSERT_TRUE(window);
  const HWND hwnd = reinterpret_cast<HWND>(window->native_handle());
  WindowsWindowState& state = *window->state();
  const HMONITOR real = state.monitor;
  int display_changes = 0;
  int moves = 0;
  state.callbacks.display_changed = [&] { ++display_changes; };
  window->on_moved([&] { ++moves; });

  SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(60, 60));
  EXPECT_EQ(display_changes, 0) << "still on its display";
  EXPECT_EQ(moves, 1);
  // As if the window had been on a display far to the right.
  state.monitor = nullptr;
  state.display_bounds = {{5000, 0}, {1920, 1080}};
  SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(60, 60));
  EXPECT_EQ(display_changes, 1);
  EXPECT_EQ(moves, 2);
  EXPECT_EQ(state.monitor, real);
  EXPECT_EQ(state.display_bounds.origin, (quirn::Point{0, 0}));
  EXPECT_GT(state.monitor_rect.right, state.monitor_rect.left);

  EXPECT_EQ(SendMessageW(hwnd, WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 800)), 0);
  EXPECT_EQ(display_changes, 2);
  EXPECT_EQ(moves, 2);
}

// Two monitors side by side at their own scales, as the system lists them
// (the test display has one): the primary at 150 %, a second one to its
// right at 100 %. The window is on the one `window_on` says. The second
// fits a 1024 × 768 test display: Wine keeps a real window within the real
// screen's size, so on a smaller screen a larger monitor's full screen
// would come out short. With `denser_second`, the primary at 100 % and a
// second at 200 % to its right (device pixels 1920–4480), which in logical
// pixels begins half-way across the primary (960–2240).
class TwoMonitors final : public MonitorSource {
 public:
  explicit TwoMonitors(bool denser_second = false) {
    if (denser_second) {
      m_displays.push_back(make(0x1001, 1.0f, {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, u'1'));
      m_displays.push_back(make(0x1002, 2.0f, {1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, u'2'));
      return;
    }
    m_displays.push_back(make(0x1001, 1.5f, {0, 0, 1920, 1200}, {0, 0, 1920, 1140}, u'1'));
    m_displays.push_back(make(0x1002, 1.0f, {1920, 0, 1024, 768}, {1920, 0, 1024, 768}, u'2'));
  }
  std::size_t window_on = 0;
  std::optional<WindowsDisplay> primary() override { return m_displays[0]; }
  std::vector<WindowsDisplay> all() override { return m_displays; }
  void* monitor_of_window(void*) override {
    return window_on < m_displays.size() ? m_displays[window_on].handle : nullptr;
  }
  std::optional<WindowsDisplay> display_of(void* monitor) override {
    for (const WindowsDisplay& display : m_displays) {
      if (display.handle == monitor) return display;
    }
    return std::nullopt;
  }
  const WindowsDisplay& operator[](std::size_t i) const { return m_displays[i]; }

 private:
  static WindowsDisplay make(std::uintptr_t handle, float scale, std::array<std::int32_t, 4> device,
                             std::array<std::int32_t, 4> work, char16_t digit) {
    auto logical = [scale](const std::array<std::int32_t, 4>& r) {
      return quirn::Bounds{{r[0] / scale, r[1] / scale}, {r[2] / scale, r[3] / scale}};
    };
    WindowsDisplay display;
    display.handle = reinterpret_cast<void*>(handle);
    display.display_id = handle;
    display.scale_factor = scale;
    display.bounds = logical(device);
    display.visible_bounds = logical(work);
    display.physical_bounds = device;
    std::array<char16_t, 32> name{u'\\', u'\\', u'.', u'\\', u'D', u'I', u'S', u'P', u'L', u'A', u'Y', digit};
    display.uuid = display_uuid(name);
    return display;
  }
  std::vector<WindowsDisplay> m_displays;
};

// A window opens by the shared placement rule on the display the caller
// chose, else on the one under the asked rectangle's centre (else the
// primary), in that display's device pixels, and says it is on it; a move
// onto the other monitor takes that monitor's display, and full screen then
// covers that monitor.
TEST_F(WindowsWindowTest, TwoMonitorsAtTheirOwnScalesPlaceAndFollowTheWindow) {
  auto monitors = std::make_shared<TwoMonitors>();
  auto denser_second = std::make_shared<TwoMonitors>(true);
  struct Case {
    const char* name;
    quirn::WindowKind kind;
    bool resizable;
    std::optional<quirn::Point> origin;
    RECT content;  // device pixels of its display, before the frame
    std::size_t monitor;
    std::optional<std::uint64_t> display = std::nullopt;
    bool denser_second = false;
  };
  const Case cases[] = {
      {"on the primary: as asked, at its scale", quirn::WindowKind::Normal, true, quirn::Point{100, 100},
       {150, 150, 150 + 1200, 150 + 900}, 0},
      {"on the second monitor: as asked, at its own scale", quirn::WindowKind::Normal, true, quirn::Point{2000, 100},
       {2000, 100, 2000 + 800, 100 + 600}, 1},
      {"between the two: the primary's default bounds", quirn::WindowKind::Normal, true, quirn::Point{1000, 300},
       {0, 0, 1920, 1200}, 0},
      {"a fixed pop-up on the second monitor: as asked", quirn::WindowKind::PopUp, false, quirn::Point{2000, 100},
       {2000, 100, 2000 + 800, 100 + 600}, 1},
      {"a fixed pop-up on no monitor: the primary's work area corner", quirn::WindowKind::PopUp, false,
       quirn::Point{2800, 100}, {0, 0, 1200, 900}, 0},
      {"no origin: centred on the work area", quirn::WindowKind::Normal, true, std::nullopt,
       {360, 120, 360 + 1200, 120 + 900}, 0},
      // Its logical rectangle lies on both monitors: only the choice says.
      {"asked on a 200 % second monitor beside a 100 % primary: on the second", quirn::WindowKind::Normal, true,
       quirn::Point{1000, 100}, {2000, 200, 2000 + 1600, 200 + 1200}, 1, 0x1002, true},
      {"asked on a monitor no longer there: the one under the centre", quirn::WindowKind::Normal, true,
       quirn::Point{1000, 100}, {1000, 100, 1000 + 800, 100 + 600}, 0, 0x1003, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<TwoMonitors>& source = c.denser_second ? denser_second : monitors;
    m_share.monitors = source;
    quirn::WindowOptions options;
    options.kind = c.kind;
    options.resizable = c.resizable;
    options.origin = c.origin;
    options.display = c.display;
    options.width = 800;
    options.height = 600;
    options.show = false;
    // The system reports the monitor the window was made on.
    source->window_on = c.monitor;
    auto window = open(options);
    ASSERT_TRUE(window);
    const WindowsWindowState& state = *window->state();
    const auto [bx, by] = state.border_offset;
    const RECT& placed = state.pending_placement.rcNormalPosition;
    EXPECT_EQ(placed.left, c.content.left - bx / 2);
    EXPECT_EQ(placed.top, c.content.top - by / 2);
    EXPECT_EQ(placed.right, c.content.right + (bx - bx / 2));
    EXPECT_EQ(placed.bottom, c.content.bottom + (by - by / 2));
    EXPECT_EQ(state.monitor, (*source)[c.monitor].handle);
    // What the framework asks for the window's display.
    EXPECT_EQ(window->display_id(), std::optional<std::uint64_t>((*source)[c.monitor].display_id));
  }
  m_share.monitors = monitors;
  monitors->window_on = 0;

  quirn::WindowOptions options;
  options.origin = quirn::Point{40, 40};
  auto window = open(options);
  ASSERT_TRUE(window);
  const HWND hwnd = reinterpret_cast<HWND>(window->native_handle());
  WindowsWindowState& state = *window->state();
  int display_changes = 0;
  state.callbacks.display_changed = [&] { ++display_changes; };
  // Windows reports the move in device pixels of the window's scale.
  const auto moved_to = [&](int x, int y) {
    const float scale = state.scale_factor;
    SendMessageW(hwnd, WM_MOVE, 0,
                 MAKELPARAM(static_cast<WORD>(std::lround(x * scale)), static_cast<WORD>(std::lround(y * scale))));
  };
  moved_to(300, 200);
  EXPECT_EQ(display_changes, 0) << "still on the primary";
  monitors->window_on = 1;
  moved_to(2200, 100);
  EXPECT_EQ(display_changes, 1);
  EXPECT_EQ(state.monitor, (*monitors)[1].handle);
  EXPECT_EQ(state.display_bounds, (*monitors)[1].bounds);
  EXPECT_EQ(window->display_id(), std::optional<std::uint64_t>((*monitors)[1].display_id));
  moved_to(2400, 200);
  EXPECT_EQ(display_changes, 1) << "still on the second monitor";
  // Minimised: on no monitor, so it keeps the one it had.
  monitors->window_on = 2;
  moved_to(-32000, -32000);
  EXPECT_EQ(display_changes, 1);
  EXPECT_EQ(state.monitor, (*monitors)[1].handle);
  monitors->window_on = 1;

  window->toggle_fullscreen();
  ASSERT_TRUE(pump_until([&] { return window->is_fullscreen(); }));
  RECT full{};
  GetWindowRect(hwnd, &full);
  EXPECT_EQ(full.left, 1920);
  EXPECT_EQ(full.top, 0);
  EXPECT_EQ(full.right, 1920 + 1024);
  EXPECT_EQ(full.bottom, 768);
  window->toggle_fullscreen();
  ASSERT_TRUE(pump_until([&] { return !window->is_fullscreen(); }));

  // A change of the configuration reads the monitor again, and no monitor
  // at all is no display change.
  EXPECT_EQ(SendMessageW(hwnd, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768)), 0);
  EXPECT_EQ(display_changes, 2);
  monitors->window_on = 2;
  SendMessageW(hwnd, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
  EXPECT_EQ(display_changes, 2);
}

// While Windows runs its modal move or size loop the window's own tick runs
// the thread's tasks and draws.
TEST_F(WindowsWindowTest, TheModalLoopTickRunsTasksAndDraws) {
  auto window = open({});
  ASSERT_TRUE(window);
  const HWND hwnd = reinterpret_cast<HWND>(window->native_handle());
  int frames = 0;
  window->on_request_frame([&](quirn::RequestFrameOptions) { ++frames; });

  SendMessageW(hwnd, WM_ENTERSIZEMOVE, 0, 0);
  // The system's modal loop is not run here: its tick is taken off the queue
  // and handed over by hand.
  MSG tick{};
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!PeekMessageW(&tick, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE) || tick.wParam != k_modal_loop_timer) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no modal-loop tick";
    std::this_thread::sleep_for(2ms);
  }
  bool ran = false;
  m_share.dispatcher->dispatch_on_main_thread(quirn::Runnable::from_fn([&] { ran = true; }),
                                              quirn::TaskPriority::High);
  const int before = frames;
  SendMessageW(hwnd, WM_TIMER, k_modal_loop_timer, 0);
  EXPECT_TRUE(ran) << "the task ran inside the tick";
  EXPECT_EQ(frames, before + 1);
  SendMessageW(hwnd, WM_EXITSIZEMOVE, 0, 0);
  EXPECT_FALSE(KillTimer(hwnd, k_modal_loop_timer)) << "the tick was stopped";
}

/// Records what the windows ask of the compositor, as a system of the given
/// build would be asked.
class RecordingComposition final : public WindowComposition {
 public:
  explicit RecordingComposition(std::uint32_t build) : m_build(build) {}
  std::uint32_t windows_build() override { return m_build; }
  bool set_attribute(HWND, DWORD attribute, DWORD value) override {
    calls.push_back("attribute " + std::to_string(attribute) + " = " + std::to_string(value));
    return refuse_all ? false : true;
  }
  void set_accent_policy(HWND, const AccentPolicy& accent) override {
    calls.push_back("accent " + std::to_string(accent.state) + " flags " + std::to_string(accent.flags) + " colour " +
                    std::to_string(accent.gradient_color));
  }
  std::vector<std::string> calls;
  bool refuse_all = false;

 private:
  std::uint32_t m_build;
};

TEST_F(WindowsWindowTest, EachBackgroundAsksWhatItsWindowsBuildOffers) {
  using Kind = quirn::WindowBackgroundAppearance;
  struct Row {
    std::uint32_t build;
    Kind kind;
    std::vector<std::string> calls;
  };
  const std::vector<Row> rows = {
      {17134, Kind::Blurred, {}},
      {18362, Kind::Opaque, {"accent 0 flags 2 colour 0"}},
      {18362, Kind::Transparent, {"accent 2 flags 2 colour 0"}},
      {18362, Kind::Blurred, {"accent 4 flags 0 colour 16777216"}},
      {18362, Kind::MicaBackdrop, {}},
      {22000, Kind::MicaAltBackdrop, {}},
      {22621, Kind::MicaBackdrop, {"attribute 38 = 2"}},
      {22621, Kind::MicaAltBackdrop, {"attribute 38 = 4"}},
      {22621, Kind::Transparent, {"accent 2 flags 2 colour 0"}},
  };
  auto window = open({});
  ASSERT_TRUE(window);
  for (const Row& row : rows) {
    auto composition = std::make_shared<RecordingComposition>(row.build);
    window->state()->composition = composition;
    window->set_background_appearance(row.kind);
    EXPECT_EQ(composition->calls, row.calls) << "build " << row.build << ", kind " << static_cast<int>(row.kind);
    EXPECT_EQ(window->background_appearance(), row.kind);
  }
}

// The frame follows the appearance from the start; a pop-up has a bare
// frame; a window opened to be seen through is so at once.
TEST_F(WindowsWindowTest, AWindowOpensWithItsDarkModeFrameStyleAndBackground) {
  auto composition = std::make_shared<RecordingComposition>(18362);
  composition->refuse_all = true;  // as Wine refuses, logged and gone past
  m_share.composition = composition;
  quirn::WindowOptions banner;
  banner.kind = quirn::WindowKind::PopUp;
  banner.resizable = false;
  banner.window_background = quirn::WindowBackgroundAppearance::Transparent;
  auto window = open(banner);
  ASSERT_TRUE(window);
  const std::string dark_mode = window->appearance() == quirn::WindowAppearance::Dark ? "attribute 20 = 1"
                                                                                       : "attribute 20 = 0";
  EXPECT_EQ(composition->calls, (std::vector<std::string>{dark_mode, "attribute 33 = 1", "attribute 34 = 4294967294",
                                                          "attribute 2 = 1", "accent 2 flags 2 colour 0"}));
  EXPECT_EQ(window->background_appearance(), quirn::WindowBackgroundAppearance::Transparent);

  // The system's own compositor: what Wine answers is taken as it comes.
  m_share.composition = nullptr;
  auto plain = open({});
  ASSERT_TRUE(plain);
  EXPECT_GE(system_window_composition()->windows_build(), k_accent_policy_build);
  for (auto kind : {quirn::WindowBackgroundAppearance::Blurred, quirn::WindowBackgroundAppearance::MicaBackdrop,
                    quirn::WindowBackgroundAppearance::Opaque}) {
    plain->set_background_appearance(kind);
  }
  EXPECT_TRUE(IsWindow(reinterpret_cast<HWND>(plain->native_handle())));
}

// A window dropped while its dialog runs goes from the screen at once and is
// destroyed once the dialog, which sees it closed, has let go of it.
TEST_F(WindowsWindowTest, ADroppedWindowWaitsForItsRunningDialogWithoutBlocking) {
  auto window = open({});
  ASSERT_TRUE(window);
  const HWND hwnd = reinterpret_cast<HWND>(window->native_handle());
  const std::shared_ptr<DialogOwner> guard = window->state()->dialog_guard;
  ASSERT_TRUE(guard);
  std::atomic<bool> turn_taken = false;
  std::atomic<bool> owner_closed = false;
  std::atomic<bool> release = false;
  // The dialog's thread: holds the turn until it sees its owner closed.
  std::thread dialog([&] {
    const DialogCancellation cancellation(guard, nullptr);
    if (!guard->begin_turn(cancellation)) return;
    turn_taken = true;
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!cancellation.is_cancelled() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(5ms);
    }
    owner_closed = cancellation.is_cancelled();
    // The dialog winding down, for as long as the test wants.
    while (!release && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(2ms);
    guard->end_turn();
  });
  struct Joiner {
    std::thread& thread;
    std::atomic<bool>& release;
    ~Joiner() {
      release = true;
      if (thread.joinable()) thread.join();
    }
  } joiner{dialog, release};
  const auto wait_for_turn = std::chrono::steady_clock::now() + 20s;
  while (!turn_taken && std::chrono::steady_clock::now() < wait_for_turn) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(turn_taken) << "the dialog thread never took its turn";

  std::weak_ptr<WindowsWindowState> state = window->state();
  window.reset();
  pump_for(100ms);
  EXPECT_TRUE(IsWindow(hwnd)) << "still held by its dialog";
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_FALSE(state.expired());
  ASSERT_TRUE(pump_until([&] { return owner_closed.load(); })) << "the dialog never saw its owner closed";
  release = true;
  EXPECT_TRUE(pump_until([&] { return IsWindow(hwnd) == FALSE; })) << "never destroyed after the dialog ended";
  dialog.join();
  EXPECT_TRUE(state.expired()) << "the state kept itself only until the window went";
  EXPECT_TRUE(guard->try_begin_turn()) << "the destroying step gave the turn back";
}

}  // namespace
}  // namespace veska::windows_backend
