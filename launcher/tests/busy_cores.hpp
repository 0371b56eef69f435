#pragma once

// Test support for stress tests: keeps every core busy with spinning threads
// while a cross-thread path is looped, so that unlucky interleavings show up.

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace veska::launcher::testing {

class BusyCores {
 public:
  BusyCores() {
    const unsigned count = std::max(2U, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      m_threads.emplace_back([this] {
        while (!m_stop.load(std::memory_order_relaxed)) {
        }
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
  std::vector<std::thread> m_threads;
};

}  // namespace veska::launcher::testing
