/*
 * Translates data channel control messages between bytes and structs. parse_control checks the
 * type byte and both lengths before it copies any text, and gives nothing for a message it can't
 * account for in full. build_open writes the same field order that parse_control reads, so a
 * layout change has to be made in both.
 */
#include "rtc/sctp/dcep.hpp"

#include "rtc/wire.hpp"

namespace veska::media::rtc::sctp {
namespace {

// Type and channel type take 1 byte each, priority 2, reliability 4 and the two lengths 2 each: 12
// in all, the offset at which the label starts.
constexpr std::size_t k_open_header = 12;

using wire::put16;
using wire::read16;
using wire::read32;

}  // namespace

std::optional<ControlMessage> parse_control(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  if (bytes[0] == k_ack) {
    if (bytes.size() != 1) return std::nullopt;
    return Ack{};
  }
  if (bytes[0] != k_open || bytes.size() < k_open_header) return std::nullopt;
  const std::size_t label_length = read16(bytes, 8);
  const std::size_t protocol_length = read16(bytes, 10);
  if (label_length > k_max_label || protocol_length > k_max_protocol) return std::nullopt;
  // The lengths must account for the message exactly: bytes past them would
  // be a second message or garbage, and lengths past the end a lie.
  if (bytes.size() != k_open_header + label_length + protocol_length) return std::nullopt;
  OpenRequest request;
  request.channel_type = bytes[1];
  request.priority = read16(bytes, 2);
  request.reliability = read32(bytes, 4);
  // The size check above proves both texts lie inside bytes. With lengths 4 and 3 the message has
  // 19 bytes: label at 12, protocol at 16.
  const auto* text = reinterpret_cast<const char*>(bytes.data() + k_open_header);
  request.label.assign(text, label_length);
  request.protocol.assign(text + label_length, protocol_length);
  return request;
}

std::vector<std::uint8_t> build_open(const OpenRequest& request) {
  std::vector<std::uint8_t> out;
  out.reserve(k_open_header + request.label.size() + request.protocol.size());
  out.push_back(k_open);
  out.push_back(request.channel_type);
  put16(out, request.priority);
  // The 32-bit field goes out as two halves, high first: 0x00010002 becomes 0x0001, then 0x0002.
  put16(out, static_cast<std::uint16_t>(request.reliability >> 16));
  put16(out, static_cast<std::uint16_t>(request.reliability));
  put16(out, static_cast<std::uint16_t>(request.label.size()));
  put16(out, static_cast<std::uint16_t>(request.protocol.size()));
  out.insert(out.end(), request.label.begin(), request.label.end());
  out.insert(out.end(), request.protocol.begin(), request.protocol.end());
  return out;
}

std::vector<std::uint8_t> build_ack() { return {k_ack}; }

}  // namespace veska::media::rtc::sctp
