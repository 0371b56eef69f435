// The interface thread's queue on Windows (run under Wine by hand): one task
// dispatched on the interface thread and run by the platform's message window
// through its wake message and budgeted drain, next to a bare
// PostMessageW/GetMessageW round trip to a window of the same thread.

#include <benchmark/benchmark.h>
#include <windows.h>

#include "veska/quirn/runnable.hpp"
#include "veska/windows_backend/message_window.hpp"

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

}  // namespace
