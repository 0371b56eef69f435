/*
 * Reads and writes RTP packets and RTCP reports, and keeps the reception figures of one stream.
 * parse checks the bounds and returns offsets into the packet; build sizes a buffer and leaves the
 * bytes to write. ReceiveStatistics::on_packet turns 16-bit numbers into one growing 64-bit
 * numbering and updates the counts and jitter from which report_block fills a block for
 * build_rtcp. parse_rtcp is the reverse path, and a sender report's NTP time goes back in through
 * note_sender_report.
 */
#include "rtc/rtp/rtp_packet.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rtc/wire.hpp"

namespace veska::media::rtc::rtp {
namespace {

using wire::put16;
using wire::put32;
using wire::read16;
using wire::read32;

}  // namespace

// An RTP packet with the marker set and a payload type of 64 to 95 has the same second byte (0x80
// | 64 = 192), so those types cannot share a port with RTCP under this test.
bool is_rtcp(std::span<const std::uint8_t> datagram) noexcept {
  return datagram.size() >= 2 && datagram[1] >= 192 && datagram[1] <= 223;
}

// `at` never passes the end of the packet before it is subtracted from the size, otherwise the
// unsigned difference would wrap. Example: 100 bytes with two CSRCs, a one-word extension and 4
// bytes of padding give 12 + 8 + 4 + 4 = 28 as payload offset and 68 as payload size. An empty
// payload is accepted.
std::expected<Header, std::string> parse(std::span<const std::uint8_t> packet) {
  if (packet.size() < 12) return std::unexpected("RTP packet shorter than its header");
  if ((packet[0] >> 6) != 2) return std::unexpected("RTP version is not 2");
  Header header;
  const std::size_t csrc = packet[0] & 0x0F;
  header.marker = (packet[1] & 0x80) != 0;
  header.payload_type = packet[1] & 0x7F;
  header.sequence = read16(packet, 2);
  header.timestamp = read32(packet, 4);
  header.ssrc = read32(packet, 8);
  std::size_t at = 12 + 4 * csrc;
  if (at > packet.size()) return std::unexpected("RTP CSRC list runs past the packet");
  if ((packet[0] & 0x10) != 0) {
    if (packet.size() - at < 4) return std::unexpected("RTP extension header runs past the packet");
    header.extension_profile = read16(packet, at);
    const std::size_t words = read16(packet, at + 2);
    at += 4;
    if ((packet.size() - at) / 4 < words) return std::unexpected("RTP extension runs past the packet");
    header.extension_offset = at;
    header.extension_size = 4 * words;
    at += 4 * words;
  }
  std::size_t padding = 0;
  if ((packet[0] & 0x20) != 0) {
    // The last byte counts the padding including itself, so 0 is invalid. With nothing after the
    // header, any count is too large and the packet is refused.
    padding = packet.back();
    if (padding == 0 || padding > packet.size() - at) return std::unexpected("RTP padding longer than the payload");
  }
  header.payload_offset = at;
  header.payload_size = packet.size() - at - padding;
  return header;
}

// `payload` must not view `out`: growing the vector may move its storage.
void build(std::vector<std::uint8_t>& out, const Header& header, std::span<const std::uint8_t> payload) {
  // One allocation with room for the SRTP trailer, the header written in place.
  out.reserve(12 + payload.size() + 160);
  out.resize(12 + payload.size());
  write(out, header, payload);
}

// `out` must hold 12 bytes more than the payload; this is not checked here.
std::size_t write(std::span<std::uint8_t> out, const Header& header, std::span<const std::uint8_t> payload) noexcept {
  std::uint8_t* p = out.data();
  // Version 2 with no padding, extension or CSRCs, so the header's extension and offset fields
  // have no effect on what is written.
  p[0] = 0x80;
  p[1] = static_cast<std::uint8_t>((header.marker ? 0x80 : 0) | (header.payload_type & 0x7F));
  p[2] = static_cast<std::uint8_t>(header.sequence >> 8);
  p[3] = static_cast<std::uint8_t>(header.sequence);
  for (int i = 0; i < 4; ++i) {
    p[4 + i] = static_cast<std::uint8_t>(header.timestamp >> (24 - 8 * i));
    p[8 + i] = static_cast<std::uint8_t>(header.ssrc >> (24 - 8 * i));
  }
  // An empty span may have a null pointer, which memcpy must not be given.
  if (!payload.empty()) std::memcpy(p + 12, payload.data(), payload.size());
  return 12 + payload.size();
}

// Walks the compound by the length fields. Types other than sender and receiver reports are
// skipped, so success with an empty list is possible. An error anywhere discards the reports
// already read.
std::expected<std::vector<Report>, std::string> parse_rtcp(std::span<const std::uint8_t> packet) {
  if (packet.size() > k_max_rtcp_bytes) return std::unexpected("RTCP compound too long");
  if (packet.size() < 4) return std::unexpected("RTCP packet shorter than its header");
  std::vector<Report> reports;
  std::size_t at = 0;
  while (at < packet.size()) {
    if (packet.size() - at < 4) return std::unexpected("RTCP header cut off");
    if ((packet[at] >> 6) != 2) return std::unexpected("RTCP version is not 2");
    const std::size_t count = packet[at] & 0x1F;
    const std::uint8_t type = packet[at + 1];
    // The field holds the words minus one, so a length is at least 4 bytes and the loop moves on
    // even when the field is 0.
    const std::size_t length = (std::size_t{read16(packet, at + 2)} + 1) * 4;
    if (length > packet.size() - at) return std::unexpected("RTCP length runs past the compound");
    const auto body = packet.subspan(at, length);
    if (type == 200 || type == 201) {
      // A sender report has 20 bytes of sender information between the SSRC and the blocks. Bytes
      // after the last block are allowed and ignored.
      const std::size_t fixed = type == 200 ? 28 : 8;
      if (body.size() < fixed + 24 * count) return std::unexpected("RTCP report shorter than its blocks");
      Report report;
      report.ssrc = read32(body, 4);
      if (type == 200) {
        SenderInfo info;
        info.ntp = (std::uint64_t{read32(body, 8)} << 32) | read32(body, 12);
        info.rtp_timestamp = read32(body, 16);
        info.packets = read32(body, 20);
        info.octets = read32(body, 24);
        report.sender = info;
      }
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t b = fixed + 24 * i;
        ReportBlock block;
        block.ssrc = read32(body, b);
        block.fraction_lost = body[b + 4];
        std::uint32_t lost = (std::uint32_t{body[b + 5]} << 16) | (std::uint32_t{body[b + 6]} << 8) | body[b + 7];
        // The count is a signed 24-bit number, so its sign bit is spread over the top byte:
        // 0xFFFFFE becomes 0xFFFFFFFE, which is -2.
        if ((lost & 0x800000) != 0) lost |= 0xFF000000;
        block.cumulative_lost = static_cast<std::int32_t>(lost);
        block.highest_sequence = read32(body, b + 8);
        block.jitter = read32(body, b + 12);
        block.last_sr = read32(body, b + 16);
        block.delay_since_last_sr = read32(body, b + 20);
        report.blocks.push_back(block);
      }
      reports.push_back(std::move(report));
    }
    at += length;
  }
  return reports;
}

