#pragma once

// What std::latch does, on a mutex and a condition variable, for tests that
// are cross-built for Windows too: mingw-w64's libstdc++ 12 waits on a latch
// through its atomic waits, which on Windows (no futex) can miss the last
// count_down, and the waiting thread then sleeps for ever (seen under Wine,
// most often on a loaded machine).

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace veska::testing {

class Gate {
 public:
  explicit Gate(std::ptrdiff_t count) : m_count(count) {}
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void count_down() {
    // Under the lock: a waiter may destroy the gate as soon as it sees zero.
    std::lock_guard lock(m_mutex);
    if (m_count > 0 && --m_count == 0) m_open.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_mutex);
    m_open.wait(lock, [&] { return m_count == 0; });
  }
  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_open;
  std::ptrdiff_t m_count;
};

}  // namespace veska::testing
