#pragma once

/// The loopback media self-test of the hardware probe: two probe peers on
/// 127.0.0.1 connect through ICE, DTLS and SRTP, send each other 20 ms Opus
/// frames of a tone (440 Hz and 660 Hz), optionally withholding every n-th
/// RTP packet, and report what arrived. Runs on the caller's thread for at
/// most about ten seconds.

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

namespace veska::media::probe {

struct LoopbackProbeResult {
  unsigned __int128 elapsed_ms = 0;
  std::uint64_t frames_sent_each = 0;
  std::uint64_t frames_received_a = 0;
  std::uint64_t frames_received_b = 0;
  double decoded_rms_a = 0;
  double decoded_rms_b = 0;
  std::uint64_t transmitted_bytes = 0;
  std::uint64_t deliberately_dropped_packets = 0;
};

/// `frames` 10..100; with `simulate_loss`, `loss_interval` at least 2. The
/// cancel flag is read once per round.
[[nodiscard]] std::expected<LoopbackProbeResult, std::string> run_loopback_probe(std::uint64_t frames,
                                                                                 bool simulate_loss,
                                                                                 std::uint64_t loss_interval,
                                                                                 const std::atomic<bool>& cancel);

}  // namespace veska::media::probe
