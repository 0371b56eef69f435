#include "veska/quirn/executor.hpp"

namespace veska::quirn {

Timer::Timer(std::shared_ptr<PlatformDispatcher> dispatcher, Duration delay)
    : m_dispatcher(std::move(dispatcher)), m_delay(delay) {}

std::optional<Unit> Timer::poll(const Waker& waker) {
  if (!m_state) {
    m_state = std::make_shared<State>();
    m_state->waker = waker;
    // The waker holds the awaiting task, whose frame holds this timer and so
    // the state: when the dispatcher releases the runnable unrun (its platform
    // went), the waker is let go with it, or a detached task would keep
    // itself alive for good.
    struct Hold {
      std::shared_ptr<State> state;
      explicit Hold(std::shared_ptr<State> s) : state(std::move(s)) {}
      Hold(Hold&&) noexcept = default;
      Hold& operator=(Hold&&) = delete;
      ~Hold() {
        if (!state) return;
        Waker unused;
        std::lock_guard lock(state->mutex);
        unused = std::move(state->waker);
      }
    };
    Runnable fire = Runnable::from_fn([hold = Hold(m_state)] {
      Waker waker;
      {
        std::lock_guard lock(hold.state->mutex);
        hold.state->fired = true;
        waker = std::move(hold.state->waker);
      }
      waker.wake();
    });
    // The awaiting task is an interface task: where the interface thread's
    // loop keeps timers, the wake is made there, which spares a pool thread
    // (and the timer thread) a wake-up per timer.
    if (!m_dispatcher->try_dispatch_on_main_thread_after(m_delay, fire)) {
      m_dispatcher->dispatch_after(m_delay, std::move(fire));
    }
    return std::nullopt;
  }
  std::lock_guard lock(m_state->mutex);
  if (m_state->fired) return Unit{};
  m_state->waker = waker;
  return std::nullopt;
}

ForegroundExecutor::ForegroundExecutor(std::shared_ptr<PlatformDispatcher> dispatcher)
    : m_dispatcher(std::move(dispatcher)) {}

BackgroundExecutor::BackgroundExecutor(std::shared_ptr<PlatformDispatcher> dispatcher)
    : m_dispatcher(std::move(dispatcher)) {}

void BackgroundExecutor::spawn_detached(std::move_only_function<void()> job, TaskPriority priority) const {
  m_dispatcher->dispatch(Runnable::from_fn(std::move(job)), priority);
}

}  // namespace veska::quirn
