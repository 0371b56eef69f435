/*
 * Tracks how a task ends: finish stores the outcome once and wakes the joiner, while abort only
 * marks the request and runs a hook. Flags change under the mutex but may be read without it, so
 * is_finished is a cheap first check. The hook and the waker run after unlocking, because they may
 * lead back into this state.
 */
#include "veska/runtime/join_handle.hpp"

namespace veska::runtime::detail {

void JoinStateBase::abort() noexcept {
  std::move_only_function<void()> hook;
  {
    std::lock_guard lock(m_mutex);
    const std::uint8_t flags = m_flags.load(std::memory_order_relaxed);
    // Aborting a finished task does nothing, and a second abort cannot run the hook again.
    if ((flags & (k_finished | k_aborted)) != 0) return;
    m_flags.store(flags | k_aborted, std::memory_order_release);
    hook = std::move(m_abort_hook);
  }
  if (hook) hook();
}

bool JoinStateBase::is_finished() const noexcept {
  return (m_flags.load(std::memory_order_acquire) & k_finished) != 0;
}

bool JoinStateBase::is_aborted() const noexcept { return (m_flags.load(std::memory_order_acquire) & k_aborted) != 0; }

void JoinStateBase::set_abort_hook(std::move_only_function<void()> hook) {
  {
    std::lock_guard lock(m_mutex);
    const std::uint8_t flags = m_flags.load(std::memory_order_relaxed);
    if ((flags & k_finished) != 0) return;
    if ((flags & k_aborted) == 0) {
      m_abort_hook = std::move(hook);
      return;
    }
  }
  // Reached only if the abort came before the hook was set: abort found no hook to run, so it runs
  // here.
  hook();
}

bool JoinStateBase::finish(FnRef<void(bool aborted)> store) {
  // Finished is final: a task's guard finishing it again needs no lock.
  if (is_finished()) return false;
  Waker waker;
  std::move_only_function<void()> hook;
  {
    std::lock_guard lock(m_mutex);
    const std::uint8_t flags = m_flags.load(std::memory_order_relaxed);
    if ((flags & k_finished) != 0) return false;
    // The outcome is stored before the finished flag is set, and the callback learns whether an
    // abort was requested first.
    store((flags & k_aborted) != 0);
    // Release: a poll that sees the flag without the lock sees the outcome too.
    m_flags.store(flags | k_finished, std::memory_order_release);
    waker = std::move(m_waker);
    hook = std::move(m_abort_hook);  // released outside the lock
  }
  waker.wake();
  return true;
}

bool JoinStateBase::poll_finished(const Waker& waker, FnRef<void()> take) {
  if (is_finished()) {
    take();
    return true;
  }
  std::lock_guard lock(m_mutex);
  // The task may have finished between the check above and taking the lock; without this second
  // look the waker would be stored after the last wake.
  if ((m_flags.load(std::memory_order_relaxed) & k_finished) != 0) {
    take();
    return true;
  }
  if (!m_waker.same_target(waker)) m_waker = waker;
  return false;
}

}  // namespace veska::runtime::detail
