#include "veska/runtime/join_handle.hpp"

namespace veska::runtime::detail {

void JoinStateBase::abort() noexcept {
  std::move_only_function<void()> hook;
  {
    std::lock_guard lock(m_mutex);
    if (m_finished || m_aborted) return;
    m_aborted = true;
    hook = std::move(m_abort_hook);
  }
  if (hook) hook();
}

bool JoinStateBase::is_finished() const noexcept {
  std::lock_guard lock(m_mutex);
  return m_finished;
}

bool JoinStateBase::is_aborted() const noexcept {
  std::lock_guard lock(m_mutex);
  return m_aborted;
}

void JoinStateBase::set_abort_hook(std::move_only_function<void()> hook) {
  {
    std::lock_guard lock(m_mutex);
    if (m_finished) return;
    if (!m_aborted) {
      m_abort_hook = std::move(hook);
      return;
    }
  }
  hook();
}

bool JoinStateBase::finish(FnRef<void(bool aborted)> store) {
  Waker waker;
  std::move_only_function<void()> hook;
  {
    std::lock_guard lock(m_mutex);
    if (m_finished) return false;
    store(m_aborted);
    m_finished = true;
    waker = std::move(m_waker);
    hook = std::move(m_abort_hook);  // released outside the lock
  }
  waker.wake();
  return true;
}

bool JoinStateBase::poll_finished(const Waker& waker, FnRef<void()> take) {
  std::lock_guard lock(m_mutex);
  if (m_finished) {
    take();
    return true;
  }
  if (!m_waker.same_target(waker)) m_waker = waker;
  return false;
}

}  // namespace veska::runtime::detail
