/*
 * Turns an access unit into RTP payloads and back. When sending, packetize_h264 cuts the access
 * unit with split_annex_b, then picks a fragment series, an aggregate or a packet of its own for
 * what comes next. When receiving, push takes packets in arrival order and does the sequence and
 * frame bookkeeping, while handle_payload and append_nal collect the units in m_frame. Trouble
 * costs either one unit, and the frame may still come out marked as not contiguous, or the whole
 * frame.
 */
#include "rtc/rtp/h264_payload.hpp"

#include <algorithm>

namespace veska::media::rtc::rtp {
namespace {

constexpr std::uint8_t k_stap_a = 24;
constexpr std::uint8_t k_fu_a = 28;
constexpr std::uint8_t k_start_code[4] = {0, 0, 0, 1};

}  // namespace

// The spans view `access_unit` and are good only while its bytes live. Bytes before the first
// start code are ignored; without any start code the result is an empty list, not nothing.
std::optional<std::vector<std::span<const std::uint8_t>>> split_annex_b(std::span<const std::uint8_t> access_unit) {
  std::vector<std::span<const std::uint8_t>> units;
  const std::size_t size = access_unit.size();
  std::size_t i = 0;
  std::optional<std::size_t> begin;
  // Closes the unit open since `begin`, if there is one. Cutting zeros also removes the first byte
  // of a four-byte start code: in 00 00 01 65 88 00 00 00 01 the scan matches at index 6, and the
  // zero at index 5 is trimmed, leaving 65 88.
  auto finish = [&](std::size_t end) {
    if (!begin) return true;
    while (end > *begin && access_unit[end - 1] == 0) --end;
    if (end > *begin) {
      if (units.size() == k_max_h264_nal_units) return false;
      units.push_back(access_unit.subspan(*begin, end - *begin));
    }
    return true;
  };
  while (i + 2 < size) {
    if (access_unit[i] == 0 && access_unit[i + 1] == 0 && access_unit[i + 2] == 1) {
      if (!finish(i)) return std::nullopt;
      i += 3;
      begin = i;
      continue;
    }
    ++i;
  }
  if (!finish(size)) return std::nullopt;
  return units;
}

std::expected<std::vector<std::vector<std::uint8_t>>, std::string> packetize_h264(
    std::span<const std::uint8_t> access_unit, std::size_t max_payload) {
  if (access_unit.empty()) return std::unexpected(std::string("Пустой кадр демонстрации"));
  if (access_unit.size() > k_max_h264_frame) return std::unexpected(std::string("Слишком большой кадр демонстрации"));
  // The floor keeps `max_payload - 2` positive, so the fragment loop advances.
  max_payload = std::max<std::size_t>(max_payload, 16);
  const auto units = split_annex_b(access_unit);
  if (!units) return std::unexpected(std::string("Слишком много NAL-блоков в кадре"));
  if (units->empty()) return std::unexpected(std::string("Пустой кадр демонстрации"));
  std::vector<std::vector<std::uint8_t>> packets;
  std::size_t k = 0;
  while (k < units->size()) {
    const auto nal = (*units)[k];
    if (nal.size() > max_payload) {
      // FU-A: the unit's header byte is split over the indicator and the
      // fragment header; its body goes in pieces.
      const std::uint8_t indicator = static_cast<std::uint8_t>((nal[0] & 0xE0) | k_fu_a);
      const std::uint8_t type = nal[0] & 0x1F;
      const std::size_t piece = max_payload - 2;
      // Starts at 1 because the header byte travels in the two prefix bytes. With max_payload
      // 1200, a unit of 3000 bytes has 2999 to send, in pieces of 1198, 1198 and 603. A unit that
      // gets here needs at least two pieces, so no packet has both the start and the end bit,
      // which handle_payload would refuse.
      for (std::size_t at = 1; at < nal.size(); at += piece) {
        const std::size_t length = std::min(piece, nal.size() - at);
        std::uint8_t header = type;
        if (at == 1) header |= 0x80;
        if (at + length == nal.size()) header |= 0x40;
        std::vector<std::uint8_t> packet{indicator, header};
        packet.insert(packet.end(), nal.begin() + static_cast<std::ptrdiff_t>(at),
                      nal.begin() + static_cast<std::ptrdiff_t>(at + length));
        packets.push_back(std::move(packet));
      }
      ++k;
      continue;
    }
    // As many following small units as fit go together in one STAP-A.
    std::size_t end = k;
    std::size_t total = 1;
    std::uint8_t nri = 0;
    // A unit costs its size plus a two-byte length, on top of the aggregate's one header byte. At
    // max_payload 100, units of 40 and 50 bytes make 1 + 42 + 52 = 95 and go together; another of
    // 10 would need 107.
    while (end < units->size() && (*units)[end].size() <= max_payload && total + 2 + (*units)[end].size() <= max_payload) {
      total += 2 + (*units)[end].size();
      nri = std::max<std::uint8_t>(nri, (*units)[end][0] & 0x60);
      ++end;
    }
    // A single unit goes out plain, without the three bytes of overhead. This also covers a unit
    // that fits only without them: `end` is then still `k`, and the loop would not advance.
    if (end - k <= 1) {
      packets.emplace_back(nal.begin(), nal.end());
      ++k;
      continue;
    }
    std::vector<std::uint8_t> packet;
    packet.reserve(total);
    packet.push_back(static_cast<std::uint8_t>(nri | k_stap_a));
    for (; k < end; ++k) {
      const auto unit = (*units)[k];
      packet.push_back(static_cast<std::uint8_t>(unit.size() >> 8));
      packet.push_back(static_cast<std::uint8_t>(unit.size()));
      packet.insert(packet.end(), unit.begin(), unit.end());
    }
    packets.push_back(std::move(packet));
  }
  return packets;
}

// m_contiguous and m_expected stay as they are: they carry what happened before this frame into
// its result.
void H264Depacketizer::start_frame(std::uint32_t timestamp) {
  m_frame.clear();
  m_fragment.clear();
  m_nal_units = 0;
  m_timestamp = timestamp;
  m_in_frame = true;
  m_frame_broken = false;
  m_in_fragment = false;
  m_over_bounds = false;
  m_keyframe = false;
}

// Counts a frame once, however many of its packets are bad. m_in_frame stays set, so later packets
// with this timestamp are skipped instead of opening a new frame.
void H264Depacketizer::drop_frame() {
  if (!m_frame_broken) ++m_counters.dropped_frames;
  m_frame_broken = true;
  m_frame.clear();
  m_fragment.clear();
  m_in_fragment = false;
  m_contiguous = false;
}

// `nal` must hold at least its header byte. m_over_bounds tells push that the failure costs the
// frame, not just the unit.
bool H264Depacketizer::append_nal(std::span<const std::uint8_t> nal) {
  if (m_nal_units == k_max_h264_nal_units || m_frame.size() + 4 + nal.size() > k_max_h264_frame) {
    m_over_bounds = true;
    return false;
  }
  m_frame.insert(m_frame.end(), std::begin(k_start_code), std::end(k_start_code));
  m_frame.insert(m_frame.end(), nal.begin(), nal.end());
  ++m_nal_units;
  m_keyframe = m_keyframe || is_keyframe_nal(nal[0]);
  return true;
}

// False drops the frame: past the bounds, or a packet that breaks the
// unit in progress.
bool H264Depacketizer::handle_payload(std::span<const std::uint8_t> payload) {
  if (payload.empty() || (payload[0] & 0x80) != 0) return false;
  const std::uint8_t type = payload[0] & 0x1F;
  if (type >= 1 && type <= 23) {
    if (m_in_fragment) return false;
    return append_nal(payload);
  }
  if (type == k_stap_a) {
    if (m_in_fragment) return false;
    // Checked whole before anything is taken: a length past the end
    // discards the packet.
    std::size_t at = 1;
    std::size_t count = 0;
    while (at < payload.size()) {
      if (at + 2 > payload.size()) return false;
      const std::size_t length = (std::size_t{payload[at]} << 8) | payload[at + 1];
      if (length == 0 || at + 2 + length > payload.size()) return false;
      at += 2 + length;
      ++count;
    }
    if (count == 0) return false;
    // The first pass proved the lengths, so only the bounds can stop this one; push then drops the
    // frame, including units already appended.
    for (at = 1; at < payload.size();) {
      const std::size_t length = (std::size_t{payload[at]} << 8) | payload[at + 1];
      if (!append_nal(payload.subspan(at + 2, length))) return false;
      at += 2 + length;
    }
    return true;
  }
  if (type == k_fu_a) {
    if (payload.size() < 3) return false;
    const std::uint8_t header = payload[1];
    const bool start = (header & 0x80) != 0;
    const bool end = (header & 0x40) != 0;
    if (start && end) return false;
    const auto body = payload.subspan(2);
    if (start) {
      if (m_in_fragment) return false;
      m_in_fragment = true;
      m_fragment.clear();
      // Reverses the split in packetize_h264: the top three bits come from the indicator, the type
      // from the fragment header. Bytes 7C 85 give 60 | 05 = 65.
      m_fragment.push_back(static_cast<std::uint8_t>((payload[0] & 0xE0) | (header & 0x1F)));
    } else if (!m_in_fragment || (m_fragment[0] & 0x1F) != (header & 0x1F)) {
      return false;
    }
    // Checked at each piece, so a series that never ends cannot grow m_fragment past the frame
    // limit.
    if (m_frame.size() + 4 + m_fragment.size() + body.size() > k_max_h264_frame) {
      m_over_bounds = true;
      return false;
    }
    m_fragment.insert(m_fragment.end(), body.begin(), body.end());
    if (end) {
      m_in_fragment = false;
      const bool appended = append_nal(m_fragment);
      m_fragment.clear();
      return appended;
    }
    return true;
  }
  // Types 0 and 25-31 (other aggregates, FU-B, reserved) are not in mode 1.
  return false;
}

std::optional<H264Frame> H264Depacketizer::push(std::uint16_t sequence, std::uint32_t timestamp, bool marker,
                                                std::span<const std::uint8_t> payload) {
  // Any number but the next one is a gap, a repeated or late one too. The cast below makes 0
  // follow 65535.
  const bool gap = m_expected && sequence != *m_expected;
  m_expected = static_cast<std::uint16_t>(sequence + 1);
  if (m_in_frame && timestamp != m_timestamp) {
    // The previous frame never saw its marker: it is incomplete.
    if (!m_frame_broken) ++m_counters.dropped_frames;
    m_in_frame = false;
    m_contiguous = false;
  }
  const bool continuing = m_in_frame;
  if (!m_in_frame) start_frame(timestamp);
  if (gap) {
    m_contiguous = false;
    // What was lost belonged to this frame: it cannot be completed. (A gap
    // before a frame's first packet may have cost only the frame before.)
    if (continuing) drop_frame();
  }
  if (!m_frame_broken && !handle_payload(payload)) {
    ++m_counters.dropped_packets;
    // An unusable packet on its own (a fragment without its start, a bad
    // aggregate) costs its unit; bounds exceeded cost the frame.
    if (m_over_bounds) {
      drop_frame();
    } else {
      m_in_fragment = false;
      m_fragment.clear();
      m_contiguous = false;
    }
  }
  if (!marker) return std::nullopt;
  m_in_frame = false;
  // A fragment still open at the marker means its end piece never came.
  if (m_frame_broken || m_frame.empty() || m_in_fragment) {
    if (!m_frame_broken) ++m_counters.dropped_frames;
    m_contiguous = false;
    return std::nullopt;
  }
  H264Frame frame{std::move(m_frame), m_timestamp, m_contiguous, m_keyframe};
  m_frame = {};
  // A delivered frame clears the mark, so a loss is reported on the next delivered frame only.
  m_contiguous = true;
  return frame;
}

}  // namespace veska::media::rtc::rtp
