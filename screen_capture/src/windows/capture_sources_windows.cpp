// The source list on Windows: the top-level windows a user may share (not
// this program's, titled, visible, not minimised, cloaked, excluded from
// capture, tool or child windows), ordered by their lower-case titles, then
// the monitors labelled with their current modes; a still picture of one
// through the capture engine; and the check, on the capture thread, that a
// chosen source is still what was listed before its capture item is made.

#include <windows.h>

#include <dwmapi.h>  // the attribute names only


#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "veska/base/text.hpp"
#include "veska/screen_capture/capture_engine.hpp"
#include "veska/screen_capture/capture_exchange.hpp"
#include "veska/screen_capture/capture_sources.hpp"
#include "windows/capture_sources_windows.hpp"
#include "windows/graphics_capture.hpp"
#include "windows/winrt_capture.hpp"

namespace veska::screen_capture::windows {

namespace {

// Turns Windows handles into CaptureSource records and later back into capture items.
// visible_windows and monitors gather handles through system callbacks, list_capture_sources
// narrows and names them, and a record keeps its handle as an integer beside the title and process
// id. resolve_capture_source takes such a record and queries the desktop afresh, because a handle
// can be closed or reused in between. preview_capture_source starts a capture of a record and
// waits on a channel for its picture. No state is kept here between calls.
constexpr auto k_preview_time = std::chrono::milliseconds(950);
/// Titles longer than this are not read (no window needs one).
constexpr int k_longest_title = 32768;

std::vector<HWND> visible_windows(bool& failed) {
  std::vector<HWND> windows;
  // EnumWindows returns 0 both for its own failure and when the callback returns FALSE, which
  // collect_visible_window does if the vector cannot grow. Either way the list may be partial, so
  // callers must look at `failed` before using it.
  failed = EnumWindows(collect_visible_window, reinterpret_cast<LPARAM>(&windows)) == 0;
  return windows;
}

std::vector<HMONITOR> monitors(bool& failed) {
  std::vector<HMONITOR> found;
  // The null device context and null clip rectangle ask for the monitors of the whole virtual
  // screen. The order of the handles is the system's, and list_capture_sources numbers the screens
  // by it.
  failed = EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&found)) == 0;
  return found;
}

std::optional<std::uint32_t> window_process(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // The variable starts at 0, so a window that has gone away since it was enumerated leaves it
  // there and reads as having no process.
  if (process == 0) return std::nullopt;
  return process;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> monitor_size(HMONITOR monitor) {
  auto device = monitor_device_name(monitor);
  if (!device) return std::nullopt;
  std::wstring name;
  if (!utf8_to_wide(*device, name)) return std::nullopt;
  DEVMODEW mode{};
  // EnumDisplaySettingsW reads dmSize to learn which layout of the structure it was given, so it
  // has to be set before the call. The width and height that come back are the mode's pixels,
  // untouched by desktop scaling.
  mode.dmSize = sizeof mode;
  if (EnumDisplaySettingsW(name.c_str(), ENUM_CURRENT_SETTINGS, &mode) == 0) return std::nullopt;
  return std::pair<std::uint32_t, std::uint32_t>(mode.dmPelsWidth, mode.dmPelsHeight);
}

// The capture item of a window or a monitor: one interop factory makes both,
// each by its own method (`create` calls it with the item's out-pointer).
template <typename Create>
std::expected<CaptureTarget, HRESULT> create_capture_item(const Create& create) {
  ComPtr<winrt::IGraphicsCaptureItemInterop> interop;
  HRESULT result = winrt::activation_factory(L"Windows.Graphics.Capture.GraphicsCaptureItem",
                                             winrt::k_iid_item_interop, reinterpret_cast<void**>(&interop));
  if (FAILED(result)) return std::unexpected(result);
  // A call may report success and still leave the pointer null. Turning that into E_POINTER here
  // and below lets callers use the item after checking the expected alone.
  if (!interop) return std::unexpected(E_POINTER);
  CaptureTarget target;
  result = create(*interop.Get(), reinterpret_cast<void**>(&target.item));
  if (FAILED(result)) return std::unexpected(result);
  if (!target.item) return std::unexpected(E_POINTER);
  return target;
}

std::expected<CaptureTarget, HRESULT> create_monitor_capture_item(HMONITOR monitor) {
  auto target = create_capture_item([monitor](winrt::IGraphicsCaptureItemInterop& interop, void** item) {
    return interop.CreateForMonitor(monitor, winrt::k_iid_capture_item, item);
  });
  // The shared maker fills in the item and leaves the kind and the handle to its two callers,
  // since it does not know which method the lambda used.
  if (target) {
    target->kind = CaptureTarget::Kind::Display;
    target->monitor = monitor;
  }
  return target;
}

class WindowsCaptureSources final : public CaptureSources {
 public:
  std::expected<std::vector<CaptureSource>, CaptureError> list() const override {
    return list_capture_sources(GetCurrentProcessId());
  }

  std::expected<PreviewFrame, CaptureError> preview(const CaptureSource& source) const override {
    return preview_capture_source(source);
  }

  std::expected<std::optional<CaptureSource>, CaptureError> find_titled_window(std::string_view title) const override {
    bool failed = false;
    const std::vector<HWND> windows = visible_windows(failed);
    if (failed) return std::unexpected(CaptureError("Не удалось получить список окон Windows"));
    // EnumWindows reports from the top of the order down.
    for (HWND window : windows) {
      // An exact, case-sensitive comparison. Titles that cannot be read are passed over, and the
      // first match is the topmost window. The filters of is_capturable_window are not applied
      // here, so a minimised window can be found too.
      auto name = read_window_title(window);
      if (!name || *name != title) continue;
      return CaptureSource{.name = std::move(*name), .process_id = window_process(window),
                           .handle = reinterpret_cast<std::uintptr_t>(window), .kind = CaptureSource::Kind::Window};
    }
    return std::nullopt;
  }
};

}  // namespace

