// Windows capture against real windows and monitors (under Wine with a
// display): the capture device and its staging copies, the source list by
// its window rules, the check of a chosen source before its capture item
// is made, the capture thread's start-up failures as the share and the
// preview report them, and sources opened and closed from two threads.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "veska/media/session/voice_session_link.hpp"
#include "veska/screen_capture/capture_engine.hpp"
#include "veska/screen_capture/capture_exchange.hpp"
#include "veska/screen_capture/capture_sources.hpp"
#include "veska/screen_capture/screen_share.hpp"
#include "veska/testing/busy_cores.hpp"
#include "windows/capture_sources_windows.hpp"
#include "windows/graphics_capture.hpp"
#include "windows/winrt_capture.hpp"

namespace veska::screen_capture {
namespace {

using namespace std::chrono_literals;
using windows::CaptureTarget;

/// Runs this thread's messages: windows of this thread answer the title
/// queries other threads send them.
void pump() {
  // The null window handle takes messages for every window of the calling thread, so this has to
  // run on the thread that created the windows. PeekMessageW returns 0 once the queue is empty, so
  // the loop ends instead of blocking as GetMessageW would.
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

/// `work` on a thread of its own while this one pumps; fails the test when
/// it has not ended within `limit`.
template <class Work>
void run_pumping(Work work, std::chrono::milliseconds limit = 20s) {
  // The worker uses `done` and `work` by reference, and both live in this frame, so the function
  // may not return before the join below. The flag is set after `work` returns, so whatever the
  // work assigned can be read by the caller afterwards.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done.store(true);
  });
  const auto end = std::chrono::steady_clock::now() + limit;
  // A plain join here could deadlock: the worker may wait for an answer from a window of this
  // thread, and that answer comes only while this thread handles messages. The 2 ms sleep keeps
  // the wait from spinning on a core.
  while (!done.load() && std::chrono::steady_clock::now() < end) {
    pump();
    std::this_thread::sleep_for(2ms);
  }
  if (!done.load()) {
    // ADD_FAILURE marks the test failed without leaving the function. The wait then goes on past
    // `limit`, because destroying a joinable std::thread would end the whole program. The limit
    // therefore decides the verdict and does not cut the work short.
    ADD_FAILURE() << "the work did not end within " << limit.count() << " ms";
    while (!done.load()) {
      pump();
      std::this_thread::sleep_for(2ms);
    }
  }
  worker.join();
}

// Owns one real window for the length of a scope. DestroyWindow works only on the creating thread,
// so an object must be made and destroyed on the same thread; copying is deleted so that a handle
// has one owner.
class TestWindow {
 public:
  TestWindow(const wchar_t* title, DWORD style, DWORD extended = 0, HWND parent = nullptr) {
    // A window class name can be registered once per process, and a second RegisterClassExW for it
    // would return 0. The function-local static runs the registration for the first window and
    // lets later ones share its result.
    static const ATOM registered = [] {
      WNDCLASSEXW type{};
      type.cbSize = sizeof type;
      type.lpfnWndProc = DefWindowProcW;
      type.hInstance = GetModuleHandleW(nullptr);
      type.lpszClassName = L"Veska.CaptureTest.Window";
      return RegisterClassExW(&type);
    }();
    // EXPECT rather than ASSERT, since ASSERT macros return from the function and cannot be used
    // in a constructor. A failed creation leaves `m_window` null, which the destructor allows for.
    EXPECT_NE(registered, 0);
    m_window = CreateWindowExW(extended, L"Veska.CaptureTest.Window", title, style, 40, 40, 320, 200, parent, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(m_window, nullptr);
    // Handles the messages that creation queued, so the window has settled before a test lists it.
    pump();
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  ~TestWindow() {
    if (m_window != nullptr) DestroyWindow(m_window);
    pump();
  }
  [[nodiscard]] HWND get() const { return m_window; }
  // The same integer form that `CaptureSource::handle` carries, so that a listed entry can be
  // matched to its window whatever its title is.
  [[nodiscard]] std::uint64_t handle() const { return reinterpret_cast<std::uintptr_t>(m_window); }

 private:
  HWND m_window = nullptr;
};

// WS_VISIBLE shows the window as it is created, so no test needs a ShowWindow call for it.
constexpr DWORD k_shown = WS_OVERLAPPEDWINDOW | WS_VISIBLE;

// Keeps the order of the list, which lets callers check the sorting as well as the content.
std::vector<std::string> names_of(const std::vector<CaptureSource>& sources, CaptureSource::Kind kind) {
  std::vector<std::string> names;
  for (const CaptureSource& source : sources) {
    if (source.kind == kind) names.push_back(source.name);
  }
  return names;
}

// Matches by handle and not by title, so windows with blank, empty or undecodable titles can be
// looked for too.
bool lists(const std::vector<CaptureSource>& sources, const TestWindow& window) {
  return std::ranges::any_of(sources, [&](const CaptureSource& s) { return s.handle == window.handle(); });
}

// On a machine without a usable device the test still checks that the error has one of three known
// forms, and then skips. GTEST_SKIP leaves the test body, so the code after that branch can use
// `opened` as a value.
TEST(WindowsCaptureDevice, OpensAtFeatureLevelElevenOrFailsWithItsDeviceError) {
  auto opened = windows::open_capture_device();
  if (!opened) {
    const std::string& text = opened.error();
    EXPECT_TRUE(text == windows::k_feature_level_refused || text.starts_with("Windows API Error: ") ||
                text.starts_with("Windows API succeeded but did not return "))
        << text;
    GTEST_SKIP() << "no capture device here: " << text;
  }
  ASSERT_TRUE(opened->device);
  ASSERT_TRUE(opened->context);
  EXPECT_GE(opened->device->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_0);

  // A staging copy of 1920 x 1080 in BGRA: rows at the mapped pitch, not the
  // width, and the bytes written read back.
  auto staging = windows::new_staging_texture(opened->device.Get(), 1920, 1080, DXGI_FORMAT_B8G8R8A8_UNORM);
  ASSERT_TRUE(staging) << staging.error();
  EXPECT_EQ(staging->description.Usage, D3D11_USAGE_STAGING);
  // 0x30000 is D3D11_CPU_ACCESS_READ (0x20000) with D3D11_CPU_ACCESS_WRITE (0x10000). Both are
  // needed here: the test writes through the first mapping and reads through the second.
  EXPECT_EQ(staging->description.CPUAccessFlags, 0x30000U);
  // Mapping takes the staging texture over by move; `release()` further down hands it back so that
  // it can be mapped a second time.
  auto mapped = windows::map_texture(opened->context.Get(), std::move(*staging));
  ASSERT_TRUE(mapped);
  // A row holds 1920 pixels of 4 bytes, 7680 bytes in all. The driver may pad rows, so the pitch
  // is checked as a lower bound.
  EXPECT_GE(mapped->row_pitch(), 7680U);
  // Row 1079 is the last one, where an offset computed from the width instead of the pitch would
  // go furthest astray. Widening to size_t first keeps the product out of 32-bit arithmetic.
  auto* row = const_cast<std::uint8_t*>(mapped->data()) + std::size_t{mapped->row_pitch()} * 1079;
  std::memset(row, 0x5A, 7680);
  windows::unmap_texture(*mapped);
  EXPECT_FALSE(mapped->mapped());
  // The second mapping shows that the bytes reached the texture itself and were not merely seen in
  // the first mapping.
  auto again = windows::map_texture(opened->context.Get(), mapped->release());
  ASSERT_TRUE(again);
  const std::uint8_t* read = again->data() + std::size_t{again->row_pitch()} * 1079;
  EXPECT_TRUE(std::all_of(read, read + 7680, [](std::uint8_t b) { return b == 0x5A; }));

  // Sizes the device refuses are its own error, never a texture.
  auto refused = windows::new_staging_texture(opened->device.Get(), 0, 0, DXGI_FORMAT_B8G8R8A8_UNORM);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Windows API Error: ")) << refused.error();
}

// The client height is scaled by dpi / 96 and taken from the frame height, and the result does not
// go below 0. With a frame of 100 and a client of 60 at 144 dpi, 60 becomes 90 and 10 is left; a
// client of 70 becomes 105 and gives 0. A dpi of 0 counts as 96, so 100 and 60 give 40.
TEST(WindowsCaptureDevice, TheTitleBarIsTheFrameAboveTheClientAreaAtTheWindowsDpi) {
  struct Case {
    LONG frame;
    LONG client;
    UINT dpi;
    std::uint32_t height;
  };
  for (const Case c : {Case{100, 60, 144, 10}, Case{100, 70, 144, 0}, Case{100, 60, 96, 40}, Case{100, 60, 0, 40},
                       Case{31, 0, 96, 31}}) {
    EXPECT_EQ(windows::caption_height_from(RECT{0, 0, 400, c.frame}, RECT{0, 0, 380, c.client}, c.dpi), c.height)
        << c.frame << " " << c.client << " " << c.dpi;
  }
  const TestWindow window(L"Veska caption", k_shown);
  auto height = windows::window_caption_height(window.get());
  ASSERT_TRUE(height) << height.error();
  EXPECT_LT(*height, 200U);
  // A null window is answered with an error text and not with a height of 0, which is a valid
  // result for a window without a caption.
  auto gone = windows::window_caption_height(nullptr);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("A Windows API call failed: ")) << gone.error();
}

TEST(WindowsRuntimeIdentity, AParameterisedInterfacesIdentityIsTheSystemsOwn) {
  // IAsyncOperation<bool>, whose identity the toolchain's headers carry.
  auto id = winrt::parameterized_iid("pinterface({9fc2b0bb-e446-44e2-aa61-9cab8f636af2};b1)");
  // Windows Runtime derives such an identity by hashing the signature text, so one wrong character
  // in the signature yields a different GUID. The known value on the next check covers both the
  // signature form and the hash.
  ASSERT_TRUE(id);
  EXPECT_EQ(winrt::guid_text(*id), "{cdb5efb3-5788-509d-9be1-71ccb8a3362a}");
  EXPECT_EQ(winrt::guid_text(winrt::k_iid_capture_item), "{79c3f95b-31f7-4ec2-a464-632ef5d30760}");
}

TEST(WindowsCaptureSources, TitlesAreDecodedStrictly) {
  std::string text;
  // The last character lies beyond U+FFFF: it takes two UTF-16 units in the title and must become
  // one four-byte UTF-8 sequence.
  EXPECT_TRUE(windows::utf16_to_utf8(L"Окно \u00B7 \U0001F600", text));
  EXPECT_EQ(text, "Окно · \xF0\x9F\x98\x80");
  // A high surrogate followed by an ordinary letter. The array has no terminating zero, hence the
  // explicit length in the view.
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b'};
  EXPECT_FALSE(windows::utf16_to_utf8(std::wstring_view(lone, 3), text));
  // Both halves of a pair are present but in the wrong order, so checking that each has a partner
  // next to it is not enough.
  const wchar_t reversed[] = {static_cast<wchar_t>(0xDC00), static_cast<wchar_t>(0xD800)};
  EXPECT_FALSE(windows::utf16_to_utf8(std::wstring_view(reversed, 2), text));

  // A window so titled is never listed; its neighbour is.
  const TestWindow broken(std::wstring(lone, 3).c_str(), k_shown);
  const TestWindow fine(L"Veska strict title", k_shown);
  EXPECT_FALSE(windows::read_window_title(broken.get()));
  // With 0 the windows of this process stay in the list, which the tests rely on to find their
  // own. The call runs on the windows' own thread, so no other thread has to be pumped for.
  auto listed = windows::list_capture_sources(0);
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_FALSE(lists(*listed, broken));
  EXPECT_TRUE(lists(*listed, fine));
}

// The windows are created in an order that differs from the expected one, so creation order cannot
// pass for sorting. Each refused window breaks one rule: not visible, a tool window, a title of
// spaces, no title, minimised, or a child.
TEST(WindowsCaptureSources, ListsShownTitledTopLevelWindowsInTitleOrderThenTheMonitors) {
  const TestWindow b(L"veska list b", k_shown);
  const TestWindow a(L"Veska list A", k_shown);
  const TestWindow c(L"  Veska list C  ", k_shown);
  const TestWindow hidden(L"Veska list hidden", WS_OVERLAPPEDWINDOW);
  const TestWindow tool(L"Veska list tool", k_shown, WS_EX_TOOLWINDOW);
  const TestWindow blank(L"   ", k_shown);
  const TestWindow untitled(L"", k_shown);
  const TestWindow minimised(L"Veska list minimised", k_shown | WS_MINIMIZE);
  // Declared after its parent, so it is destroyed first; destroying the parent would take the
  // child window with it and leave this object a dead handle.
  const TestWindow child(L"Veska list child", WS_CHILD | WS_VISIBLE, 0, a.get());

  auto listed = windows::list_capture_sources(0);
  ASSERT_TRUE(listed) << listed.error().text();
  std::vector<std::string> ours;
  for (const CaptureSource& source : *listed) {
    // The desktop may hold windows of other programs, so the comparison keeps only these titles.
    // Leaving out the first letter catches both the upper-case and the lower-case spelling.
    if (source.name.find("eska list") != std::string::npos) ours.push_back(source.name);
  }
  // Ordered by lower-case title, a title kept untrimmed.
  EXPECT_EQ(ours, (std::vector<std::string>{"  Veska list C  ", "Veska list A", "veska list b"}));
  // Checked by handle, because the blank and the untitled window would not pass the title filter
  // above even if they had been listed.
  for (const TestWindow* refused : {&hidden, &tool, &blank, &untitled, &minimised, &child}) {
    EXPECT_FALSE(lists(*listed, *refused));
  }
  const auto at = std::ranges::find_if(*listed, [&](const CaptureSource& s) { return s.handle == a.handle(); });
  ASSERT_NE(at, listed->end());
  EXPECT_EQ(at->process_id, GetCurrentProcessId());
  EXPECT_EQ(at->kind, CaptureSource::Kind::Window);

  // The monitors after every window, numbered from 1 with their modes.
  const auto first_screen =
      std::ranges::find_if(*listed, [](const CaptureSource& s) { return s.kind == CaptureSource::Kind::Screen; });
  ASSERT_NE(first_screen, listed->end());
  EXPECT_TRUE(std::all_of(first_screen, listed->end(),
                          [](const CaptureSource& s) { return s.kind == CaptureSource::Kind::Screen; }));
  const std::vector<std::string> screens = names_of(*listed, CaptureSource::Kind::Screen);
  // The monitor count of the system must match exactly, so a monitor skipped or listed twice fails
  // here.
  ASSERT_EQ(screens.size(), static_cast<std::size_t>(GetSystemMetrics(SM_CMONITORS)));
  // The origin of the virtual desktop lies on the primary monitor by definition.
  const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  // GetMonitorInfoW fails unless the caller has filled in the structure size.
  info.cbSize = sizeof info;
  ASSERT_NE(GetMonitorInfoW(primary, &info), 0);
  const auto primary_entry = std::ranges::find_if(
      *listed, [&](const CaptureSource& s) { return s.handle == reinterpret_cast<std::uintptr_t>(primary); });
  ASSERT_NE(primary_entry, listed->end());
  // The predicate accepts everything, so this counts the screens before the primary one. If it is
  // the first screen, 0 entries precede it and its number is 1.
  const auto number = 1 + std::count_if(first_screen, primary_entry, [](const CaptureSource&) { return true; });
  EXPECT_EQ(primary_entry->name, screen_label(static_cast<std::size_t>(number),
                                              std::pair<std::uint32_t, std::uint32_t>(
                                                  info.rcMonitor.right - info.rcMonitor.left,
                                                  info.rcMonitor.bottom - info.rcMonitor.top)));
  EXPECT_FALSE(primary_entry->process_id);

  // This program's own windows are never offered, through the system's list too.
  auto own = system_capture_sources()->list();
  ASSERT_TRUE(own) << own.error().text();
  EXPECT_FALSE(lists(*own, a));
  EXPECT_EQ(names_of(*own, CaptureSource::Kind::Screen), screens);
}

// The lookup runs on a second thread while this one pumps. The second title is one letter short,
// so a prefix match would be caught. Finding nothing is a successful, empty result and not an
// error, which is why the two levels are checked separately.
TEST(WindowsCaptureSources, FindsItsOwnTitledWindowWithItsProcess) {
  const TestWindow window(L"Veska own window", k_shown);
  const auto sources = system_capture_sources();
  std::expected<std::optional<CaptureSource>, CaptureError> found = std::nullopt;
  std::expected<std::optional<CaptureSource>, CaptureError> missing = std::nullopt;
  run_pumping([&] {
    found = sources->find_titled_window("Veska own window");
    missing = sources->find_titled_window("Veska own windo");
  });
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->handle, window.handle());
  EXPECT_EQ((*found)->process_id, GetCurrentProcessId());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST(WindowsCaptureSources, AChosenSourceMustStillBeWhatWasListedBeforeItsItemIsMade) {
  TestWindow window(L"Veska chosen", k_shown);
  auto listed = windows::list_capture_sources(0);
  ASSERT_TRUE(listed);
  const auto chosen = std::ranges::find_if(*listed, [&](const CaptureSource& s) { return s.handle == window.handle(); });
  ASSERT_NE(chosen, listed->end());
  const auto screen =
      std::ranges::find_if(*listed, [](const CaptureSource& s) { return s.kind == CaptureSource::Kind::Screen; });
  ASSERT_NE(screen, listed->end());

  // What the system answers for a source that passes: here Wine has no
  // Graphics Capture classes, so the item itself cannot be made.
  std::expected<CaptureTarget, HRESULT> passing = std::unexpected(S_OK);
  // An error of S_OK is a placeholder until the worker assigns the real answer; `run_pumping` does
  // not return before that has happened.
  std::expected<CaptureTarget, HRESULT> display = std::unexpected(S_OK);
  run_pumping([&] {
    passing = windows::resolve_capture_source(*chosen);
    display = windows::resolve_capture_source(*screen);
  });
  // Folds both outcomes into one code, so the test holds whether or not the system can make
  // capture items. A source that passed the checks may fail for any reason except E_INVALIDARG,
  // which is the answer for a refused source.
  const HRESULT made = passing ? S_OK : passing.error();
  EXPECT_NE(made, E_INVALIDARG);
  EXPECT_EQ(display ? S_OK : display.error(), made);

  // Each copy below changes a single field of a source that just passed, so a refusal can be
  // traced to that field. The process must match and be present, the title must match to the last
  // space, and the handle must still name a live monitor or window.
  CaptureSource other_process = *chosen;
  other_process.process_id = *chosen->process_id + 1;
  CaptureSource no_process = *chosen;
  no_process.process_id.reset();
  CaptureSource retitled = *chosen;
  retitled.name = "Veska chosen ";
  CaptureSource gone_monitor = *screen;
  gone_monitor.handle = 0x1234;
  CaptureSource gone_window = *chosen;
  gone_window.handle = 0x1234;
  for (const CaptureSource& refused : {other_process, no_process, retitled, gone_monitor, gone_window}) {
    std::expected<CaptureTarget, HRESULT> resolved = std::unexpected(S_OK);
    run_pumping([&] { resolved = windows::resolve_capture_source(refused); });
    ASSERT_FALSE(resolved) << refused.name;
    EXPECT_EQ(resolved.error(), E_INVALIDARG) << refused.name;
  }
  // Minimised since it was listed.
  ShowWindow(window.get(), SW_MINIMIZE);
  pump();
  std::expected<CaptureTarget, HRESULT> minimised = std::unexpected(S_OK);
  // `chosen` is unchanged here. The refusal comes from the window's present state, which shows
  // that the list's rules are applied again when a source is opened.
  run_pumping([&] { minimised = windows::resolve_capture_source(*chosen); });
  ASSERT_FALSE(minimised);
  EXPECT_EQ(minimised.error(), E_INVALIDARG);
}

TEST(WindowsCaptureEngine, WithoutGraphicsCaptureTheThreadEndsBeforeItsHandshakeWithItsReason) {
  const TestWindow window(L"Veska engine", k_shown);
  CaptureSource source{.name = "Veska engine", .process_id = GetCurrentProcessId(), .handle = window.handle(),
                       .kind = CaptureSource::Kind::Window};
  std::expected<CaptureThreadHandle, std::string> started = std::unexpected(std::string());
  // Atomic because the sink factory may be called on the capture thread rather than on the one
  // that set the options.
  std::atomic<int> sinks{0};
  run_pumping([&] {
    CaptureOptions options;
    options.target = source;
    options.make_sink = [&]() -> std::unique_ptr<FrameSink> {
      sinks.fetch_add(1);
      return nullptr;
    };
    started = spawn_capture_thread(std::move(options));
  });
  ASSERT_FALSE(started);
  // Wine 8 registers none of the capture classes: the item cannot be made.
  // On another system the thread may end earlier (no dispatcher queue, no
  // device), each with its own text.
  const std::string& text = started.error();
  RecordProperty("capture_thread_error", text);
  EXPECT_TRUE(text == "Failed to convert item to `GraphicsCaptureItem`" ||
              text == "Failed to create dispatcher queue controller" || text.starts_with("DirectX error: "))
      << text;
  // One call means the sink is made before the item is attempted. The earlier endings give no such
  // guarantee, so the count is left unchecked for them.
  if (text == "Failed to convert item to `GraphicsCaptureItem`") {
    EXPECT_EQ(sinks.load(), 1);
  }

  // A source that no longer resolves ends the same way, before any item.
  source.name = "renamed";
  run_pumping([&] {
    CaptureOptions options;
    options.target = source;
    started = spawn_capture_thread(std::move(options));
  });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), text);
}

