#pragma once

// The "VSyncProvider" thread of a windowed period: once per display refresh
// it invalidates every open window, and it watches the shared devices: a
// removed device, a new adapter choice or a preferred adapter gone re-creates
// them and tells the platform and every window. The platform owns the thread
// and joins it when it stops the clock.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "directx/directx_devices.hpp"
#include "veska/windows_backend/message_window.hpp"

namespace veska::windows_backend {

/// What the compositor reports of its clock.
struct CompositionTiming {
  std::uint64_t qpc_refresh_period = 0;
  std::uint32_t rate_numerator = 0;
  std::uint32_t rate_denominator = 0;
};

inline constexpr std::chrono::microseconds k_default_frame_interval{16'666};

/// The frame interval from the compositor's timing: its refresh period in
/// performance-counter ticks, or its refresh rate when that period is under
/// 1 ms; 16.666 ms without timing or with a timing that says nothing.
[[nodiscard]] std::chrono::microseconds frame_interval(const std::optional<CompositionTiming>& timing,
                                                       std::int64_t qpc_frequency);

/// The clock's view of the system; an empty member is the real call.
struct FrameClockSystem {
  /// DwmGetCompositionTimingInfo for the desktop; none when it fails.
  std::function<std::optional<CompositionTiming>()> composition_timing;
  /// DwmFlush; false when it failed.
  std::function<bool()> wait_for_composition;
  /// GetDeviceRemovedReason of the current device (S_OK: not lost).
  std::function<HRESULT(const DirectXDevices&)> device_health;
};

struct FrameClockContext {
  DirectXDevices devices;
  std::shared_ptr<quirn::GpuAdapterSelection> selection;
  std::shared_ptr<AdapterSource> adapters;
  std::weak_ptr<WindowList> windows;
  HWND message_window = nullptr;
  std::uint64_t validation_number = 0;
  FrameClockSystem system;
};

class FrameClock {
 public:
  /// Starts the thread; it runs until `stop`, until the window list is gone,
  /// or until the devices cannot be re-created.
  [[nodiscard]] static std::unique_ptr<FrameClock> start(FrameClockContext context);
  /// Stops and joins the thread. While it waits it handles the messages the
  /// thread sends this thread, so a thread caught in sending ends too.
  ~FrameClock();
  FrameClock(const FrameClock&) = delete;
  FrameClock& operator=(const FrameClock&) = delete;

  [[nodiscard]] std::chrono::microseconds interval() const { return m_interval; }

  struct Stop {
    std::mutex mutex;
    std::condition_variable changed;
    bool requested = false;
    /// Sleeps for `duration` unless stopped first; true when stopped.
    bool sleep_for(std::chrono::nanoseconds duration);
    void request();
  };

 private:
  FrameClock() = default;

  std::chrono::microseconds m_interval = k_default_frame_interval;
  std::shared_ptr<Stop> m_stop = std::make_shared<Stop>();
  HANDLE m_finished = nullptr;
  std::thread m_thread;
};

}  // namespace veska::windows_backend