bool utf16_to_utf8(std::wstring_view wide, std::string& text) {
  text.clear();
  // An explicit length of zero is an error to the conversion call, so empty text has to succeed
  // before reaching it.
  if (wide.empty()) return true;
  // Strict: an unpaired surrogate fails instead of becoming U+FFFD.
  const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  // The length was passed explicitly, so the count includes no terminator and the string gets
  // exactly the converted bytes. For example, the single unit U+0416 measures as 2 bytes, and the
  // second call must write 2 again to succeed.
  text.resize(static_cast<std::size_t>(bytes));
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), text.data(),
                             bytes, nullptr, nullptr) == bytes;
}

bool utf8_to_wide(std::string_view text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0);
  // Zero units for non-empty text means a malformed sequence. The result was cleared on entry, so
  // it is empty after this failure.
  if (units <= 0) return false;
  wide.resize(static_cast<std::size_t>(units));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(),
                             units) == units;
}

std::expected<std::string, std::string> read_window_title(HWND window) {
  const int length = GetWindowTextLengthW(window);
  // The length call answers 0 for an untitled window and for a failure alike, so both come back as
  // an empty title and not as an error.
  if (length <= 0) return std::string();
  // The limit itself is refused: 32767 units is the longest title read. The bound also keeps
  // `length + 1` far from overflow.
  if (length >= k_longest_title) return std::unexpected(std::string("A Windows API call failed: title too long"));
  // One unit more than the length, for the terminator GetWindowTextW writes inside the count it is
  // given.
  std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, buffer.data(), length + 1);
  if (copied <= 0) return std::string();
  std::string title;
  // The title can change between the two calls. A shorter one is cut to what was copied, a longer
  // one was already truncated by the buffer, and the reported length may exceed the real one, so
  // the copied count decides.
  if (!utf16_to_utf8(std::wstring_view(buffer.data(), static_cast<std::size_t>(std::min(copied, length))), title)) {
    return std::unexpected(std::string("Failed to convert a Windows string from UTF-16"));
  }
  return title;
}

std::expected<std::string, std::string> monitor_device_name(HMONITOR monitor) {
  MONITORINFOEXW info{};
  // The extended size tells GetMonitorInfoW that szDevice follows the basic fields; with the basic
  // size it would not be filled in.
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(monitor, &info) == 0) {
    return std::unexpected("A Windows API call failed: " + error_display(HRESULT_FROM_WIN32(GetLastError())));
  }
  // The scan is bounded by the array, so a name that fills it completely needs no terminator.
  std::size_t units = 0;
  while (units < std::size(info.szDevice) && info.szDevice[units] != L'\0') ++units;
  std::string name;
  if (!utf16_to_utf8(std::wstring_view(info.szDevice, units), name)) {
    return std::unexpected(std::string("Failed to convert a Windows string from UTF-16"));
  }
  return name;
}

bool is_capturable_window(HWND window) {
  RECT client{};
  // A handle that no longer names a window fails here, which lets resolve_capture_source pass an
  // old handle straight in.
  if (IsWindowVisible(window) == 0 || GetClientRect(window, &client) == 0) return false;
  const auto style = static_cast<std::uint32_t>(GetWindowLongPtrW(window, GWL_STYLE));
  const auto extended = static_cast<std::uint32_t>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  if ((style & WS_CHILD) != 0 || (extended & WS_EX_TOOLWINDOW) != 0) return false;
  if (IsIconic(window) != 0) return false;
  // A failed query refuses the window, except where the system has no
  // such attribute at all (Wine's window manager answers E_NOTIMPL): a
  // system that cannot cloak a window has none cloaked.
  DWORD cloaked = 0;
  const HRESULT queried = window_attribute(window, DWMWA_CLOAKED, &cloaked, sizeof cloaked);
  if ((FAILED(queried) && queried != E_NOTIMPL) || cloaked != 0) return false;
  DWORD affinity = 0;
  // Here a failed query accepts the window, unlike the cloak query above: the window is refused
  // when the system positively reports an affinity other than WDA_NONE.
  if (GetWindowDisplayAffinity(window, &affinity) != 0 && affinity != WDA_NONE) return false;
  return true;
}

