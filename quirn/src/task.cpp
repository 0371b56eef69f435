#include "veska/quirn/task.hpp"

namespace veska::quirn {

namespace {
// Task state bits. `Scheduled` means a runnable is queued, or, while the task
// runs, that it was woken meanwhile and must be queued again afterwards.
constexpr std::uint32_t k_scheduled = 1u << 0;
constexpr std::uint32_t k_running = 1u << 1;
constexpr std::uint32_t k_completed = 1u << 2;
constexpr std::uint32_t k_cancelled = 1u << 3;
constexpr std::uint32_t k_handle = 1u << 4;
}  // namespace

namespace detail {

TaskHeader::TaskHeader(std::shared_ptr<PlatformDispatcher> dispatcher, TaskPriority priority,
                       std::coroutine_handle<> root)
    : m_dispatcher(std::move(dispatcher)), m_priority(priority), m_root(root) {
  m_pending.resume = root;
}

namespace {
// The target behind a task's wakers: holds a claim on the task while any
// waker of it lives, wherever that waker is kept.
class TaskWakeTarget final : public runtime::Waker::Target {
 public:
  explicit TaskWakeTarget(TaskHeader* header) : m_header(header) { m_header->add_ref(); }
  ~TaskWakeTarget() override { m_header->release(); }
  void wake() noexcept override { m_header->wake(); }

 private:
  TaskHeader* m_header;
};
}  // namespace

Waker TaskHeader::waker() {
  if (auto target = m_waker_target.lock()) return Waker(std::move(target));
  auto target = std::make_shared<TaskWakeTarget>(this);
  m_waker_target = target;
  return Waker(std::move(target));
}

void TaskHeader::release() noexcept {
  if (m_refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // The last claim is gone while the frame still exists: a detached task whose
  // awaited operation let go of its waker without waking it. Its frame can
  // only be destroyed on the interface thread; elsewhere it is left alone.
  if (m_root && m_dispatcher->is_main_thread()) destroy_frame();
  delete this;
}

void TaskHeader::start() {
  m_state.store(k_scheduled | k_handle, std::memory_order_release);
  // The first runnable takes the claim the header was created with.
  m_dispatcher->dispatch_on_main_thread(Runnable(this), m_priority);
}

void TaskHeader::dispatch_runnable() {
  add_ref();
  m_dispatcher->dispatch_on_main_thread(Runnable(this), m_priority);
}

void TaskHeader::wake() {
  std::uint32_t state = m_state.load(std::memory_order_acquire);
  for (;;) {
    if ((state & (k_completed | k_cancelled | k_scheduled)) != 0) return;
    if (m_state.compare_exchange_weak(state, state | k_scheduled, std::memory_order_acq_rel)) break;
  }
  // A running task is queued again by its runner once the current poll ends.
  if ((state & k_running) == 0) dispatch_runnable();
}

void TaskHeader::verify_main_thread() const {
  if (!m_dispatcher->is_main_thread()) fatal("an interface task was resumed off the interface thread");
}

void TaskHeader::run() {
  verify_main_thread();
  std::uint32_t state = m_state.load(std::memory_order_acquire);
  for (;;) {
    if ((state & (k_cancelled | k_completed)) != 0 || !m_root) {
      release();
      return;
    }
    if (m_state.compare_exchange_weak(state, (state | k_running) & ~k_scheduled, std::memory_order_acq_rel)) break;
  }

  const bool ready = m_pending.poll == nullptr || m_pending.poll(m_pending.awaiter, waker());
  if (ready) {
    std::coroutine_handle<> frame = std::exchange(m_pending, PendingPoll{}).resume;
    frame.resume();
  }

  state = m_state.fetch_and(~k_running, std::memory_order_acq_rel);
  if (m_cancel_requested) {
    // The handle was dropped while the task ran (from inside the task itself).
    m_state.fetch_or(k_cancelled, std::memory_order_acq_rel);
    destroy_frame();
  } else if ((state & k_completed) != 0) {
    if ((state & k_handle) == 0) destroy_frame();
    std::exchange(m_join_waker, Waker()).wake();
  } else if ((state & k_scheduled) != 0) {
    dispatch_runnable();
  }
  release();
}

void TaskHeader::drop_unrun() noexcept {
  // A runnable released without running cancels its task. Only the interface
  // thread may destroy the frame; elsewhere the handle or the last release
  // destroys it later.
  const std::uint32_t state = m_state.fetch_or(k_cancelled, std::memory_order_acq_rel);
  if ((state & (k_running | k_completed)) == 0 && m_dispatcher->is_main_thread()) destroy_frame();
  release();
}

void TaskHeader::drop_handle() noexcept {
  const std::uint32_t state = m_state.fetch_and(~k_handle, std::memory_order_acq_rel);
  if ((state & k_running) != 0) {
    if ((state & k_completed) == 0) m_cancel_requested = true;
  } else if ((state & k_completed) != 0) {
    destroy_frame();
  } else {
    verify_main_thread();
    m_state.fetch_or(k_cancelled, std::memory_order_acq_rel);
    destroy_frame();
  }
  release();
}

void TaskHeader::detach() noexcept {
  const std::uint32_t state = m_state.fetch_and(~k_handle, std::memory_order_acq_rel);
  if ((state & (k_completed | k_cancelled)) != 0 && (state & k_running) == 0) destroy_frame();
  release();
}

void TaskHeader::mark_completed() noexcept { m_state.fetch_or(k_completed, std::memory_order_acq_rel); }

bool TaskHeader::completed() const noexcept {
  return (m_state.load(std::memory_order_acquire) & k_completed) != 0;
}

bool TaskHeader::cancelled() const noexcept {
  return (m_state.load(std::memory_order_acquire) & k_cancelled) != 0;
}

void TaskHeader::destroy_frame() noexcept {
  m_pending = PendingPoll{};
  m_join_waker = Waker();
  if (auto frame = std::exchange(m_root, nullptr)) frame.destroy();
}

}  // namespace detail
}  // namespace veska::quirn