std::vector<std::uint8_t> build_rtcp(const Report& report, std::string_view cname) {
  std::vector<std::uint8_t> out;
  const std::size_t blocks = std::min(report.blocks.size(), k_max_report_blocks);
  const bool sr = report.sender.has_value();
  // Length in words minus one: a sender report with one block is 28 + 24 = 52 bytes, so 7 + 6 - 1
  // = 12.
  const std::size_t words = (sr ? 28 : 8) / 4 + 6 * blocks - 1;
  out.push_back(static_cast<std::uint8_t>(0x80 | blocks));
  out.push_back(sr ? 200 : 201);
  put16(out, static_cast<std::uint16_t>(words));
  put32(out, report.ssrc);
  if (sr) {
    put32(out, static_cast<std::uint32_t>(report.sender->ntp >> 32));
    put32(out, static_cast<std::uint32_t>(report.sender->ntp));
    put32(out, report.sender->rtp_timestamp);
    put32(out, report.sender->packets);
    put32(out, report.sender->octets);
  }
  for (std::size_t i = 0; i < blocks; ++i) {
    const auto& block = report.blocks[i];
    put32(out, block.ssrc);
    // Clamped before masking, since cutting a larger value to 24 bits could flip its sign. -2 goes
    // out as 0xFFFFFE, which parse_rtcp reads back as -2.
    const auto lost = static_cast<std::uint32_t>(std::clamp(block.cumulative_lost, -0x800000, 0x7FFFFF)) & 0xFFFFFF;
    put32(out, (std::uint32_t{block.fraction_lost} << 24) | lost);
    put32(out, block.highest_sequence);
    put32(out, block.jitter);
    put32(out, block.last_sr);
    put32(out, block.delay_since_last_sr);
  }
  // SDES with one chunk: the CNAME item, the end item, padding to a word.
  const std::size_t name = std::min<std::size_t>(cname.size(), 255);
  // SSRC, item type and length, the name, and at least one zero to end the list. A 5-byte name
  // makes 12 and needs just that zero; a 6-byte name makes 13, is padded to 16 and gets four.
  const std::size_t chunk = 4 + 2 + name + 1;
  const std::size_t padded = (chunk + 3) & ~std::size_t{3};
  out.push_back(0x81);
  out.push_back(202);
  put16(out, static_cast<std::uint16_t>(padded / 4));
  put32(out, report.ssrc);
  out.push_back(1);
  out.push_back(static_cast<std::uint8_t>(name));
  out.insert(out.end(), cname.begin(), cname.begin() + static_cast<std::ptrdiff_t>(name));
  for (std::size_t i = 0; i < 1 + padded - chunk; ++i) out.push_back(0);
  return out;
}

