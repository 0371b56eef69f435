#pragma once

// The process-wide side of usrsctp: one library instance driven without
// threads, one mutex around every call into it (its callbacks run inside
// those calls), and the timer base. usrsctp is never finished: associations
// come and go for the life of the process.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace veska::media::rtc::sctp {

class Facility {
 public:
  /// Where the packets usrsctp sends to one AF_CONN address go.
  using PacketSink = void (*)(void* context, const std::uint8_t* bytes, std::size_t length);

  static Facility& instance();

  std::mutex& mutex() noexcept { return m_mutex; }

  // The caller holds the mutex for everything below.

  /// The offset that carries an association's clock onto the facility's
  /// time line, fixed when it joins; clocks of different origins (a test
  /// clock, the real one) still advance the one base monotonically.
  std::chrono::nanoseconds join(std::chrono::steady_clock::time_point now);
  /// Runs usrsctp's timers up to `mapped` when it is past the base.
  void advance(std::chrono::steady_clock::time_point mapped);

  void attach(void* address, PacketSink sink) { m_sinks[address] = sink; }
  void detach(void* address) { m_sinks.erase(address); }
  [[nodiscard]] bool attached(void* address) const { return m_sinks.contains(address); }

 private:
  Facility();
  static int output(void* address, void* buffer, std::size_t length, std::uint8_t tos, std::uint8_t set_df);

  std::mutex m_mutex;
  std::optional<std::chrono::steady_clock::time_point> m_base;
  std::unordered_map<void*, PacketSink> m_sinks;
};

}  // namespace veska::media::rtc::sctp
