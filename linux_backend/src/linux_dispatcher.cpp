#include "veska/linux_backend/linux_dispatcher.hpp"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "veska/base/log.hpp"
#include "veska/quirn/fatal.hpp"

namespace veska::linux_backend {

namespace {

constexpr log::Logger k_log{"linux_backend::platform"};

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

// --- dispatcher ---------------------------------------------------------------

LinuxDispatcher::LinuxDispatcher(quirn::MainQueue::Sender main_sender, std::shared_ptr<Wake> wake,
                                 DispatcherSystem system, unsigned pool_threads)
    : m_main_sender(std::move(main_sender)),
      m_wake(std::move(wake)),
      m_system(std::move(system)),
      m_main_thread(std::this_thread::get_id()) {
  if (!m_system.now) m_system.now = steady_now;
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
    k_log.error("waking the interface thread failed: ", std::strerror(errno));
    m_main_sender.wake_failed();
  }
}

namespace {

bool later(const auto& a, const auto& b) { return a.due != b.due ? a.due > b.due : a.sequence > b.sequence; }

}  // namespace

void LinuxDispatcher::dispatch_after(quirn::Duration delay, quirn::Runnable runnable) {
  quirn::Instant now = m_system.now();
  // A due time beyond the clock's range saturates; it never fires in practice.
  quirn::Instant due = delay > quirn::Instant::max() - now ? quirn::Instant::max() : now + std::max(delay, quirn::Duration{0});
  {
    std::lock_guard lock(m_timer_mutex);
    m_timers.push_back({due, m_timer_sequence++, std::make_shared<quirn::Runnable>(std::move(runnable))});
    std::push_heap(m_timers.begin(), m_timers.end(), [](const Timer& a, const Timer& b) { return later(a, b); });
  }
  m_timer_ready.notify_one();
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
    k_log.error("thread priority: ", std::strerror(refused));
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
  if (m_timer_fd >= 0) close(m_timer_fd);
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
  set_frame_interval(m_frame_interval);
}

void EventLoop::set_frame_interval(quirn::Duration interval) {
  m_frame_interval = interval;
  itimerspec spec{};
  if (interval.count() > 0 && !m_frame_clock_paused) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval);
    spec.it_interval.tv_sec = static_cast<time_t>(seconds.count());
    spec.it_interval.tv_nsec = static_cast<long>((interval - seconds).count());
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
  int ready = poll(fds, count, -1);
  if (ready < 0) {
    if (errno != EINTR) k_log.error("poll failed: ", std::strerror(errno));
    return !m_stopped;
  }
  if (count == 3 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) && handlers.pending_events) {
    handlers.pending_events();
  }
  if (fds[0].revents & POLLIN) {
    m_wake->clear();
    drain(handlers);
  }
  if (fds[1].revents & POLLIN) {
    std::uint64_t expirations = 0;
    while (read(m_timer_fd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
    }
    if (handlers.frame_due && !m_stopped) handlers.frame_due();
  }
  return !m_stopped;
}

void EventLoop::run(const Handlers& handlers) {
  while (run_once(handlers)) {
  }
}

}  // namespace veska::linux_backend
