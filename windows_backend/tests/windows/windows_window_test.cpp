// Windows opened through the window layer (under Wine in the cross build):
// the styles of each kind, the title, the operations and the full-screen
// round trip read back from Windows, a window created hidden shown at its
// first activation, and a dropped window hidden at once and destroyed by its
// task.

#include "veska/windows_backend/windows_window.hpp"

#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "veska/windows_backend/message_window.hpp"
#include "veska/windows_backend/windows_display.hpp"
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
  window->minimize();
  ASSERT_TRUE(pump_until([&] { return IsIconic(hwnd) != FALSE; }));
  EXPECT_TRUE(window->is_hidden());
  window->activate();
  ASSERT_TRUE(pump_until([&] { return IsIconic(hwnd) == FALSE; }));
  EXPECT_FALSE(window->is_hidden());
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

}  // namespace
}  // namespace veska::windows_backend
