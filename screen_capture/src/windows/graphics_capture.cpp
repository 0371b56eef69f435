// Windows Graphics Capture. Each capture has a thread of its own that joins
// the multithreaded apartment, puts a dispatcher queue on itself (so the
// thread-bound frame pool raises its events inside this thread's message
// loop), opens a Direct3D 11 device, resolves its source into a capture
// item, and runs a session until WM_QUIT: from the target's closing, from
// a sink's stop, or from the starter's `stop`. Each frame is copied into a
// staging texture and handed to the sink as rows of BGRX pixels (the pool
// is made in BGRA order for that), mapped for the call only. Every object
// is made, used and released on the capture thread.

#include <windows.h>

#include <bcrypt.h>
#include <d3d11.h>
#include <dwmapi.h>  // the attribute names only
#include <dxgi.h>
#include <objbase.h>
#include <roapi.h>
#include <winstring.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "capture_thread.hpp"
#include "veska/screen_capture/capture_engine.hpp"
#include "windows/capture_picker.hpp"
#include "windows/graphics_capture.hpp"
#include "windows/winrt_capture.hpp"

namespace veska::screen_capture {

namespace winrt {

// Runs screen captures on threads of their own, with the Windows Runtime plumbing they need.
// spawn_capture_thread_with starts run_capture_thread, which builds device, item, frame pool and
// session in that order, registers handlers for arriving frames and for the target's closing, then
// pumps messages. The starter's CaptureThreadHandle and the thread share a CaptureShared: the sink
// cell, the halt flag and the thread id. Stopping takes two steps, setting the flag so that frames
// are ignored and posting WM_QUIT so that the pump returns. The dispatcher queue must exist before
// the pool, and COM objects must go before the apartment.
std::expected<HString, HRESULT> HString::make(std::wstring_view text) {
  HString made;
  const HRESULT result = WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), &made.m_string);
  if (FAILED(result)) return std::unexpected(result);
  return made;
}
// The source is left null, which its destructor skips, so the string is deleted once.
HString::HString(HString&& other) noexcept : m_string(std::exchange(other.m_string, nullptr)) {}
// Swapping hands the old string to `other`, whose destructor deletes it; self-assignment changes
// nothing.
HString& HString::operator=(HString&& other) noexcept {
  std::swap(m_string, other.m_string);
  return *this;
}
HString::~HString() {
  // A null handle is also how the runtime represents the empty string, so null here does not imply
  // that `make` failed.
  if (m_string != nullptr) WindowsDeleteString(m_string);
}

HRESULT activation_factory(std::wstring_view name, const GUID& iid, void** factory) {
  *factory = nullptr;
  // `id` owns the string until after the runtime call returns. The caller's pointer was nulled
  // first, so a failed conversion cannot leave an old value in it.
  auto id = HString::make(name);
  if (!id) return id.error();
  return RoGetActivationFactory(id->get(), iid, factory);
}

HRESULT activate_instance(std::wstring_view name, IInspectable** instance) {
  *instance = nullptr;
  auto id = HString::make(name);
  if (!id) return id.error();
  return RoActivateInstance(id->get(), instance);
}

// Computes the identity of a generic Windows Runtime interface: SHA-1 over the namespace bytes
// followed by the signature text, with the first 16 of the 20 digest bytes reshaped into a GUID.
// The same signature gives the same identity, and one changed character gives another.
std::expected<GUID, HRESULT> parameterized_iid(std::string_view signature) {
  // The runtime's namespace for these identities, in network byte order.
  static constexpr std::array<std::uint8_t, 16> k_namespace{0x11, 0xf4, 0x7a, 0xd5, 0x7b, 0x73, 0x42, 0xc0,
                                                            0xab, 0xae, 0x87, 0x8b, 0x1e, 0x16, 0xad, 0xee};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0);
  if (status < 0) return std::unexpected(HRESULT_FROM_NT(status));
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::array<std::uint8_t, 20> digest{};
  status = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
  // Each later step runs while the status is still good, and the handles are closed on every path.
  // The first failure therefore survives in `status` until the check after the clean-up.
  if (status >= 0) {
    status = BCryptHashData(hash, const_cast<PUCHAR>(k_namespace.data()), k_namespace.size(), 0);
    if (status >= 0) {
      status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(signature.data())),
                              static_cast<ULONG>(signature.size()), 0);
    }
    if (status >= 0) status = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (status < 0) return std::unexpected(HRESULT_FROM_NT(status));
  GUID id{};
  // The digest is in network order, so the number is assembled by shifts: bytes 01 02 03 04 become
  // 0x01020304 whatever the machine's own byte order.
  id.Data1 = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) | (std::uint32_t{digest[2]} << 8) |
             digest[3];
  id.Data2 = static_cast<std::uint16_t>((digest[4] << 8) | digest[5]);
  // A version-5 (name-based, SHA-1) identity of the standard variant.
  id.Data3 = static_cast<std::uint16_t>((((digest[6] << 8) | digest[7]) & 0x0FFF) | 0x5000);
  // The top two bits become binary 10 for the variant, so FF turns into BF and 00 into 80.
  id.Data4[0] = static_cast<std::uint8_t>((digest[8] & 0x3F) | 0x80);
  // Copies digest bytes 9 to 15; bytes 16 to 19 are not used.
  for (int i = 1; i < 8; ++i) id.Data4[i] = digest[8 + i];
  return id;
}

std::string guid_text(const GUID& id) {
  std::array<char, 40> text{};
  // The result is 38 characters plus the terminator, which fits the 40-byte array. handler_iid
  // hashes this text, so the lower-case digits, the braces and the dashes are part of the identity
  // and must not change.
  std::snprintf(text.data(), text.size(), "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
                id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return text.data();
}

}  // namespace winrt

