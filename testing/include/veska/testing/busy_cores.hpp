#pragma once

// Test support for stress tests: keeps every core busy with spinning threads
// while a cross-thread path is looped, so that the threads under test are
// preempted at arbitrary points and unlucky interleavings show up.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace veska::testing {

// The cores this process may run on: one spinning thread each. The process's
// affinity mask counts, not the machine's cores, so a run pinned to two cores
// (as CI's machines have) spins two threads rather than one per core of the
// machine, which would starve the threads under test instead of preempting
// them.
inline unsigned usable_cores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  return std::thread::hardware_concurrency();
}

class BusyCores {
 public:
  BusyCores() {
    const unsigned count = std::max(2U, usable_cores());
    for (unsigned i = 0; i < count; ++i) {
      m_threads.emplace_back([this] {
        std::uint64_t x = 1;
        while (!m_stop.load(std::memory_order_relaxed)) x = x * 6364136223846793005ULL + 1;
        m_sink.fetch_add(x, std::memory_order_relaxed);
      });
    }
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;
  ~BusyCores() {
    m_stop = true;
    for (auto& thread : m_threads) thread.join();
  }

 private:
  std::atomic<bool> m_stop = false;
  std::atomic<std::uint64_t> m_sink = 0;
  std::vector<std::thread> m_threads;
};

}  // namespace veska::testing
