// The system capture picker. The picker must be owned by a window of the
// thread that opens it, so the interface thread makes a zero-sized,
// non-activating window of its own at the centre of the application window
// and gives it to the picker. That window is only ever destroyed by its own
// procedure, on a close message carrying the token it was stamped with, so
// a handle reused by another window never receives a close meant for it.
// The pending choice waits in a small table until the share's capture
// thread takes it.

#include "windows/capture_picker.hpp"

#include <windows.h>

#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "veska/screen_capture/screen_share.hpp"

namespace veska::screen_capture::windows {

namespace {

/// What a failing call leaves when it gives no reason of its own.
HRESULT last_error() {
  // Read before any other call can overwrite the thread's error. HRESULT_FROM_WIN32(0) would be
  // S_OK, so a zero becomes E_FAIL and callers testing FAILED still see a failure; code 5, for
  // example, becomes 0x80070005.
  const DWORD error = GetLastError();
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

std::uint64_t next_token() {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t taken = counter.fetch_add(1, std::memory_order_relaxed);
  return taken == 0 ? 1 : taken;
}

// The thread lookup returns 0 for a handle that no longer names a window. The process is compared
// before the user data, because another program's window could hold the same number there.
bool owner_is_ours(HWND owner, std::uint64_t token) {
  DWORD process = 0;
  if (GetWindowThreadProcessId(owner, &process) == 0 || process != GetCurrentProcessId()) return false;
  return static_cast<std::uint64_t>(GetWindowLongPtrW(owner, GWLP_USERDATA)) == token;
}

class PendingPicks {
 public:
  // The token doubles as the source's handle, so copies of the source all name one pick and the
  // first take() gets it.
  CaptureSource keep(PickedCapture pick) {
    CaptureSource source;
    source.kind = CaptureSource::Kind::Picked;
    source.handle = pick.token();
    // Filled under the lock but cancelled and destroyed after it, so no COM call or window message
    // runs while the table is locked. With eight picks kept, a ninth pushes out the entry with the
    // smallest token.
    std::optional<PickedCapture> dropped;
    {
      const std::lock_guard lock(m_mutex);
      if (m_picks.size() >= k_most_pending_picks) {
        // The oldest pick no capture took: its owner closes with it.
        dropped.emplace(std::move(m_picks.begin()->second));
        m_picks.erase(m_picks.begin());
      }
      m_picks.emplace(pick.token(), std::move(pick));
    }
    if (dropped) dropped->cancel();
    return source;
  }

  // Moves the pick out and erases its entry, so ownership passes to one caller; a later call with
  // the same token gets nothing.
  std::optional<PickedCapture> take(std::uint64_t token) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_picks.find(token);
    if (found == m_picks.end()) return std::nullopt;
    std::optional<PickedCapture> taken(std::move(found->second));
    m_picks.erase(found);
    return taken;
  }

 private:
  std::mutex m_mutex;
  std::map<std::uint64_t, PickedCapture> m_picks;
};

PendingPicks& pending_picks() {
  static PendingPicks picks;
  return picks;
}

// Treated like E_ABORT, whether it comes from GetResults or from the operation's error code. The
// cast is needed because the literal does not fit a signed 32-bit value.
constexpr HRESULT k_cancelled_code = static_cast<HRESULT>(0x800704C7);

enum class WaitEnd : std::uint8_t { Item, Cancelled, Failed };

}  // namespace

PickedCapture::PickedCapture(ComPtr<winrt::IAsyncCaptureItemOperation> pick, HWND owner, std::uint64_t token)
    : m_pick(std::move(pick)), m_owner(owner), m_token(token) {}

// The source is left with a null owner and a zero token, so its destructor posts no close for the
// window that now belongs to this object.
PickedCapture::PickedCapture(PickedCapture&& other) noexcept
    : m_pick(std::move(other.m_pick)),
      m_owner(std::exchange(other.m_owner, nullptr)),
      m_token(std::exchange(other.m_token, 0)) {}

PickedCapture& PickedCapture::operator=(PickedCapture&& other) noexcept {
  if (this != &other) {
    // The pick held so far is released and its owner closed before the members are overwritten;
    // afterwards nothing would remember that window.
    m_pick.Reset();
    close_owner();
    m_pick = std::move(other.m_pick);
    m_owner = std::exchange(other.m_owner, nullptr);
    m_token = std::exchange(other.m_token, 0);
  }
  return *this;
}

PickedCapture::~PickedCapture() {
  m_pick.Reset();
  close_owner();
}

// Does nothing without a pick or once the operation has left Started, so it can be called after
// completion too. It leaves the owner window alone; that closes on destruction.
void PickedCapture::cancel() {
  if (!m_pick) return;
  ComPtr<winrt::IAsyncInfo> info;
  if (FAILED(m_pick->QueryInterface(winrt::k_iid_async_info, reinterpret_cast<void**>(&info))) || !info) return;
  winrt::AsyncStatus status{};
  if (SUCCEEDED(info->get_Status(&status)) && status == winrt::AsyncStatus::Started) (void)info->Cancel();
}

// Posts instead of calling DestroyWindow, which works only on the thread that created the window,
// while a pick may be dropped on another thread. The handle is then cleared, so a second call does
// nothing.
void PickedCapture::close_owner() {
  if (m_owner == nullptr || m_token == 0) return;
  if (owner_is_ours(m_owner, m_token)) {
    (void)PostMessageW(m_owner, k_close_picker_owner, static_cast<WPARAM>(m_token), 0);
  }
  m_owner = nullptr;
}

HRESULT register_picker_owner_class() {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = picker_owner_window_proc;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = k_picker_owner_class;
  if (type.hInstance == nullptr) return last_error();
  if (RegisterClassExW(&type) == 0) {
    // A class left by an earlier call counts as success, so each opening of the picker can
    // register without keeping a flag.
    const DWORD error = GetLastError();
    if (error != ERROR_CLASS_ALREADY_EXISTS) return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
  }
  return S_OK;
}

LRESULT CALLBACK picker_owner_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Zero is refused because a window not yet stamped has zero user data and would otherwise match
  // a close message carrying no token.
  if (message == k_close_picker_owner && wparam != 0 &&
      static_cast<std::uint64_t>(wparam) == static_cast<std::uint64_t>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
    (void)DestroyWindow(window);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

std::expected<PickedCapture, HRESULT> open_system_picker(HWND app_window) {
  DWORD process = 0;
  const DWORD thread = GetWindowThreadProcessId(app_window, &process);
  // A null or dead window gives thread 0 and is refused here, before anything is created.
  if (thread == 0 || thread != GetCurrentThreadId() || process != GetCurrentProcessId()) {
    return std::unexpected(E_INVALIDARG);
  }
  RECT frame{};
  if (GetWindowRect(app_window, &frame) == 0) return std::unexpected(last_error());
  std::array<wchar_t, 257> title{};
  GetWindowTextW(app_window, title.data(), static_cast<int>(title.size()));
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  if (instance == nullptr) return std::unexpected(last_error());
  if (const HRESULT registered = register_picker_owner_class(); FAILED(registered)) return std::unexpected(registered);
  // WS_POPUP with app_window as parent makes this an owned window, not a child, so its position is
  // in screen coordinates: edges at 100 and 900 put it at x = 500.
  const HWND owner = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, k_picker_owner_class, title.data(),
                                     WS_POPUP | WS_VISIBLE, (frame.left + frame.right) / 2,
                                     (frame.top + frame.bottom) / 2, 0, 0, app_window, nullptr, instance, nullptr);
  if (owner == nullptr) return std::unexpected(last_error());
  const std::uint64_t token = next_token();
  SetWindowLongPtrW(owner, GWLP_USERDATA, static_cast<LONG_PTR>(token));
  // SetWindowLongPtrW returns the previous value, which is 0 for a new window and looks like
  // failure, so the stamp is read back. No PickedCapture exists yet, hence the direct destroy on
  // the creating thread.
  if (static_cast<std::uint64_t>(GetWindowLongPtrW(owner, GWLP_USERDATA)) != token) {
    DestroyWindow(owner);
    return std::unexpected(E_INVALIDARG);
  }
  // From here a failure closes the owner through its own message.
  PickedCapture picked(nullptr, owner, token);
  ComPtr<IInspectable> instance_object;
  HRESULT result = winrt::activate_instance(L"Windows.Graphics.Capture.GraphicsCapturePicker", &instance_object);
  // A success code with a null object is turned into E_POINTER, here and after the calls below, so
  // no null pointer is used later.
  if (SUCCEEDED(result) && !instance_object) result = E_POINTER;
  if (FAILED(result)) return std::unexpected(result);
  ComPtr<winrt::IGraphicsCapturePicker> picker;
  result = instance_object->QueryInterface(winrt::k_iid_capture_picker, reinterpret_cast<void**>(&picker));
  if (SUCCEEDED(result) && !picker) result = E_POINTER;
  if (FAILED(result)) return std::unexpected(result);
  ComPtr<winrt::IInitializeWithWindow> initialise;
  result = picker->QueryInterface(winrt::k_iid_initialize_with_window, reinterpret_cast<void**>(&initialise));
  if (SUCCEEDED(result) && !initialise) result = E_POINTER;
  // The picker needs its owner window before PickSingleItemAsync; a desktop program has no
  // implicit one to offer.
  if (SUCCEEDED(result)) result = initialise->Initialize(owner);
  if (FAILED(result)) return std::unexpected(result);
  ComPtr<winrt::IAsyncCaptureItemOperation> pick;
  result = picker->PickSingleItemAsync(&pick);
  if (SUCCEEDED(result) && !pick) result = E_POINTER;
  if (FAILED(result)) return std::unexpected(result);
  picked.set_pick(std::move(pick));
  return picked;
}

CaptureSource keep_pick(PickedCapture pick) { return pending_picks().keep(std::move(pick)); }

std::optional<PickedCapture> take_pick(const CaptureSource& source) {
  // Other kinds use the handle for something other than a token, so it must not be looked up in
  // the table.
  if (source.kind != CaptureSource::Kind::Picked) return std::nullopt;
  return pending_picks().take(source.handle);
}

// Takes the pick out of the table, polls its status until it leaves Started or the share is no
// longer wanted, then closes the owner and returns the item or an error. It blocks the calling
// thread meanwhile.
std::expected<CaptureTarget, HRESULT> resolve_picked(const CaptureSource& source,
                                                    const std::function<bool()>& still_wanted,
                                                    std::atomic<bool>* cancelled) {
  std::optional<PickedCapture> picked = take_pick(source);
  if (!picked || !picked->pick()) return std::unexpected(E_INVALIDARG);
  // An empty callback means the pick stays wanted.
  const auto wanted = [&] { return !still_wanted || still_wanted(); };
  // Cancellation becomes E_ABORT and anything else E_FAIL; the system's own code is not passed on.
  auto give_up = [&](WaitEnd end) -> std::unexpected<HRESULT> {
    if (end == WaitEnd::Cancelled && cancelled != nullptr) cancelled->store(true, std::memory_order_relaxed);
    return std::unexpected(end == WaitEnd::Cancelled ? E_ABORT : E_FAIL);
  };
  if (!wanted()) {
    picked->cancel();
    picked.reset();
    return std::unexpected(E_ABORT);
  }
  WaitEnd end = WaitEnd::Failed;
  ComPtr<winrt::IGraphicsCaptureItem> item;
  for (;;) {
    if (!wanted()) {
      end = WaitEnd::Cancelled;
      break;
    }
    ComPtr<winrt::IAsyncInfo> info;
    winrt::AsyncStatus status{};
    if (FAILED(picked->pick()->QueryInterface(winrt::k_iid_async_info, reinterpret_cast<void**>(&info))) || !info ||
        FAILED(info->get_Status(&status))) {
      end = WaitEnd::Failed;
      break;
    }
    // The sleep keeps the loop from spinning, and `wanted` is asked again before the next status
    // read, so an ended share is noticed after about one 20 ms turn.
    if (status == winrt::AsyncStatus::Started) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (status == winrt::AsyncStatus::Completed) {
      const HRESULT result = picked->pick()->GetResults(&item);
      if (FAILED(result)) {
        end = result == E_POINTER || result == E_ABORT || result == k_cancelled_code ? WaitEnd::Cancelled
                                                                                    : WaitEnd::Failed;
      } else {
        // Closing the picker without choosing completes successfully with a null item, which
        // counts as a cancellation.
        end = item ? WaitEnd::Item : WaitEnd::Cancelled;
      }
    } else if (status == winrt::AsyncStatus::Canceled) {
      end = WaitEnd::Cancelled;
    } else {
      HRESULT code = S_OK;
      // If the error code cannot be read, the end is a failure, not a cancellation.
      end = SUCCEEDED(info->get_ErrorCode(&code)) && (code == E_ABORT || code == k_cancelled_code) ? WaitEnd::Cancelled
                                                                                                  : WaitEnd::Failed;
    }
    break;
  }
  // Matters when the loop stopped with the pick still running, since dropping it only releases the
  // reference. After completion it has no effect.
  picked->cancel();
  picked.reset();
  if (end == WaitEnd::Item) {
    // The share may have ended since the loop's last check, so the chosen item is dropped instead
    // of starting a capture nobody wants.
    if (wanted()) {
      CaptureTarget target;
      target.item = std::move(item);
      target.kind = CaptureTarget::Kind::Picked;
      return target;
    }
    item.Reset();
    end = WaitEnd::Cancelled;
  }
  return give_up(end);
}

}  // namespace veska::screen_capture::windows

namespace veska::screen_capture {

std::expected<CaptureSource, std::string> open_capture_picker(std::uint64_t owner_window) {
  // An owner_window of 0 becomes a null handle, which open_system_picker refuses with
  // E_INVALIDARG.
  auto picked = windows::open_system_picker(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(owner_window)));
  if (!picked) return std::unexpected(windows::error_display(picked.error()));
  return windows::keep_pick(std::move(*picked));
}

void drop_picked_source(const CaptureSource& source) {
  // Does nothing for a listed source or a pick already taken. Otherwise the pick is cancelled, and
  // its owner closes as `picked` goes out of scope.
  if (auto picked = windows::take_pick(source)) picked->cancel();
}

}  // namespace veska::screen_capture
