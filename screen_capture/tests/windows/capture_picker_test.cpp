// The system capture picker on Windows: who may open it, its invisible
// owner window (made at the application window's centre, destroyed only by
// its own token's close message), what Wine answers, and the share's start
// with the picker ending with its text and leaving no window behind.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "veska/media/session/voice_session_link.hpp"
#include "veska/screen_capture/screen_share.hpp"
#include "windows/capture_picker.hpp"

namespace veska::screen_capture::windows {
namespace {

using namespace std::chrono_literals;

// Messages go to the thread that created the window, so this has to run on the test thread. It
// takes what is queued and returns without blocking; a posted close only acts once it is
// dispatched here.
void pump_messages() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Owned popups are top-level windows, so a null parent finds them. Each hit is passed back as the
// start of the next search until null ends the walk. The search covers the desktop, not only this
// process.
int owner_windows() {
  int count = 0;
  HWND after = nullptr;
  while ((after = FindWindowExW(nullptr, after, k_picker_owner_class, nullptr)) != nullptr) ++count;
  return count;
}

/// Pumps until no owner window is left, at most `limit`.
bool owners_gone(std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (owner_windows() != 0 && std::chrono::steady_clock::now() < end) {
    // The owner closes on a posted message to this thread, so sleeping without pumping would leave
    // it standing until the deadline.
    pump_messages();
    std::this_thread::sleep_for(2ms);
  }
  // Counted afresh, so a window that went just as the time ran out still counts as gone.
  return owner_windows() == 0;
}

// Owns one visible top-level window for the length of a test. It must be made and destroyed on the
// same thread, because DestroyWindow refuses a window of another thread.
class AppWindow {
 public:
  AppWindow() {
    // Registering the same class name twice in a process fails, so the static runs the lambda for
    // the first AppWindow and later ones reuse its atom.
    static const ATOM registered = [] {
      WNDCLASSEXW type{};
      type.cbSize = sizeof type;
      type.lpfnWndProc = DefWindowProcW;
      type.hInstance = GetModuleHandleW(nullptr);
      type.lpszClassName = L"Veska.PickerTest.App";
      return RegisterClassExW(&type);
    }();
    // EXPECT and not ASSERT: a fatal assertion returns from the function, which gtest does not
    // allow in a constructor.
    EXPECT_NE(registered, 0);
    m_window = CreateWindowExW(0, L"Veska.PickerTest.App", L"Veska", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 60, 400,
                               300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(m_window, nullptr);
  }
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;
  // Destroying a window also destroys the windows it owns. A check that an owner window closed by
  // itself must therefore run while the AppWindow is still alive.
  ~AppWindow() { DestroyWindow(m_window); }
  [[nodiscard]] HWND get() const { return m_window; }

 private:
  HWND m_window = nullptr;
};

TEST(CapturePicker, OnlyTheApplicationWindowsOwnThreadMayOpenIt) {
  const AppWindow app;
  // Starts with an error of S_OK, so the E_INVALIDARG expected below can only come from the call
  // on the other thread.
  std::expected<PickedCapture, HRESULT> elsewhere = std::unexpected(S_OK);
  // Joined at once, so the result is complete before it is read. The window belongs to the test
  // thread, which makes this the wrong thread to open from.
  std::thread([&] { elsewhere = open_system_picker(app.get()); }).join();
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), E_INVALIDARG);
  EXPECT_EQ(owner_windows(), 0);
  // A made-up handle, called from the right thread this time, so the refusal is about the window
  // and not about the thread.
  auto no_window = open_system_picker(reinterpret_cast<HWND>(0x1234));
  ASSERT_FALSE(no_window);
  EXPECT_EQ(no_window.error(), E_INVALIDARG);
  // Nothing was pumped since the call, so an owner window that had been made and only posted its
  // close would still be counted here.
  EXPECT_EQ(owner_windows(), 0);
}

TEST(CapturePicker, WithoutThePickerClassEachOpenFailsAndClosesItsOwnOwnerWindow) {
  const AppWindow app;
  for (int round = 0; round < 2; ++round) {  // the class is registered once
    auto opened = open_system_picker(app.get());
    // Where the picker opens there is no failure to look at, so the case is skipped and not
    // failed.
    if (opened) GTEST_SKIP() << "this system has the capture picker";
    // The code differs between systems, so its text goes into the test report instead of being
    // compared. The second round overwrites the first under the same key.
    RecordProperty("picker_error", error_display(opened.error()));
    // E_INVALIDARG is the answer to a bad window or thread; getting it here would mean the call
    // ended before it reached the picker.
    EXPECT_NE(opened.error(), E_INVALIDARG);
    EXPECT_TRUE(owners_gone()) << round;
  }
}

TEST(CapturePicker, TheOwnerWindowGoesOnlyWithItsOwnTokensCloseMessage) {
  // The second registration must also answer S_OK, since each open may ask for the class again.
  ASSERT_EQ(register_picker_owner_class(), S_OK);
  ASSERT_EQ(register_picker_owner_class(), S_OK);
  const AppWindow app;
  // An owner made by hand, so its window procedure can be tested without a picker. It has no size
  // and no WS_VISIBLE, and the application window owns it.
  HWND owner = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, k_picker_owner_class, L"Veska", WS_POPUP, 0, 0, 0,
                               0, app.get(), nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(owner, nullptr);
  // The token lives in the window's user data; a close message has to carry the same number in its
  // WPARAM.
  SetWindowLongPtrW(owner, GWLP_USERDATA, 5);
  for (const WPARAM wrong : {WPARAM{0}, WPARAM{6}}) {
    // SendMessageW to a window of the same thread calls its procedure directly, so the next line
    // already sees the effect without pumping.
    SendMessageW(owner, k_close_picker_owner, wrong, 0);
    EXPECT_NE(IsWindow(owner), 0) << wrong;
  }
  // A window with no token yet is not closed by a zero token either.
  SetWindowLongPtrW(owner, GWLP_USERDATA, 0);
  SendMessageW(owner, k_close_picker_owner, 0, 0);
  EXPECT_NE(IsWindow(owner), 0);
  // The token is put back to 5, so the two picks below differ from each other only in theirs: 7
  // does not match, 5 does.
  SetWindowLongPtrW(owner, GWLP_USERDATA, 5);
  {
    // The pick's own close posts, and only while the window is still its.
    PickedCapture other(nullptr, owner, 7);
  }
  // Without pumping, the window would survive merely because no message had been handled yet, and
  // the check below would prove nothing.
  pump_messages();
  EXPECT_NE(IsWindow(owner), 0);
  {
    // Same null operation and same window as before, but with the matching token: leaving the
    // scope posts the close, and the pump below lets it destroy the window.
    PickedCapture mine(nullptr, owner, 5);
  }
  pump_messages();
  EXPECT_EQ(IsWindow(owner), 0);
}

TEST(CapturePicker, AShareWithThePickerEndsWithItsTextAndLeavesNoWindow) {
  const AppWindow app;
  auto link = media::session::VoiceSessionLink::create();
  link->peer_video_level.store(42);
  const auto started =
      ScreenShare::start(link, SystemPicker{reinterpret_cast<std::uintptr_t>(app.get())}, ShareStartOptions{});
  ASSERT_FALSE(started);
  // The caller gets a sentence for the user, not an HRESULT, when the picker cannot be opened.
  EXPECT_EQ(started.error(), "Windows не смогла открыть выбор источника");
  // A start that failed must put the link back to idle, not leave it in a starting state.
  EXPECT_TRUE(std::holds_alternative<media::session::ShareIdle>(link->share.status()));
  EXPECT_TRUE(owners_gone());
  // A picked source no capture takes resolves to nothing.
  CaptureSource stale{.name = "", .process_id = std::nullopt, .handle = 99, .kind = CaptureSource::Kind::Picked};
  // Handle 99 was not handed out by keep_pick in this test. The lookup fails, and the flag must
  // stay false because nobody cancelled anything.
  std::atomic<bool> cancelled{false};
  auto resolved = resolve_picked(stale, nullptr, &cancelled);
  ASSERT_FALSE(resolved);
  EXPECT_FALSE(cancelled.load());
}

}  // namespace
}  // namespace veska::screen_capture::windows