namespace {

// These split the forward distance from the highest number: below 3000 is in order, 3000 to 65436
// is a jump, and 65437 to 65535 is a packet 99 to 1 behind.
constexpr std::uint16_t k_max_dropout = 3000;
constexpr std::uint16_t k_max_misorder = 100;

}  // namespace

// With highest 70000, a restart at 500 sets the offset to 69501, so 500 maps to 70001 and 501 to
// 70002. The counts and both sets of interval marks start again together, as they are relative to
// m_base_sequence. Jitter is kept, but the last transit time is not, because it belongs to the old
// stream of timestamps.
void ReceiveStatistics::restart_numbering(std::uint16_t sequence) {
  // The new numbering continues right after the highest number handed out.
  m_offset = static_cast<std::int64_t>(m_highest) + 1 - sequence;
  m_max_sequence = sequence;
  m_base_sequence = sequence;
  m_cycles = 0;
  m_bad_sequence.reset();
  m_received = 0;
  m_expected_prior = 0;
  m_received_prior = 0;
  m_stats_expected_prior = 0;
  m_stats_received_prior = 0;
  m_transit.reset();
}

// Returns the extended number, or nothing for a packet that should not be used. A packet refused
// here is not counted as received.
std::optional<std::uint64_t> ReceiveStatistics::on_packet(std::uint16_t sequence, std::uint32_t timestamp,
                                                          std::uint32_t clock_rate, double arrival_seconds,
                                                          bool retransmitted) {
  std::int64_t extended = 0;
  if (!m_started) {
    m_started = true;
    m_max_sequence = sequence;
    m_base_sequence = sequence;
    m_cycles = 0;
    m_offset = 0;
    m_highest = sequence;
    extended = sequence;
  } else {
    const std::uint16_t delta = static_cast<std::uint16_t>(sequence - m_max_sequence);
    if (delta < k_max_dropout) {
      // In order, with a permissible gap.
      if (sequence < m_max_sequence) m_cycles += 0x10000;
      m_max_sequence = sequence;
      m_bad_sequence.reset();
      extended = m_offset + m_cycles + sequence;
    } else if (delta <= 0x10000 - k_max_misorder) {
      // A very large jump: a new numbering if the next packet follows it.
      if (m_bad_sequence != sequence) {
        m_bad_sequence = static_cast<std::uint16_t>(sequence + 1);
        return std::nullopt;
      }
      restart_numbering(sequence);
      extended = static_cast<std::int64_t>(m_highest) + 1;
    } else {
      // Duplicate or reordered: this cycle or, across a wrap, the one before.
      const std::int64_t cycle = sequence > m_max_sequence && m_cycles > 0 ? std::int64_t{m_cycles} - 0x10000 : m_cycles;
      extended = m_offset + cycle + sequence;
      // Possible after a restart that leaves the offset negative: highest 10 and a restart at
      // 40000 give -39989, and a late 39950 would get -39, a huge value once unsigned.
      if (extended < 0) return std::nullopt;
    }
  }
  m_highest = std::max(m_highest, static_cast<std::uint64_t>(extended));
  ++m_received;
  // A resent packet counts as received, but its arrival includes the wait for the repair and would
  // distort the jitter.
  if (retransmitted) return static_cast<std::uint64_t>(extended);
  // Interarrival jitter (RFC 3550 6.4.1), in timestamp units.
  const double transit = arrival_seconds * clock_rate - static_cast<double>(timestamp);
  if (m_transit) {
    const double d = std::abs(transit - *m_transit);
    // Differences of ten seconds or more are taken as a timestamp jump or wrap and left out;
    // m_transit still moves, so the next packet is measured from the new base.
    if (d < 10.0 * clock_rate) m_jitter += (d - m_jitter) / 16.0;
  }
  m_transit = transit;
  return static_cast<std::uint64_t>(extended);
}