TEST(WindowsCaptureEngine, APreviewThatCannotStartAndAShareOfAListedWindowEndWithTheirTexts) {
  const TestWindow window(L"Veska preview", k_shown);
  auto listed = windows::list_capture_sources(0);
  ASSERT_TRUE(listed);
  const auto chosen = std::ranges::find_if(*listed, [&](const CaptureSource& s) { return s.handle == window.handle(); });
  ASSERT_NE(chosen, listed->end());
  const auto screen =
      std::ranges::find_if(*listed, [](const CaptureSource& s) { return s.kind == CaptureSource::Kind::Screen; });
  ASSERT_NE(screen, listed->end());
  for (const CaptureSource& source : {*chosen, *screen}) {
    // The text "none" differs from the expected one, so a result left unassigned could not pass.
    std::expected<PreviewFrame, CaptureError> preview = std::unexpected(CaptureError("none"));
    run_pumping([&] { preview = system_capture_sources()->preview(source); });
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().text(), "Windows не смогла открыть предпросмотр") << source.name;
  }

  // A share of the listed window: its sender's capture does not start.
  auto link = media::session::VoiceSessionLink::create();
  link->peer_video_level.store(42);
  // Starting succeeds even though the capture cannot. The failure arrives later through the link's
  // share status, so the loop below polls for it and pumps meanwhile, as the window belongs to
  // this thread.
  ASSERT_TRUE(ScreenShare::start(link, *chosen, {}));
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!std::holds_alternative<media::session::ShareFailed>(link->share.status()) &&
         std::chrono::steady_clock::now() < end) {
    pump();
    std::this_thread::sleep_for(2ms);
  }
  const auto status = link->share.status();
  // Covers the timeout as well: if the loop ran out of time the status is of another kind, and
  // `std::get` on the next check would throw.
  ASSERT_TRUE(std::holds_alternative<media::session::ShareFailed>(status));
  EXPECT_EQ(std::get<media::session::ShareFailed>(status).text, "Windows не смогла начать захват выбранного окна");
  ScreenShare::stop(*link);
}

