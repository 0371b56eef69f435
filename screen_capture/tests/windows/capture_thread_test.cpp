// The capture thread's whole life over a scripted system (its dispatcher
// queue, capture item, frame pool and session are our own objects, the
// Direct3D 11 device Wine's): the handshake, the session's options, the
// stop that posts WM_QUIT and joins, a target that closes by itself, a
// refused start, options the system lacks, and every object released on
// every path; then starts and stops from two threads on busy cores.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "veska/screen_capture/capture_engine.hpp"
#include "veska/testing/busy_cores.hpp"
#include "windows/graphics_capture.hpp"
#include "windows/winrt_capture.hpp"

namespace veska::screen_capture::windows {
namespace {

using namespace std::chrono_literals;

/// What the scripted system saw; shared by its objects, read after a join.
struct SystemRecord {
  // Raised by each SystemObject constructor and lowered by its destructor; zero at the end of a
  // test means no scripted object leaked.
  std::atomic<int> alive{0};
  std::atomic<int> pools_made{0};
  std::atomic<int> started{0};
  std::atomic<int> closes{0};
  std::atomic<int> handlers_removed{0};
  // -1 means the option was not set at all, which keeps it apart from a 0 that was set on purpose.
  std::atomic<int> cursor_set{-1};
  std::atomic<int> secondary_set{-1};
  // Guards closed_handler, which the capture thread stores and the test thread takes or clears.
  std::mutex mutex;
  // Holds the last handler registered. remove_Closed does not clear it, so a test has to take or
  // reset it before it expects alive to be zero.
  ComPtr<winrt::ITypedEventHandler> closed_handler;
  // A plain value without a lock, so it must be set before the capture thread is spawned.
  HRESULT start_result = S_OK;
};

/// A COM object of the scripted system: counted, freed on its last
/// release, answering IUnknown, IInspectable's three and its own interfaces.
template <class... Interfaces>
class SystemObject : public Interfaces... {
 public:
  // Shares ownership of the record, so an object released late can still count itself out in its
  // destructor.
  explicit SystemObject(std::shared_ptr<SystemRecord> record) : m_record(std::move(record)) { ++m_record->alive; }
  // Release deletes through this base, so the destructor has to be virtual for the derived members
  // to be destroyed too.
  virtual ~SystemObject() { --m_record->alive; }
  SystemObject(const SystemObject&) = delete;
  SystemObject& operator=(const SystemObject&) = delete;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied first because the member no longer exists after the delete.
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) { return E_NOTIMPL; }

 protected:
  template <class Interface>
  HRESULT give(void** out) {
    *out = static_cast<Interface*>(this);
    // The pointer handed out carries a reference of its own, as COM requires; the caller releases
    // it.
    AddRef();
    return S_OK;
  }
  SystemRecord& record() { return *m_record; }
  std::shared_ptr<SystemRecord> m_record;

 private:
  // Starts at 1 for the creator. That is why a new object can go straight into an out parameter or
  // into Attach without another AddRef.
  std::atomic<ULONG> m_references{1};
};

// Inside each class SystemObject names that class's own base instantiation, so the same text
// forwards correctly whatever its interface list is.
#define VESKA_SYSTEM_INSPECTION                                                                        \
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* n, IID** i) override { return SystemObject::GetIids(n, i); }      \
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* h) override { return SystemObject::GetRuntimeClassName(h); } \
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* t) override { return SystemObject::GetTrustLevel(t); }  \
  ULONG STDMETHODCALLTYPE AddRef() override { return SystemObject::AddRef(); }                              \
  ULONG STDMETHODCALLTYPE Release() override { return SystemObject::Release(); }

// Plays the WinRT device. Its Close goes into the same counter as the pool's and the session's, so
// the total of 2 in the first test also shows that the device was not closed.
class SystemClosable final : public SystemObject<winrt::IClosable> {
 public:
  using SystemObject::SystemObject;
  VESKA_SYSTEM_INSPECTION
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    ++record().closes;
    return S_OK;
  }
};

