#pragma once

// The system's capture picker: opened on the interface thread, owned by an
// invisible window of its own at the centre of the application window; the
// pending choice is kept under a number a listed-looking source carries to
// the share's capture thread, which waits for the choice (polling, every
// 20 ms) while the share is still wanted.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "veska/screen_capture/capture_sources.hpp"
#include "windows/graphics_capture.hpp"
#include "windows/winrt_capture.hpp"

namespace veska::screen_capture::windows {

inline constexpr UINT k_close_picker_owner = WM_APP + 0x13;
inline constexpr const wchar_t* k_picker_owner_class = L"Veska.GraphicsCapturePicker.Owner";
/// The most picks kept waiting for their capture thread at once.
inline constexpr std::size_t k_most_pending_picks = 8;

/// One open pick. Dropping it releases the pick and closes its owner.
class PickedCapture {
 public:
  PickedCapture(ComPtr<winrt::IAsyncCaptureItemOperation> pick, HWND owner, std::uint64_t token);
  PickedCapture(PickedCapture&& other) noexcept;
  PickedCapture& operator=(PickedCapture&& other) noexcept;
  PickedCapture(const PickedCapture&) = delete;
  PickedCapture& operator=(const PickedCapture&) = delete;
  ~PickedCapture();

  /// Cancels the pick while it still runs; errors are ignored.
  void cancel();
  /// Posts the close message to the owner while it is still this pick's.
  void close_owner();
  [[nodiscard]] winrt::IAsyncCaptureItemOperation* pick() const { return m_pick.Get(); }
  void set_pick(ComPtr<winrt::IAsyncCaptureItemOperation> pick) { m_pick = std::move(pick); }
  [[nodiscard]] HWND owner() const { return m_owner; }
  [[nodiscard]] std::uint64_t token() const { return m_token; }

 private:
  ComPtr<winrt::IAsyncCaptureItemOperation> m_pick;
  HWND m_owner = nullptr;
  std::uint64_t m_token = 0;
};

/// The owner window's class, registered once per process.
[[nodiscard]] HRESULT register_picker_owner_class();
LRESULT CALLBACK picker_owner_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

/// Opens the picker owned by `app_window`, which must be this thread's.
[[nodiscard]] std::expected<PickedCapture, HRESULT> open_system_picker(HWND app_window);

/// Keeps an open pick for its capture thread; the source that names it.
[[nodiscard]] CaptureSource keep_pick(PickedCapture pick);
/// The kept pick a source names, taken out; none when it is not kept.
[[nodiscard]] std::optional<PickedCapture> take_pick(const CaptureSource& source);

/// Waits for the pick a source names while `still_wanted` says so: its
/// item, or a failure; a pick the user cancelled or closed, or one no
/// longer wanted, also sets `cancelled`.
[[nodiscard]] std::expected<CaptureTarget, HRESULT> resolve_picked(const CaptureSource& source,
                                                                  const std::function<bool()>& still_wanted,
                                                                  std::atomic<bool>* cancelled);

}  // namespace veska::screen_capture::windows
