#pragma once

// RTP (RFC 3550) and RTCP sender and receiver reports: bounded parsing and
// building, sequence and timestamp extension, and the receive statistics of
// RFC 3550 appendix A.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veska::media::rtc::rtp {

inline constexpr std::size_t k_max_rtcp_bytes = 1500;
inline constexpr std::size_t k_max_report_blocks = 31;

struct Header {
  bool marker = false;
  std::uint8_t payload_type = 0;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::size_t payload_offset = 0;
  std::size_t payload_size = 0;
  /// The header extension's profile and where its data lies (0, 0: none).
  std::uint16_t extension_profile = 0;
  std::size_t extension_offset = 0;
  std::size_t extension_size = 0;
};

/// Whether an RTP-range datagram (first byte 128..191) is RTCP (second byte
/// 192..223, RFC 5761).
[[nodiscard]] bool is_rtcp(std::span<const std::uint8_t> datagram) noexcept;
[[nodiscard]] std::expected<Header, std::string> parse(std::span<const std::uint8_t> packet);
/// A packet with no CSRC, extension or padding.
void build(std::vector<std::uint8_t>& out, const Header& header, std::span<const std::uint8_t> payload);
/// The same packet written at the front of `out`, which must hold 12 bytes
/// more than the payload; returns its length.
std::size_t write(std::span<std::uint8_t> out, const Header& header, std::span<const std::uint8_t> payload) noexcept;

struct ReportBlock {
  std::uint32_t ssrc = 0;
  std::uint8_t fraction_lost = 0;
  std::int32_t cumulative_lost = 0;
  std::uint32_t highest_sequence = 0;
  std::uint32_t jitter = 0;
  std::uint32_t last_sr = 0;
  std::uint32_t delay_since_last_sr = 0;
};

struct SenderInfo {
  std::uint64_t ntp = 0;
  std::uint32_t rtp_timestamp = 0;
  std::uint32_t packets = 0;
  std::uint32_t octets = 0;
};

struct Report {
  std::uint32_t ssrc = 0;
  std::optional<SenderInfo> sender;  // SR when present, RR otherwise
  std::vector<ReportBlock> blocks;
};

/// The SR and RR of a compound packet; other packet types are skipped.
[[nodiscard]] std::expected<std::vector<Report>, std::string> parse_rtcp(std::span<const std::uint8_t> packet);
/// One compound: the report, then an SDES with the CNAME.
[[nodiscard]] std::vector<std::uint8_t> build_rtcp(const Report& report, std::string_view cname);

/// The receive side of one stream: extended sequence numbers and timestamps
/// and the statistics its reports carry.
class ReceiveStatistics {
 public:
  /// Registers one packet; returns its extended sequence number, or none for
  /// a packet far from the numbering that is not (yet) a new one: a jump of
  /// more than 3,000 ahead or 100 behind is taken as a restarted numbering
  /// once the next packet follows it in sequence (RFC 3550 A.1). The
  /// extended numbers go on rising across a restart, so what the stream
  /// holds back or has delivered keeps its order. A retransmitted packet
  /// arrives late by design and leaves the jitter alone.
  std::optional<std::uint64_t> on_packet(std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t clock_rate,
                                         double arrival_seconds, bool retransmitted = false);
  /// The 64-bit timestamp of the packet registered last: timestamps extended
  /// by the nearest 32-bit step from 2^32 above the first, so no step back
  /// a sender can take reaches 0 within a call.
  [[nodiscard]] std::uint64_t extend_timestamp(std::uint32_t timestamp);

  [[nodiscard]] ReportBlock report_block(std::uint32_t ssrc, double now_seconds);
  [[nodiscard]] std::uint64_t received() const noexcept { return m_received; }
  [[nodiscard]] std::int64_t lost() const noexcept;
  [[nodiscard]] double jitter() const noexcept { return m_jitter; }
  /// Fraction lost since the previous call (0..1).
  [[nodiscard]] double take_interval_loss();

  void note_sender_report(std::uint64_t ntp, double arrival_seconds);

 private:
  void restart_numbering(std::uint16_t sequence);

  bool m_started = false;
  std::uint16_t m_max_sequence = 0;
  // The sequence a jump's next packet has to carry to restart the numbering.
  std::optional<std::uint16_t> m_bad_sequence;
  // Extended number = m_offset + m_cycles + sequence; a restart moves the
  // offset so the numbers keep rising.
  std::int64_t m_offset = 0;
  std::uint64_t m_highest = 0;
  std::uint32_t m_cycles = 0;
  std::uint32_t m_base_sequence = 0;
  std::uint64_t m_received = 0;
  std::uint64_t m_expected_prior = 0;
  std::uint64_t m_received_prior = 0;
  std::uint64_t m_stats_expected_prior = 0;
  std::uint64_t m_stats_received_prior = 0;
  double m_jitter = 0;
  std::optional<double> m_transit;
  std::optional<std::int64_t> m_timestamp;
  std::uint32_t m_last_timestamp = 0;
  std::uint32_t m_last_sr = 0;
  double m_last_sr_arrival = 0;
};

}  // namespace veska::media::rtc::rtp
