#pragma once

// What the session's source files share: the socket and codecs it owns, and
// the address rules of its socket.

#include <opus/opus.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veska/media/net/udp_socket.hpp"
#include "veska/media/voice/voice_session.hpp"

namespace veska::media::voice {

struct VoiceSession::Owned {
  net::UdpSocket socket;
  OpusEncoder* encoder = nullptr;
  OpusDecoder* decoder = nullptr;

  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (encoder != nullptr) opus_encoder_destroy(encoder);
    if (decoder != nullptr) opus_decoder_destroy(decoder);
  }
};

namespace session_detail {

/// libopus failures read as the call's name, a colon, a space and libopus's text.
[[nodiscard]] inline std::string opus_error(std::string_view call, int error) {
  return std::string(call) + ": " + opus_strerror(error);
}

/// An H.264 payload of packetization mode 1: its level_idc (31 when it has no
/// profile-level-id) and whether it had one.
struct H264Payload {
  std::uint8_t level_idc = 31;
  bool has_profile = false;
};
[[nodiscard]] std::optional<H264Payload> h264_payload_level(std::string_view codec, std::string_view fmtp);
[[nodiscard]] bool equal_ascii_case(std::string_view a, std::string_view b) noexcept;

[[nodiscard]] bool same_ip(const rtc::Address& a, const rtc::Address& b) noexcept;
[[nodiscard]] bool is_loopback(const rtc::Address& address) noexcept;
/// Not a destination anything is sent to: unspecified, broadcast, multicast.
[[nodiscard]] bool is_unusable_destination(const rtc::Address& address) noexcept;

/// Whether a session's stack is given a received datagram: STUN, DTLS or
/// RTP by its first byte (RFC 7983), and past STUN only from the selected
/// pair or a request of this session.
[[nodiscard]] bool takes_datagram(const rtc::Stack& stack, const rtc::Address& source,
                                  std::span<const std::uint8_t> datagram);

}  // namespace session_detail
}  // namespace veska::media::voice
