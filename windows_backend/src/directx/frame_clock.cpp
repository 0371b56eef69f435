/*
 * Paces a windowed period from a worker thread. Each pass of Loop waits for the compositor,
 * decides whether the devices must be made again, then marks the listed windows as needing paint;
 * either half can end the thread. Recreated devices are handed out by synchronous messages, so the
 * receiving threads must be handling sent messages. The clock and its thread share one Stop, and
 * the thread's sleeps wait on it, so a stop request cuts them short. The destructor therefore
 * requests the stop first, then serves sent messages until the thread signals its event, and joins
 * last.
 */
#include "directx/frame_clock.hpp"

#include <dwmapi.h>

#include <string>
#include <utility>
#include <vector>

#include "logs.hpp"
#include "veska/quirn/fatal.hpp"
#include "veska/runtime/thread.hpp"
#include "windows/wide_text.hpp"
#include "windows/window/window_state.hpp"

namespace veska::windows_backend {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int k_recreation_attempts = 5;

// The call needs cbSize set beforehand. A failure is logged and leaves frame_interval to fall back
// on the default.
std::optional<CompositionTiming> dwm_composition_timing() {
  DWM_TIMING_INFO info{};
  info.cbSize = sizeof(info);
  const HRESULT got = DwmGetCompositionTimingInfo(nullptr, &info);
  if (FAILED(got)) {
    k_platform_log.error("Failed to get DWM interval: ", describe_error(got));
    return std::nullopt;
  }
  return CompositionTiming{info.qpcRefreshPeriod, info.rateRefresh.uiNumerator, info.rateRefresh.uiDenominator};
}

/// DwmFlush of dwmapi.dll, found there when first asked for. The import
/// library of DirectComposition exports the name too, so a link line that
/// happens to list dcomp before dwmapi binds the call to dcomp.dll, whose
/// Wine build has no such function and ends the program at the first frame.
bool flush_composition() {
  using Flush = HRESULT(WINAPI*)();
  // The lookup runs once, and the module is not released, so the pointer stays valid. Without the
  // function, flush_composition answers false and the loop paces itself by sleeping.
  static const auto flush = [] {
    HMODULE module = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module == nullptr ? nullptr : reinterpret_cast<Flush>(reinterpret_cast<void*>(GetProcAddress(module, "DwmFlush")));
  }();
  return flush != nullptr && SUCCEEDED(flush());
}

std::int64_t qpc_frequency() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER value{};
    QueryPerformanceFrequency(&value);
    return static_cast<std::int64_t>(value.QuadPart);
  }();
  return frequency;
}

/// One windowed period's thread: its context and what it keeps between
/// frames.
class Loop {
 public:
  // m_factory is initialised from m_context, not from the moved-from parameter, so m_context has
  // to stay declared before it.
  Loop(FrameClockContext context, std::chrono::microseconds interval, std::shared_ptr<FrameClock::Stop> stop)
      : m_context(std::move(context)), m_interval(interval), m_stop(std::move(stop)),
        m_factory(m_context.devices.dxgi_factory) {
    if (!m_context.system.wait_for_composition) m_context.system.wait_for_composition = flush_composition;
    // An empty std::function would throw when called, so both hooks get a default here. Having no
    // device at all counts as healthy.
    if (!m_context.system.device_health) {
      m_context.system.device_health = [](const DirectXDevices& devices) {
        return devices.device ? devices.device->GetDeviceRemovedReason() : S_OK;
      };
    }
  }

  void run() {
    for (;;) {
      if (wait_for_vsync()) return;
      if (!frame()) return;
    }
  }

 private:
  /// True when stopped meanwhile.
  bool wait_for_vsync() {
    const Clock::time_point before = Clock::now();
    const bool flushed = m_context.system.wait_for_composition();
    // A wait that fails or returns at once gives no pacing, and the loop would spin. With the
    // default interval, a flush back after 0.2 ms is followed by a sleep of 16.666 ms.
    if (!flushed || Clock::now() - before < 1ms) {
      k_vsync_log.trace("VSyncProvider::wait_for_vsync() took less time than expected");
      return m_stop->sleep_for(m_interval);
    }
    std::lock_guard lock(m_stop->mutex);
    return m_stop->requested;
  }