std::expected<std::vector<CaptureSource>, CaptureError> list_capture_sources(std::uint32_t own_process) {
  bool failed = false;
  const std::vector<HWND> windows = visible_windows(failed);
  if (failed) return std::unexpected(CaptureError("Не удалось получить список окон Windows"));
  const std::vector<HMONITOR> displays = monitors(failed);
  if (failed) return std::unexpected(CaptureError("Не удалось получить список экранов Windows"));
  std::vector<CaptureSource> listed;
  for (HWND window : windows) {
    const std::optional<std::uint32_t> process = window_process(window);
    if (!process) continue;
    auto title = read_window_title(window);
    // Titles made of white space count as untitled. An unreadable title skips its window and does
    // not fail the whole list.
    if (!title || *process == own_process || base::trim_white_space(*title).empty()) continue;
    if (!is_capturable_window(window)) continue;
    listed.push_back(CaptureSource{.name = std::move(*title), .process_id = process,
                                   .handle = reinterpret_cast<std::uintptr_t>(window),
                                   .kind = CaptureSource::Kind::Window});
  }
  // Ordering happens before the monitors are appended, so they stay behind the windows and keep
  // their enumeration order.
  listed = order_listed_windows(std::move(listed));
  for (std::size_t i = 0; i < displays.size(); ++i) {
    // Screen numbers start at 1, so the first handle is screen 1. An unknown size is passed on as
    // an empty optional and does not drop the screen.
    listed.push_back(CaptureSource{.name = screen_label(i + 1, monitor_size(displays[i])), .process_id = std::nullopt,
                                   .handle = reinterpret_cast<std::uintptr_t>(displays[i]),
                                   .kind = CaptureSource::Kind::Screen});
  }
  return listed;
}

std::expected<PreviewFrame, CaptureError> preview_capture_source(const CaptureSource& source) {
  auto channel = std::make_shared<PreviewChannel>();
  CaptureOptions options;
  options.target = source;
  options.cursor = CursorMode::Hidden;
  options.secondary_windows = SecondaryWindowsMode::Excluded;
  options.pixel_format = k_rgba_pixel_format;
  // The capture thread calls this to build its sink. The lambda holds its own reference to the
  // channel, so the channel outlives whichever side finishes first.
  options.make_sink = [channel] { return std::make_unique<PreviewFrameHandler>(channel); };
  auto capture = spawn_capture_thread(std::move(options));
  if (!capture) return std::unexpected(CaptureError("Windows не смогла открыть предпросмотр"));
  // The deadline is computed after spawn_capture_thread has returned, so time spent inside that
  // call is not taken from the 950 ms.
  auto message = channel->receive(Clock::now() + k_preview_time);
  (void)capture->stop();
  // Checked after the stop, so that a timeout also ends the capture thread before returning.
  if (!message) return std::unexpected(CaptureError("Источник не предоставил кадр"));
  return std::move(*message);
}

std::expected<CaptureTarget, HRESULT> create_window_capture_item(HWND window) {
  auto target = create_capture_item([window](winrt::IGraphicsCaptureItemInterop& interop, void** item) {
    return interop.CreateForWindow(window, winrt::k_iid_capture_item, item);
  });
  if (target) {
    target->kind = CaptureTarget::Kind::Window;
    target->window = window;
  }
  return target;
}

// Runs when a capture starts, possibly long after the listing. A mismatch gives E_INVALIDARG, so
// the user never shares something other than what was picked from the list. Kinds other than
// Screen are treated as windows.
std::expected<CaptureTarget, HRESULT> resolve_capture_source(const CaptureSource& source) {
  if (source.kind == CaptureSource::Kind::Screen) {
    bool failed = false;
    const std::vector<HMONITOR> displays = monitors(failed);
    if (failed) return std::unexpected(E_FAIL);
    const HMONITOR monitor = source_monitor(source);
    // The stored handle is compared with a fresh enumeration, because a monitor unplugged since
    // the listing leaves a handle that names nothing.
    if (std::ranges::find(displays, monitor) == displays.end()) return std::unexpected(E_INVALIDARG);
    return create_monitor_capture_item(monitor);
  }
  const HWND window = source_window(source);
  if (!is_capturable_window(window)) return std::unexpected(E_INVALIDARG);
  // Windows reuses window handles, so the process and then the title must still match. A window
  // whose title changed after the listing, such as a browser that switched tabs, is refused and
  // has to be listed again.
  if (window_process(window) != source.process_id) return std::unexpected(E_INVALIDARG);
  auto title = read_window_title(window);
  if (!title || *title != source.name) return std::unexpected(E_INVALIDARG);
  return create_window_capture_item(window);
}

}  // namespace veska::screen_capture::windows

namespace veska::screen_capture {

std::shared_ptr<const CaptureSources> system_capture_sources() {
  return std::make_shared<windows::WindowsCaptureSources>();
}

}  // namespace veska::screen_capture