class SystemSession final
    : public SystemObject<winrt::IGraphicsCaptureSession, winrt::IGraphicsCaptureSessionCursor,
                      winrt::IGraphicsCaptureSessionSecondary, winrt::IClosable> {
 public:
  using SystemObject::SystemObject;
  VESKA_SYSTEM_INSPECTION
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    // Four bases each bring an IUnknown. Answering with the session's each time keeps the object's
    // COM identity the same for every caller.
    if (IsEqualGUID(iid, winrt::k_iid_session) || IsEqualGUID(iid, IID_IUnknown)) {
      return give<winrt::IGraphicsCaptureSession>(out);
    }
    if (IsEqualGUID(iid, winrt::k_iid_session_cursor)) return give<winrt::IGraphicsCaptureSessionCursor>(out);
    if (IsEqualGUID(iid, winrt::k_iid_session_secondary)) return give<winrt::IGraphicsCaptureSessionSecondary>(out);
    if (IsEqualGUID(iid, winrt::k_iid_closable)) return give<winrt::IClosable>(out);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE StartCapture() override {
    // A scripted refusal returns before the count, so started holds only the captures that really
    // began.
    if (FAILED(record().start_result)) return record().start_result;
    ++record().started;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) override {
    record().cursor_set = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IncludeSecondaryWindows(boolean*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IncludeSecondaryWindows(boolean value) override {
    record().secondary_set = value;
    return S_OK;
  }
  // A repeated Close would be counted again, so an exact total also rules out closing twice.
  HRESULT STDMETHODCALLTYPE Close() override {
    ++record().closes;
    return S_OK;
  }
};

class SystemPool final : public SystemObject<winrt::IDirect3D11CaptureFramePool, winrt::IClosable> {
 public:
  using SystemObject::SystemObject;
  VESKA_SYSTEM_INSPECTION
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (IsEqualGUID(iid, winrt::k_iid_frame_pool) || IsEqualGUID(iid, IID_IUnknown)) {
      return give<winrt::IDirect3D11CaptureFramePool>(out);
    }
    if (IsEqualGUID(iid, winrt::k_iid_closable)) return give<winrt::IClosable>(out);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Recreate(IInspectable*, std::int32_t, std::int32_t, winrt::SizeInt32) override { return S_OK; }
  // Answers that no frame is waiting. Nothing in this pool raises FrameArrived either, so these
  // tests cover the thread's life and not the frames.
  HRESULT STDMETHODCALLTYPE TryGetNextFrame(winrt::IDirect3D11CaptureFrame** frame) override {
    *frame = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_FrameArrived(winrt::ITypedEventHandler* handler, winrt::RegistrationToken* token) override {
    m_handler = ComPtr<winrt::ITypedEventHandler>(handler);
    // The pool gives out 5 and the item 9. Each removal checks its own number, so tokens that were
    // mixed up would not be counted.
    token->value = 5;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameArrived(winrt::RegistrationToken token) override {
    if (token.value == 5) {
      m_handler.Reset();
      ++record().handlers_removed;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCaptureSession(winrt::IGraphicsCaptureItem*, winrt::IGraphicsCaptureSession** session) override {
    *session = new SystemSession(m_record);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable**) override { return E_NOTIMPL; }
  // Drops the handler even if it was not removed first, but counts only a close; a missing removal
  // still shows in handlers_removed.
  HRESULT STDMETHODCALLTYPE Close() override {
    ++record().closes;
    m_handler.Reset();
    return S_OK;
  }

 private:
  ComPtr<winrt::ITypedEventHandler> m_handler;
};

class SystemPools final : public SystemObject<winrt::IDirect3D11CaptureFramePoolStatics> {
 public:
  using SystemObject::SystemObject;
  VESKA_SYSTEM_INSPECTION
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Create(IInspectable*, std::int32_t format, std::int32_t buffers, winrt::SizeInt32 size,
                                   winrt::IDirect3D11CaptureFramePool** pool) override {
    // 64 by 32 is the size SystemItem reports. A pool asked for with another size, format or
    // buffer count is refused, which makes the start fail visibly.
    if (format != winrt::k_bgra_pixel_format || buffers != 1 || size.width != 64 || size.height != 32) return E_INVALIDARG;
    ++record().pools_made;
    *pool = new SystemPool(m_record);
    return S_OK;
  }
};

class SystemItem final : public SystemObject<winrt::IGraphicsCaptureItem> {
 public:
  using SystemObject::SystemObject;
  VESKA_SYSTEM_INSPECTION
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Size(winrt::SizeInt32* size) override {
    *size = {64, 32};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_Closed(winrt::ITypedEventHandler* handler, winrt::RegistrationToken* token) override {
    // With two captures on one record, both threads store here. The later handler replaces the
    // earlier one.
    const std::lock_guard lock(record().mutex);
    record().closed_handler = ComPtr<winrt::ITypedEventHandler>(handler);
    token->value = 9;
    return S_OK;
  }
  // Counts the removal and leaves the handler in the record, where a test can still reach it.
  HRESULT STDMETHODCALLTYPE remove_Closed(winrt::RegistrationToken token) override {
    if (token.value == 9) ++record().handlers_removed;
    return S_OK;
  }
};

class SystemAction final : public SystemObject<winrt::IAsyncAction> {
 public:
  using SystemObject::SystemObject;
  VESKA_SYSTEM_INSPECTION
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The queue is already empty: the handler runs at once, on this thread.
  HRESULT STDMETHODCALLTYPE put_Completed(winrt::IAsyncActionCompletedHandler* handler) override {
    // Completion arrives inside put_Completed, before it returns, so whatever waits for the
    // queue's shutdown must already be prepared. The handler must not be null.
    return handler->Invoke(this, winrt::AsyncStatus::Completed);
  }
  HRESULT STDMETHODCALLTYPE get_Completed(winrt::IAsyncActionCompletedHandler**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetResults() override { return S_OK; }
};

class SystemController final : public SystemObject<winrt::IDispatcherQueueController> {
 public:
  using SystemObject::SystemObject;
  VESKA_SYSTEM_INSPECTION
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ShutdownQueueAsync(winrt::IAsyncAction** action) override {
    *action = new SystemAction(m_record);
    return S_OK;
  }
};

// The flags are copied when system() is called, so they have to be set before that; the record is
// shared and can be read afterwards.
struct SystemScript {
  std::shared_ptr<SystemRecord> record = std::make_shared<SystemRecord>();
  bool capture_there = true;
  bool cursor_there = true;

  CaptureSystem system() const {
    CaptureSystem made;
    // A local copy, because naming the member in a lambda would capture this and tie the system to
    // the script's lifetime.
    auto r = record;
    made.dispatcher_queue = [r]() -> std::expected<ComPtr<winrt::IDispatcherQueueController>, std::string> {
      ComPtr<winrt::IDispatcherQueueController> controller;
      // Attach takes over the creator's reference. Adding another would leave the object above
      // zero for ever and alive would not return to 0.
      controller.Attach(new SystemController(r));
      return controller;
    };
    made.available = [capture = capture_there, cursor = cursor_there](std::wstring_view property) {
      // An empty property asks about capture itself. With cursor_there false the answers are true
      // for the empty name, false for IsCursorCaptureEnabled and true for any other name.
      return std::expected<bool, HRESULT>(property.empty() ? capture : property == L"IsCursorCaptureEnabled" ? cursor : true);
    };
    // Ignores the options, so the screen named in them does not have to exist on the machine.
    made.resolve = [r](const CaptureOptions&) -> std::expected<CaptureTarget, HRESULT> {
      CaptureTarget target;
      target.item.Attach(new SystemItem(r));
      target.kind = CaptureTarget::Kind::Display;
      return target;
    };
    made.winrt_device = [r](ID3D11Device*) -> std::expected<ComPtr<IInspectable>, std::string> {
      ComPtr<IInspectable> device;
      device.Attach(new SystemClosable(r));
      return device;
    };
    made.frame_pools = [r](winrt::IDirect3D11CaptureFramePoolStatics** pools) {
      *pools = new SystemPools(r);
      return S_OK;
    };
    return made;
  }
};

// The capture owns the sink and may destroy it before the test looks, so the count lives in a
// shared integer outside it.
class ClosingCountSink final : public FrameSink {
 public:
  explicit ClosingCountSink(std::shared_ptr<std::atomic<int>> closed) : m_closed(std::move(closed)) {}
  void frame_arrived(const ArrivedFrame&, StopRequest&) override {}
  void closed() override { ++*m_closed; }

 private:
  std::shared_ptr<std::atomic<int>> m_closed;
};

CaptureOptions scripted_share_options(std::shared_ptr<std::atomic<int>> closed) {
  CaptureOptions options;
  options.target = CaptureSource{.name = "Экран 1", .process_id = std::nullopt, .handle = 1, .kind = CaptureSource::Kind::Screen};
  // Hidden and Excluded both have to reach the session as a false value, which the test can tell
  // from the record's initial -1.
  options.cursor = CursorMode::Hidden;
  options.secondary_windows = SecondaryWindowsMode::Excluded;
  options.make_sink = [closed] { return std::make_unique<ClosingCountSink>(closed); };
  return options;
}

// Opens a device and drops it at once, only to find out whether these tests can run on this
// machine.
bool capture_device_here() { return open_capture_device().has_value(); }

TEST(CaptureThread, RunsASessionWithItsOptionsUntilStoppedAndReleasesEverything) {
  if (!capture_device_here()) GTEST_SKIP() << "no capture device here";
  SystemScript scripted;
  auto closed = std::make_shared<std::atomic<int>>(0);
  // Returns once the thread has reported its start, so the counts below can be checked without
  // waiting.
  auto started = spawn_capture_thread_with(scripted_share_options(closed), scripted.system());
  ASSERT_TRUE(started) << started.error();
  EXPECT_FALSE(started->finished());
  const SystemRecord& r = *scripted.record;
  EXPECT_EQ(r.started.load(), 1);
  EXPECT_EQ(r.pools_made.load(), 1);
  EXPECT_EQ(r.cursor_set.load(), 0);     // the cursor left out
  EXPECT_EQ(r.secondary_set.load(), 0);  // secondary windows left out
  {
    // The block gives the lock back before stop() joins, so the test does not wait for the capture
    // thread while holding a mutex it shares with it.
    const std::lock_guard lock(started->sink_cell()->mutex);
    EXPECT_NE(started->sink_cell()->sink, nullptr);
  }
  EXPECT_TRUE(started->stop());
  EXPECT_TRUE(started->finished());
  EXPECT_EQ(r.handlers_removed.load(), 2);  // frames and closing
  EXPECT_EQ(r.closes.load(), 2);            // pool and session
  // closed() tells of a target that went away; a stop asked for by the caller must not report it.
  EXPECT_EQ(closed->load(), 0);
  {
    const std::lock_guard lock(scripted.record->mutex);
    // The record outlives the capture and still holds the handler, so it is let go before the
    // living objects are counted.
    scripted.record->closed_handler.Reset();
  }
  EXPECT_EQ(r.alive.load(), 0);
  // A second stop has nothing left to do.
  EXPECT_TRUE(started->stop());
}

TEST(CaptureThread, ATargetThatClosesEndsTheCaptureAndALaterStopSucceeds) {
  if (!capture_device_here()) GTEST_SKIP() << "no capture device here";
  SystemScript scripted;
  auto closed = std::make_shared<std::atomic<int>>(0);
  auto started = spawn_capture_thread_with(scripted_share_options(closed), scripted.system());
  ASSERT_TRUE(started) << started.error();
  ComPtr<winrt::ITypedEventHandler> on_closed;
  {
    const std::lock_guard lock(scripted.record->mutex);
    // Moved out, so the record holds nothing afterwards and the handler's last reference here is
    // the one reset below.
    on_closed = std::move(scripted.record->closed_handler);
  }
  ASSERT_TRUE(on_closed);
  // The item raises Closed on a thread of its own.
  std::thread([&] { EXPECT_EQ(on_closed->Invoke(nullptr, nullptr), S_OK); }).join();
  on_closed.Reset();
  // Nothing has joined the thread yet, so its end is polled for, with a limit that keeps a hang
  // from blocking the whole run.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!started->finished() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(started->finished());
  EXPECT_EQ(closed->load(), 1);
  // The thread has already ended by itself; stop() must still succeed and leave nothing alive.
  EXPECT_TRUE(started->stop());
  EXPECT_EQ(scripted.record->alive.load(), 0);
}

TEST(CaptureThread, ARefusedStartOrAMissingOptionEndsTheThreadWithItsTextAndNothingLeft) {
  if (!capture_device_here()) GTEST_SKIP() << "no capture device here";
  struct Case {
    const char* name;
    bool capture;
    bool cursor;
    HRESULT start;
    std::string text;
    // Tells how far the start came: 0 means it was refused before a pool was made, 1 that only
    // StartCapture failed.
    int pools;
  };
  const Case cases[] = {
      {"no capture", false, true, S_OK,
       "Graphics capture error: The Graphics Capture API is not supported on this platform.", 0},
      {"no cursor option", true, false, S_OK,
       "Graphics capture error: Toggling cursor capture is not supported by the Graphics Capture API on this platform.", 0},
      {"start refused", true, true, E_ACCESSDENIED, "Graphics capture error: Windows API error: " + error_display(E_ACCESSDENIED),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new script for each case, so the counts start at zero and one case's flags do not reach
    // the next.
    SystemScript scripted;
    scripted.capture_there = c.capture;
    scripted.cursor_there = c.cursor;
    scripted.record->start_result = c.start;
    auto started = spawn_capture_thread_with(scripted_share_options(std::make_shared<std::atomic<int>>(0)), scripted.system());
    ASSERT_FALSE(started);
    // The failure happens on the capture thread but comes back as the return value of the spawn,
    // with its full text.
    EXPECT_EQ(started.error(), c.text);
    EXPECT_EQ(scripted.record->pools_made.load(), c.pools);
    {
      // Closed may have been registered before the start was refused, so the handler is dropped on
      // this path as well.
      const std::lock_guard lock(scripted.record->mutex);
      scripted.record->closed_handler.Reset();
    }
    EXPECT_EQ(scripted.record->alive.load(), 0);
  }
}

TEST(CaptureThreadStress, CapturesStartedAndStoppedFromTwoThreads) {
  if (!capture_device_here()) GTEST_SKIP() << "no capture device here";
  // Declared first, so the cores stay busy until the last check has run.
  const testing::BusyCores busy;
  // One script serves both threads, so their counts add up in one record; this relies on its
  // atomics and its mutex.
  SystemScript scripted;
  std::atomic<int> failures{0};
  // Each start opens a Direct3D 11 device (tenths of a second under Wine
  // with every core busy): 25 rounds a thread.
  const auto rounds = [&] {
    for (int i = 0; i < 25; ++i) {
      auto started = spawn_capture_thread_with(scripted_share_options(std::make_shared<std::atomic<int>>(0)), scripted.system());
      // The short circuit keeps stop() from being called on a start that failed. Either failure
      // counts once.
      if (!started || !started->stop()) failures.fetch_add(1);
    }
  };
  std::thread first(rounds);
  std::thread second(rounds);
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  // Two threads with 25 rounds each make 50 starts, none lost and none repeated.
  EXPECT_EQ(scripted.record->started.load(), 50);
  {
    const std::lock_guard lock(scripted.record->mutex);
    // Of the 50 handlers only the last one stored is still in the record.
    scripted.record->closed_handler.Reset();
  }
  EXPECT_EQ(scripted.record->alive.load(), 0);
}

}  // namespace
}  // namespace veska::screen_capture::windows
