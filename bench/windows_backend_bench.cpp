// The interface thread's queue on Windows (run under Wine by hand): one task
// dispatched on the interface thread and run by the platform's message window
// through its wake message and budgeted drain, next to a bare
// PostMessageW/GetMessageW round trip to a window of the same thread. And a
// UI window opened to its first paint, next to a plain window of a bare class.

#include <benchmark/benchmark.h>
#include <windows.h>

#include <memory>

#include "veska/quirn/platform_window.hpp"
#include "veska/quirn/runnable.hpp"
#include "veska/windows_backend/message_window.hpp"
#include "veska/windows_backend/typing_cursor.hpp"
#include "veska/windows_backend/windows_window.hpp"

namespace {

namespace wb = veska::windows_backend;

// Takes and dispatches the thread's messages until `done` is set by one of them.
void pump_until(const bool& done) {
  MSG message;
  while (!done && GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
}

void BM_WindowsMainThreadTask(benchmark::State& state) {
  auto window = wb::create_platform_message_window();
  if (!window) {
    state.SkipWithError(window.error().message.c_str());
    return;
  }
  bool ran = false;
  for (auto _ : state) {
    ran = false;
    window->dispatcher->dispatch_on_main_thread(veska::quirn::Runnable::from_fn([&ran] { ran = true; }),
                                                veska::quirn::TaskPriority::Medium);
    pump_until(ran);
  }
  wb::destroy_message_window(window->window);
}
BENCHMARK(BM_WindowsMainThreadTask);

// The peer: a message posted to a plain window of this thread, taken back by
// GetMessageW and handled by its window procedure.
constexpr UINT k_ping = WM_APP + 1;
bool g_pinged = false;

LRESULT CALLBACK ping_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == k_ping) {
    g_pinged = true;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void BM_RawPostMessage(benchmark::State& state) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = ping_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"VeskaBenchPing";
  RegisterClassExW(&window_class);
  // A hidden top-level tool window, as the platform's message window is.
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, window_class.lpszClassName, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                                window_class.hInstance, nullptr);
  if (window == nullptr) {
    state.SkipWithError("CreateWindowExW failed");
    return;
  }
  for (auto _ : state) {
    g_pinged = false;
    PostMessageW(window, k_ping, 0, 0);
    pump_until(g_pinged);
  }
  DestroyWindow(window);
}
BENCHMARK(BM_RawPostMessage);

// A normal window opened as the platform opens it (styles, placement, the
// state and its procedure), shown, to its first WM_PAINT's frame request;
// then dropped and destroyed by its task.
void BM_WindowsOpenFirstPaint(benchmark::State& state) {
  auto message_window = wb::create_platform_message_window();
  if (!message_window) {
    state.SkipWithError(message_window.error().message.c_str());
    return;
  }
  wb::WindowPlatformShare share;
  share.validation_number = message_window->state->validation_number;
  share.message_window = message_window->window;
  share.dispatcher = message_window->dispatcher;
  share.task_receiver = message_window->state->main_receiver;
  share.cursor = std::make_shared<wb::TypingCursor>();
  share.drawing = std::make_shared<bool>(false);
  veska::quirn::WindowOptions options;
  options.title = "bench";
  options.width = 400;
  options.height = 300;
  options.origin = veska::quirn::Point{50, 50};
  options.focus = false;
  for (auto _ : state) {
    auto window = wb::open_windows_window(share, veska::quirn::WindowId{1}, options);
    if (!window) {
      state.SkipWithError(window.error().message().c_str());
      break;
    }
    bool painted = false;
    (*window)->on_request_frame([&painted](veska::quirn::RequestFrameOptions) { painted = true; });
    // The window may have painted before the callback was there: ask again.
    RedrawWindow(reinterpret_cast<HWND>((*window)->native_handle()), nullptr, nullptr, RDW_INVALIDATE);
    pump_until(painted);
    const HWND hwnd = reinterpret_cast<HWND>((*window)->native_handle());
    window->reset();
    MSG message;
    while (IsWindow(hwnd) && GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  }
  wb::destroy_message_window(message_window->window);
}
BENCHMARK(BM_WindowsOpenFirstPaint)->Unit(benchmark::kMillisecond);

// The peer: CreateWindowExW of a plain overlapped window of a bare class,
// shown without activation, to its first WM_PAINT; then DestroyWindow.
bool g_painted = false;

LRESULT CALLBACK paint_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    g_painted = true;
    ValidateRect(window, nullptr);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void BM_BareWindowFirstPaint(benchmark::State& state) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = paint_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"VeskaBenchBare";
  RegisterClassExW(&window_class);
  for (auto _ : state) {
    g_painted = false;
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"bench", WS_OVERLAPPEDWINDOW, 50, 50, 400, 300,
                                  nullptr, nullptr, window_class.hInstance, nullptr);
    if (window == nullptr) {
      state.SkipWithError("CreateWindowExW failed");
      break;
    }
    ShowWindow(window, SW_SHOWNOACTIVATE);
    pump_until(g_painted);
    DestroyWindow(window);
  }
}
BENCHMARK(BM_BareWindowFirstPaint)->Unit(benchmark::kMillisecond);

}  // namespace
