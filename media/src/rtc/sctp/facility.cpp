#include "rtc/sctp/facility.hpp"

#include <usrsctp.h>

#include <algorithm>

namespace veska::media::rtc::sctp {
namespace {

constexpr std::uint32_t k_default_streams = 1024;

}  // namespace

Facility& Facility::instance() {
  static Facility facility;
  return facility;
}

Facility::Facility() {
  usrsctp_init_nothreads(0, &Facility::output, nullptr);
  // Data channels need no more; a peer's INIT asking for more is answered
  // with this.
  usrsctp_sysctl_set_sctp_nr_outgoing_streams_default(k_default_streams);
  usrsctp_sysctl_set_sctp_ecn_enable(0);
}

std::chrono::nanoseconds Facility::join(std::chrono::steady_clock::time_point now) {
  if (!m_base) m_base = now;
  return *m_base - now;
}

void Facility::advance(std::chrono::steady_clock::time_point mapped) {
  if (!m_base || mapped <= *m_base) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(mapped - *m_base);
  if (elapsed.count() <= 0) return;
  *m_base += elapsed;
  usrsctp_handle_timers(static_cast<std::uint32_t>(std::min<std::int64_t>(elapsed.count(), 60'000)));
}

// Runs inside a call into usrsctp, with the mutex held; a timer of one
// association may fire from another's call.
int Facility::output(void* address, void* buffer, std::size_t length, std::uint8_t /*tos*/, std::uint8_t /*set_df*/) {
  auto& facility = instance();
  const auto found = facility.m_sinks.find(address);
  if (found != facility.m_sinks.end()) found->second(address, static_cast<const std::uint8_t*>(buffer), length);
  return 0;
}

}  // namespace veska::media::rtc::sctp
