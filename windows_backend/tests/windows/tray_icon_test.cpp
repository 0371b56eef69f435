// The notification-area icon on a real window under Wine: the icon's events
// as Explorer posts them, closing to the notification area, the menu with
// its two commands, and the icon coming back with a new taskbar.

#include "veska/windows_backend/tray_icon.hpp"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace veska::windows_backend {
namespace {

/// Runs the thread's messages until `done` holds; false after 20 s.
template <class Done>
bool pump_until(Done done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

HWND make_main_window() {
  static const ATOM atom = [] {
    WNDCLASSEXW description{};
    description.cbSize = sizeof description;
    description.lpfnWndProc = DefWindowProcW;
    description.hInstance = GetModuleHandleW(nullptr);
    description.lpszClassName = L"Veska.Test.TrayOwner";
    return RegisterClassExW(&description);
  }();
  if (atom == 0) return nullptr;
  HWND window = CreateWindowExW(0, L"Veska.Test.TrayOwner", L"Veska", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window != nullptr) ShowWindow(window, SW_SHOW);
  return window;
}

/// Whether the system holds the window's icon (a change to it is taken).
bool icon_shown(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = 1;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

void post_icon_event(HWND window, WORD event, short x = 0, short y = 0) {
  PostMessageW(window, k_tray_callback_message, MAKEWPARAM(x, y), MAKELPARAM(event, 1));
}

TEST(TrayIcon, TheIconShowsHidesAndClosesTheWindowToTheNotificationArea) {
  HWND window = make_main_window();
  ASSERT_NE(window, nullptr);
  install_tray_icon(reinterpret_cast<std::uintptr_t>(window), false);
  const HANDLE record = GetPropW(window, L"Veska.Desktop.Tray.1");
  ASSERT_NE(record, nullptr);
  // Once per window.
  install_tray_icon(reinterpret_cast<std::uintptr_t>(window), false);
  EXPECT_EQ(GetPropW(window, L"Veska.Desktop.Tray.1"), record);
  ASSERT_TRUE(icon_shown(window)) << "Wine's taskbar took no icon";

  post_icon_event(window, NIN_SELECT);
  EXPECT_TRUE(pump_until([&] { return !IsWindowVisible(window); })) << "a click did not hide the window";
  post_icon_event(window, NIN_KEYSELECT);
  EXPECT_TRUE(pump_until([&] { return IsWindowVisible(window) != FALSE; })) << "Enter did not show it";

  // Closing only hides it while the icon is there.
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(pump_until([&] { return !IsWindowVisible(window); }));
  EXPECT_TRUE(IsWindow(window));
  PostMessageW(window, k_show_instance_message, 0, 0);
  EXPECT_TRUE(pump_until([&] { return IsWindowVisible(window) != FALSE; }));

  // A new taskbar (Explorer restarted) gets the icon again.
  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof gone;
  gone.hWnd = window;
  gone.uID = 1;
  Shell_NotifyIconW(NIM_DELETE, &gone);
  ASSERT_FALSE(icon_shown(window));
  SendMessageW(window, taskbar_created, 0, 0);
  EXPECT_TRUE(icon_shown(window));

  // The menu's exit closes the window for good, and the icon goes with it.
  PostMessageW(window, WM_COMMAND, k_tray_exit_command, 0);
  EXPECT_TRUE(pump_until([&] { return !IsWindow(window); })) << "the exit command did not close the window";
  EXPECT_FALSE(icon_shown(window));
}

/// The open pop-up menu of this process, once it is up.
HWND find_menu() {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    for (HWND menu = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); menu != nullptr;
         menu = FindWindowExW(nullptr, menu, L"#32768", nullptr)) {
      DWORD process = 0;
      GetWindowThreadProcessId(menu, &process);
      if (process == GetCurrentProcessId() && IsWindowVisible(menu)) return menu;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

TEST(TrayIcon, TheContextMenuOffersOpenAndExitAtTheCursorWhenAskedByKeyboard) {
  HWND window = make_main_window();
  ASSERT_NE(window, nullptr);
  install_tray_icon(reinterpret_cast<std::uintptr_t>(window), false);
  std::vector<std::wstring> items;
  std::atomic<bool> watched = false;
  // The menu is modal on this thread: another one reads and dismisses it.
  std::thread watcher([&] {
    if (HWND menu = find_menu()) {
      const auto handle = reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
      for (int i = 0; handle != nullptr && i < GetMenuItemCount(handle); ++i) {
        wchar_t text[64] = {};
        GetMenuStringW(handle, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
        items.emplace_back(text);
      }
    }
    PostMessageW(window, WM_CANCELMODE, 0, 0);
    watched = true;
  });
  post_icon_event(window, WM_CONTEXTMENU, -1, -1);
  EXPECT_TRUE(pump_until([&] { return watched.load(); }));
  watcher.join();
  EXPECT_EQ(items, (std::vector<std::wstring>{L"Открыть Veska", L"Выйти из Veska"}));
  DestroyWindow(window);
  EXPECT_FALSE(icon_shown(window));
}

}  // namespace
}  // namespace veska::windows_backend
