#pragma once

// Windows capture's small pieces: the capture's Direct3D 11 device and its
// Windows Runtime counterpart, a processor-readable copy of a frame
// texture, a window's title-bar height, the enumeration callbacks of the
// source list, and the converted target a capture thread captures. The
// engine itself (graphics_capture.cpp) stands behind the module's
// `spawn_capture_thread`.

#include <windows.h>

#include <d3d11.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/screen_capture/capture_engine.hpp"
#include "veska/screen_capture/capture_sources.hpp"
#include "windows/winrt_capture.hpp"

namespace veska::screen_capture::windows {



/// "Windows API Error: " and the system's display of `code`.
[[nodiscard]] std::string direct3d_api_error(HRESULT code);
inline constexpr std::string_view k_feature_level_refused =
    "Failed to create DirectX device with the recommended feature levels";

struct CaptureDevice {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
};

/// The default adapter's hardware device at feature level 11.0 or better,
/// with its immediate context; the failure is the device error's text.
[[nodiscard]] std::expected<CaptureDevice, std::string> open_capture_device();
/// The Windows Runtime device (IDirect3DDevice) over `device`.
[[nodiscard]] std::expected<ComPtr<IInspectable>, std::string> wrap_as_winrt_device(ID3D11Device* device);

struct StagingTexture {
  ComPtr<ID3D11Texture2D> texture;
  D3D11_TEXTURE2D_DESC description{};
};
[[nodiscard]] std::expected<StagingTexture, std::string> new_staging_texture(ID3D11Device* device, std::uint32_t width,
                                                                            std::uint32_t height, DXGI_FORMAT format);

/// A mapped staging texture; unmapped when dropped if still mapped.
class MappedTexture {
 public:
  MappedTexture(D3D11_MAPPED_SUBRESOURCE mapped, ComPtr<ID3D11DeviceContext> context, StagingTexture texture);
  MappedTexture(MappedTexture&& other) noexcept;
  MappedTexture& operator=(MappedTexture&&) = delete;
  MappedTexture(const MappedTexture&) = delete;
  MappedTexture& operator=(const MappedTexture&) = delete;
  ~MappedTexture();

  [[nodiscard]] const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(m_mapped.pData); }
  [[nodiscard]] std::uint32_t row_pitch() const { return m_mapped.RowPitch; }
  [[nodiscard]] const D3D11_TEXTURE2D_DESC& description() const { return m_texture.description; }
  [[nodiscard]] bool mapped() const { return m_mapped_flag; }
  void unmap();
  /// Gives the texture back, unmapped, for the next frame.
  [[nodiscard]] StagingTexture release();

 private:
  D3D11_MAPPED_SUBRESOURCE m_mapped{};
  ComPtr<ID3D11DeviceContext> m_context;
  StagingTexture m_texture;
  bool m_mapped_flag = false;
};

/// Maps subresource 0 for reading and writing; the texture is dropped on
/// failure, whose code is returned.
[[nodiscard]] std::expected<MappedTexture, HRESULT> map_texture(ID3D11DeviceContext* context, StagingTexture texture);
void unmap_texture(MappedTexture& mapped);

/// DwmGetWindowAttribute, looked up at run time (E_NOTIMPL without it):
/// linked, dwmapi's import library would move after the toolchain's dcomp
/// one, which also names DwmFlush, and the framework's DwmFlush would then
/// be taken from dcomp.dll, which has none.
[[nodiscard]] HRESULT window_attribute(HWND window, DWORD attribute, void* value, DWORD size);

/// The height of the window's frame above its client area, in pixels of
/// the frame: extended frame height less the client height at the window's
/// DPI, never below 0. "A Windows API call failed: {}" when a query fails.
[[nodiscard]] std::expected<std::uint32_t, std::string> window_caption_height(HWND window);
/// The same from the measured values (`dpi` 0 counts as 96).
[[nodiscard]] std::uint32_t caption_height_from(const RECT& frame, const RECT& client, UINT dpi);

/// EnumWindows' callback: appends every visible top-level window whose
/// client rectangle reads and that is neither a child nor a tool window to
/// the std::vector<HWND> behind `list`.
BOOL CALLBACK collect_visible_window(HWND window, LPARAM list);
/// EnumDisplayMonitors' callback: appends every monitor to the
/// std::vector<HMONITOR> behind `list`.
BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list);

/// What a capture thread captures, made on that thread.
struct CaptureTarget {
  enum class Kind : std::uint8_t { Display, Window, Picked };
  ComPtr<winrt::IGraphicsCaptureItem> item;
  Kind kind = Kind::Window;
  HWND window = nullptr;
  HMONITOR monitor = nullptr;
};

/// What the frame handler of one capture holds.
struct FrameHandlerState {
  /// A window target's title-bar height, measured at set-up.
  std::optional<std::uint32_t> caption_height;
  std::shared_ptr<std::atomic<bool>> halt;
  /// The size the frame pool was last made for.
  winrt::SizeInt32 last_size;
  ComPtr<IInspectable> winrt_device;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  std::shared_ptr<SinkCell> sink;
  /// The capture thread, which a sink's stop ends with WM_QUIT.
  DWORD thread_id = 0;
  std::uint8_t pixel_format = k_rgba_pixel_format;
  /// The processor-readable copy, kept while frames keep their size.
  std::optional<StagingTexture> staging;
};

/// The frame pool's FrameArrived handler: a frame of the size the pool was
/// made for is copied to the staging texture and handed to the sink; one of
/// another size makes the pool again and is dropped; a sink's stop halts
/// the capture and ends its thread's loop.
[[nodiscard]] ComPtr<winrt::ITypedEventHandler> make_frame_arrived_handler(FrameHandlerState state);
/// The item's Closed handler: halts, tells the sink, ends the loop.
[[nodiscard]] ComPtr<winrt::ITypedEventHandler> make_item_closed_handler(std::shared_ptr<std::atomic<bool>> halt,
                                                                         std::shared_ptr<SinkCell> sink,
                                                                         DWORD thread_id);

/// The source's capture item, after checking it still is what was listed
/// (capture_sources_windows.cpp); the failure's reason reaches no one.
[[nodiscard]] std::expected<CaptureTarget, HRESULT> resolve_capture_source(const CaptureSource& source);

/// What a capture thread asks of the system: its dispatcher queue, whether
/// Graphics Capture (empty `property`) or a session property is there, the
/// target's item, the Windows Runtime device and the frame pools' factory.
/// The system's own by default; tests of the thread's life script them.
struct CaptureSystem {
  std::function<std::expected<ComPtr<winrt::IDispatcherQueueController>, std::string>()> dispatcher_queue;
  std::function<std::expected<bool, HRESULT>(std::wstring_view property)> available;
  std::function<std::expected<CaptureTarget, HRESULT>(const CaptureOptions&)> resolve;
  std::function<std::expected<ComPtr<IInspectable>, std::string>(ID3D11Device*)> winrt_device;
  std::function<HRESULT(winrt::IDirect3D11CaptureFramePoolStatics**)> frame_pools;
};
[[nodiscard]] CaptureSystem system_capture();
/// `spawn_capture_thread` on `system`.
[[nodiscard]] std::expected<CaptureThreadHandle, std::string> spawn_capture_thread_with(CaptureOptions options,
                                                                                      CaptureSystem system);

/// A source handle as the window or monitor it names.
[[nodiscard]] inline HWND source_window(const CaptureSource& source) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(source.handle));
}
[[nodiscard]] inline HMONITOR source_monitor(const CaptureSource& source) {
  return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(source.handle));
}

}  // namespace veska::screen_capture::windows
