#pragma once

// The Windows Runtime interfaces of window and screen capture, the system
// picker and the dispatcher queue, declared here because the toolchain's
// headers have none of them (or, for the dispatcher queue controller, an
// empty one). Only the methods we call are named; every vtable keeps the
// system's order, so the slots before them are declared too. Also: an
// owned HSTRING, the activation of a runtime class, and the identities of
// parameterised interfaces, which the runtime derives from their
// signatures (a name-based UUID over SHA-1, computed by the system's own
// hash provider). None of this crosses the module's public headers.

#include <windows.h>

#include <d3d11.h>
#include <dxgi.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "windows/com_ptr.hpp"

namespace veska::screen_capture::winrt {

using windows::ComPtr;

struct SizeInt32 {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct RegistrationToken {
  std::int64_t value = 0;
};

enum class AsyncStatus : std::int32_t { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

/// DirectXPixelFormat B8G8R8A8UIntNormalized: the pool's format when the
/// frames are read on the processor, whose row copy takes BGRX.
inline constexpr std::int32_t k_bgra_pixel_format = 87;

// Identities of the interfaces below, as the system defines them.
inline constexpr GUID k_iid_item_interop{0x3628e81b, 0x3cac, 0x4c60, {0xb7, 0xf4, 0x23, 0xce, 0x0e, 0x0c, 0x33, 0x56}};
inline constexpr GUID k_iid_capture_item{0x79c3f95b, 0x31f7, 0x4ec2, {0xa4, 0x64, 0x63, 0x2e, 0xf5, 0xd3, 0x07, 0x60}};
inline constexpr GUID k_iid_frame_pool_statics{0x7784056a, 0x67aa, 0x4d53, {0xae, 0x54, 0x10, 0x88, 0xd5, 0xa8, 0xca, 0x21}};
inline constexpr GUID k_iid_frame_pool{0x24eb6d22, 0x1975, 0x422e, {0x82, 0xe7, 0x78, 0x0d, 0xbd, 0x8d, 0xdf, 0x24}};
inline constexpr GUID k_iid_capture_frame{0xfa50c623, 0x38da, 0x4b32, {0xac, 0xf3, 0xfa, 0x97, 0x34, 0xad, 0x80, 0x0e}};
inline constexpr GUID k_iid_session{0x814e42a9, 0xf70f, 0x4ad7, {0x93, 0x9b, 0xfd, 0xdc, 0xc6, 0xeb, 0x88, 0x0d}};
inline constexpr GUID k_iid_session_cursor{0x2c39ae40, 0x7d2e, 0x5044, {0x80, 0x4e, 0x8b, 0x67, 0x99, 0xd4, 0xcf, 0x9e}};
inline constexpr GUID k_iid_session_secondary{0xd7419236, 0xbe20, 0x5e9f, {0xbc, 0xd6, 0xc4, 0xe9, 0x8f, 0xd6, 0xaf, 0xdc}};
inline constexpr GUID k_iid_session_statics{0x2224a540, 0x5974, 0x49aa, {0xb2, 0x32, 0x08, 0x82, 0x53, 0x6f, 0x4c, 0xb5}};
inline constexpr GUID k_iid_api_information{0x997439fe, 0xf681, 0x4a11, {0xb4, 0x16, 0xc1, 0x3a, 0x47, 0xe8, 0xba, 0x36}};
inline constexpr GUID k_iid_dxgi_access{0xa9b3d012, 0x3df2, 0x4ee3, {0xb8, 0xd1, 0x86, 0x95, 0xf4, 0x57, 0xd3, 0xc1}};
inline constexpr GUID k_iid_direct3d_device{0xa37624ab, 0x8d5f, 0x4650, {0x9d, 0x3e, 0x9e, 0xae, 0x3d, 0x9b, 0xc6, 0x70}};
inline constexpr GUID k_iid_closable{0x30d5a829, 0x7fa4, 0x4026, {0x83, 0xbb, 0xd7, 0x5b, 0xae, 0x4e, 0xa9, 0x9e}};
inline constexpr GUID k_iid_dispatcher_queue_controller{0x22f34e66, 0x50db, 0x4e36, {0xa9, 0x8d, 0x61, 0xc0, 0x1b, 0x38, 0x4d, 0x20}};
inline constexpr GUID k_iid_async_action_completed{0xa4ed5c81, 0x76c9, 0x40bd, {0x8b, 0xe6, 0xb1, 0xd9, 0x0f, 0xb2, 0x0a, 0xe7}};
inline constexpr GUID k_iid_async_info{0x00000036, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID k_iid_agile_object{0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};
inline constexpr GUID k_iid_capture_picker{0x5a364b27, 0x29fa, 0x4d26, {0xa3, 0xe8, 0x7c, 0x49, 0xa7, 0xb1, 0xa8, 0xa3}};
inline constexpr GUID k_iid_initialize_with_window{0x3e68d4bd, 0x7135, 0x4d10, {0x80, 0x18, 0x9f, 0xb6, 0xd9, 0xf3, 0x3f, 0xa1}};
/// The generic delegate TypedEventHandler<TSender, TResult>.
inline constexpr GUID k_piid_typed_event_handler{0x9de1c534, 0x6ae1, 0x11e0, {0x84, 0xe1, 0x18, 0xa9, 0x05, 0xbc, 0xc5, 0x3f}};

/// Windows.Graphics.Capture.GraphicsCaptureItem's native side.
struct IGraphicsCaptureItemInterop : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID iid, void** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID iid, void** result) = 0;
};

/// A delegate: TypedEventHandler<sender, IInspectable>.
struct ITypedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IInspectable* sender, IInspectable* arguments) = 0;
};

