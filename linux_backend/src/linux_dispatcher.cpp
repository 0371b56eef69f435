#include "veska/linux_backend/linux_dispatcher.hpp"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "veska/base/log.hpp"
#include "veska/quirn/fatal.hpp"

namespace veska::linux_backend {

namespace {

constexpr log::Logger k_dispatcher_log{"linux_backend::platform"};

std::size_t level_of(quirn::TaskPriority priority) { return static_cast<std::size_t>(priority) - 1; }

void name_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

int raise_to_fifo() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

// Set on a pool thread whose dispatcher was destroyed by work it ran: the
// thread was detached and must leave its loop without touching the dispatcher.
thread_local bool t_dispatcher_gone = false;

timespec to_timespec(quirn::Duration duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  return {static_cast<time_t>(seconds.count()), static_cast<long>((duration - seconds).count())};
}

/// CLOCK_MONOTONIC, the clock the frame clock's timerfd runs on.
quirn::Duration monotonic_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + quirn::Duration(now.tv_nsec);
}

quirn::Instant steady_now() {
  return quirn::Instant(std::chrono::duration_cast<quirn::Duration>(std::chrono::steady_clock::now().time_since_epoch()));
}

}  // namespace

// --- wake ---------------------------------------------------------------------

Wake::Wake() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (m_fd < 0) quirn::fatal("eventfd failed: ", std::strerror(errno));
}

Wake::~Wake() {
  if (m_fd >= 0) close(m_fd);
}