namespace veska::screen_capture::windows {
namespace {

/// A pending pick answering the statuses it is given in turn (the last
/// one for ever), then its result or error code.
class ScriptedPick final : public winrt::IAsyncCaptureItemOperation, public winrt::IAsyncInfo {
 public:
  // Must hold at least one status: get_Status calls front() on a list of one or none.
  std::vector<winrt::AsyncStatus> statuses;
  HRESULT results = S_OK;
  winrt::IGraphicsCaptureItem* item = nullptr;
  HRESULT error_code = S_OK;
  int cancels = 0;
  // The one reference belongs to the test. The object lives on the stack, so Release only counts
  // down, and a final count of 1 shows that every borrowed reference came back.
  std::atomic<ULONG> references{1};

  // Each of the two bases carries its own IUnknown, so the cast names which one to return. The
  // void pointer must hold exactly the base address the caller will use.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (IsEqualGUID(iid, winrt::k_iid_async_info)) {
      *out = static_cast<winrt::IAsyncInfo*>(this);
    } else if (IsEqualGUID(iid, IID_IUnknown)) {
      *out = static_cast<winrt::IAsyncCaptureItemOperation*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }
  // No completion callback can be registered, so the end of the pick can only be learned by
  // polling get_Status.
  HRESULT STDMETHODCALLTYPE put_Completed(IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Completed(IUnknown**) override { return E_NOTIMPL; }
  // The item and the result are scripted separately: S_OK with a null item plays a picker closed
  // without a choice. A real item is handed out with a reference of its own.
  HRESULT STDMETHODCALLTYPE GetResults(winrt::IGraphicsCaptureItem** out) override {
    *out = item;
    if (item != nullptr) item->AddRef();
    return results;
  }
  HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) override {
    *id = 1;
    return S_OK;
  }
  // Steps through the list and stays on its last entry. With Started, Started, Completed the calls
  // return entries 0, 1 and 2, and then 2 again each time.
  HRESULT STDMETHODCALLTYPE get_Status(winrt::AsyncStatus* status) override {
    *status = statuses.size() > 1 ? statuses[m_at < statuses.size() - 1 ? m_at++ : m_at] : statuses.front();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) override {
    *code = error_code;
    return S_OK;
  }
  // Only counts. The status does not change to Canceled, so a waiter that cancels must stop by
  // itself and not wait for the operation to confirm.
  HRESULT STDMETHODCALLTYPE Cancel() override {
    ++cancels;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

 private:
  std::size_t m_at = 0;
};

// Only its address and its reference count matter here: the test compares the pointer that comes
// out and checks that the count returns to 1.
class ScriptedItem final : public winrt::IGraphicsCaptureItem {
 public:
  std::atomic<ULONG> references{1};
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Size(winrt::SizeInt32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_Closed(winrt::ITypedEventHandler*, winrt::RegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_Closed(winrt::RegistrationToken) override { return E_NOTIMPL; }
};

TEST(CapturePickerWait, EachEndOfThePickIsAnItemACancelOrAFailureAndTheOwnerAlwaysCloses) {
  using S = winrt::AsyncStatus;
  // The literal is too large for a signed 32-bit HRESULT, hence the cast.
  constexpr auto k_cancelled = static_cast<HRESULT>(0x800704C7);
  // Item gives a target, and Cancelled gives none but sets the flag. Failed and NotWanted both
  // give none with the flag clear; in the table they differ in whether the operation was
  // cancelled.
  enum class End { Item, Cancelled, Failed, NotWanted };
  struct Case {
    const char* name;
    std::vector<S> statuses;
    HRESULT results;
    bool with_item;
    HRESULT error_code;
    int wanted_polls;  // how many checks say the share is current; -1 always
    End end;
    bool cancel_called;
  };
  // E_POINTER from the results counts as a cancel, E_FAIL as a failure. In the last row an item
  // was chosen, but the share stopped meanwhile: the item is dropped, and the finished operation
  // needs no Cancel.
  const Case cases[] = {
      {"chosen after a wait", {S::Started, S::Started, S::Completed}, S_OK, true, S_OK, -1, End::Item, false},
      {"closed without a choice", {S::Completed}, S_OK, false, S_OK, -1, End::Cancelled, false},
      {"results aborted", {S::Completed}, E_ABORT, false, S_OK, -1, End::Cancelled, false},
      {"results cancelled", {S::Completed}, k_cancelled, false, S_OK, -1, End::Cancelled, false},
      {"results without a pointer", {S::Completed}, E_POINTER, false, S_OK, -1, End::Cancelled, false},
      {"results failing", {S::Completed}, E_FAIL, false, S_OK, -1, End::Failed, false},
      {"cancelled by the system", {S::Canceled}, S_OK, false, S_OK, -1, End::Cancelled, false},
      {"error of an abort", {S::Error}, S_OK, false, E_ABORT, -1, End::Cancelled, false},
      {"error of a cancellation", {S::Error}, S_OK, false, k_cancelled, -1, End::Cancelled, false},
      {"another error", {S::Error}, S_OK, false, E_ACCESSDENIED, -1, End::Failed, false},
      {"share gone before the wait", {S::Started}, S_OK, false, S_OK, 0, End::NotWanted, true},
      {"share stopped during the wait", {S::Started}, S_OK, false, S_OK, 3, End::Cancelled, true},
      {"chosen as the share stopped", {S::Completed}, S_OK, true, S_OK, 2, End::Cancelled, false},
  };
  ASSERT_EQ(register_picker_owner_class(), S_OK);
  const AppWindow app;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedItem item;
    ScriptedPick pick;
    pick.statuses = c.statuses;
    pick.results = c.results;
    pick.item = c.with_item ? &item : nullptr;
    pick.error_code = c.error_code;
    HWND owner = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, k_picker_owner_class, L"Veska", WS_POPUP, 0, 0,
                                 0, 0, app.get(), nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(owner, nullptr);
    // Must equal the token given to PickedCapture below, or the close would be ignored and
    // owners_gone would run into its limit.
    SetWindowLongPtrW(owner, GWLP_USERDATA, 77);
    // The pointer takes a reference of its own on the stack object. keep_pick stores the pick and
    // returns a source that stands for it until it is resolved.
    const CaptureSource source = keep_pick(PickedCapture(ComPtr<winrt::IAsyncCaptureItemOperation>(&pick), owner, 77));
    EXPECT_EQ(source.kind, CaptureSource::Kind::Picked);
    int polls = 0;
    // A negative count short-circuits and is always wanted. With 3, polls 0, 1 and 2 say yes and
    // the fourth check says no.
    const std::function<bool()> wanted = [&] { return c.wanted_polls < 0 || polls++ < c.wanted_polls; };
    std::atomic<bool> cancelled{false};
    auto resolved = resolve_picked(source, wanted, &cancelled);
    EXPECT_EQ(resolved.has_value(), c.end == End::Item);
    if (resolved) {
      EXPECT_EQ(resolved->kind, CaptureTarget::Kind::Picked);
      EXPECT_EQ(resolved->item.Get(), &item);
      // Gives back the target's reference, which would otherwise make the item's count below 2.
      resolved->item.Reset();
    }
    EXPECT_EQ(cancelled.load(), c.end == End::Cancelled);
    EXPECT_EQ(pick.cancels > 0, c.cancel_called);
    // The pick and the item are given back, the owner closes on its message,
    // and the source names nothing any more.
    EXPECT_EQ(pick.references.load(), 1U);
    EXPECT_EQ(item.references.load(), 1U);
    EXPECT_TRUE(owners_gone());
    // Resolving uses the pick up, whatever its end was, so the same source cannot be taken a
    // second time.
    EXPECT_FALSE(take_pick(source));
  }
}

}  // namespace
}  // namespace veska::screen_capture::windows