struct IGraphicsCaptureItem : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Closed(ITypedEventHandler* handler, RegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Closed(RegistrationToken token) = 0;
};

struct IGraphicsCaptureSession : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;
};

struct IGraphicsCaptureSessionCursor : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) = 0;
};

struct IGraphicsCaptureSessionSecondary : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_IncludeSecondaryWindows(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IncludeSecondaryWindows(boolean value) = 0;
};

struct IGraphicsCaptureSessionStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE IsSupported(boolean* supported) = 0;
};

struct IDirect3D11CaptureFrame : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Surface(IInspectable** surface) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(std::int64_t* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32* size) = 0;
};

struct IDirect3D11CaptureFramePool : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Recreate(IInspectable* device, std::int32_t pixel_format, std::int32_t buffers,
                                             SizeInt32 size) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryGetNextFrame(IDirect3D11CaptureFrame** frame) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameArrived(ITypedEventHandler* handler, RegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameArrived(RegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCaptureSession(IGraphicsCaptureItem* item, IGraphicsCaptureSession** session) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable** queue) = 0;
};

struct IDirect3D11CaptureFramePoolStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Create(IInspectable* device, std::int32_t pixel_format, std::int32_t buffers,
                                           SizeInt32 size, IDirect3D11CaptureFramePool** pool) = 0;
};

/// Windows.Foundation.Metadata.ApiInformation.
struct IApiInformationStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE IsTypePresent(HSTRING type, boolean* present) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsMethodPresent(HSTRING type, HSTRING method, boolean* present) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsMethodPresentWithArity(HSTRING type, HSTRING method, UINT32 arity,
                                                             boolean* present) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsEventPresent(HSTRING type, HSTRING event, boolean* present) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsPropertyPresent(HSTRING type, HSTRING property, boolean* present) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsReadOnlyPropertyPresent(HSTRING type, HSTRING property, boolean* present) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsWriteablePropertyPresent(HSTRING type, HSTRING property, boolean* present) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsEnumNamedValuePresent(HSTRING type, HSTRING value, boolean* present) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsApiContractPresentByMajor(HSTRING contract, UINT16 major, boolean* present) = 0;
};

struct IDirect3DDxgiInterfaceAccess : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** object) = 0;
};

struct IClosable : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

struct IAsyncInfo : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

struct IAsyncAction;
struct IAsyncActionCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IAsyncAction* action, AsyncStatus status) = 0;
};

struct IAsyncAction : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Completed(IAsyncActionCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(IAsyncActionCompletedHandler** handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResults() = 0;
};

struct IDispatcherQueueController : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable** queue) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShutdownQueueAsync(IAsyncAction** action) = 0;
};

/// IAsyncOperation<GraphicsCaptureItem>, as the picker returns it.
struct IAsyncCaptureItemOperation : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Completed(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(IUnknown** handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResults(IGraphicsCaptureItem** item) = 0;
};

struct IGraphicsCapturePicker : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE PickSingleItemAsync(IAsyncCaptureItemOperation** operation) = 0;
};

struct IInitializeWithWindow : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize(HWND owner) = 0;
};

/// A small COM object: a reference count, IUnknown, IAgileObject, its own
/// interface and IMarshal through the free-threaded marshaler, so the
/// system may call it from any thread.
template <class Interface>
class AgileObject : public Interface {
 public:
  explicit AgileObject(GUID own) : m_own(own) {}
  virtual ~AgileObject() = default;
  AgileObject(const AgileObject&) = delete;
  AgileObject& operator=(const AgileObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, k_iid_agile_object) || IsEqualGUID(iid, m_own)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    if (IsEqualGUID(iid, IID_IMarshal)) {
      if (!m_marshaler) {
        const HRESULT made = CoCreateFreeThreadedMarshaler(static_cast<Interface*>(this), &m_marshaler);
        if (FAILED(made)) return made;
      }
      return m_marshaler->QueryInterface(iid, out);
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return m_references.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> m_references{1};
  GUID m_own;
  ComPtr<IUnknown> m_marshaler;
};

template <class T, class... Arguments>
ComPtr<T> make_object(Arguments&&... arguments) {
  ComPtr<T> made;
  made.Attach(new T(std::forward<Arguments>(arguments)...));
  return made;
}

/// An HSTRING this code made, deleted with it.
class HString {
 public:
  [[nodiscard]] static std::expected<HString, HRESULT> make(std::wstring_view text);
  HString(HString&& other) noexcept;
  HString& operator=(HString&& other) noexcept;
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  ~HString();
  [[nodiscard]] HSTRING get() const { return m_string; }

 private:
  HString() = default;
  HSTRING m_string = nullptr;
};

/// The activation factory of runtime class `name` as interface `iid`.
[[nodiscard]] HRESULT activation_factory(std::wstring_view name, const GUID& iid, void** factory);
/// A new instance of runtime class `name`.
[[nodiscard]] HRESULT activate_instance(std::wstring_view name, IInspectable** instance);

/// The identity the runtime gives a parameterised interface of `signature`
/// (for example "pinterface({9fc2b0bb-…};b1)"); none when hashing fails.
[[nodiscard]] std::expected<GUID, HRESULT> parameterized_iid(std::string_view signature);
/// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case, as signatures
/// write identities.
[[nodiscard]] std::string guid_text(const GUID& id);

}  // namespace veska::screen_capture::winrt