namespace windows {

std::string direct3d_api_error(HRESULT code) { return "Windows API Error: " + error_display(code); }

std::expected<CaptureDevice, std::string> open_capture_device() {
  static constexpr std::array<D3D_FEATURE_LEVEL, 7> k_levels{D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0,
                                                             D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                                             D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,
                                                             D3D_FEATURE_LEVEL_9_1};
  CaptureDevice opened;
  D3D_FEATURE_LEVEL reached{};
  const HRESULT result =
      D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, k_levels.data(),
                        static_cast<UINT>(k_levels.size()), D3D11_SDK_VERSION, &opened.device, &reached, &opened.context);
  if (FAILED(result)) return std::unexpected(direct3d_api_error(result));
  // Feature levels compare in ascending order, so a device that reached 10.1 stops here.
  if (reached < D3D_FEATURE_LEVEL_11_0) return std::unexpected(std::string(k_feature_level_refused));
  if (!opened.device) return std::unexpected(std::string("Windows API succeeded but did not return an `ID3D11Device`"));
  if (!opened.context) {
    return std::unexpected(std::string("Windows API succeeded but did not return an `ID3D11DeviceContext`"));
  }
  return opened;
}

// Wraps the Direct3D device in the runtime's device object, which the frame pool takes. The route
// is ID3D11Device to IDXGIDevice, then through the system function to an IInspectable.
std::expected<ComPtr<IInspectable>, std::string> wrap_as_winrt_device(ID3D11Device* device) {
  using Create = HRESULT(WINAPI*)(IDXGIDevice*, IInspectable**);
  // Looked up, not imported: a system without it still starts the program.
  static const auto create = reinterpret_cast<Create>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"d3d11.dll"), "CreateDirect3D11DeviceFromDXGIDevice")));
  // The lookup runs once and its result is kept, so a system without the function gets this same
  // error for each capture.
  if (create == nullptr) return std::unexpected(direct3d_api_error(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)));
  ComPtr<IDXGIDevice> dxgi;
  HRESULT result = device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgi));
  if (FAILED(result)) return std::unexpected(direct3d_api_error(result));
  if (!dxgi) return std::unexpected(direct3d_api_error(E_POINTER));
  ComPtr<IInspectable> made;
  result = create(dxgi.Get(), &made);
  if (FAILED(result)) return std::unexpected(direct3d_api_error(result));
  if (!made) return std::unexpected(direct3d_api_error(E_POINTER));
  ComPtr<IInspectable> wrapped;
  // The function returns a plain IInspectable, while the pool expects the Direct3D device
  // interface. The pointer kept in `wrapped` is that interface, although its static type is still
  // IInspectable.
  result = made->QueryInterface(winrt::k_iid_direct3d_device, reinterpret_cast<void**>(&wrapped));
  if (FAILED(result)) return std::unexpected(direct3d_api_error(result));
  if (!wrapped) return std::unexpected(direct3d_api_error(E_POINTER));
  return wrapped;
}

// Makes a texture the processor can read. Frames live in GPU memory and cannot be mapped directly,
// so they are copied into one of these. Size and format must equal the frame's, because
// CopyResource does not convert.
std::expected<StagingTexture, std::string> new_staging_texture(ID3D11Device* device, std::uint32_t width,
                                                              std::uint32_t height, DXGI_FORMAT format) {
  StagingTexture made;
  made.description.Width = width;
  made.description.Height = height;
  made.description.MipLevels = 1;
  made.description.ArraySize = 1;
  made.description.Format = format;
  made.description.SampleDesc.Count = 1;
  made.description.SampleDesc.Quality = 0;
  made.description.Usage = D3D11_USAGE_STAGING;
  made.description.BindFlags = 0;
  // Both flags are needed because map_texture maps for reading and writing. A staging texture
  // cannot be bound to the pipeline, hence the zero bind flags above.
  made.description.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
  made.description.MiscFlags = 0;
  const HRESULT result = device->CreateTexture2D(&made.description, nullptr, &made.texture);
  if (FAILED(result)) return std::unexpected(direct3d_api_error(result));
  if (!made.texture) return std::unexpected(std::string("Windows API succeeded but did not return an `ID3D11Texture2D`"));
  return made;
}

// Takes over a texture that is already mapped and holds a reference to the context, so that the
// destructor can still unmap it.
MappedTexture::MappedTexture(D3D11_MAPPED_SUBRESOURCE mapped, ComPtr<ID3D11DeviceContext> context,
                             StagingTexture texture)
    : m_mapped(mapped), m_context(std::move(context)), m_texture(std::move(texture)), m_mapped_flag(true) {}

// The flag moves with the texture, so the moved-from object does not unmap a second time.
MappedTexture::MappedTexture(MappedTexture&& other) noexcept
    : m_mapped(other.m_mapped),
      m_context(std::move(other.m_context)),
      m_texture(std::move(other.m_texture)),
      m_mapped_flag(std::exchange(other.m_mapped_flag, false)) {}

MappedTexture::~MappedTexture() { unmap(); }

void MappedTexture::unmap() {
  // The flag makes repeated calls harmless: after `release` or a first `unmap`, the destructor
  // finds nothing left to do.
  if (m_mapped_flag && m_context && m_texture.texture) m_context->Unmap(m_texture.texture.Get(), 0);
  m_mapped_flag = false;
}

StagingTexture MappedTexture::release() {
  // Unmapped before it is handed back, because the GPU may not copy into a texture that is still
  // mapped.
  unmap();
  return std::move(m_texture);
}

std::expected<MappedTexture, HRESULT> map_texture(ID3D11DeviceContext* context, StagingTexture texture) {
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // With no flags, Map waits until the GPU has finished the copy queued before it, so the rows are
  // complete when it returns.
  const HRESULT result = context->Map(texture.texture.Get(), 0, D3D11_MAP_READ_WRITE, 0, &mapped);
  if (FAILED(result)) return std::unexpected(result);
  // Building the ComPtr from the raw pointer adds a reference, so the mapping does not depend on
  // the caller's own. On the failure path above, the texture passed by value is released.
  return MappedTexture(mapped, ComPtr<ID3D11DeviceContext>(context), std::move(texture));
}

void unmap_texture(MappedTexture& mapped) { mapped.unmap(); }