  /// False when the thread ends.
  bool frame() {
    // The checks run from cheapest to dearest, and a pending request skips the other two. After a
    // successful recreation the same pass still invalidates the windows.
    bool recreate = m_context.selection->take_recreate_request();
    if (!recreate) {
      const HRESULT health = m_context.system.device_health(m_context.devices);
      if (FAILED(health)) {
        k_platform_log.error("DirectX device lost detected: ", describe_error(health));
        recreate = true;
      }
    }
    if (!recreate) recreate = preferred_adapter_gone();
    if (recreate && !recreate_devices()) return false;
    return invalidate_windows();
  }

  // Enumerates adapters at most once a second, and just when the held factory is stale and an
  // adapter is preferred. A failure to create or enumerate answers false and keeps the stale
  // factory, so the check repeats a second later.
  bool preferred_adapter_gone() {
    const Clock::time_point now = Clock::now();
    if (now < m_next_adapter_check) return false;
    m_next_adapter_check = now + 1s;
    if (!m_factory || m_factory->IsCurrent()) return false;
    if (!m_context.selection->status().preferred) return false;
    auto factory = m_context.adapters->create_factory();
    if (!factory) return false;
    auto entries = m_context.adapters->enumerate(*factory->Get());
    if (!entries) return false;
    m_factory = std::move(*factory);
    // Read again because the choice may have changed while the adapters were being enumerated.
    const std::optional<std::string> preferred = m_context.selection->status().preferred;
    if (!preferred) return false;
    for (const EnumeratedAdapter& entry : *entries) {
      if (entry.is_hardware && entry.identity == preferred) return false;
    }
    return true;
  }

  /// False when the devices could not be made again (the thread ends) or the
  /// clock was stopped meanwhile.
  bool recreate_devices() {
    if (m_stop->sleep_for(350ms)) return false;
    std::optional<quirn::Error> failure;
    std::optional<DirectXDevices> made;
    for (int attempt = 0; attempt < k_recreation_attempts && !made; ++attempt) {
      // The waits before attempts two to five are 110, 120, 130 and 140 ms, so giving up takes 850
      // ms of waiting in total, counting the first 350 ms.
      if (attempt > 0 && m_stop->sleep_for(100ms + 10ms * attempt)) return false;
      auto devices = create_directx_devices(*m_context.selection, *m_context.adapters);
      if (devices) {
        made = std::move(*devices);
      } else {
        // The latest error replaces the earlier one. The report below may dereference it, since no
        // devices made means each attempt failed and set it.
        failure = with_context("Failed to recreate new DirectX devices after device lost", devices.error());
      }
    }
    if (!made) {
      // The windows are no longer paced; the rest of the program goes on.
      const quirn::Error gave_up =
          with_context("DirectXRenderer failed to recover from lost device after multiple attempts", *failure);
      k_platform_log.error("Device lost: ", gave_up.message());
      return false;
    }
    m_context.devices = std::move(*made);
    k_platform_log.info("DirectX devices successfully recreated.");
    // This is the address of the loop's own member. SendMessageW returns after the handler has
    // run, so the record holds still meanwhile; a posted message would lose that guarantee.
    const auto devices_record = reinterpret_cast<LPARAM>(&m_context.devices);
    const auto validation = static_cast<WPARAM>(m_context.validation_number);
    SendMessageW(m_context.message_window, k_msg_device_lost, validation, devices_record);
    if (std::shared_ptr<WindowList> windows = m_context.windows.lock()) {
      for (const WindowHandle window : windows->snapshot()) {
        SendMessageW(static_cast<HWND>(window), k_msg_device_lost, validation, devices_record);
      }
      // The strong reference is dropped for the sleep so that this thread does not keep the window
      // list alive, and is taken afresh afterwards.
      windows.reset();
      if (m_stop->sleep_for(200ms)) return false;
      if ((windows = m_context.windows.lock())) {
        // A second pass, so that every window in the first snapshot has been sent the new devices
        // before a repaint is forced.
        for (const WindowHandle window : windows->snapshot()) {
          SendMessageW(static_cast<HWND>(window), k_msg_force_redraw, validation, 0);
        }
      }
    }
    m_factory = m_context.devices.dxgi_factory;
    m_next_adapter_check = Clock::now();
    return true;
  }

  bool invalidate_windows() {
    const std::shared_ptr<WindowList> windows = m_context.windows.lock();
    if (!windows) return false;
    for (const WindowHandle window : windows->snapshot()) {
      if (!RedrawWindow(static_cast<HWND>(window), nullptr, nullptr, RDW_INVALIDATE)) {
        // Destroyed after the snapshot was taken: it has left the list by now.
        const DWORD failure = GetLastError();
        if (!windows->contains(window)) continue;
        k_platform_log.error("Invalidating a window for its next frame: ", describe_error(HRESULT_FROM_WIN32(failure)));
      }
    }
    return true;
  }