// The signed 32-bit difference takes the shorter way round: 0xFFFFFFF0 to 0x10 is +32, and a
// reordered packet steps back. Starting one full cycle up leaves room for steps below the first
// timestamp.
std::uint64_t ReceiveStatistics::extend_timestamp(std::uint32_t timestamp) {
  if (!m_timestamp) {
    m_timestamp = (std::int64_t{1} << 32) + timestamp;
  } else {
    *m_timestamp += static_cast<std::int32_t>(timestamp - m_last_timestamp);
  }
  m_last_timestamp = timestamp;
  // Only some 2^32 steps of 2^31 back reach below 0: years of a call.
  return *m_timestamp < 0 ? 0 : static_cast<std::uint64_t>(*m_timestamp);
}

// Numbers 100 to 109 with 8 packets received give 10 - 8 = 2. Duplicates count as received, so the
// result can be negative.
std::int64_t ReceiveStatistics::lost() const noexcept {
  if (!m_started) return 0;
  const std::uint64_t expected = std::uint64_t{m_cycles} + m_max_sequence - m_base_sequence + 1;
  return static_cast<std::int64_t>(expected) - static_cast<std::int64_t>(m_received);
}

// Share lost since the previous call, 0 to 1. It has its own marks, separate from those of
// report_block, so neither call shortens the other's interval.
double ReceiveStatistics::take_interval_loss() {
  if (!m_started) return 0;
  const std::uint64_t expected = std::uint64_t{m_cycles} + m_max_sequence - m_base_sequence + 1;
  const auto expected_interval = static_cast<std::int64_t>(expected - m_stats_expected_prior);
  const auto received_interval = static_cast<std::int64_t>(m_received - m_stats_received_prior);
  m_stats_expected_prior = expected;
  m_stats_received_prior = m_received;
  if (expected_interval <= 0) return 0;
  const auto lost = expected_interval - received_interval;
  return lost <= 0 ? 0.0 : static_cast<double>(lost) / static_cast<double>(expected_interval);
}

// Each call closes the interval for fraction_lost, so call it once for each report sent. Before
// the first packet, only the SSRC is filled in.
ReportBlock ReceiveStatistics::report_block(std::uint32_t ssrc, double now_seconds) {
  ReportBlock block;
  block.ssrc = ssrc;
  if (!m_started) return block;
  const std::uint64_t expected = std::uint64_t{m_cycles} + m_max_sequence - m_base_sequence + 1;
  const auto expected_interval = static_cast<std::int64_t>(expected - m_expected_prior);
  const auto received_interval = static_cast<std::int64_t>(m_received - m_received_prior);
  m_expected_prior = expected;
  m_received_prior = m_received;
  const auto lost_interval = expected_interval - received_interval;
  // A fraction of 256: 5 lost of 100 gives 1280 / 100 = 12. A total loss would give 256, which
  // does not fit the byte, hence the cap at 255.
  block.fraction_lost = expected_interval <= 0 || lost_interval <= 0
                            ? 0
                            : static_cast<std::uint8_t>(std::min<std::int64_t>((lost_interval << 8) / expected_interval, 255));
  block.cumulative_lost = static_cast<std::int32_t>(std::clamp<std::int64_t>(lost(), -0x800000, 0x7FFFFF));
  // Left without m_offset: the sender must see its own numbering, not the continued one.
  block.highest_sequence = m_cycles + m_max_sequence;
  block.jitter = static_cast<std::uint32_t>(m_jitter);
  block.last_sr = m_last_sr;
  if (m_last_sr != 0 && now_seconds >= m_last_sr_arrival) {
    // In units of 1/65536 second: 1.5 seconds become 98304.
    block.delay_since_last_sr = static_cast<std::uint32_t>((now_seconds - m_last_sr_arrival) * 65536.0);
  }
  return block;
}

void ReceiveStatistics::note_sender_report(std::uint64_t ntp, double arrival_seconds) {
  // The middle 32 bits of the NTP time: the low half of the seconds and the high half of the
  // fraction. report_block takes a value of 0 to mean that no sender report has arrived.
  m_last_sr = static_cast<std::uint32_t>(ntp >> 16);
  m_last_sr_arrival = arrival_seconds;
}

}  // namespace veska::media::rtc::rtp
