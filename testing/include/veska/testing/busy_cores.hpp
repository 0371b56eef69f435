#pragma once

// Test support for stress tests: keeps every core busy with spinning threads
// while a cross-thread path is looped, so that the threads under test are
// preempted at arbitrary points and unlucky interleavings show up.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace veska::testing {

class BusyCores {
 public:
  BusyCores() {
    const unsigned count = std::max(2U, std::thread::hardware_concurrency());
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
