// The frame clock: its interval, the frames it asks of every window, and the
// re-creation of lost devices with what it tells the platform and the windows.

#include "directx/frame_clock.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "veska/base/log.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::windows_backend {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

// The counter period, when usable, gives the interval and is cut down to whole microseconds:
// 166'666 ticks at 10 MHz are 16'666.6 us, so 16'666. A period of 100 ticks is 10 us, too short to
// use, so the rate decides: 1'001 / 60'000 s gives 16'683 us. The 16 ticks at 1 kHz would be 16
// ms, but so coarse a counter also yields to the rate, 1 / 75 s. With neither, the result is the
// 60 Hz interval.
TEST(FrameClockTest, IntervalFromTheCompositorsTiming) {
  struct Case {
    const char* what;
    std::optional<CompositionTiming> timing;
    std::int64_t frequency;
    std::chrono::microseconds interval;
  };
  const Case cases[] = {
      {"no timing", std::nullopt, 10'000'000, 16'666us},
      {"the refresh period", CompositionTiming{166'666, 60, 1}, 10'000'000, 16'666us},
      {"a 144 Hz period", CompositionTiming{69'444, 144, 1}, 10'000'000, 6'944us},
      {"a period under 1 ms: the rate", CompositionTiming{100, 60, 1}, 10'000'000, 16'666us},
      {"a period under 1 ms, 59.94 Hz", CompositionTiming{0, 60'000, 1'001}, 10'000'000, 16'683us},
      {"no period and no rate", CompositionTiming{0, 0, 1}, 10'000'000, 16'666us},
      {"a counter under 1 MHz: the rate", CompositionTiming{16, 75, 1}, 1'000, 13'333us},
  };
  for (const Case& c : cases) EXPECT_EQ(frame_interval(c.timing, c.frequency), c.interval) << c.what;
}

// The sink holds `this`, so tests declare the log before the rig and the clock: it is then
// destroyed after them, and the earlier sink comes back last.
class ClockLog {
 public:
  ClockLog() {
    m_previous = log::set_sink([this](const log::Record& record) {
      // The clock logs from its own thread while the test polls has(), so both sides take the
      // lock.
      std::lock_guard lock(m_mutex);
      m_lines.emplace_back(record.text);
    });
  }
  ~ClockLog() { log::set_sink(std::move(m_previous)); }
  // Returns a copy, so a matcher can walk it without the lock.
  std::vector<std::string> lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  bool has(std::string_view text) {
    std::lock_guard lock(m_mutex);
    return std::ranges::any_of(m_lines, [&](const std::string& line) { return line.find(text) != line.npos; });
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
  log::Sink m_previous;
};

// Has bits set above the low 32, so a value cut to 32 bits on its way into WPARAM would be counted
// as wrong.
constexpr std::uint64_t k_validation = 0x5eed'1234'abcd'0042;

// A window of this thread that counts what the frame clock makes it see.
struct CountingWindow {
  // Plain ints are enough: a window's procedure runs on the thread that created the window, the
  // same one that reads these counts.
  int paints = 0;
  int devices_lost = 0;
  // The part of devices_lost whose message carried a device and a device context.
  int devices_with_a_device = 0;
  int force_redraws = 0;
  int wrong_validation = 0;
  HWND hwnd = nullptr;

  CountingWindow() {
    // The class is registered once per process, on the first window. A second registration under
    // the same name would return 0.
    static const ATOM registered = [] {
      WNDCLASSEXW klass{};
      klass.cbSize = sizeof(klass);
      klass.lpfnWndProc = &procedure;
      klass.hInstance = GetModuleHandleW(nullptr);
      klass.lpszClassName = L"VeskaFrameClockTestWindow";
      return RegisterClassExW(&klass);
    }();
    EXPECT_NE(registered, 0);
    hwnd = CreateWindowExW(0, L"VeskaFrameClockTestWindow", L"frame clock", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                           200, 120, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(hwnd, nullptr);
    // Messages sent during CreateWindowExW come before this and go to the default handling,
    // uncounted.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~CountingWindow() {
    // Cleared first, so the messages DestroyWindow sends no longer reach this object.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
  }
  // The window stores this object's address, and a copy would destroy the same handle twice.
  CountingWindow(const CountingWindow&) = delete;
  CountingWindow& operator=(const CountingWindow&) = delete;

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<CountingWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    if (message == WM_PAINT) {
      // BeginPaint below marks the window's area as valid. Without it Windows would keep producing
      // WM_PAINT, and the count would rise without any frame from the clock.
      ++self->paints;
      PAINTSTRUCT paint;
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    // WM_USER + 7 carries a pointer to the new devices in lparam, WM_USER + 5 asks for a redraw.
    // Both must bring the validation number in wparam.
    if (message == WM_USER + 7 || message == WM_USER + 5) {
      if (wparam != k_validation) ++self->wrong_validation;
      if (message == WM_USER + 5) {
        ++self->force_redraws;
      } else {
        ++self->devices_lost;
        const auto* devices = reinterpret_cast<const DirectXDevices*>(lparam);
        if (devices != nullptr && devices->device && devices->device_context) ++self->devices_with_a_device;
      }
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }
};

// Handles this thread's messages until `done` holds; false after `limit`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Waits at most 20 ms, because a condition such as a log line from the clock's thread may come
    // true without any message to wake this one.
    MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

// The system's adapters, with the first `failures` device creations refused.
class FlakyAdapters final : public AdapterSource {
 public:
  explicit FlakyAdapters(int failures) : m_failures(failures) {}
  std::expected<ComPtr<IDXGIFactory6>, quirn::Error> create_factory() override { return m_system->create_factory(); }
  std::expected<std::vector<EnumeratedAdapter>, quirn::Error> enumerate(IDXGIFactory6& factory) override {
    return m_system->enumerate(factory);
  }
  std::expected<CreatedDevice, quirn::Error> create_device(const EnumeratedAdapter& adapter) override {
    // fetch_add gives the count before this attempt. With `failures` 0 and attempts set to -2, the
    // values -2 and -1 are refused and 0 goes through.
    if (attempts.fetch_add(1) < m_failures) return std::unexpected(quirn::Error("0x887A0005 (removed)"));
    return m_system->create_device(adapter);
  }
  std::atomic<int> attempts = 0;

 private:
  std::shared_ptr<AdapterSource> m_system = system_adapter_source();
  int m_failures;
};

// The two UI windows are in the list. The message window is not, and is known to the clock through
// the context alone. The health check holds `this`, so a clock has to end before its rig.
struct Rig {
  std::shared_ptr<quirn::GpuAdapterSelection> selection = std::make_shared<quirn::GpuAdapterSelection>();
  std::shared_ptr<WindowList> windows = std::make_shared<WindowList>();
  CountingWindow message_window;
  CountingWindow first;
  CountingWindow second;
  std::atomic<int> health_checks = 0;

  Rig() {
    windows->add(first.hwnd);
    windows->add(second.hwnd);
  }

  /// A clock on real devices; its device reads as removed at the first
  /// `removed_checks` checks.
  std::unique_ptr<FrameClock> start(std::shared_ptr<AdapterSource> adapters, int removed_checks) {
    // This first creation already counts as one attempt on the adapters.
    auto devices = create_directx_devices(*selection, *adapters);
    EXPECT_TRUE(devices.has_value()) << devices.error().message();
    FrameClockContext context;
    if (devices) context.devices = std::move(*devices);
    context.selection = selection;
    context.adapters = std::move(adapters);
    context.windows = windows;
    context.message_window = message_window.hwnd;
    context.validation_number = k_validation;
    context.system.device_health = [this, removed_checks](const DirectXDevices& current) {
      // With `removed_checks` 1 the first check reports a removed device and the later ones ask
      // the real device. The count belongs to the rig and carries on over further starts.
      if (health_checks.fetch_add(1) < removed_checks) return DXGI_ERROR_DEVICE_REMOVED;
      return current.device->GetDeviceRemovedReason();
    };
    return FrameClock::start(std::move(context));
  }
};

TEST(FrameClockTest, EveryWindowGetsFramesAtWinesSixtyHertz) {
  Rig rig;
  auto clock = rig.start(system_adapter_source(), 0);
  EXPECT_EQ(clock->interval(), 16'666us) << "Wine's compositor reports a fixed 60 Hz";
  const int before = rig.first.paints;
  // Counted from `before`, since showing a window can paint it without the clock. Ten frames take
  // about 167 ms, far below the limit.
  ASSERT_TRUE(pump_until([&] { return rig.first.paints >= before + 10 && rig.second.paints >= before + 10; }))
      << rig.first.paints << " and " << rig.second.paints << " paints";
  clock.reset();
  EXPECT_EQ(rig.first.devices_lost + rig.second.devices_lost + rig.message_window.devices_lost, 0);
}

TEST(FrameClockTest, ALostDeviceIsMadeAgainAndEveryWindowRedrawsOnce) {
  ClockLog log;
  Rig rig;
  auto adapters = std::make_shared<FlakyAdapters>(0);
  auto clock = rig.start(adapters, 1);
  // Two failed attempts before the third succeeds (the count reaches 1).
  adapters->attempts = -2;
  ASSERT_TRUE(pump_until([&] { return rig.first.force_redraws >= 1 && rig.second.force_redraws >= 1; }))
      << "no forced redraw";
  // A few frames more: nothing is re-created twice.
  const int paints = rig.first.paints;
  // Three more frames give a second re-creation time to show up in the counts below.
  ASSERT_TRUE(pump_until([&] { return rig.first.paints >= paints + 3; }));
  clock.reset();
  EXPECT_EQ(adapters->attempts.load(), 1) << "two failures and the new devices, once";
  for (CountingWindow* window : {&rig.message_window, &rig.first, &rig.second}) {
    EXPECT_EQ(window->devices_lost, 1);
    EXPECT_EQ(window->devices_with_a_device, 1);
    EXPECT_EQ(window->wrong_validation, 0);
  }
  EXPECT_EQ(rig.message_window.force_redraws, 0) << "only UI windows redraw";
  EXPECT_EQ(rig.first.force_redraws, 1);
  EXPECT_EQ(rig.second.force_redraws, 1);
  // The code is DXGI_ERROR_DEVICE_REMOVED, as the health check returned it.
  EXPECT_TRUE(log.has("DirectX device lost detected: 0x887A0005"));
  EXPECT_TRUE(log.has("DirectX devices successfully recreated."));
}

TEST(FrameClockTest, FiveFailedAttemptsStopTheClockWithTheWholeChain) {
  ClockLog log;
  Rig rig;
  auto adapters = std::make_shared<FlakyAdapters>(0);
  auto clock = rig.start(adapters, 1);
  adapters->attempts = -100;
  ASSERT_TRUE(pump_until([&] { return log.has("Device lost: "); })) << "the clock never gave up";
  // The causes are joined from the outermost to the innermost, and the line must match as a whole.
  EXPECT_THAT(log.lines(),
              Contains("Device lost: DirectXRenderer failed to recover from lost device after multiple attempts: "
                       "Failed to recreate new DirectX devices after device lost: Getting DXGI adapter: No compatible "
                       "Direct3D 11 graphics adapter"));
  // Attempts -100 to -96 are refused, which leaves -95.
  EXPECT_EQ(adapters->attempts.load(), -95) << "five attempts";
  // The thread has ended: no frames, and stopping it returns at once.
  const int paints = rig.first.paints;
  // The condition never holds, so this simply handles messages for 300 ms. A running clock would
  // add about 18 paints in that time; one is allowed for a paint already pending.
  pump_until([] { return false; }, 300ms);
  EXPECT_LE(rig.first.paints, paints + 1);
  clock.reset();
  EXPECT_EQ(rig.first.devices_lost + rig.message_window.devices_lost, 0);
}

TEST(FrameClockTest, AChoiceOfAnotherAdapterRecreatesOnce) {
  Rig rig;
  auto adapters = std::make_shared<FlakyAdapters>(0);
  auto clock = rig.start(adapters, 0);
  rig.selection->set_preferred("some-other-adapter");
  ASSERT_TRUE(pump_until([&] { return rig.first.force_redraws >= 1; }));
  clock.reset();
  // One attempt by the start and one by the re-creation.
  EXPECT_EQ(adapters->attempts.load(), 2);
  EXPECT_EQ(rig.message_window.devices_lost, 1);
  // Wine's adapter stood in for the missing one and the choice was dropped.
  EXPECT_TRUE(rig.selection->status().fell_back);
  // The request was taken by the clock, so a later frame finds none and does not re-create again.
  EXPECT_FALSE(rig.selection->take_recreate_request());
}

TEST(FrameClockStress, StartingAndStoppingWhileFramesGoOut) {
  const veska::testing::BusyCores busy;
  Rig rig;
  for (int round = 0; round < 30; ++round) {
    auto clock = rig.start(system_adapter_source(), 0);
    const int paints = rig.first.paints;
    // Ten of the 30 rounds wait for a frame; the others stop the clock right after its start,
    // perhaps before its first frame. The windows stay the same throughout.
    if (round % 3 == 0) {
      ASSERT_TRUE(pump_until([&] { return rig.first.paints > paints; })) << round;
    }
    clock.reset();
  }
}

}  // namespace
}  // namespace veska::windows_backend