  FrameClockContext m_context;
  std::chrono::microseconds m_interval;
  std::shared_ptr<FrameClock::Stop> m_stop;
  ComPtr<IDXGIFactory6> m_factory;
  Clock::time_point m_next_adapter_check = Clock::now();
};

}  // namespace

// With a 10 MHz counter there are 10 ticks per microsecond, so a period of 166,666 ticks gives
// 16,666 µs.
std::chrono::microseconds frame_interval(const std::optional<CompositionTiming>& timing, std::int64_t qpc_frequency) {
  if (!timing) return k_default_frame_interval;
  const std::int64_t ticks_per_microsecond = qpc_frequency / 1'000'000;
  if (ticks_per_microsecond > 0) {
    const std::chrono::microseconds period{static_cast<std::int64_t>(timing->qpc_refresh_period) /
                                           ticks_per_microsecond};
    if (period >= 1ms) return period;
  }
  // A counter under 1 MHz or a period under 1 ms: the refresh rate decides,
  // unless it is no rate at all.
  if (timing->rate_numerator == 0 || timing->rate_denominator == 0) return k_default_frame_interval;
  // A rate of 60000/1001 gives 16,683 µs. The product is widened because a denominator from 4295
  // up would overflow 32 bits.
  return std::chrono::microseconds{std::int64_t{timing->rate_denominator} * 1'000'000 / timing->rate_numerator};
}

bool FrameClock::Stop::sleep_for(std::chrono::nanoseconds duration) {
  std::unique_lock lock(mutex);
  // The predicate is tested before waiting too, so a request made earlier returns at once, and a
  // spurious wake does not end the sleep.
  return changed.wait_for(lock, duration, [this] { return requested; });
}

void FrameClock::Stop::request() {
  {
    // Setting the flag under the mutex keeps a sleeper from missing the notification between
    // testing the flag and starting to wait.
    std::lock_guard lock(mutex);
    requested = true;
  }
  changed.notify_all();
}

std::unique_ptr<FrameClock> FrameClock::start(FrameClockContext context) {
  std::unique_ptr<FrameClock> clock(new FrameClock());
  const std::optional<CompositionTiming> timing =
      context.system.composition_timing ? context.system.composition_timing() : dwm_composition_timing();
  clock->m_interval = frame_interval(timing, qpc_frequency());
  // A manual-reset event: it stays signalled, so the destructor also gets through when the thread
  // ended long before.
  clock->m_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (clock->m_finished == nullptr) quirn::fatal("frame clock: ", describe_last_error());
  // The thread holds the loop and a copy of the handle, not the clock itself. The loop shares
  // m_stop, which keeps the mutex alive for both sides.
  clock->m_thread = std::thread([loop = std::make_shared<Loop>(std::move(context), clock->m_interval, clock->m_stop),
                                 finished = clock->m_finished]() mutable {
    runtime::name_current_thread("VSyncProvider");
    // An exception leaving a std::thread would terminate the program; here it is logged and just
    // the pacing ends.
    try {
      loop->run();
    } catch (const std::exception& failure) {
      k_platform_log.error("frame clock: ", failure.what());
    } catch (...) {
      k_platform_log.error("frame clock: an unknown failure");
    }
    // Its references go before the platform hears that the thread is done.
    loop.reset();
    SetEvent(finished);
  });
  return clock;
}

FrameClock::~FrameClock() {
  m_stop->request();
  if (m_thread.joinable()) {
    // The thread may be sending this thread a message and waiting for it:
    // handle sent messages until it has finished.
    for (;;) {
      // WAIT_OBJECT_0 + 1 means a sent message is pending. The finished event or a failed wait
      // leaves the loop for the join.
      const DWORD woke = MsgWaitForMultipleObjectsEx(1, &m_finished, INFINITE, QS_SENDMESSAGE, 0);
      if (woke != WAIT_OBJECT_0 + 1) break;
      MSG message;
      // Peeking delivers the pending sent messages as a side effect; PM_NOREMOVE leaves posted
      // ones in the queue.
      PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    m_thread.join();
  }
  // Closed after the join because the thread signals through this same handle.
  if (m_finished != nullptr) CloseHandle(m_finished);
}

}  // namespace veska::windows_backend
