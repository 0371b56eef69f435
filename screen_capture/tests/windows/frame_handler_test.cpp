// The capture's frame and closed handlers over a scripted frame pool whose
// frames carry real Direct3D 11 textures (Wine's d3d11): a frame of the
// pool's size reaches the sink as mapped BGRX rows, one of another size
// makes the pool again and is dropped, a halted capture or a failing pool
// delivers nothing, a sink's stop halts the capture and ends its loop, and
// every frame is released.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "veska/screen_capture/capture_engine.hpp"
#include "windows/graphics_capture.hpp"
#include "windows/winrt_capture.hpp"

namespace veska::screen_capture::windows {
namespace {

constexpr GUID k_iid_inspectable{0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};

/// IInspectable's own three, which the handler never calls.
#define VESKA_NO_INSPECTION                                                                       \
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }                 \
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }          \
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }

// Answers IUnknown and the one id it was given. It does not delete itself at zero, so a test can
// still read the count of a released object and must free it by hand.
template <class Interface>
class Counted : public Interface {
 public:
  Counted(const GUID& own) : m_own(own) {}
  virtual ~Counted() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, m_own)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  std::atomic<ULONG> references{1};

 private:
  GUID m_own;
};

// Two interfaces on one object, so it does its own counting instead of using Counted, which takes
// a single one.
class ScriptedSurface final : public IInspectable, public winrt::IDirect3DDxgiInterfaceAccess {
 public:
  explicit ScriptedSurface(ComPtr<ID3D11Texture2D> texture) : m_texture(std::move(texture)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, k_iid_inspectable)) {
      *out = static_cast<IInspectable*>(this);
    } else if (IsEqualGUID(iid, winrt::k_iid_dxgi_access)) {
      *out = static_cast<winrt::IDirect3DDxgiInterfaceAccess*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  VESKA_NO_INSPECTION
  HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** out) override {
    *out = nullptr;
    // Success with a null pointer: the handler has to check the pointer as well as the result.
    if (!m_texture) return S_OK;  // a surface without a texture
    // QueryInterface adds the caller's reference, so the texture is counted correctly without
    // further work here.
    return m_texture->QueryInterface(iid, out);
  }
  std::atomic<ULONG> references{1};

 private:
  ComPtr<ID3D11Texture2D> m_texture;
};

