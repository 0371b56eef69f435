#pragma once

// A server name lookup that holds whoever asks until the test lets it go
// (or 20 s have passed, so that an owner waiting for it fails the test
// instead of hanging it), deaf to the call's or room's stop as the system's
// lookup is, then takes a little longer to answer that the name is unknown.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "veska/media/rtc/address.hpp"

namespace veska::platform::calls::test {

class StuckLookup {
 public:
  std::optional<std::vector<media::rtc::Address>> resolve(std::string_view) {
    {
      std::unique_lock lock(m_mutex);
      ++m_waiting;
      m_changed.notify_all();
      (void)m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_open; });
    }
    // The answer's tail: a worker that nobody waits for is still running
    // when its owner's end returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::nullopt;
  }
  /// Whether `count` lookups wait, within a generous limit.
  [[nodiscard]] bool wait_waiting(std::size_t count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_waiting >= count; });
  }
  void open() {
    {
      const std::lock_guard lock(m_mutex);
      m_open = true;
    }
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::size_t m_waiting = 0;
  bool m_open = false;
};

}  // namespace veska::platform::calls::test