// Asks the window manager for one attribute of a window. The function is looked up once and the
// library stays loaded. If it is missing the answer is E_NOTIMPL, which the callers already treat
// as a system without the attribute.
HRESULT window_attribute(HWND window, DWORD attribute, void* value, DWORD size) {
  using Query = HRESULT(WINAPI*)(HWND, DWORD, PVOID, DWORD);
  static const auto query = [] {
    HMODULE library = LoadLibraryW(L"dwmapi.dll");
    return library == nullptr
               ? nullptr
               : reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(library, "DwmGetWindowAttribute")));
  }();
  return query == nullptr ? E_NOTIMPL : query(window, attribute, value, size);
}

std::uint32_t caption_height_from(const RECT& frame, const RECT& client, UINT dpi) {
  // The frame is in physical pixels, while the client height is scaled up from 96 dpi. With a
  // frame 940 high, a client area 600 high and 144 dpi, the client becomes 600 * 144 / 96 = 900
  // and the caption is 40. A dpi of 0 counts as 96, and 64-bit sums keep the product from
  // overflowing.
  const std::int64_t scale = dpi == 0 ? 96 : dpi;
  const std::int64_t client_height = (std::int64_t{client.bottom} - client.top) * scale / 96;
  const std::int64_t height = (std::int64_t{frame.bottom} - frame.top) - client_height;
  // A client area as tall as the frame or taller, as in a borderless window, means no caption. The
  // upper clamp keeps the value inside a signed 32-bit range.
  return height <= 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(height, INT32_MAX));
}

std::expected<std::uint32_t, std::string> window_caption_height(HWND window) {
  RECT frame{};
  HRESULT result = window_attribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &frame, sizeof frame);
  // Without the attribute (Wine answers E_NOTIMPL) the frame is the
  // window's own rectangle, which it then is.
  if (result == E_NOTIMPL) {
    if (GetWindowRect(window, &frame) != 0) {
      result = S_OK;
    } else {
      const DWORD error = GetLastError();
      // HRESULT_FROM_WIN32(0) is S_OK, so a failure without an error code would pass the FAILED
      // check below. The invalid-handle code stands in for it.
      result = HRESULT_FROM_WIN32(error == 0 ? ERROR_INVALID_WINDOW_HANDLE : error);
    }
  }
  if (FAILED(result)) return std::unexpected("A Windows API call failed: " + error_display(result));
  RECT client{};
  if (GetClientRect(window, &client) == 0) {
    const DWORD error = GetLastError();
    return std::unexpected("A Windows API call failed: " +
                           error_display(HRESULT_FROM_WIN32(error == 0 ? ERROR_INVALID_WINDOW_HANDLE : error)));
  }
  return caption_height_from(frame, client, GetDpiForWindow(window));
}

// Called by EnumWindows for each top-level window, with `list` carrying the caller's vector. TRUE
// continues the enumeration even when a window is skipped. This is a coarse filter:
// is_capturable_window repeats these tests and adds the minimised, cloaked and affinity ones.
BOOL CALLBACK collect_visible_window(HWND window, LPARAM list) {
  RECT client{};
  if (IsWindowVisible(window) == 0 || GetClientRect(window, &client) == 0) return TRUE;
  const auto style = static_cast<std::uint32_t>(GetWindowLongPtrW(window, GWL_STYLE));
  const auto extended = static_cast<std::uint32_t>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  if ((style & WS_CHILD) != 0 || (extended & WS_EX_TOOLWINDOW) != 0) return TRUE;
  // An exception must not unwind through the system's enumeration code. FALSE ends the enumeration
  // and makes EnumWindows report failure, which visible_windows passes on.
  try {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  } catch (...) {
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  try {
    reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
  } catch (...) {
    // As with the windows, running out of memory becomes a failed enumeration and not a shortened
    // list.
    return FALSE;
  }
  return TRUE;
}

}  // namespace windows

using windows::CaptureTarget;
using windows::ComPtr;

struct CaptureShared : CaptureThreadState {
  // The sink cell and the halt flag are shared pointers of their own because the event handlers
  // hold them too, and a COM object may be released later than this structure.
  std::shared_ptr<SinkCell> sink = std::make_shared<SinkCell>();
  std::shared_ptr<std::atomic<bool>> halt = std::make_shared<std::atomic<bool>>(false);
  /// The capture thread's id once its message queue exists.
  std::atomic<DWORD> thread_id{0};
};

namespace {



// These two prefixes nest: a failed runtime call during setup reads "Graphics capture error:
// Windows API error: " followed by the system's description and the code.
std::string api_error(HRESULT code) { return "Windows API error: " + windows::error_display(code); }
std::string setup_error(std::string_view text) { return "Graphics capture error: " + std::string(text); }

constexpr std::string_view k_unsupported = "The Graphics Capture API is not supported on this platform.";
constexpr std::string_view k_cursor_unsupported =
    "Toggling cursor capture is not supported by the Graphics Capture API on this platform.";
constexpr std::string_view k_secondary_unsupported =
    "Capturing secondary windows is not supported by the Graphics Capture API on this platform.";

/// TypedEventHandler<sender class, IInspectable>'s identity.
GUID handler_iid(std::string_view runtime_class, const GUID& sender_default) {
  // The signature names the generic handler, the sender class with its default interface, and the
  // argument type. For the item it reads
  // pinterface({...};rc(Windows.Graphics.Capture.GraphicsCaptureItem;{...});cinterface(IInspectable)).
  // The text is hashed, so spacing and punctuation matter.
  const std::string signature = "pinterface(" + winrt::guid_text(winrt::k_piid_typed_event_handler) + ";rc(" +
                                std::string(runtime_class) + ";" + winrt::guid_text(sender_default) +
                                ");cinterface(IInspectable))";
  return winrt::parameterized_iid(signature).value_or(GUID{});
}

// Hashed on first use and kept. Initialising a local static is thread-safe, so captures starting
// together can share it.
const GUID& frame_arrived_iid() {
  static const GUID id = handler_iid("Windows.Graphics.Capture.Direct3D11CaptureFramePool", winrt::k_iid_frame_pool);
  return id;
}
const GUID& item_closed_iid() {
  static const GUID id = handler_iid("Windows.Graphics.Capture.GraphicsCaptureItem", winrt::k_iid_capture_item);
  return id;
}


// Receives the pool's frame events and passes pixels to the sink. The pool is bound to the capture
// thread, so the calls come from that thread's message pump, and the state can be changed without
// a lock of its own.
class FrameArrivedCallback final : public winrt::AgileObject<winrt::ITypedEventHandler> {
 public:
  explicit FrameArrivedCallback(windows::FrameHandlerState state) : AgileObject(frame_arrived_iid()), m_state(std::move(state)) {}

