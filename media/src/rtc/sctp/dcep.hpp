#pragma once

// The data channel establishment protocol spoken on an SCTP stream before its
// first message: an open request carrying the channel's label and kind, and
// the one-byte acknowledgement. Only ordered, reliable channels are offered
// or accepted by this client.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace veska::media::rtc::sctp {

/// Payload protocol identifiers of the messages on a data channel stream.
namespace ppid {
inline constexpr std::uint32_t k_dcep = 50;
inline constexpr std::uint32_t k_string = 51;
inline constexpr std::uint32_t k_binary = 53;
inline constexpr std::uint32_t k_string_empty = 56;
inline constexpr std::uint32_t k_binary_empty = 57;
}  // namespace ppid

inline constexpr std::size_t k_max_label = 1024;
inline constexpr std::size_t k_max_protocol = 1024;
inline constexpr std::size_t k_max_message = 65536;

inline constexpr std::uint8_t k_open = 0x03;
inline constexpr std::uint8_t k_ack = 0x02;
/// Channel type byte of a reliable channel with ordered delivery.
inline constexpr std::uint8_t k_reliable_ordered = 0x00;

struct OpenRequest {
  std::uint8_t channel_type = k_reliable_ordered;
  std::uint16_t priority = 0;
  std::uint32_t reliability = 0;
  std::string label;
  std::string protocol;
};

struct Ack {};

using ControlMessage = std::variant<OpenRequest, Ack>;

/// Nothing for an unknown message type, a truncated or overlong message, or a
/// label or protocol longer than the limits above.
[[nodiscard]] std::optional<ControlMessage> parse_control(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::vector<std::uint8_t> build_open(const OpenRequest& request);
[[nodiscard]] std::vector<std::uint8_t> build_ack();

}  // namespace veska::media::rtc::sctp
