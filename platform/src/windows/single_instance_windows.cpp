// One running copy per Windows session. The first copy holds the named mutex
// "Local\<name>" and keeps a hidden top-level window of its own class, titled
// with the name, on a listening thread. A later copy finds the mutex taken
// and, unless it was started by the logon entry, looks for that window, lets
// its process take the foreground and posts it a show request. The first
// copy hands each request to the show handler; a burst of requests waiting
// in the queue is answered by one show. A later copy started from the
// taskbar's jump list hands over the task's index instead (in wParam, one
// above it; 0 is the show request).

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "veska/platform/single_instance.hpp"

namespace veska::platform {

namespace {

/// The show request; wParam 0, or one above a dock action's index.
constexpr UINT k_show_instance_message = 0x8035;
constexpr wchar_t k_instance_window_class[] = L"Veska.Desktop.Instance.1";
constexpr int k_signal_attempts = 20;
constexpr DWORD k_signal_pause_ms = 50;

std::error_code windows_error(DWORD code) {
  return {static_cast<int>(code != ERROR_SUCCESS ? code : ERROR_GEN_FAILURE), std::system_category()};
}

std::expected<std::wstring, std::error_code> to_wide(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  const int size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

LRESULT CALLBACK instance_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

ATOM instance_window_class() {
  static const ATOM atom = [] {
    WNDCLASSEXW description{};
    description.cbSize = sizeof description;
    description.lpfnWndProc = instance_window_procedure;
    description.hInstance = GetModuleHandleW(nullptr);
    description.lpszClassName = k_instance_window_class;
    return RegisterClassExW(&description);
  }();
  return atom;
}

}  // namespace

struct SingleInstanceGuard::Impl {
  HANDLE mutex = nullptr;
  std::wstring title;

  std::mutex lock;
  std::condition_variable ready;
  bool started = false;
  HWND window = nullptr;
  std::function<void()> show;
  bool show_waiting = false;
  std::function<void(std::size_t)> dock_action;
  std::deque<std::size_t> dock_actions_waiting;
  std::thread listener;

  ~Impl() {
    {
      std::lock_guard guard(lock);
      if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
    }
    if (listener.joinable()) listener.join();
    if (mutex != nullptr) CloseHandle(mutex);
  }

  /// A request runs the handler outside the lock; without one it waits.
  void request_show() {
    std::function<void()> handler;
    {
      std::lock_guard guard(lock);
      if (!show) {
        show_waiting = true;
        return;
      }
      handler = show;
    }
    handler();
  }

  /// Each action runs the handler outside the lock; without one the latest
  /// few wait for it.
  void request_dock_action(std::size_t index) {
    std::function<void(std::size_t)> handler;
    {
      std::lock_guard guard(lock);
      if (!dock_action) {
        if (dock_actions_waiting.size() == k_pending_dock_actions) dock_actions_waiting.pop_front();
        dock_actions_waiting.push_back(index);
        return;
      }
      handler = dock_action;
    }
    handler(index);
  }

