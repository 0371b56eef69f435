#pragma once

// The client-to-mixer audio level (RFC 6464) in the one-byte header
// extension form (RFC 8285): written after the fixed header of a sent packet
// and read from a received one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "rtc/rtp/rtp_packet.hpp"

namespace veska::media::rtc::rtp {

struct AudioLevelElement {
  bool voice = false;
  /// -127..0 dBov.
  std::int8_t level = -127;
};

/// The bytes the extension adds to a packet.
inline constexpr std::size_t k_audio_level_extension_bytes = 8;

/// The element with `id` of a parsed packet's one-byte extension; nothing
/// when the packet has none, another profile, or a malformed element list.
[[nodiscard]] std::optional<AudioLevelElement> read_audio_level(std::span<const std::uint8_t> packet,
                                                                const Header& header, std::uint8_t id) noexcept;

/// The packet with the extension at the front of `out`, which must hold 20
/// bytes more than the payload; returns its length.
std::size_t write_with_audio_level(std::span<std::uint8_t> out, const Header& header, std::uint8_t id,
                                   AudioLevelElement level, std::span<const std::uint8_t> payload) noexcept;

}  // namespace veska::media::rtc::rtp
