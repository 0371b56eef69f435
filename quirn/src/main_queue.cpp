#include "veska/quirn/main_queue.hpp"

#include "veska/quirn/fatal.hpp"

namespace veska::quirn {

void NotificationCount::wait(std::uint32_t seen, std::memory_order) const {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return m_count.load(std::memory_order_acquire) != seen; });
}

bool NotificationCount::wait_for(std::uint32_t seen, std::chrono::milliseconds limit) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, limit, [&] { return m_count.load(std::memory_order_acquire) != seen; });
}

void NotificationCount::bump() {
  {
    std::lock_guard lock(m_mutex);
    m_count.fetch_add(1, std::memory_order_acq_rel);
  }
  m_changed.notify_all();
}

MainQueue::Ends MainQueue::create() {
  auto queue = std::make_shared<MainQueue>();
  return Ends{Sender(queue), Receiver(queue)};
}

MainQueue::Push MainQueue::push(Runnable runnable, TaskPriority priority) {
  if (m_receivers.load(std::memory_order_acquire) == 0) {
    // Nobody will ever drain the queue; the runnable is released unrun, which
    // cancels its task. That happens outside the lock.
    return Push::Discarded;
  }
  {
    std::lock_guard lock(m_mutex);
    if (priority == TaskPriority::RealtimeAudio) fatal(k_realtime_main_thread_refused);
    // Checked again under the lock: the last receiver may have gone and
    // released the queue since the look above.
    if (m_receivers.load(std::memory_order_acquire) == 0) return Push::Discarded;
    m_levels[static_cast<int>(priority) - 1].push_back(std::move(runnable));
  }
  m_notifications.bump();
  // Of many concurrent pushes exactly one sees the flag go from false to true.
  return m_wake_pending.exchange(true, std::memory_order_acq_rel) ? Push::Queued : Push::QueuedWakeNeeded;
}

void MainQueue::receiver_gone() {
  std::deque<Runnable> released[3];
  {
    std::lock_guard lock(m_mutex);
    if (m_receivers.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    for (int level = 0; level < 3; ++level) released[level] = std::move(m_levels[level]);
  }
  // Released outside the lock: dropping a runnable cancels its task, whose
  // teardown may push again (and is discarded).
  for (auto& level : released) level.clear();
}

std::optional<Runnable> MainQueue::pop() {
  std::lock_guard lock(m_mutex);
  for (auto& level : m_levels) {
    if (!level.empty()) {
      Runnable runnable = std::move(level.front());
      level.pop_front();
      return runnable;
    }
  }
  return std::nullopt;
}

// --- Sender ---

MainQueue::Sender::Sender(std::shared_ptr<MainQueue> queue) : m_queue(std::move(queue)) {
  m_queue->m_senders.fetch_add(1, std::memory_order_acq_rel);
}
MainQueue::Sender::Sender(const Sender& other) : Sender(other.m_queue) {}
MainQueue::Sender& MainQueue::Sender::operator=(const Sender& other) {
  if (this != &other) *this = Sender(other);
  return *this;
}
MainQueue::Sender& MainQueue::Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
    if (m_queue) m_queue->m_senders.fetch_sub(1, std::memory_order_acq_rel);
    m_queue = std::move(other.m_queue);
  }
  return *this;
}
MainQueue::Sender::~Sender() {
  if (m_queue) m_queue->m_senders.fetch_sub(1, std::memory_order_acq_rel);
}

MainQueue::Push MainQueue::Sender::push(Runnable runnable, TaskPriority priority) const {
  return m_queue->push(std::move(runnable), priority);
}
void MainQueue::Sender::wake_failed() const { m_queue->m_wake_pending.store(false, std::memory_order_release); }
const NotificationCount& MainQueue::Sender::notifications() const { return m_queue->m_notifications; }

// --- Receiver ---

MainQueue::Receiver::Receiver(std::shared_ptr<MainQueue> queue) : m_queue(std::move(queue)) {
  m_queue->m_receivers.fetch_add(1, std::memory_order_acq_rel);
}
MainQueue::Receiver::Receiver(const Receiver& other) : Receiver(other.m_queue) {}
MainQueue::Receiver& MainQueue::Receiver::operator=(const Receiver& other) {
  if (this != &other) *this = Receiver(other);
  return *this;
}
MainQueue::Receiver& MainQueue::Receiver::operator=(Receiver&& other) noexcept {
  if (this != &other) {
    if (m_queue) m_queue->receiver_gone();
    m_queue = std::move(other.m_queue);
  }
  return *this;
}
MainQueue::Receiver::~Receiver() {
  if (m_queue) m_queue->receiver_gone();
}

std::optional<Runnable> MainQueue::Receiver::pop() const { return m_queue->pop(); }

bool MainQueue::Receiver::closed() const {
  return size() == 0 && m_queue->m_senders.load(std::memory_order_acquire) == 0;
}

std::size_t MainQueue::Receiver::size() const {
  std::lock_guard lock(m_queue->m_mutex);
  return m_queue->m_levels[0].size() + m_queue->m_levels[1].size() + m_queue->m_levels[2].size();
}

MainQueue::Drain MainQueue::Receiver::drain(const std::function<Instant()>& now) const {
  MainQueue& queue = *m_queue;
  const Instant start = now();
  for (;;) {
    // Whole milliseconds since the start; the budget is checked before each
    // runnable, so one long runnable can overrun it.
    for (;;) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start);
      if (elapsed >= k_main_thread_budget) return Drain::BudgetSpent;
      std::optional<Runnable> next = queue.pop();
      if (!next) break;
      next->run();
    }
    // Clear the flag before the last look: a runnable pushed after this look
    // asks for a new wake, and one pushed before it is found by the look.
    queue.m_wake_pending.store(false, std::memory_order_release);
    std::optional<Runnable> late = queue.pop();
    if (!late) return Drain::Idle;
    queue.m_wake_pending.store(true, std::memory_order_release);
    late->run();
  }
}

void MainQueue::Receiver::wake_failed() const { m_queue->m_wake_pending.store(false, std::memory_order_release); }
bool MainQueue::Receiver::wake_pending() const { return m_queue->m_wake_pending.load(std::memory_order_acquire); }
const NotificationCount& MainQueue::Receiver::notifications() const { return m_queue->m_notifications; }

}  // namespace veska::quirn
