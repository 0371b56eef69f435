#pragma once

// The life of a capture engine's thread as its starter sees it, the same on
// every platform: the start returns once the thread says that capture runs,
// or with the reason it ended before; the stop joins it and reads how it
// ended. What the thread does in between is the engine's.

#include <condition_variable>
#include <expected>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace veska::screen_capture {

/// What an engine's capture thread shares with the one that started it.
/// The thread is always joined before this is destroyed.
struct CaptureThreadState {
  std::mutex mutex;
  std::condition_variable changed;
  /// Set by the thread once capture runs.
  bool reported = false;
  bool finished = false;
  /// The thread's work threw instead of returning.
  bool abnormal = false;
  std::expected<void, std::string> result;
  std::thread thread;

  /// Called on the capture thread once capture runs: its start returns.
  void report_running() {
    {
      const std::lock_guard lock(mutex);
      reported = true;
    }
    changed.notify_all();
  }
};

/// Runs `work` (returning std::expected<void, std::string>) on
/// `state.thread` and waits until it reports that capture runs or ends. An
/// end before the report fails the start with the work's error; the thread
/// is joined then.
template <class Work>
std::expected<void, std::string> start_capture_thread(CaptureThreadState& state, Work work) {
  try {
    state.thread = std::thread([&state, work = std::move(work)]() mutable {
      std::expected<void, std::string> result;
      bool abnormal = false;
      try {
        result = work();
      } catch (...) {
        abnormal = true;
      }
      {
        const std::lock_guard lock(state.mutex);
        state.result = std::move(result);
        state.abnormal = abnormal;
        state.finished = true;
      }
      state.changed.notify_all();
    });
  } catch (const std::system_error&) {
    return std::unexpected(std::string("Failed to initialize the capture thread"));
  }
  bool reported = false;
  {
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&] { return state.reported || state.finished; });
    reported = state.reported;
  }
  if (!reported) {
    state.thread.join();
    if (state.abnormal) return std::unexpected(std::string("Failed to join thread"));
    if (state.result) return std::unexpected(std::string("Failed to initialize the capture thread"));
    return std::unexpected(state.result.error());
  }
  return {};
}

/// Joins a capture thread told to stop and says how it ended.
inline std::expected<void, std::string> join_capture_thread(CaptureThreadState& state) {
  state.thread.join();
  if (state.abnormal) return std::unexpected(std::string("Failed to join thread"));
  if (!state.result) return std::unexpected("Windows capture error: " + state.result.error());
  return {};
}

}  // namespace veska::screen_capture
