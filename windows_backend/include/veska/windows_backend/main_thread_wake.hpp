#pragma once

/// How the Windows dispatcher wakes the interface thread for queued work, and
/// how the message window drains that work, written against a wake channel so
/// that the protocol runs (and is tested) without a window.
///
/// A dispatch posts one wake message only when it is the one that set the
/// queue's wake flag; the drain runs under the queue's 10 ms budget and, when
/// the budget runs out with work left, handles pending paint and input and
/// wakes itself again behind the messages already waiting.

#include <cstdint>
#include <expected>
#include <functional>

#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/main_queue.hpp"
#include "veska/quirn/runnable.hpp"
#include "veska/windows_backend/dispatch_rules.hpp"

namespace veska::windows_backend {

/// What the protocol needs of the platform message window.
class WakeChannel {
 public:
  virtual ~WakeChannel() = default;
  /// Posts WM_BACKEND_RUN_TASKS to the message window; the Windows error when
  /// the post fails.
  virtual std::expected<void, Hresult> post_wake() = 0;
  /// Removes and processes at most one pending paint message, then every
  /// pending input message.
  virtual void handle_paint_and_input() = 0;
};

/// dispatch_on_main_thread: queues the runnable and posts the wake message when
/// this push set the wake flag. A failed post is logged and clears the flag, so
/// the next dispatch posts again; the runnable stays queued. Without a receiver
/// the runnable is released unrun.
void queue_for_main_thread(const quirn::MainQueue::Sender& sender, quirn::Runnable runnable,
                           quirn::TaskPriority priority, WakeChannel& channel);

/// What a WM_BACKEND_RUN_TASKS message did.
enum class MainThreadTasksOutcome : std::uint8_t {
  /// The queue was drained empty.
  Drained,
  /// The budget ran out; paint and input were handled and the wake re-posted.
  Reposted,
  /// The budget ran out and the re-post failed; the wake flag was cleared.
  RepostFailed,
};

/// run_main_thread_tasks: the handling of WM_BACKEND_RUN_TASKS (with the right
/// validation number) on the interface thread. `now` reads the dispatcher's clock.
MainThreadTasksOutcome run_main_thread_tasks(const quirn::MainQueue::Receiver& receiver,
                                             const std::function<quirn::Instant()>& now, WakeChannel& channel);

}  // namespace veska::windows_backend
