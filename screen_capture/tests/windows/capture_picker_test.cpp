// The system capture picker on Windows: who may open it, its invisible
// owner window (made at the application window's centre, destroyed only by
// its own token's close message), what Wine answers, and the share's start
// with the picker ending with its text and leaving no window behind.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "veska/media/session/voice_session_link.hpp"
#include "veska/screen_capture/screen_share.hpp"
#include "windows/capture_picker.hpp"

namespace veska::screen_capture::windows {
namespace {

using namespace std::chrono_literals;

void pump_messages() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

int owner_windows() {
  int count = 0;
  HWND after = nullptr;
  while ((after = FindWindowExW(nullptr, after, k_picker_owner_class, nullptr)) != nullptr) ++count;
  return count;
}

/// Pumps until no owner window is left, at most `limit`.
bool owners_gone(std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (owner_windows() != 0 && std::chrono::steady_clock::now() < end) {
    pump_messages();
    std::this_thread::sleep_for(2ms);
  }
  return owner_windows() == 0;
}

class AppWindow {
 public:
  AppWindow() {
    static const ATOM registered = [] {
      WNDCLASSEXW type{};
      type.cbSize = sizeof type;
      type.lpfnWndProc = DefWindowProcW;
      type.hInstance = GetModuleHandleW(nullptr);
      type.lpszClassName = L"Veska.PickerTest.App";
      return RegisterClassExW(&type);
    }();
    EXPECT_NE(registered, 0);
    m_window = CreateWindowExW(0, L"Veska.PickerTest.App", L"Veska", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 60, 400,
                               300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(m_window, nullptr);
  }
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;
  ~AppWindow() { DestroyWindow(m_window); }
  [[nodiscard]] HWND get() const { return m_window; }

 private:
  HWND m_window = nullptr;
};

TEST(CapturePicker, OnlyTheApplicationWindowsOwnThreadMayOpenIt) {
  const AppWindow app;
  std::expected<PickedCapture, HRESULT> elsewhere = std::unexpected(S_OK);
  std::thread([&] { elsewhere = open_system_picker(app.get()); }).join();
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), E_INVALIDARG);
  EXPECT_EQ(owner_windows(), 0);
  auto no_window = open_system_picker(reinterpret_cast<HWND>(0x1234));
  ASSERT_FALSE(no_window);
  EXPECT_EQ(no_window.error(), E_INVALIDARG);
  EXPECT_EQ(owner_windows(), 0);
}

TEST(CapturePicker, WithoutThePickerClassEachOpenFailsAndClosesItsOwnOwnerWindow) {
  const AppWindow app;
  for (int round = 0; round < 2; ++round) {  // the class is registered once
    auto opened = open_system_picker(app.get());
    if (opened) GTEST_SKIP() << "this system has the capture picker";
    RecordProperty("picker_error", error_display(opened.error()));
    EXPECT_NE(opened.error(), E_INVALIDARG);
    EXPECT_TRUE(owners_gone()) << round;
  }
}

TEST(CapturePicker, TheOwnerWindowGoesOnlyWithItsOwnTokensCloseMessage) {
  ASSERT_EQ(register_picker_owner_class(), S_OK);
  ASSERT_EQ(register_picker_owner_class(), S_OK);
  const AppWindow app;
  HWND owner = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, k_picker_owner_class, L"Veska", WS_POPUP, 0, 0, 0,
                               0, app.get(), nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(owner, nullptr);
  SetWindowLongPtrW(owner, GWLP_USERDATA, 5);
  for (const WPARAM wrong : {WPARAM{0}, WPARAM{6}}) {
    SendMessageW(owner, k_close_picker_owner, wrong, 0);
    EXPECT_NE(IsWindow(owner), 0) << wrong;
  }
  // A window with no token yet is not closed by a zero token either.
  SetWindowLongPtrW(owner, GWLP_USERDATA, 0);
  SendMessageW(owner, k_close_picker_owner, 0, 0);
  EXPECT_NE(IsWindow(owner), 0);
  SetWindowLongPtrW(owner, GWLP_USERDATA, 5);
  {
    // The pick's own close posts, and only while the window is still its.
    PickedCapture other(nullptr, owner, 7);
  }
  pump_messages();
  EXPECT_NE(IsWindow(owner), 0);
  {
    PickedCapture mine(nullptr, owner, 5);
  }
  pump_messages();
  EXPECT_EQ(IsWindow(owner), 0);
}

TEST(CapturePicker, AShareWithThePickerEndsWithItsTextAndLeavesNoWindow) {
  const AppWindow app;
  auto link = media::session::VoiceSessionLink::create();
  link->peer_video_level.store(42);
  const auto started =
      ScreenShare::start(link, SystemPicker{reinterpret_cast<std::uintptr_t>(app.get())}, ShareStartOptions{});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Windows не смогла открыть выбор источника");
  EXPECT_TRUE(std::holds_alternative<media::session::ShareIdle>(link->share.status()));
  EXPECT_TRUE(owners_gone());
  // A picked source no capture takes resolves to nothing.
  CaptureSource stale{.name = "", .process_id = std::nullopt, .handle = 99, .kind = CaptureSource::Kind::Picked};
  std::atomic<bool> cancelled{false};
  auto resolved = resolve_picked(stale, nullptr, &cancelled);
  ASSERT_FALSE(resolved);
  EXPECT_FALSE(cancelled.load());
}

}  // namespace
}  // namespace veska::screen_capture::windows