class ScriptedFrame final : public Counted<winrt::IDirect3D11CaptureFrame> {
 public:
  ScriptedFrame(winrt::SizeInt32 size, ScriptedSurface* surface)
      : Counted(winrt::k_iid_capture_frame), m_size(size), m_surface(surface) {}
  VESKA_NO_INSPECTION
  HRESULT STDMETHODCALLTYPE get_Surface(IInspectable** surface) override {
    *surface = m_surface;
    // The caller releases what it gets, so a surface count back at 1 shows that the handler did
    // so.
    if (m_surface != nullptr) m_surface->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(std::int64_t* time) override {
    *time = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ContentSize(winrt::SizeInt32* size) override {
    *size = m_size;
    return S_OK;
  }

 private:
  // Independent of the texture's real size, which lets a test announce 96 by 48 over a 64 by 32
  // surface.
  winrt::SizeInt32 m_size;
  // Borrowed and not counted: the surface must outlive the frame.
  ScriptedSurface* m_surface;
};

class ScriptedPool final : public Counted<winrt::IDirect3D11CaptureFramePool> {
 public:
  ScriptedPool() : Counted(winrt::k_iid_frame_pool) {}
  VESKA_NO_INSPECTION
  HRESULT STDMETHODCALLTYPE Recreate(IInspectable*, std::int32_t format, std::int32_t buffers,
                                     winrt::SizeInt32 size) override {
    // Noted before the result is returned, so refused attempts are recorded too.
    recreated.push_back({format, buffers, size.width, size.height});
    return recreate_result;
  }
  HRESULT STDMETHODCALLTYPE TryGetNextFrame(winrt::IDirect3D11CaptureFrame** frame) override {
    *frame = nullptr;
    // A scripted failure leaves the queue untouched; the frames are still there once next_result
    // is S_OK again.
    if (FAILED(next_result)) return next_result;
    if (frames.empty()) return S_OK;
    *frame = frames.front();  // the pool's reference goes to the caller
    // No AddRef: the frame's initial reference passes to the handler, whose release brings the
    // count to 0.
    frames.pop_front();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_FrameArrived(winrt::ITypedEventHandler*, winrt::RegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameArrived(winrt::RegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateCaptureSession(winrt::IGraphicsCaptureItem*, winrt::IGraphicsCaptureSession**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable**) override { return E_NOTIMPL; }

  // Plain pointers that the pool does not free. Frames left in the queue are cleared and deleted
  // by the test.
  std::deque<winrt::IDirect3D11CaptureFrame*> frames;
  std::vector<std::array<std::int32_t, 4>> recreated;
  HRESULT recreate_result = S_OK;
  HRESULT next_result = S_OK;
};

// A copy of what the sink saw, since the frame's mapped bytes are only lent for the length of the
// call.
struct Delivered {
  std::uint32_t width = 0, height = 0, pitch = 0;
  std::optional<std::uint32_t> caption;
  std::uint8_t format = 0;
  std::vector<std::uint8_t> rows;  // width x 4 bytes each, packed
};

class RecordingSink final : public FrameSink {
 public:
  explicit RecordingSink(std::vector<Delivered>& delivered, int stop_at, int& closed)
      : m_delivered(delivered), m_stop_at(stop_at), m_closed(closed) {}
  void frame_arrived(const ArrivedFrame& frame, StopRequest& stop) override {
    Delivered d{frame.width, frame.height, frame.row_pitch, frame.caption_height, frame.pixel_format, {}};
    // The last row may end without padding, so it needs only width x 4 bytes. For 64 by 32 with a
    // pitch of 512 that is 512 x 31 + 256 = 16128 bytes. A shorter view leaves rows empty and
    // fails the comparison.
    if (frame.bgrx.size() >= std::size_t{frame.row_pitch} * (frame.height - 1) + std::size_t{frame.width} * 4) {
      for (std::uint32_t y = 0; y < frame.height; ++y) {
        // Steps by the pitch but copies only the pixels, so padding does not disturb the
        // comparison with pattern().
        const auto* row = frame.bgrx.data() + std::size_t{y} * frame.row_pitch;
        d.rows.insert(d.rows.end(), row, row + std::size_t{frame.width} * 4);
      }
    }
    m_delivered.push_back(std::move(d));
    // The frame is already in the list, so the size is at least 1 and a stop_at of 0 never stops.
    if (static_cast<int>(m_delivered.size()) == m_stop_at) stop.stop();
  }
  void closed() override { ++m_closed; }

 private:
  std::vector<Delivered>& m_delivered;
  int m_stop_at;
  int& m_closed;
};

// Each pixel carries its own position: column 3 of row 2 is 3, 2, 7, 255. Shifted or swapped rows
// would show. The sizes used stay below 256, so no coordinate wraps in its byte.
std::vector<std::uint8_t> pattern(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      bytes.insert(bytes.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255});
    }
  }
  return bytes;
}

ComPtr<ID3D11Texture2D> texture_of(ID3D11Device* device, std::uint32_t width, std::uint32_t height) {
  D3D11_TEXTURE2D_DESC description{};
  description.Width = width;
  description.Height = height;
  description.MipLevels = 1;
  description.ArraySize = 1;
  description.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  description.SampleDesc.Count = 1;
  // A default texture without CPU access cannot be mapped directly, so correct rows in the sink
  // also show that the handler copied it to one that can.
  description.Usage = D3D11_USAGE_DEFAULT;
  description.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  const std::vector<std::uint8_t> bytes = pattern(width, height);
  // The source rows are packed, so their pitch is width x 4; the slice pitch has no meaning for a
  // 2D texture.
  D3D11_SUBRESOURCE_DATA data{bytes.data(), width * 4, 0};
  ComPtr<ID3D11Texture2D> texture;
  EXPECT_HRESULT_SUCCEEDED(device->CreateTexture2D(&description, &data, &texture));
  return texture;
}

// The sink holds references to delivered and closed, so a fixture must stay where it was opened
// and not be copied or moved.
struct HandlerFixture {
  CaptureDevice device;
  std::shared_ptr<std::atomic<bool>> halt = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SinkCell> sink = std::make_shared<SinkCell>();
  std::vector<Delivered> delivered;
  int closed = 0;
  ComPtr<winrt::ITypedEventHandler> handler;

  bool open(winrt::SizeInt32 pool_size, int stop_at = 0) {
    auto opened = open_capture_device();
    if (!opened) return false;
    device = std::move(*opened);
    sink->sink = std::make_unique<RecordingSink>(delivered, stop_at, closed);
    FrameHandlerState state;
    state.caption_height = 31;
    state.halt = halt;
    // The size the handler takes the pool to have; a frame with any other size leads to a remake.
    state.last_size = pool_size;
    state.device = device.device;
    state.context = device.context;
    state.sink = sink;
    // The handler ends the capture loop by posting to this thread, which lets quit_posted() look
    // for the message in the test's own queue.
    state.thread_id = GetCurrentThreadId();
    handler = make_frame_arrived_handler(std::move(state));
    return true;
  }
};

// Empties the queue and takes WM_QUIT out with the rest, so a second call reports only what was
// posted since the first.
bool quit_posted() {
  MSG message{};
  bool quit = false;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) quit = quit || message.message == WM_QUIT;
  return quit;
}

TEST(CaptureFrameHandler, AFrameOfThePoolsSizeReachesTheSinkAsMappedRowsAndIsReleased) {
  HandlerFixture f;
  if (!f.open({64, 32})) GTEST_SKIP() << "no capture device here";
  ScriptedSurface surface(texture_of(f.device.device.Get(), 64, 32));
  ScriptedPool pool;
  auto* frame = new ScriptedFrame({64, 32}, &surface);
  pool.frames.push_back(frame);
  EXPECT_EQ(f.handler->Invoke(static_cast<IInspectable*>(&pool), nullptr), S_OK);
  ASSERT_EQ(f.delivered.size(), 1U);
  const Delivered& d = f.delivered.front();
  EXPECT_EQ(d.width, 64U);
  EXPECT_EQ(d.height, 32U);
  // 64 pixels of 4 bytes make 256; the driver may pad rows, so a larger pitch is accepted.
  EXPECT_GE(d.pitch, 256U);
  EXPECT_EQ(d.caption, std::optional<std::uint32_t>(31));
  EXPECT_EQ(d.format, k_rgba_pixel_format);
  EXPECT_EQ(d.rows, pattern(64, 32));
  EXPECT_TRUE(pool.recreated.empty());
  // The frame and its surface are given back once the sink returned.
  EXPECT_EQ(frame->references.load(), 0U);
  // Only the test's own reference is left, so the handler released the surface it took from the
  // frame.
  EXPECT_EQ(surface.references.load(), 1U);
  EXPECT_FALSE(quit_posted());
  EXPECT_FALSE(f.halt->load());
  delete frame;
}

TEST(CaptureFrameHandler, AFrameOfANewSizeRemakesThePoolAndOnlyTheNextOneIsDelivered) {
  HandlerFixture f;
  if (!f.open({64, 32})) GTEST_SKIP() << "no capture device here";
  ScriptedSurface small(texture_of(f.device.device.Get(), 64, 32));
  ScriptedSurface large(texture_of(f.device.device.Get(), 96, 48));
  ScriptedPool pool;
  // The content is already larger than the texture behind it, as in the moment of a resize. The
  // frame is dropped, so its pixels are not looked at.
  auto* resized = new ScriptedFrame({96, 48}, &small);
  auto* next = new ScriptedFrame({96, 48}, &large);
  pool.frames = {resized, next};
  EXPECT_EQ(f.handler->Invoke(static_cast<IInspectable*>(&pool), nullptr), S_OK);
  EXPECT_TRUE(f.delivered.empty());
  ASSERT_EQ(pool.recreated.size(), 1U);
  EXPECT_EQ(pool.recreated.front(), (std::array<std::int32_t, 4>{winrt::k_bgra_pixel_format, 1, 96, 48}));
  EXPECT_EQ(resized->references.load(), 0U);
  // The handler now remembers 96 by 48, so the second frame matches and goes through without
  // another remake.
  EXPECT_EQ(f.handler->Invoke(static_cast<IInspectable*>(&pool), nullptr), S_OK);
  ASSERT_EQ(f.delivered.size(), 1U);
  EXPECT_EQ(f.delivered.front().width, 96U);
  EXPECT_EQ(f.delivered.front().rows, pattern(96, 48));
  EXPECT_EQ(f.delivered.front().caption, std::optional<std::uint32_t>(31));  // measured once
  EXPECT_EQ(next->references.load(), 0U);
  delete resized;
  delete next;

  // A failing remake keeps the old size: the next frame of the new size
  // asks again.
  HandlerFixture g;
  // Asserted and not skipped: the first fixture has just opened a device on this machine.
  ASSERT_TRUE(g.open({64, 32}));
  ScriptedPool refusing;
  refusing.recreate_result = E_OUTOFMEMORY;
  auto* first = new ScriptedFrame({96, 48}, &large);
  auto* second = new ScriptedFrame({96, 48}, &large);
  refusing.frames = {first, second};
  EXPECT_EQ(g.handler->Invoke(static_cast<IInspectable*>(&refusing), nullptr), E_OUTOFMEMORY);
  EXPECT_EQ(g.handler->Invoke(static_cast<IInspectable*>(&refusing), nullptr), E_OUTOFMEMORY);
  // Had the handler kept the new size after the failure, the second frame would have matched and
  // been delivered, and this count would be 1.
  EXPECT_EQ(refusing.recreated.size(), 2U);
  EXPECT_TRUE(g.delivered.empty());
  EXPECT_EQ(first->references.load(), 0U);
  EXPECT_EQ(second->references.load(), 0U);
  delete first;
  delete second;
}

TEST(CaptureFrameHandler, AHaltedCaptureAFailingPoolOrASurfaceWithoutTextureDeliverNothing) {
  HandlerFixture f;
  if (!f.open({64, 32})) GTEST_SKIP() << "no capture device here";
  ScriptedPool pool;
  // A missing sender is passed over without an error.
  EXPECT_EQ(f.handler->Invoke(nullptr, nullptr), S_OK);
  EXPECT_EQ(f.handler->Invoke(static_cast<IInspectable*>(&pool), nullptr), S_OK);  // no frame waiting
  pool.next_result = E_ACCESSDENIED;
  EXPECT_EQ(f.handler->Invoke(static_cast<IInspectable*>(&pool), nullptr), E_ACCESSDENIED);
  pool.next_result = S_OK;

  ScriptedSurface empty(nullptr);
  auto* hollow = new ScriptedFrame({64, 32}, &empty);
  pool.frames = {hollow};
  // The surface answered S_OK without a texture; the handler turns that into an error of its own
  // and still releases the frame and the surface.
  EXPECT_EQ(f.handler->Invoke(static_cast<IInspectable*>(&pool), nullptr), E_POINTER);
  EXPECT_EQ(hollow->references.load(), 0U);
  EXPECT_EQ(empty.references.load(), 1U);

  ScriptedSurface surface(texture_of(f.device.device.Get(), 64, 32));
  auto* waiting = new ScriptedFrame({64, 32}, &surface);
  pool.frames = {waiting};
  // The flag is checked before the pool is asked, so the frame stays in the queue with its
  // reference untouched.
  f.halt->store(true);
  EXPECT_EQ(f.handler->Invoke(static_cast<IInspectable*>(&pool), nullptr), S_OK);
  EXPECT_EQ(pool.frames.size(), 1U);  // not even taken
  EXPECT_TRUE(f.delivered.empty());
  pool.frames.clear();
  delete hollow;
  delete waiting;
}

TEST(CaptureFrameHandler, ASinksStopHaltsTheCaptureAndEndsItsLoopAndTheClosedHandlerDoesTheSame) {
  HandlerFixture f;
  // A stop_at of 1 makes the sink ask for the stop inside its very first frame.
  if (!f.open({64, 32}, 1)) GTEST_SKIP() << "no capture device here";
  ScriptedSurface surface(texture_of(f.device.device.Get(), 64, 32));
  ScriptedPool pool;
  auto* first = new ScriptedFrame({64, 32}, &surface);
  auto* later = new ScriptedFrame({64, 32}, &surface);
  pool.frames = {first, later};
  EXPECT_EQ(f.handler->Invoke(static_cast<IInspectable*>(&pool), nullptr), S_OK);
  EXPECT_TRUE(f.halt->load());
  // This also removes the WM_QUIT, so the check after the closed handler below cannot be met by
  // this one.
  EXPECT_TRUE(quit_posted());
  // The halt flag alone holds this call back: the second frame is still queued and would fit the
  // pool's size.
  EXPECT_EQ(f.handler->Invoke(static_cast<IInspectable*>(&pool), nullptr), S_OK);
  EXPECT_EQ(f.delivered.size(), 1U);  // nothing after the stop
  pool.frames.clear();
  delete first;
  delete later;

  // A new flag, cell and counter, so nothing the frame handler did above can satisfy the checks on
  // the closed handler.
  auto halt = std::make_shared<std::atomic<bool>>(false);
  auto sink = std::make_shared<SinkCell>();
  std::vector<Delivered> delivered;
  int closed = 0;
  sink->sink = std::make_unique<RecordingSink>(delivered, 0, closed);
  auto on_closed = make_item_closed_handler(halt, sink, GetCurrentThreadId());
  EXPECT_EQ(on_closed->Invoke(nullptr, nullptr), S_OK);
  EXPECT_TRUE(halt->load());
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(quit_posted());
  // Raised on another thread, it still reaches the capture thread's queue.
  std::thread([&] { EXPECT_EQ(on_closed->Invoke(nullptr, nullptr), S_OK); }).join();
  // Each raise reports to the sink again, even with the capture already halted.
  EXPECT_EQ(closed, 2);
  // The message goes to the thread id given when the handler was made, not to the thread that
  // raised the event.
  EXPECT_TRUE(quit_posted());
}

}  // namespace
}  // namespace veska::screen_capture::windows