  HRESULT STDMETHODCALLTYPE Invoke(IInspectable* sender, IInspectable*) override {
    // Events already queued when a stop is requested are dropped here. Relaxed order is enough
    // because no other data is published through the flag.
    if (sender == nullptr || m_state.halt->load(std::memory_order_relaxed)) return S_OK;
    // Sinks are ordinary C++ and may throw, but an exception must not cross a COM call, so it
    // becomes E_FAIL.
    try {
      return deliver(sender);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  // Takes one frame from the pool, copies it to the staging texture, maps that and calls the sink.
  // Returning S_OK early means the frame is skipped and the capture goes on.
  HRESULT deliver(IInspectable* sender) {
    ComPtr<winrt::IDirect3D11CaptureFramePool> pool;
    HRESULT result = sender->QueryInterface(winrt::k_iid_frame_pool, reinterpret_cast<void**>(&pool));
    if (FAILED(result)) return result;
    ComPtr<winrt::IDirect3D11CaptureFrame> frame;
    result = pool->TryGetNextFrame(&frame);
    if (FAILED(result)) return result;
    // The pool reports success with a null frame when nothing is waiting.
    if (!frame) return S_OK;
    winrt::SizeInt32 size{};
    result = frame->get_ContentSize(&size);
    if (FAILED(result)) return result;
    // Compares the content size with that of the previous frame. When a window grows from 1280x720
    // to 1920x1080, the first frame reporting the new size is not delivered; later frames come
    // from buffers of the new size.
    if (size.width != m_state.last_size.width || size.height != m_state.last_size.height) {
      // This frame has the old size: the pool is made again for the new one.
      frame.Reset();
      // The pool has a single buffer, and the frame holds it until released, which is why the
      // frame is reset before this call.
      result = pool->Recreate(m_state.winrt_device.Get(), winrt::k_bgra_pixel_format, 1, size);
      if (FAILED(result)) return result;
      m_state.last_size = size;
      return S_OK;
    }
    ComPtr<IInspectable> surface;
    result = frame->get_Surface(&surface);
    if (FAILED(result)) return result;
    if (!surface) return E_POINTER;
    // The runtime surface hides the Direct3D texture; this interop interface is the way from one
    // to the other.
    ComPtr<winrt::IDirect3DDxgiInterfaceAccess> access;
    result = surface->QueryInterface(winrt::k_iid_dxgi_access, reinterpret_cast<void**>(&access));
    if (FAILED(result)) return result;
    ComPtr<ID3D11Texture2D> texture;
    result = access->GetInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture));
    if (FAILED(result)) return result;
    if (!texture) return E_POINTER;
    D3D11_TEXTURE2D_DESC description{};
    texture->GetDesc(&description);
    // 16384 is the largest texture side at feature level 11. Excluding zero also keeps `Height -
    // 1` from wrapping in the byte count below, and the upper bound keeps `Width * 4` at 65536 or
    // less.
    if (description.Width == 0 || description.Height == 0 || description.Width > 16384 || description.Height > 16384) {
      return S_OK;
    }
    // The staging texture is reused from frame to frame and made again when size or format
    // differs, since CopyResource needs both to match.
    if (!m_state.staging || m_state.staging->description.Width != description.Width ||
        m_state.staging->description.Height != description.Height ||
        m_state.staging->description.Format != description.Format) {
      m_state.staging.reset();
      auto made = windows::new_staging_texture(m_state.device.Get(), description.Width, description.Height,
                                               description.Format);
      if (!made) return E_FAIL;
      m_state.staging = std::move(*made);
    }
    // Queues the copy on the GPU; the Map inside map_texture waits for it.
    m_state.context->CopyResource(m_state.staging->texture.Get(), texture.Get());
    auto mapped = windows::map_texture(m_state.context.Get(), std::move(*m_state.staging));
    // The texture now belongs to the mapping, and the optional would otherwise still count as
    // filled by a moved-from value. If mapping fails or the sink throws, the next frame finds it
    // empty and makes a new one.
    m_state.staging.reset();
    if (!mapped) return mapped.error();
    StopRequest stop;
    {
      const std::uint32_t pitch = mapped->row_pitch();
      // The last row is counted without its padding, since memory after its pixels need not be
      // mapped. With width 100, height 50 and pitch 512 that is 512 * 49 + 400 = 25488 bytes, not
      // 25600.
      const std::size_t bytes =
          std::size_t{pitch} * (description.Height - 1) + std::size_t{description.Width} * 4;
      ArrivedFrame arrived;
      arrived.caption_height = m_state.caption_height;
      arrived.width = description.Width;
      arrived.height = description.Height;
      arrived.row_pitch = pitch;
      // A pitch too small for a row of four-byte pixels, or a null pointer, gives the sink an
      // empty span in place of a range that would read out of bounds.
      arrived.bgrx = pitch >= description.Width * 4 && mapped->data() != nullptr
                         ? std::span<const std::uint8_t>(mapped->data(), bytes)
                         : std::span<const std::uint8_t>();
      arrived.pixel_format = m_state.pixel_format;
      // Held through the whole sink call, so `closed` from the other handler cannot run in the
      // middle of a frame. The pixels are valid until the call returns; a sink that needs them
      // longer must copy them.
      const std::lock_guard lock(m_state.sink->mutex);
      if (m_state.sink->sink) m_state.sink->sink->frame_arrived(arrived, stop);
    }
    // Unmaps the texture and puts it back for the next frame.
    m_state.staging = mapped->release();
    if (stop.requested()) {
      // The flag is set before the message is posted, so frame events dispatched ahead of WM_QUIT
      // are ignored.
      m_state.halt->store(true, std::memory_order_relaxed);
      if (PostThreadMessageW(m_state.thread_id, WM_QUIT, 0, 0) == 0) return HRESULT_FROM_WIN32(GetLastError());
    }
    return S_OK;
  }

