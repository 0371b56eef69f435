#pragma once

// H.264 in RTP with packetization mode 1: an access unit (Annex B bytes) is
// sent as single NAL unit packets, STAP-A aggregates of small units and FU-A
// fragments of large ones; the receiver rebuilds access units from them.
// Everything received is bounded: 2,097,152 bytes and 512 NAL units per
// access unit, and a frame is dropped at the first packet lost inside it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veska::media::rtc::rtp {

inline constexpr std::size_t k_max_h264_frame = 2097152;
inline constexpr std::size_t k_max_h264_nal_units = 512;
inline constexpr std::uint32_t k_h264_clock_rate = 90000;

/// The NAL units of an Annex B access unit, start codes and trailing zero
/// bytes removed; empty units are skipped. Nothing when there are more than
/// 512.
[[nodiscard]] std::optional<std::vector<std::span<const std::uint8_t>>> split_annex_b(
    std::span<const std::uint8_t> access_unit);

/// RTP payloads of one access unit, each at most `max_payload` bytes (at
/// least 16); the last one carries the marker.
[[nodiscard]] std::expected<std::vector<std::vector<std::uint8_t>>, std::string> packetize_h264(
    std::span<const std::uint8_t> access_unit, std::size_t max_payload);

/// Whether a NAL unit, by its header byte, is one a decoder can start a
/// picture from: an IDR slice (5) or a sequence parameter set (7). The one
/// key-frame rule of received video.
[[nodiscard]] constexpr bool is_keyframe_nal(std::uint8_t header) noexcept {
  const std::uint8_t type = header & 0x1F;
  return type == 5 || type == 7;
}

struct H264Frame {
  /// Annex B, each NAL unit after a 00 00 00 01 start code.
  std::vector<std::uint8_t> access_unit;
  std::uint32_t timestamp = 0;
  /// False when packets were lost since the previous frame or inside this
  /// one: the receiver should ask for a keyframe unless this one is.
  bool contiguous = true;
  /// Holds an IDR slice or a sequence parameter set.
  bool keyframe = false;
};

struct H264DepacketizerCounters {
  std::uint64_t dropped_packets = 0;
  std::uint64_t dropped_frames = 0;
};

class H264Depacketizer {
 public:
  /// One received RTP payload; returns a frame when the marker completes one.
  [[nodiscard]] std::optional<H264Frame> push(std::uint16_t sequence, std::uint32_t timestamp, bool marker,
                                              std::span<const std::uint8_t> payload);
  [[nodiscard]] const H264DepacketizerCounters& counters() const noexcept { return m_counters; }

 private:
  void start_frame(std::uint32_t timestamp);
  void drop_frame();
  bool append_nal(std::span<const std::uint8_t> nal);
  bool handle_payload(std::span<const std::uint8_t> payload);

  std::vector<std::uint8_t> m_frame;
  std::vector<std::uint8_t> m_fragment;
  std::size_t m_nal_units = 0;
  std::uint32_t m_timestamp = 0;
  std::optional<std::uint16_t> m_expected;
  bool m_in_frame = false;
  bool m_frame_broken = false;  // the rest of this frame is dropped
  bool m_contiguous = true;
  bool m_in_fragment = false;
  bool m_over_bounds = false;
  bool m_keyframe = false;
  H264DepacketizerCounters m_counters;
};

}  // namespace veska::media::rtc::rtp