// One thread previews and lists while the other starts captures and opens devices, all on the same
// window and with the cores kept busy. Results are counted in atomics and judged once, after both
// threads have been joined.
TEST(WindowsCaptureStress, SourcesListedOpenedAndClosedFromTwoThreads) {
  const testing::BusyCores busy;
  const TestWindow window(L"Veska stress", k_shown);
  const CaptureSource source{.name = "Veska stress", .process_id = GetCurrentProcessId(), .handle = window.handle(),
                             .kind = CaptureSource::Kind::Window};
  std::atomic<int> unexpected_results{0};
  std::atomic<int> rounds_done{0};
  constexpr int k_rounds = 40;
  run_pumping(
      [&] {
        auto round = [&](bool previews) {
          for (int i = 0; i < k_rounds; ++i) {
            if (previews) {
              auto preview = windows::preview_capture_source(source);
              // Counts a preview that succeeds as unexpected, so the test assumes a system on
              // which captures cannot start, as under Wine.
              if (preview) unexpected_results.fetch_add(1);
              auto listed = windows::list_capture_sources(0);
              if (!listed) unexpected_results.fetch_add(1);
            } else {
              CaptureOptions options;
              options.target = source;
              auto started = spawn_capture_thread(std::move(options));
              // Either outcome of the start is accepted here; a started capture that does not stop
              // properly is what counts against the test.
              if (started) {
                if (!started->stop()) unexpected_results.fetch_add(1);
              }
              // Opened and dropped within the round, so devices come and go while the other thread
              // is previewing.
              auto device = windows::open_capture_device();
              (void)device;
            }
            rounds_done.fetch_add(1);
          }
        };
        std::thread first(round, true);
        std::thread second(round, false);
        first.join();
        second.join();
      },
      120s);
  // Two threads of 40 rounds make 80. The check shows that neither loop ended early, without which
  // a zero error count would mean little.
  EXPECT_EQ(rounds_done.load(), 2 * k_rounds);
  EXPECT_EQ(unexpected_results.load(), 0);
}

}  // namespace
}  // namespace veska::screen_capture