  windows::FrameHandlerState m_state;
};

// Ends the capture when its target goes away, for example when the window is closed. It holds
// shared pointers and a copy of the thread id, not a reference to CaptureShared, so it stays valid
// for as long as the item keeps it.
class ItemClosedCallback final : public winrt::AgileObject<winrt::ITypedEventHandler> {
 public:
  ItemClosedCallback(std::shared_ptr<std::atomic<bool>> halt, std::shared_ptr<SinkCell> sink, DWORD thread_id)
      : AgileObject(item_closed_iid()), m_halt(std::move(halt)), m_sink(std::move(sink)), m_thread_id(thread_id) {}

  HRESULT STDMETHODCALLTYPE Invoke(IInspectable*, IInspectable*) override {
    // Halting comes first, so that frame events starting after this point deliver nothing; then
    // the sink is told, and last the pump is ended.
    m_halt->store(true, std::memory_order_relaxed);
    {
      const std::lock_guard lock(m_sink->mutex);
      // The cell can be empty, because run_capture_thread stores a null sink when the options have
      // no maker.
      if (m_sink->sink) m_sink->sink->closed();
    }
    if (PostThreadMessageW(m_thread_id, WM_QUIT, 0, 0) == 0) return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
  }

 private:
  std::shared_ptr<std::atomic<bool>> m_halt;
  std::shared_ptr<SinkCell> m_sink;
  DWORD m_thread_id;
};

class QueueShutDownHandler final : public winrt::AgileObject<winrt::IAsyncActionCompletedHandler> {
 public:
  QueueShutDownHandler() : AgileObject(winrt::k_iid_async_action_completed) {}
  HRESULT STDMETHODCALLTYPE Invoke(winrt::IAsyncAction*, winrt::AsyncStatus) override {
    // PostQuitMessage acts on the calling thread, so this handler has to be invoked on the capture
    // thread. It ends the second pump_messages, which waits for the queue's shutdown.
    PostQuitMessage(0);
    return S_OK;
  }
};

}  // namespace

namespace windows {

ComPtr<winrt::ITypedEventHandler> make_frame_arrived_handler(FrameHandlerState state) {
  ComPtr<winrt::ITypedEventHandler> made;
  // Attach adds no reference, so the pointer takes over the one the new object starts with.
  // Constructing from the raw pointer would add a second that nobody releases.
  made.Attach(new FrameArrivedCallback(std::move(state)));
  return made;
}

ComPtr<winrt::ITypedEventHandler> make_item_closed_handler(std::shared_ptr<std::atomic<bool>> halt,
                                                           std::shared_ptr<SinkCell> sink, DWORD thread_id) {
  ComPtr<winrt::ITypedEventHandler> made;
  made.Attach(new ItemClosedCallback(std::move(halt), std::move(sink), thread_id));
  return made;
}

}  // namespace windows

namespace {

/// The apartment of the capture thread, left when dropped.
class CaptureApartment {
 public:
  // Joins the thread to the multithreaded apartment in two steps, and undoes the first if the
  // second fails. After a failure the cookie is null and the flag unset, so the destructor does
  // nothing.
  std::expected<void, std::string> enter() {
    if (FAILED(CoIncrementMTAUsage(&m_cookie))) return std::unexpected(std::string("Failed to initialize WinRT"));
    if (FAILED(RoInitialize(RO_INIT_MULTITHREADED))) {
      CoDecrementMTAUsage(std::exchange(m_cookie, nullptr));
      return std::unexpected(std::string("Failed to initialize WinRT"));
    }
    // Set after success alone, since each successful RoInitialize, including one that reports
    // S_FALSE, needs exactly one RoUninitialize.
    m_initialised = true;
    return {};
  }
  CaptureApartment() = default;
  // A copy would leave the apartment twice.
  CaptureApartment(const CaptureApartment&) = delete;
  CaptureApartment& operator=(const CaptureApartment&) = delete;
  ~CaptureApartment() {
    // Undone in the reverse order of `enter`.
    if (m_initialised) RoUninitialize();
    if (m_cookie != nullptr) CoDecrementMTAUsage(m_cookie);
  }

