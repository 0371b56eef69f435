/*
 * Reads and writes the audio level of an RTP packet as a one-byte-form header extension. The
 * reader walks the elements of a parsed header until it meets the wanted id; the writer lays out a
 * whole packet whose single extension element is the level.
 */
#include "rtc/rtp/audio_level.hpp"

#include <cstring>

namespace veska::media::rtc::rtp {

namespace {
constexpr std::uint16_t k_one_byte_profile = 0xBEDE;
}  // namespace

std::optional<AudioLevelElement> read_audio_level(std::span<const std::uint8_t> packet, const Header& header,
                                                  std::uint8_t id) noexcept {
  // Also guards the subspan below, which must lie within the packet.
  if (header.extension_profile != k_one_byte_profile || header.extension_size == 0 ||
      header.extension_offset + header.extension_size > packet.size()) {
    return std::nullopt;
  }
  const auto data = packet.subspan(header.extension_offset, header.extension_size);
  std::size_t at = 0;
  while (at < data.size()) {
    const std::uint8_t first = data[at];
    if (first == 0) {  // padding
      ++at;
      continue;
    }
    const std::uint8_t element = first >> 4;
    if (element == 15) return std::nullopt;  // the rest is to be ignored
    // The low four bits hold the length minus one, so 0 means one data byte.
    const std::size_t length = static_cast<std::size_t>(first & 0x0F) + 1;
    if (at + 1 + length > data.size()) return std::nullopt;
    if (element == id) {
      const std::uint8_t value = data[at + 1];
      // The top bit is the voice flag, the rest the level below full scale: 0x9E gives voice and
      // -30.
      return AudioLevelElement{(value & 0x80) != 0, static_cast<std::int8_t>(-static_cast<int>(value & 0x7F))};
    }
    at += 1 + length;
  }
  return std::nullopt;
}

// `out` must have room for the 12-byte header, the extension and the payload.
std::size_t write_with_audio_level(std::span<std::uint8_t> out, const Header& header, std::uint8_t id,
                                   AudioLevelElement level, std::span<const std::uint8_t> payload) noexcept {
  // The fixed header without the payload, then the extension bit and its words.
  (void)write(out, header, {});
  std::uint8_t* p = out.data();
  p[0] |= 0x10;
  // Clamped to seven bits: 3 becomes 0, -30 becomes 30 and -128 becomes 127.
  const int magnitude = level.level >= 0 ? 0 : (level.level < -127 ? 127 : -level.level);
  // Profile, a length of one 32-bit word, then the element padded with two zeros. Id 1 with voice
  // at -30 gives 0x10 0x9E 0 0.
  const std::uint8_t extension[k_audio_level_extension_bytes] = {
      static_cast<std::uint8_t>(k_one_byte_profile >> 8),
      static_cast<std::uint8_t>(k_one_byte_profile & 0xFF),
      0,
      1,
      static_cast<std::uint8_t>(id << 4),
      static_cast<std::uint8_t>((level.voice ? 0x80 : 0) | magnitude),
      0,
      0};
  std::memcpy(p + 12, extension, sizeof extension);
  if (!payload.empty()) std::memcpy(p + 12 + sizeof extension, payload.data(), payload.size());
  return 12 + sizeof extension + payload.size();
}

}  // namespace veska::media::rtc::rtp
