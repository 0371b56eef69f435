/*
 * Keeps an icon in the notification area for one window by subclassing that window. Installing
 * allocates a TrayState, hands it to the subclass procedure and tries to add the icon, with a
 * timer to retry if the taskbar is not ready. From then on the procedure handles closing, icon
 * clicks, menu commands and taskbar restarts on the window's thread, and frees the state when the
 * window is destroyed. One rule runs through it: the window stays hidden only while there is an
 * icon to bring it back.
 */
#include "veska/windows_backend/tray_icon.hpp"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdint>
#include <cwchar>
#include <memory>

namespace veska::windows_backend {
namespace {

constexpr wchar_t k_tray_property[] = L"Veska.Desktop.Tray.1";
constexpr UINT_PTR k_subclass_id = 1;
// With the limit below, retries go on for about 20 × 1.5 s = 30 s.
constexpr UINT k_retry_ms = 1500;
constexpr std::uint8_t k_retries_before_giving_up = 20;

struct TrayState {
  // Kept for the window's whole life, because adding, setting the version and deleting all use the
  // same data.
  NOTIFYICONDATAW icon{};
  UINT taskbar_created = 0;
  std::uint8_t retries = 0;
  bool icon_present = false;
  // Set by the menu's exit command, so that the next WM_CLOSE really closes.
  bool exit_requested = false;
  bool restore_maximized = false;
};

void show_main_window(HWND window, TrayState& tray) {
  if (tray.restore_maximized) {
    // Used once: the first showing maximizes, and later ones keep whatever state the window has.
    tray.restore_maximized = false;
    ShowWindow(window, SW_SHOWMAXIMIZED);
  } else {
    // SW_SHOW would leave a minimized window minimized, hence the restore.
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
  }
  SetForegroundWindow(window);
}

/// Adds the icon; on success it is present, speaks version 4 and the retry
/// timer stops.
bool add_icon(HWND window, TrayState& tray) {
  if (!Shell_NotifyIconW(NIM_ADD, &tray.icon)) return false;
  tray.icon_present = true;
  // Version 4 must be asked for after each add. It puts the event in the low word of lparam and
  // the anchor point in wparam, which is how the callback message is read below.
  Shell_NotifyIconW(NIM_SETVERSION, &tray.icon);
  KillTimer(window, k_tray_retry_timer);
  return true;
}

void show_menu(HWND window, WPARAM anchor) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  // The casts to short keep the sign: on a monitor left of the primary one x is negative, so
  // 0xFFF0 means -16, not 65520.
  POINT at{static_cast<short>(LOWORD(anchor)), static_cast<short>(HIWORD(anchor))};
  // A menu asked for by keyboard has no point of its own: the cursor's.
  if (LOWORD(anchor) == 0xFFFF && HIWORD(anchor) == 0xFFFF) GetCursorPos(&at);
  AppendMenuW(menu, MF_STRING, k_tray_open_command, L"Открыть Veska");
  AppendMenuW(menu, MF_STRING, k_tray_exit_command, L"Выйти из Veska");
  // Without the foreground, the menu would stay open when the user clicks outside it.
  SetForegroundWindow(window);
  TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr);
  // Lets the menu close when the user clicks elsewhere.
  PostMessageW(window, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

LRESULT CALLBACK tray_subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                    DWORD_PTR data) {
  auto& tray = *reinterpret_cast<TrayState*>(data);
  switch (message) {
    case WM_CLOSE:
      // With the icon there, closing the window sends it to the notification area.
      if (tray.icon_present && !tray.exit_requested) {
        ShowWindow(window, SW_HIDE);
        return 0;
      }
      break;
    case WM_COMMAND:
      if (LOWORD(wparam) == k_tray_open_command) {
        show_main_window(window, tray);
        return 0;
      }
      if (LOWORD(wparam) == k_tray_exit_command) {
        // Must be set before WM_CLOSE is handled, or that branch would only hide the window again.
        tray.exit_requested = true;
        PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    case k_show_instance_message: show_main_window(window, tray); return 0;
    case k_tray_callback_message:
      switch (LOWORD(lparam)) {
        case NIN_SELECT:
        case NIN_KEYSELECT:
          if (tray.icon_present && IsWindowVisible(window) && !IsIconic(window)) {
            ShowWindow(window, SW_HIDE);
          } else {
            show_main_window(window, tray);
          }
          break;
        case WM_CONTEXTMENU: show_menu(window, wparam); break;
        default: break;
      }
      return 0;
    case WM_TIMER:
      if (wparam != k_tray_retry_timer) break;
      if (tray.icon_present) {
        KillTimer(window, k_tray_retry_timer);
      } else if (!add_icon(window, tray)) {
        // Stops at 255 so that the 8-bit count cannot wrap round to 0.
        if (tray.retries < 255) ++tray.retries;
        // Never left hidden without an icon to bring it back.
        if (tray.retries >= k_retries_before_giving_up) {
          KillTimer(window, k_tray_retry_timer);
          if (!IsWindowVisible(window)) show_main_window(window, tray);
        }
      }
      return 0;
    case WM_NCDESTROY: {
      KillTimer(window, k_tray_retry_timer);
      RemovePropW(window, k_tray_property);
      RemoveWindowSubclass(window, tray_subclass_proc, k_subclass_id);
      if (tray.icon_present) Shell_NotifyIconW(NIM_DELETE, &tray.icon);
      tray.icon_present = false;
      // Nothing may touch `tray` after this; the call below uses only the message's own values.
      delete &tray;
      return DefSubclassProc(window, message, wparam, lparam);
    }
    default:
      // Explorer restarted: the icon is added anew.
      if (tray.taskbar_created != 0 && message == tray.taskbar_created) {
        if (!add_icon(window, tray)) {
          // The old icon went with the old taskbar. Clearing the flag makes WM_CLOSE close the
          // window again instead of hiding it.
          tray.icon_present = false;
          if (!IsWindowVisible(window)) show_main_window(window, tray);
        }
      }
      break;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

}  // namespace

void install_tray_icon(std::uint64_t native_handle, bool restore_maximized) {
  const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(native_handle));
  // Call this on the window's own thread: a window cannot be subclassed from another one.
  if (window == nullptr || !IsWindow(window)) return;
  const auto installed = reinterpret_cast<std::uintptr_t>(GetPropW(window, k_tray_property));
  // The property marks a window that already has its tray state, so a second install changes
  // nothing.
  if (installed != 0 && installed != UINTPTR_MAX) return;
  HMODULE module = GetModuleHandleW(nullptr);
  if (module == nullptr) return;
  auto icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(2), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                            GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  // A program built without its icon still gets one to be brought back by.
  if (icon == nullptr) icon = LoadIconW(nullptr, IDI_APPLICATION);
  if (icon == nullptr) return;
  auto tray = std::make_unique<TrayState>();
  tray->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  tray->restore_maximized = restore_maximized;
  NOTIFYICONDATAW& data = tray->icon;
  data.cbSize = sizeof(NOTIFYICONDATAW);
  data.hWnd = window;
  data.uID = 1;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = k_tray_callback_message;
  data.hIcon = icon;
  std::wcscpy(data.szTip, L"Veska");
  data.uVersion = NOTIFYICON_VERSION_4;
  if (!SetWindowSubclass(window, tray_subclass_proc, k_subclass_id, reinterpret_cast<DWORD_PTR>(tray.get()))) return;
  // The subclass now holds the pointer, so ownership passes to the window and WM_NCDESTROY deletes
  // it. Until this point a failure frees the state by itself.
  TrayState& state = *tray.release();
  SetPropW(window, k_tray_property, &state);
  if (!add_icon(window, state)) SetTimer(window, k_tray_retry_timer, k_retry_ms, nullptr);
}

}  // namespace veska::windows_backend