  void listen() {
    HWND made = nullptr;
    if (instance_window_class() != 0) {
      // Top-level (not message-only), so a later copy's search finds it; never shown.
      made = CreateWindowExW(WS_EX_TOOLWINDOW, k_instance_window_class, title.c_str(), WS_POPUP, 0, 0, 0, 0,
                             nullptr, nullptr, GetModuleHandleW(nullptr), this);
    }
    {
      std::lock_guard guard(lock);
      window = made;
      started = true;
    }
    ready.notify_all();
    if (made == nullptr) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  }
};

namespace {

LRESULT CALLBACK instance_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(window, message, wparam, lparam);
  }
  auto* impl = reinterpret_cast<SingleInstanceGuard::Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case k_show_instance_message: {
      // The show requests queued behind this one ask for the same show; the
      // dock actions among them each run, only the latest few of a flood.
      bool show = wparam == 0;
      std::deque<std::size_t> actions;
      const auto take = [&](WPARAM value) {
        if (value == 0) {
          show = true;
        } else if (value - 1 < k_dock_action_limit) {
          if (actions.size() == k_pending_dock_actions) actions.pop_front();
          actions.push_back(static_cast<std::size_t>(value - 1));
        }
      };
      take(wparam);
      MSG queued;
      while (PeekMessageW(&queued, window, k_show_instance_message, k_show_instance_message, PM_REMOVE)) {
        take(queued.wParam);
      }
      if (impl != nullptr) {
        for (const std::size_t index : actions) impl->request_dock_action(index);
        if (show) impl->request_show();
      }
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      if (impl != nullptr) {
        std::lock_guard guard(impl->lock);
        impl->window = nullptr;
      }
      PostQuitMessage(0);
      return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

/// Up to 20 searches 50 ms apart for the running copy's window, which may
/// not be made yet when two starts come close together.
void signal_running_copy(const std::wstring& title, std::optional<std::size_t> dock_action) {
  const WPARAM request = dock_action ? static_cast<WPARAM>(*dock_action) + 1 : 0;
  for (int attempt = 0; attempt < k_signal_attempts; ++attempt) {
    if (HWND running = FindWindowExW(nullptr, nullptr, k_instance_window_class, title.c_str())) {
      DWORD process = 0;
      GetWindowThreadProcessId(running, &process);
      if (process != 0) AllowSetForegroundWindow(process);
      PostMessageW(running, k_show_instance_message, request, 0);
      return;
    }
    Sleep(k_signal_pause_ms);
  }
}

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(std::unique_ptr<Impl> impl) noexcept : m_impl(std::move(impl)) {}
SingleInstanceGuard::SingleInstanceGuard(SingleInstanceGuard&&) noexcept = default;
SingleInstanceGuard& SingleInstanceGuard::operator=(SingleInstanceGuard&&) noexcept = default;
SingleInstanceGuard::~SingleInstanceGuard() = default;

SingleInstanceGuard SingleInstanceGuard::holding_nothing() { return SingleInstanceGuard(nullptr); }

void SingleInstanceGuard::set_show_handler(std::function<void()> show) {
  if (!m_impl) return;
  bool waiting = false;
  {
    std::lock_guard guard(m_impl->lock);
    m_impl->show = std::move(show);
    waiting = m_impl->show_waiting && m_impl->show;
    if (waiting) m_impl->show_waiting = false;
  }
  if (waiting) m_impl->request_show();
}

void SingleInstanceGuard::set_dock_action_handler(std::function<void(std::size_t)> run) {
  if (!m_impl) return;
  std::deque<std::size_t> waiting;
  {
    std::lock_guard guard(m_impl->lock);
    m_impl->dock_action = std::move(run);
    if (m_impl->dock_action) waiting = std::exchange(m_impl->dock_actions_waiting, {});
  }
  for (const std::size_t index : waiting) m_impl->request_dock_action(index);
}

// The Windows lock is a named kernel object, not a file: there is no folder.
std::expected<std::filesystem::path, std::error_code> instance_runtime_folder() {
  return std::unexpected(std::make_error_code(std::errc::not_supported));
}

std::expected<std::optional<SingleInstanceGuard>, std::error_code> acquire_single_instance(
    std::string_view name, SignalRunning signal, std::optional<std::size_t> dock_action) {
  auto title = to_wide(name);
  if (!title) return std::unexpected(title.error());
  const std::wstring mutex_name = L"Local\\" + *title;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  const DWORD created = GetLastError();
  if (mutex == nullptr) return std::unexpected(windows_error(created));
  if (created == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    if (signal == SignalRunning::Yes) signal_running_copy(*title, dock_action);
    return std::optional<SingleInstanceGuard>();
  }
  auto impl = std::make_unique<SingleInstanceGuard::Impl>();
  impl->mutex = mutex;
  impl->title = std::move(*title);
  SingleInstanceGuard::Impl* listening = impl.get();
  listening->listener = std::thread([listening] { listening->listen(); });
  {
    // A later copy must find the window as soon as this one holds the lock.
    std::unique_lock guard(listening->lock);
    listening->ready.wait(guard, [listening] { return listening->started; });
  }
  return std::optional<SingleInstanceGuard>(SingleInstanceGuard(std::move(impl)));
}

}  // namespace veska::platform