 private:
  CO_MTA_USAGE_COOKIE m_cookie = nullptr;
  bool m_initialised = false;
};

std::expected<ComPtr<winrt::IDispatcherQueueController>, std::string> create_dispatcher_queue() {
  // Passed by value to a system function, so the order and size of the fields are fixed: three
  // four-byte fields make the 12 given as the size in the call below.
  struct Options {
    DWORD size;
    std::int32_t thread_type;
    std::int32_t apartment_type;
  };
  using Create = HRESULT(WINAPI*)(Options, winrt::IDispatcherQueueController**);
  // Looked up, not imported: systems without the queue still start the program.
  static const auto create = [] {
    // Runs once per process. The library is not freed, because the function pointer and the queues
    // depend on it.
    HMODULE library = LoadLibraryW(L"CoreMessaging.dll");
    return library == nullptr ? nullptr
                              : reinterpret_cast<Create>(
                                    reinterpret_cast<void*>(GetProcAddress(library, "CreateDispatcherQueueController")));
  }();
  ComPtr<winrt::IDispatcherQueueController> controller;
  // DQTYPE_THREAD_CURRENT, DQTAT_COM_NONE: the queue on this thread, its
  // apartment left as it is.
  if (create == nullptr || FAILED(create(Options{12, 2, 0}, &controller)) || !controller) {
    return std::unexpected(std::string("Failed to create dispatcher queue controller"));
  }
  // The caller keeps this controller for the life of the thread's work, as it is needed again to
  // shut the queue down.
  return controller;
}

// Answers in two stages: whether the system has the API contract at all, then whether the session
// class says capture is supported. `false` means a clean "no", and an error means that the
// question itself failed.
std::expected<bool, HRESULT> capture_available() {
  ComPtr<winrt::IApiInformationStatics> information;
  HRESULT result = winrt::activation_factory(L"Windows.Foundation.Metadata.ApiInformation", winrt::k_iid_api_information,
                                             reinterpret_cast<void**>(&information));
  if (FAILED(result)) return std::unexpected(result);
  auto contract = winrt::HString::make(L"Windows.Foundation.UniversalApiContract");
  if (!contract) return std::unexpected(contract.error());
  boolean present = 0;
  result = information->IsApiContractPresentByMajor(contract->get(), 8, &present);
  if (FAILED(result)) return std::unexpected(result);
  // Returns before asking for the session class, which a system without the contract may not have;
  // that would show up as an error instead of "not supported".
  if (present == 0) return false;
  ComPtr<winrt::IGraphicsCaptureSessionStatics> statics;
  result = winrt::activation_factory(L"Windows.Graphics.Capture.GraphicsCaptureSession", winrt::k_iid_session_statics,
                                     reinterpret_cast<void**>(&statics));
  if (FAILED(result)) return std::unexpected(result);
  boolean supported = 0;
  result = statics->IsSupported(&supported);
  if (FAILED(result)) return std::unexpected(result);
  return supported != 0;
}

std::expected<bool, HRESULT> session_property_available(std::wstring_view property) {
  ComPtr<winrt::IApiInformationStatics> information;
  HRESULT result = winrt::activation_factory(L"Windows.Foundation.Metadata.ApiInformation", winrt::k_iid_api_information,
                                             reinterpret_cast<void**>(&information));
  if (FAILED(result)) return std::unexpected(result);
  auto type = winrt::HString::make(L"Windows.Graphics.Capture.GraphicsCaptureSession");
  auto name = winrt::HString::make(property);
  if (!type) return std::unexpected(type.error());
  if (!name) return std::unexpected(name.error());
  boolean present = 0;
  result = information->IsPropertyPresent(type->get(), name->get(), &present);
  if (FAILED(result)) return std::unexpected(result);
  // A missing property is a normal answer, not an error. A present one still needs capture itself
  // to work, hence the second question.
  if (present == 0) return false;
  return capture_available();
}

/// Each option that is not the default, when the system can set it.
std::expected<void, std::string> check_options(const CaptureOptions& options, const windows::CaptureSystem& system) {
  // A default option asks nothing of the system, so a capture with default options still runs
  // where the property is missing.
  if (options.cursor != CursorMode::Default) {
    auto available = system.available(L"IsCursorCaptureEnabled");
    if (!available) return std::unexpected(setup_error(api_error(available.error())));
    if (!*available) return std::unexpected(setup_error(k_cursor_unsupported));
  }
  if (options.secondary_windows != SecondaryWindowsMode::Default) {
    auto available = system.available(L"IncludeSecondaryWindows");
    if (!available) return std::unexpected(setup_error(api_error(available.error())));
    if (!*available) return std::unexpected(setup_error(k_secondary_unsupported));
  }
  return {};
}

/// The running session's objects, shut down on the capture thread.
struct CaptureEngine {
  // Kept until the structure is destroyed, because remove_Closed is called on the item after the
  // pool and the session have gone.
  CaptureTarget target;
  ComPtr<winrt::IDirect3D11CaptureFramePool> pool;
  ComPtr<winrt::IGraphicsCaptureSession> session;
  // Empty until the registration has succeeded, so that shut_down does not remove a handler that
  // was never added.
  std::optional<winrt::RegistrationToken> closed_token;
  std::optional<winrt::RegistrationToken> frame_token;

  CaptureEngine() = default;
  CaptureEngine(const CaptureEngine&) = delete;
  CaptureEngine& operator=(const CaptureEngine&) = delete;
  // Covers the early returns in run_capture_thread: whatever had been built by then is closed.
  ~CaptureEngine() { shut_down(); }