bool Wake::signal() const {
  std::uint64_t one = 1;
  for (;;) {
    ssize_t n = write(m_fd, &one, sizeof one);
    if (n == sizeof one) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

void Wake::clear() const {
  std::uint64_t value = 0;
  while (read(m_fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

// --- interface-thread timers ---------------------------------------------------

namespace {

bool later(const auto& a, const auto& b) { return a.due != b.due ? a.due > b.due : a.sequence > b.sequence; }

}  // namespace

MainThreadTimers::MainThreadTimers(quirn::MainQueue::Sender sender, std::function<quirn::Instant()> now)
    : m_sender(std::move(sender)), m_now(std::move(now)) {}

MainThreadTimers::Added MainThreadTimers::add(quirn::Instant due, quirn::Runnable& runnable) {
  std::lock_guard lock(m_mutex);
  if (!m_watched) return Added::Unwatched;
  const bool earliest = m_entries.empty() || due < m_entries.front().due;
  m_entries.push_back({due, m_sequence++, std::move(runnable)});
  std::push_heap(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) { return later(a, b); });
  return earliest ? Added::KeptEarliest : Added::Kept;
}

std::optional<quirn::Duration> MainThreadTimers::until_due() const {
  quirn::Instant due;
  {
    std::lock_guard lock(m_mutex);
    if (m_entries.empty()) return std::nullopt;
    due = m_entries.front().due;
  }
  const quirn::Instant now = m_now();
  return due > now ? due - now : quirn::Duration{0};
}

std::size_t MainThreadTimers::queue_due() {
  std::vector<quirn::Runnable> due;
  const quirn::Instant now = m_now();
  {
    std::lock_guard lock(m_mutex);
    while (!m_entries.empty() && m_entries.front().due <= now) {
      std::pop_heap(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) { return later(a, b); });
      due.push_back(std::move(m_entries.back().runnable));
      m_entries.pop_back();
    }
  }
  // Pushed by the interface thread, which drains right after: the wake flag
  // a push sets is cleared by that drain, so no eventfd write is needed.
  for (quirn::Runnable& runnable : due) (void)m_sender.push(std::move(runnable), quirn::TaskPriority::Low);
  return due.size();
}

std::size_t MainThreadTimers::size() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

void MainThreadTimers::watch() {
  std::lock_guard lock(m_mutex);
  m_watched = true;
}

void MainThreadTimers::unwatch() {
  std::vector<Entry> released;
  {
    std::lock_guard lock(m_mutex);
    m_watched = false;
    released.swap(m_entries);
  }
  // Released outside the lock: a released runnable cancels its task, whose
  // frame may start another timer.
}

// --- dispatcher ---------------------------------------------------------------

LinuxDispatcher::LinuxDispatcher(quirn::MainQueue::Sender main_sender, std::shared_ptr<Wake> wake,
                                 DispatcherSystem system, unsigned pool_threads)
    : m_main_sender(std::move(main_sender)),
      m_wake(std::move(wake)),
      m_system(std::move(system)),
      m_main_thread(std::this_thread::get_id()) {
  if (!m_system.now) m_system.now = steady_now;
  m_main_timers = std::make_shared<MainThreadTimers>(m_main_sender, m_system.now);
  if (!m_system.raise_to_realtime) m_system.raise_to_realtime = raise_to_fifo;
  if (pool_threads == 0) pool_threads = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < pool_threads; ++i) {
    m_pool.emplace_back([this, i] {
      name_thread("veska-pool-" + std::to_string(i));
      pool_main();
    });
  }
  m_timer_thread = std::thread([this] {
    name_thread("veska-timers");
    timers_main();
  });
}

LinuxDispatcher::~LinuxDispatcher() {
  {
    std::lock_guard lock(m_timer_mutex);
    m_timers_stopping = true;
  }
  m_timer_ready.notify_all();
  m_timer_thread.join();
  {
    std::lock_guard lock(m_pool_mutex);
    m_stopping = true;
  }
  m_pool_ready.notify_all();
  // Work run on the pool can hold the last reference to the dispatcher (a task
  // released by its own timer, the platform gone meanwhile). That thread cannot
  // join itself: it is detached and leaves its loop as soon as the work returns.
  const std::thread::id self = std::this_thread::get_id();
  for (std::thread& t : m_pool) {
    if (t.get_id() == self) {
      t_dispatcher_gone = true;
      t.detach();
    } else {
      t.join();
    }
  }
  // Work never run is released unrun, which cancels its task.
}

bool LinuxDispatcher::is_main_thread() const { return std::this_thread::get_id() == m_main_thread; }

void LinuxDispatcher::dispatch(quirn::Runnable runnable, quirn::TaskPriority priority) {
  if (priority == quirn::TaskPriority::RealtimeAudio) quirn::fatal(quirn::k_realtime_dispatch_refused);
  {
    std::lock_guard lock(m_pool_mutex);
    m_levels[level_of(priority)].push_back(std::move(runnable));
  }
  m_pool_count.fetch_add(1, std::memory_order_relaxed);
  m_pool_ready.notify_one();
}

void LinuxDispatcher::pool_main() {
  for (;;) {
    quirn::Runnable next;
    {
      std::unique_lock lock(m_pool_mutex);
      m_pool_ready.wait(lock, [&] {
        return m_stopping || std::any_of(std::begin(m_levels), std::end(m_levels), [](auto& l) { return !l.empty(); });
      });
      auto level = std::find_if(std::begin(m_levels), std::end(m_levels), [](auto& l) { return !l.empty(); });
      if (level == std::end(m_levels)) return;  // stopping and nothing left
      next = std::move(level->front());
      level->pop_front();
    }
    // The pool's boundary: no exception may leave the thread.
    (void)next.run_catching();
    if (t_dispatcher_gone) return;
  }
}

void LinuxDispatcher::dispatch_on_main_thread(quirn::Runnable runnable, quirn::TaskPriority priority) {
  if (m_main_sender.push(std::move(runnable), priority) != quirn::MainQueue::Push::QueuedWakeNeeded) return;
  if (!m_wake->signal()) {
    k_dispatcher_log.error("waking the interface thread failed: ", std::strerror(errno));
    m_main_sender.wake_failed();
  }
}

quirn::Instant LinuxDispatcher::due_after(quirn::Duration delay) const {
  quirn::Instant now = m_system.now();
  // A due time beyond the clock's range saturates; it never fires in practice.
  return delay > quirn::Instant::max() - now ? quirn::Instant::max() : now + std::max(delay, quirn::Duration{0});
}

void LinuxDispatcher::dispatch_after(quirn::Duration delay, quirn::Runnable runnable) {
  quirn::Instant due = due_after(delay);
  {
    std::lock_guard lock(m_timer_mutex);
    m_timers.push_back({due, m_timer_sequence++, std::make_shared<quirn::Runnable>(std::move(runnable))});
    std::push_heap(m_timers.begin(), m_timers.end(), [](const Timer& a, const Timer& b) { return later(a, b); });
  }
  m_timer_count.fetch_add(1, std::memory_order_relaxed);
  m_timer_ready.notify_one();
}

bool LinuxDispatcher::try_dispatch_on_main_thread_after(quirn::Duration delay, quirn::Runnable& runnable) {
  switch (m_main_timers->add(due_after(delay), runnable)) {
    case MainThreadTimers::Added::Unwatched:
      return false;
    case MainThreadTimers::Added::Kept:
      return true;
    case MainThreadTimers::Added::KeptEarliest:
      break;
  }
  // The interface thread looks at its timers before it next sleeps; a loop
  // asleep on a later limit (or on none) is woken to look again.
  if (!is_main_thread() && !m_wake->signal()) {
    k_dispatcher_log.error("waking the interface thread for a timer failed: ", std::strerror(errno));
  }
  return true;
}

void LinuxDispatcher::timers_main() {
  auto order = [](const Timer& a, const Timer& b) { return later(a, b); };
  std::unique_lock lock(m_timer_mutex);
  for (;;) {
    if (m_timers_stopping) return;
    if (m_timers.empty()) {
      m_timer_ready.wait(lock);
      continue;
    }
    quirn::Instant now = m_system.now();
    quirn::Instant due = m_timers.front().due;
    if (due > now) {
      // The injected clock may not be the steady clock, so wait for the
      // remaining time as a duration and look again.
      auto remaining = due - now;
      auto limit = std::chrono::steady_clock::now() + std::min<quirn::Duration>(remaining, std::chrono::hours(24));
      m_timer_ready.wait_until(lock, limit);
      continue;
    }
    std::pop_heap(m_timers.begin(), m_timers.end(), order);
    std::shared_ptr<quirn::Runnable> runnable = std::move(m_timers.back().runnable);
    m_timers.pop_back();
    lock.unlock();
    dispatch(std::move(*runnable), quirn::TaskPriority::High);
    lock.lock();
  }
}

void run_realtime_task(std::move_only_function<void()> work, const std::function<int()>& raise_to_realtime) {
  if (int refused = raise_to_realtime(); refused != 0) {
    k_dispatcher_log.error("thread priority: ", std::strerror(refused));
  }
  work();
}

void LinuxDispatcher::spawn_realtime(std::move_only_function<void()> work) {
  std::function<int()> raise = m_system.raise_to_realtime;
  try {
    std::thread([work = std::move(work), raise = std::move(raise)]() mutable {
      name_thread("veska-realtime");
      run_realtime_task(std::move(work), raise);
    }).detach();
  } catch (const std::system_error& e) {
    quirn::fatal("failed to spawn thread: ", e.what());
  }
}

quirn::Instant LinuxDispatcher::now() const { return m_system.now(); }

quirn::Guard LinuxDispatcher::increase_timer_resolution() { return quirn::Guard{}; }

// --- event loop ---------------------------------------------------------------

EventLoop::EventLoop(quirn::MainQueue::Receiver receiver, std::shared_ptr<Wake> wake,
                     std::function<quirn::Instant()> now)
    : m_receiver(std::move(receiver)), m_wake(std::move(wake)), m_now(std::move(now)) {
  if (!m_now) m_now = steady_now;
  m_timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (m_timer_fd < 0) quirn::fatal("timerfd_create failed: ", std::strerror(errno));
}

EventLoop::~EventLoop() {
  if (m_timers) m_timers->unwatch();
  if (m_timer_fd >= 0) close(m_timer_fd);
}

void EventLoop::watch_timers(std::shared_ptr<MainThreadTimers> timers) {
  if (m_timers) m_timers->unwatch();
  m_timers = std::move(timers);
  if (m_timers) m_timers->watch();
}

void EventLoop::pause_frame_clock() {
  if (m_frame_clock_paused) return;
  m_frame_clock_paused = true;
  const itimerspec stopped{};
  timerfd_settime(m_timer_fd, 0, &stopped, nullptr);
}

void EventLoop::resume_frame_clock() {
  if (!m_frame_clock_paused) return;
  m_frame_clock_paused = false;
  if (m_frame_interval.count() <= 0) return;
  // The first tick is due one interval after the last one: already past
  // for a clock that was quiet that long, and a timer armed in the past
  // fires at once, so the frame follows in this round without a wake-up.
  itimerspec spec{};
  spec.it_interval = to_timespec(m_frame_interval);
  spec.it_value = to_timespec(m_last_tick + m_frame_interval);
  timerfd_settime(m_timer_fd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void EventLoop::set_frame_interval(quirn::Duration interval) {
  m_frame_interval = interval;
  itimerspec spec{};
  if (interval.count() > 0 && !m_frame_clock_paused) {
    spec.it_interval = to_timespec(interval);
    spec.it_value = spec.it_interval;
  }
  timerfd_settime(m_timer_fd, 0, &spec, nullptr);
}

void EventLoop::drain(const Handlers& handlers) {
  if (m_receiver.drain(m_now) == quirn::MainQueue::Drain::BudgetSpent) {
    ++m_budget_slices;
    // Input and frames go first; then the loop wakes itself for the rest.
    if (handlers.pending_events) handlers.pending_events();
    if (!m_wake->signal()) m_receiver.wake_failed();
  }
}

bool EventLoop::run_once(const Handlers& handlers) {
  if (m_stopped) return false;
  pollfd fds[3] = {{m_wake->fd(), POLLIN, 0}, {m_timer_fd, POLLIN, 0}, {m_x_fd, POLLIN, 0}};
  nfds_t count = m_x_fd >= 0 ? 3 : 2;
  // Events Xlib already read into its queue do not make the descriptor
  // readable again, so they are handled before sleeping.
  if (handlers.pending_events) handlers.pending_events();
  if (m_stopped) return false;
  // The earliest interface timer limits the sleep. The dispatcher's clock
  // may not be the steady clock, so the remaining time is slept as a
  // duration and looked at again.
  std::optional<quirn::Duration> timer_wait = m_timers ? m_timers->until_due() : std::nullopt;
  timespec limit{};
  if (timer_wait) limit = to_timespec(std::min<quirn::Duration>(*timer_wait, std::chrono::hours(24)));
  int ready = ppoll(fds, count, timer_wait ? &limit : nullptr, nullptr);
  if (ready < 0) {
    if (errno != EINTR) k_dispatcher_log.error("poll failed: ", std::strerror(errno));
    return !m_stopped;
  }
  if (count == 3 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) && handlers.pending_events) {
    handlers.pending_events();
  }
  bool run_queue = (fds[0].revents & POLLIN) != 0;
  if (run_queue) m_wake->clear();
  if (m_timers && m_timers->queue_due() > 0) run_queue = true;
  if (run_queue) drain(handlers);
  if (fds[1].revents & POLLIN) {
    std::uint64_t expirations = 0;
    while (read(m_timer_fd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
    }
    m_last_tick = monotonic_now();
    if (handlers.frame_due && !m_stopped) handlers.frame_due();
  }
  return !m_stopped;
}

void EventLoop::run(const Handlers& handlers) {
  while (run_once(handlers)) {
  }
}

}  // namespace veska::linux_backend
