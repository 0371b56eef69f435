#pragma once

// The session descriptions this stack writes and reads (RFC 8866 with the
// WebRTC attributes of RFC 8829): bounded parsing of a peer's text into what
// negotiation needs, and writing our own.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/media/rtc/candidate.hpp"

namespace veska::media::rtc::sdp {

inline constexpr std::size_t k_max_bytes = 49152;
inline constexpr std::size_t k_max_lines = 4096;
inline constexpr std::size_t k_max_media = 32;

enum class Setup : std::uint8_t { ActPass, Active, Passive };
enum class Direction : std::uint8_t { SendRecv, SendOnly, RecvOnly, Inactive };

struct Format {
  std::uint8_t payload_type = 0;
  std::string name;  // as written ("opus")
  std::uint32_t clock_rate = 0;
  std::uint8_t channels = 1;
  std::string fmtp;
  // "a=rtcp-fb" values for this payload type ("nack", "nack pli").
  std::vector<std::string> feedback;
};

inline constexpr std::string_view k_data_channel_protocol = "UDP/DTLS/SCTP";
// The form before RFC 8841, which older peers (aiortc among them) still
// offer: "m=application 9 DTLS/SCTP 5000" with "a=sctpmap:5000
// webrtc-datachannel <streams>". An answer to it takes the same form.
inline constexpr std::string_view k_legacy_data_channel_protocol = "DTLS/SCTP";
inline constexpr std::size_t k_max_feedback = 8;

struct Media {
  std::string kind;  // "audio", "video", "application"
  std::uint16_t port = 9;
  std::string protocol;
  std::vector<std::uint8_t> payload_types;
  std::vector<Format> formats;
  std::string mid;
  Direction direction = Direction::SendRecv;
  std::string ufrag;
  std::string pwd;
  std::string fingerprint;  // sha-256 only
  std::optional<Setup> setup;
  std::vector<Candidate> candidates;
  bool rtcp_mux = false;
  std::vector<std::uint32_t> ssrcs;
  // "a=ssrc-group:FID": a stream and the one carrying its retransmissions.
  std::vector<std::uint32_t> fid_group;
  // A data channel section ("m=application ... UDP/DTLS/SCTP webrtc-datachannel"
  // with "a=sctp-port", or the older "DTLS/SCTP <port>" with its "a=sctpmap").
  std::optional<std::uint16_t> sctp_port;
  // The older form's media line format, the SCTP port its "a=sctpmap" maps.
  std::optional<std::uint16_t> legacy_format_port;
  // Absent: the peer did not say (RFC 8841 then means 64 KiB); 0: no limit.
  std::optional<std::uint32_t> max_message_size;
  // The "a=extmap" id of the client-to-mixer audio level (RFC 6464), 1-14.
  std::optional<std::uint8_t> audio_level_id;
};

inline constexpr std::string_view k_audio_level_uri = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";

/// Whether the section's protocol is a data channel's, in either form.
[[nodiscard]] inline bool is_data_channel_protocol(std::string_view protocol) noexcept {
  return protocol == k_data_channel_protocol || protocol == k_legacy_data_channel_protocol;
}

struct Description {
  std::uint64_t session_id = 0;
  std::vector<Media> media;
  // Session-level values; media-level ones win.
  std::string ufrag;
  std::string pwd;
  std::string fingerprint;
  std::optional<Setup> setup;
};

[[nodiscard]] std::expected<Description, std::string> parse(std::string_view text);
[[nodiscard]] std::string write(const Description& description, std::string_view cname);

}  // namespace veska::media::rtc::sdp