  // Closes what exists and resets it, so the explicit call at the end of a capture and the
  // destructor's call after it do not clash.
  void shut_down() {
    if (pool) {
      // The handler is removed before the pool closes, so no frame event reaches it during the
      // closing.
      if (frame_token) (void)pool->remove_FrameArrived(*frame_token);
      frame_token.reset();
      ComPtr<winrt::IClosable> closable;
      if (SUCCEEDED(pool->QueryInterface(winrt::k_iid_closable, reinterpret_cast<void**>(&closable))) && closable) {
        (void)closable->Close();
      }
      pool.Reset();
    }
    // Closing ends the capture itself; dropping the reference alone would leave that to whoever
    // else still holds the session.
    if (session) {
      ComPtr<winrt::IClosable> closable;
      if (SUCCEEDED(session->QueryInterface(winrt::k_iid_closable, reinterpret_cast<void**>(&closable))) && closable) {
        (void)closable->Close();
      }
      session.Reset();
    }
    if (closed_token && target.item) (void)target.item->remove_Closed(*closed_token);
    closed_token.reset();
  }
};

// Dispatches messages until WM_QUIT. The dispatcher queue delivers its work, frame events
// included, through this loop, so nothing arrives while it is not running. WM_QUIT is consumed on
// return, which lets run_capture_thread call it a second time.
std::expected<void, std::string> pump_messages() {
  MSG message{};
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return {};
    // GetMessageW returns -1 on error, which a plain test for non-zero would take for a message.
    if (got == -1) return std::unexpected(std::string("Failed to run the capture thread message loop"));
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Each option lives on a separate interface of the session that older systems may lack, so it is
// queried by `iid`. `Option` and `iid` must name the same interface, because the result is cast
// without a check.
template <class Option>
std::expected<void, std::string> set_option(winrt::IGraphicsCaptureSession* session, const GUID& iid, bool value) {
  ComPtr<Option> setter;
  HRESULT result = session->QueryInterface(iid, reinterpret_cast<void**>(&setter));
  if (SUCCEEDED(result) && !setter) result = E_POINTER;
  if (SUCCEEDED(result)) {
    // Decided at compile time, since the two interfaces have different methods. Any type other
    // than the cursor interface takes the second branch.
    if constexpr (std::is_same_v<Option, winrt::IGraphicsCaptureSessionCursor>) {
      result = setter->put_IsCursorCaptureEnabled(value ? 1 : 0);
    } else {
      result = setter->put_IncludeSecondaryWindows(value ? 1 : 0);
    }
  }
  if (FAILED(result)) return std::unexpected(setup_error(api_error(result)));
  return {};
}

std::expected<void, std::string> run_capture_thread(const CaptureOptions& options, const windows::CaptureSystem& system,
                                                   CaptureShared& shared) {
  // The thread's message queue, so that WM_QUIT can be posted to it.
  MSG peek{};
  // A thread gets its message queue on its first such call. The filter range and PM_NOREMOVE leave
  // any message in place.
  PeekMessageW(&peek, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  // Declared before every COM object of the thread and so destroyed after them; releasing them
  // once the apartment has been left would not be valid.
  CaptureApartment apartment;
  if (auto entered = apartment.enter(); !entered) return entered;
  auto controller = system.dispatcher_queue();
  if (!controller) return std::unexpected(controller.error());
  const DWORD thread_id = GetCurrentThreadId();
  // Published after the message queue exists. Until then `stop` reads 0 and keeps trying. The
  // release store pairs with the acquire load there.
  shared.thread_id.store(thread_id, std::memory_order_release);

  // The body is a lambda so that an early return destroys the session, the pool and the device
  // here, while the controller and the apartment still exist.
  std::expected<void, std::string> outcome = [&]() -> std::expected<void, std::string> {
    auto device = windows::open_capture_device();
    if (!device) return std::unexpected("DirectX error: " + device.error());
    {
      // The sink is made on this thread once the device has opened, so a missing adapter fails
      // before any sink exists. The lock is the one the event handlers take.
      const std::lock_guard lock(shared.sink->mutex);
      shared.sink->sink = options.make_sink ? options.make_sink() : nullptr;
    }
    // Declared before anything is put into it, so each later failure closes what was built so far.
    CaptureEngine engine;
    auto target = system.resolve(options);
    // The error code is dropped: a vanished window, a changed title and a failed interop call all
    // give this text.
    if (!target || !target->item) return std::unexpected(std::string("Failed to convert item to `GraphicsCaptureItem`"));
    engine.target = std::move(*target);
    // An empty property name asks whether capture is available at all.
    auto available = system.available(L"");
    if (!available) return std::unexpected(setup_error(api_error(available.error())));
    if (!*available) return std::unexpected(setup_error(k_unsupported));
    if (auto checked = check_options(options, system); !checked) return checked;
    std::optional<std::uint32_t> caption;
    if (engine.target.kind == CaptureTarget::Kind::Window) {
      auto height = windows::window_caption_height(engine.target.window);
      // Measured once, before the capture starts; the same height then goes with each frame.
      // Displays have no caption and leave it empty.
      if (!height) return std::unexpected(setup_error("Window error: " + height.error()));
      caption = *height;
    }
    auto winrt_device = system.winrt_device(device->device.Get());
    if (!winrt_device) return std::unexpected(setup_error("DirectX error: " + winrt_device.error()));
    winrt::SizeInt32 size{};
    HRESULT result = engine.target.item->get_Size(&size);
    if (FAILED(result)) return std::unexpected(setup_error(api_error(result)));
    ComPtr<winrt::IDirect3D11CaptureFramePoolStatics> pools;
    result = system.frame_pools(&pools);
    if (SUCCEEDED(result) && !pools) result = E_POINTER;
    // A pool made by Create raises its events through the calling thread's dispatcher queue, so
    // the queue has to exist by now. The 1 is the number of buffers, the same as in the handler's
    // Recreate.
    if (SUCCEEDED(result)) result = pools->Create(winrt_device->Get(), winrt::k_bgra_pixel_format, 1, size, &engine.pool);
    if (SUCCEEDED(result) && !engine.pool) result = E_POINTER;
    if (FAILED(result)) return std::unexpected(setup_error(api_error(result)));
    result = engine.pool->CreateCaptureSession(engine.target.item.Get(), &engine.session);
    if (SUCCEEDED(result) && !engine.session) result = E_POINTER;
    if (FAILED(result)) return std::unexpected(setup_error(api_error(result)));
    auto closed = windows::make_item_closed_handler(shared.halt, shared.sink, thread_id);
    winrt::RegistrationToken token{};
    result = engine.target.item->add_Closed(closed.Get(), &token);
    if (FAILED(result)) return std::unexpected(setup_error(api_error(result)));
    // Stored as soon as the registration succeeds, so that any failure below still removes the
    // handler.
    engine.closed_token = token;
    // Read again now that the pool and session exist. This value becomes `last_size`, against
    // which the handler compares the first frame.
    result = engine.target.item->get_Size(&size);
    if (FAILED(result)) return std::unexpected(setup_error(api_error(result)));
    windows::FrameHandlerState state;
    state.caption_height = engine.target.kind == CaptureTarget::Kind::Window ? caption : std::nullopt;
    state.halt = shared.halt;
    state.last_size = size;
    state.winrt_device = *winrt_device;
    state.device = device->device;
    state.context = device->context;
    state.sink = shared.sink;
    state.thread_id = thread_id;
    state.pixel_format = options.pixel_format;
    // The handler takes the state with its own references to the device, the context and the sink
    // cell, so it does not depend on the locals of this function.
    auto arrived = windows::make_frame_arrived_handler(std::move(state));
    result = engine.pool->add_FrameArrived(arrived.Get(), &token);
    if (FAILED(result)) return std::unexpected(setup_error(api_error(result)));
    engine.frame_token = token;
    if (auto checked = check_options(options, system); !checked) return checked;
    // Both options are put on the session before StartCapture, so that the first frame already
    // follows them.
    if (options.cursor == CursorMode::Hidden) {
      if (auto set = set_option<winrt::IGraphicsCaptureSessionCursor>(engine.session.Get(), winrt::k_iid_session_cursor,
                                                                       false);
          !set) {
        return set;
      }
    }
    if (options.secondary_windows == SecondaryWindowsMode::Excluded) {
      if (auto set = set_option<winrt::IGraphicsCaptureSessionSecondary>(engine.session.Get(),
                                                                          winrt::k_iid_session_secondary, false);
          !set) {
        return set;
      }
    }
    result = engine.session->StartCapture();
    if (FAILED(result)) return std::unexpected(setup_error(api_error(result)));
    // Reached once every setup step has succeeded; a failure before this point is returned as the
    // thread's error without a running report.
    shared.report_running();
    // Stays here for the whole capture. WM_QUIT comes from a sink's stop request, the target's
    // closing or CaptureThreadHandle::stop.
    if (auto pumped = pump_messages(); !pumped) return pumped;
    ComPtr<winrt::IAsyncAction> action;
    // The shutdown is asynchronous and needs this thread to go on dispatching messages, so the
    // pump runs again until QueueShutDownHandler posts the second WM_QUIT.
    if (FAILED((*controller)->ShutdownQueueAsync(&action)) || !action) {
      return std::unexpected(std::string("Failed to shut down dispatcher queue"));
    }
    auto completed = winrt::make_object<QueueShutDownHandler>();
    if (FAILED(action->put_Completed(completed.Get()))) {
      return std::unexpected(std::string("Failed to set dispatcher queue completed handler"));
    }
    if (auto pumped = pump_messages(); !pumped) return pumped;
    // Closed explicitly once the queue has drained; the destructor that follows finds nothing
    // left.
    engine.shut_down();
    return {};
  }();
  return outcome;
}

}  // namespace

CaptureThreadHandle::CaptureThreadHandle(std::shared_ptr<CaptureShared> shared) : m_shared(std::move(shared)) {}
CaptureThreadHandle::CaptureThreadHandle(CaptureThreadHandle&&) noexcept = default;
CaptureThreadHandle& CaptureThreadHandle::operator=(CaptureThreadHandle&& other) noexcept {
  if (this != &other) {
    // The capture held so far is stopped and joined before the other is taken over, so the
    // assignment may block.
    if (m_shared) (void)stop();
    m_shared = std::move(other.m_shared);
  }
  return *this;
}
CaptureThreadHandle::~CaptureThreadHandle() {
  // A moved-from handle holds nothing and skips this. Otherwise the destructor waits for the
  // thread, which refers to CaptureShared without owning it.
  if (m_shared) (void)stop();
}

std::expected<void, std::string> CaptureThreadHandle::stop() {
  // A handle without a thread to join has nothing to stop, so a call after the thread was joined
  // succeeds at once.
  if (!m_shared || !m_shared->thread.joinable()) return {};
  // Set before the message is posted, so frames stop reaching the sink even while the quit is
  // still on its way.
  m_shared->halt->store(true, std::memory_order_relaxed);
  // Posted until it lands or the thread ends: a thread still making its
  // queue refuses the id, a full queue refuses the message until the
  // thread, which is pumping, takes some. The thread is always joined.
  for (;;) {
    {
      const std::lock_guard lock(m_shared->mutex);
      // A thread that ended by itself, through an error or a closed target, no longer takes
      // messages; without this test the loop would go on for ever.
      if (m_shared->finished) break;
    }
    const DWORD id = m_shared->thread_id.load(std::memory_order_acquire);
    if (id != 0 && PostThreadMessageW(id, WM_QUIT, 0, 0) != 0) break;
    // An id of 0 or a refused id should resolve soon, so the loop yields. Any other error, such as
    // a full queue, waits a millisecond to let the thread take messages.
    if (id == 0 || GetLastError() == ERROR_INVALID_THREAD_ID) {
      SwitchToThread();
    } else {
      Sleep(1);
    }
  }
  return join_capture_thread(*m_shared);
}

bool CaptureThreadHandle::finished() const {
  // Needs a handle that has not been moved from, as does sink_cell below.
  const std::lock_guard lock(m_shared->mutex);
  return m_shared->finished;
}

const std::shared_ptr<SinkCell>& CaptureThreadHandle::sink_cell() const { return m_shared->sink; }

namespace windows {

// Collects the system calls a capture depends on into one table. run_capture_thread reaches them
// through it, so spawn_capture_thread_with can run the same code with other functions in their
// place.
CaptureSystem system_capture() {
  CaptureSystem system;
  system.dispatcher_queue = create_dispatcher_queue;
  system.available = [](std::wstring_view property) {
    return property.empty() ? capture_available() : session_property_available(property);
  };
  system.resolve = [](const CaptureOptions& options) {
    // A source the user picked in the system's own dialog has no listed handle to verify, so it
    // takes a separate route that can also be cancelled.
    return options.target.kind == CaptureSource::Kind::Picked
               ? resolve_picked(options.target, options.still_wanted, options.cancelled.get())
               : resolve_capture_source(options.target);
  };
  system.winrt_device = wrap_as_winrt_device;
  system.frame_pools = [](winrt::IDirect3D11CaptureFramePoolStatics** pools) {
    return winrt::activation_factory(L"Windows.Graphics.Capture.Direct3D11CaptureFramePool",
                                     winrt::k_iid_frame_pool_statics, reinterpret_cast<void**>(pools));
  };
  return system;
}

}  // namespace windows

std::expected<CaptureThreadHandle, std::string> spawn_capture_thread(CaptureOptions options) {
  return windows::spawn_capture_thread_with(std::move(options), windows::system_capture());
}

std::expected<CaptureThreadHandle, std::string> windows::spawn_capture_thread_with(CaptureOptions options,
                                                                                  CaptureSystem system) {
  auto shared = std::make_shared<CaptureShared>();
  CaptureShared& state = *shared;
  // The thread owns its options and system table by move but refers to the state by plain
  // reference. The returned handle therefore has to keep `shared` alive until the thread is
  // joined, which its destructor does.
  if (auto started = start_capture_thread(state, [&state, options = std::move(options), system = std::move(system)] {
        return run_capture_thread(options, system, state);
      });
      !started) {
    return std::unexpected(std::move(started.error()));
  }
  return CaptureThreadHandle(std::move(shared));
}

}  // namespace veska::screen_capture
