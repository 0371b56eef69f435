#include "veska/windows_backend/windows_dispatcher.hpp"

#include <windows.h>
#include <mmsystem.h>

#include <exception>
#include <source_location>
#include <utility>

#include "veska/base/log.hpp"
#include "veska/quirn/fatal.hpp"
#include "logs.hpp"

namespace veska::windows_backend {
namespace {

// The version-3 callback environment record is 72 bytes; the thread pool reads
// its size field to know which members exist.
static_assert(sizeof(TP_CALLBACK_ENVIRON_V3) == 72);

TP_CALLBACK_PRIORITY thread_pool_priority(quirn::TaskPriority priority) {
  switch (priority) {
    case quirn::TaskPriority::High:
      return TP_CALLBACK_PRIORITY_HIGH;
    case quirn::TaskPriority::Medium:
      return TP_CALLBACK_PRIORITY_NORMAL;
    case quirn::TaskPriority::Low:
      return TP_CALLBACK_PRIORITY_LOW;
    case quirn::TaskPriority::RealtimeAudio:
      break;
  }
  quirn::fatal(quirn::k_realtime_dispatch_refused);
}

Hresult last_error() { return hresult_from_win32(GetLastError()); }

// The pool's boundary: an exception the work lets out is logged and ends
// here, since one leaving the system's pool thread would end the process.
void CALLBACK run_pool_work(PTP_CALLBACK_INSTANCE, PVOID context) {
  (void)quirn::Runnable::from_raw(context).run_catching();
}

void CALLBACK run_pool_timer(PTP_CALLBACK_INSTANCE, PVOID context, PTP_TIMER timer) {
  (void)quirn::Runnable::from_raw(context).run_catching();
  CloseThreadpoolTimer(timer);
}

// The start record of a realtime thread: it owns the work until the thread
// takes it.
struct RealtimeStart {
  std::move_only_function<void()> work;
  std::function<std::uint32_t()> raise_priority;
};

DWORD WINAPI realtime_thread_main(LPVOID parameter) {
  std::unique_ptr<RealtimeStart> start(static_cast<RealtimeStart*>(parameter));
  run_realtime_task(std::move(start->work), start->raise_priority);
  return 0;
}

std::uint32_t raise_current_thread_to_time_critical() {
  if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) return 0;
  const DWORD error = GetLastError();
  // A refusal must read as a failure even if the system left no error code.
  return error != 0 ? error : ERROR_ACCESS_DENIED;
}

}  // namespace

quirn::Instant performance_counter_now() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return value.QuadPart;
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  // Whole seconds and the remainder separately, so the product cannot overflow.
  const LONGLONG seconds = counter.QuadPart / frequency;
  const LONGLONG rest = counter.QuadPart % frequency;
  const auto since_boot = std::chrono::seconds(seconds) + std::chrono::nanoseconds(rest * 1'000'000'000 / frequency);
  return quirn::Instant(std::chrono::duration_cast<quirn::Instant::duration>(since_boot));
}

void run_realtime_task(std::move_only_function<void()> work,
                       const std::function<std::uint32_t()>& raise_thread_to_time_critical) {
  const std::uint32_t error =
      raise_thread_to_time_critical ? raise_thread_to_time_critical() : raise_current_thread_to_time_critical();
  if (error != 0) {
    const auto where = std::source_location::current();
    k_platform_log.error("thread priority: ", to_string(hresult_from_win32(error)), " (", where.file_name(), ":",
                where.line(), ")");
  }
  // The thread is detached: a failing task must end this thread only, never
  // the process, so what escapes it is logged here and goes no further.
  try {
    work();
  } catch (const std::exception& failure) {
    k_platform_log.error("realtime task failed: ", failure.what());
  } catch (...) {
    k_platform_log.error("realtime task failed");
  }
}

WindowsDispatcher::WindowsDispatcher(quirn::MainQueue::Sender main_sender, std::uint32_t main_thread_id,
                                     WindowHandle message_window, std::uint64_t validation_number,
                                     DispatcherSystem system)
    : m_main_sender(std::move(main_sender)),
      m_main_thread_id(main_thread_id),
      m_message_window(message_window),
      m_validation_number(validation_number),
      m_system(std::move(system)) {}

bool WindowsDispatcher::is_main_thread() const { return GetCurrentThreadId() == m_main_thread_id; }

void WindowsDispatcher::dispatch(quirn::Runnable runnable, quirn::TaskPriority priority) {
  if (priority == quirn::TaskPriority::RealtimeAudio) quirn::fatal(quirn::k_realtime_dispatch_refused);
  TP_CALLBACK_ENVIRON_V3 environment{};
  environment.Version = 3;
  environment.Pool = nullptr;
  environment.CleanupGroup = nullptr;
  environment.CallbackPriority = thread_pool_priority(priority);
  environment.Size = sizeof(environment);
  void* context = std::move(runnable).into_raw();
  if (!TrySubmitThreadpoolCallback(&run_pool_work, context, &environment)) {
    k_platform_log.error("TrySubmitThreadpoolCallback failed: ", to_string(last_error()));
    // Released unrun: the task is cancelled.
    const quirn::Runnable dropped = quirn::Runnable::from_raw(context);
  }
}

void WindowsDispatcher::dispatch_on_main_thread(quirn::Runnable runnable, quirn::TaskPriority priority) {
  queue_for_main_thread(m_main_sender, std::move(runnable), priority, *this);
}

void WindowsDispatcher::dispatch_after(quirn::Duration delay, quirn::Runnable runnable) {
  void* context = std::move(runnable).into_raw();
  PTP_TIMER timer = CreateThreadpoolTimer(&run_pool_timer, context, nullptr);
  if (timer == nullptr) {
    const quirn::Runnable dropped = quirn::Runnable::from_raw(context);
    return;
  }
  const std::int64_t due = relative_due_time(delay);
  ULARGE_INTEGER due_bits;
  due_bits.QuadPart = static_cast<ULONGLONG>(due);
  FILETIME due_time;
  due_time.dwLowDateTime = due_bits.LowPart;
  due_time.dwHighDateTime = due_bits.HighPart;
  SetThreadpoolTimer(timer, &due_time, 0, 0);
}

void WindowsDispatcher::spawn_realtime(std::move_only_function<void()> work) {
  auto start = std::make_unique<RealtimeStart>(RealtimeStart{std::move(work), m_system.raise_thread_to_time_critical});
  HANDLE thread = CreateThread(nullptr, 0, &realtime_thread_main, start.get(), 0, nullptr);
  if (thread == nullptr) {
    quirn::fatal("failed to spawn thread: ", to_string(last_error()));
  }
  start.release();
  // Detached: nothing keeps or joins the thread.
  CloseHandle(thread);
}

quirn::Instant WindowsDispatcher::now() const {
  return m_system.now ? m_system.now() : performance_counter_now();
}

quirn::Guard WindowsDispatcher::increase_timer_resolution() {
  if (m_system.begin_timer_period) {
    m_system.begin_timer_period();
  } else {
    timeBeginPeriod(1);
  }
  auto end = m_system.end_timer_period;
  return quirn::Guard([end = std::move(end)] {
    if (end) {
      end();
    } else {
      timeEndPeriod(1);
    }
  });
}

std::expected<void, Hresult> WindowsDispatcher::post_wake() {
  if (PostMessageW(m_message_window, k_msg_main_thread_tasks, static_cast<WPARAM>(m_validation_number), 0)) {
    return {};
  }
  return std::unexpected(last_error());
}

}  // namespace veska::windows_backend
