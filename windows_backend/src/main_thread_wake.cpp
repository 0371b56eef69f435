/*
 * Pairs a task queue with a posted wake message: a push posts one only when the queue asks for it,
 * and a drain that stops at its time limit posts another.
 */
#include "veska/windows_backend/main_thread_wake.hpp"

#include "veska/base/log.hpp"
#include "logs.hpp"

namespace veska::windows_backend {
void queue_for_main_thread(const quirn::MainQueue::Sender& sender, quirn::Runnable runnable,
                           quirn::TaskPriority priority, WakeChannel& channel) {
  if (sender.push(std::move(runnable), priority) != quirn::MainQueue::Push::QueuedWakeNeeded) return;
  const auto posted = channel.post_wake();
  if (!posted) {
    k_platform_log.error("Failed to post the main-thread wake message: ", to_string(posted.error()));
    // The push counted on this wake, so the queue has to be told that none is coming.
    sender.wake_failed();
  }
}

MainThreadTasksOutcome run_main_thread_tasks(const quirn::MainQueue::Receiver& receiver,
                                             const std::function<quirn::Instant()>& now, WakeChannel& channel) {
  if (receiver.drain(now) == quirn::MainQueue::Drain::Idle) return MainThreadTasksOutcome::Drained;
  k_platform_log.debug("foreground task timeout reached");
  // Paint and input get their turn here, between the slice that ran out and the wake for the next.
  channel.handle_paint_and_input();
  // Posted behind the messages already waiting, so they run between slices.
  if (!channel.post_wake()) {
    receiver.wake_failed();
    return MainThreadTasksOutcome::RepostFailed;
  }
  return MainThreadTasksOutcome::Reposted;
}

}  // namespace veska::windows_backend
