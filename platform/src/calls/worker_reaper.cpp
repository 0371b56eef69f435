#include "veska/platform/calls/worker_reaper.hpp"

#include <system_error>

#include "veska/runtime/thread.hpp"

namespace veska::platform::calls {

WorkerReaper::~WorkerReaper() { finish(); }

void WorkerReaper::hand(std::thread worker) noexcept {
  if (!worker.joinable()) return;
  {
    std::lock_guard lock(m_mutex);
    if (!m_finished) {
      try {
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
        m_workers.push_back(std::move(worker));
      } catch (...) {
        // No thread or no memory for the list: the worker is joined below,
        // which waits as the handle did before, but lets no thread go.
      }
    }
  }
  if (worker.joinable()) worker.join();
  m_ready.notify_all();
}

void WorkerReaper::run() noexcept {
  try {
    runtime::name_current_thread("veska-reaper");
  } catch (...) {
    // The name is a courtesy to debuggers.
  }
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_ready.wait(lock, [&] { return !m_workers.empty() || m_finished; });
    if (m_workers.empty()) return;
    std::thread worker = std::move(m_workers.front());
    m_workers.pop_front();
    ++m_joining;
    lock.unlock();
    worker.join();
    lock.lock();
    --m_joining;
    m_ready.notify_all();
  }
}

void WorkerReaper::finish() noexcept {
  std::thread reaper;
  {
    std::lock_guard lock(m_mutex);
    m_finished = true;
    reaper = std::move(m_thread);
  }
  m_ready.notify_all();
  // The reaper's thread leaves only once its list is empty; every stopped
  // worker ends within its own limits (a device open's activation limit, a
  // lookup's answer), so this wait is bounded by the slowest of them.
  if (reaper.joinable()) reaper.join();
  std::deque<std::thread> left;
  {
    std::lock_guard lock(m_mutex);
    left.swap(m_workers);
  }
  for (auto& worker : left) {
    if (worker.joinable()) worker.join();
  }
}

std::size_t WorkerReaper::pending() const {
  std::lock_guard lock(m_mutex);
  return m_workers.size() + m_joining;
}

}  // namespace veska::platform::calls
