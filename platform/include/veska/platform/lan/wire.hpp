#pragma once

/// What travels between a LAN room's host and a joining computer, apart
/// from the TLS library itself: the invitation link and its strict
/// base64url, the set of addresses a room may use, and the framing of the
/// connection's messages over any byte stream. Everything read from a peer
/// is bounded here: a frame's length, its text, and the link's size.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veska/media/rtc/address.hpp"

namespace veska::platform::lan {

/// A failure of the LAN transport: a fixed Russian text, or a text another
/// layer gave (the system's socket error, the voice session's own text).
class LanError {
 public:
  template <std::size_t N>
  consteval LanError(const char (&text)[N]) : m_literal(text, N - 1) {}  // NOLINT: a literal converts implicitly
  /// A text that another layer made and that is shown as it is.
  [[nodiscard]] static LanError foreign(std::string text);

  [[nodiscard]] std::string_view text() const noexcept { return m_owned ? std::string_view(*m_owned) : m_literal; }
  friend bool operator==(const LanError& a, const LanError& b) { return a.text() == b.text(); }

 private:
  LanError() = default;
  std::string_view m_literal;
  std::optional<std::string> m_owned;
};

inline constexpr std::size_t k_room_key_bytes = 32;
using RoomKey = std::array<std::uint8_t, k_room_key_bytes>;
/// "VESKAL1" and a line feed, sent by the joining side right after the handshake.
inline constexpr std::array<std::uint8_t, 8> k_lan_magic{'V', 'E', 'S', 'K', 'A', 'L', '1', '\n'};
/// The largest message on the connection (the SDP offer and answer).
inline constexpr std::size_t k_max_lan_message = 49152;
inline constexpr std::size_t k_max_invitation_bytes = 2048;
inline constexpr std::size_t k_max_room_certificate = 1024;
inline constexpr std::uint8_t k_keep_alive_byte = 0x01;
/// The host and seven participants.
inline constexpr std::uint8_t k_max_room_people = 8;

/// Every period of the protocol and of the room threads. The product uses
/// the defaults; tests scale them down.
struct LanTimings {
  std::chrono::milliseconds connect{3000};
  std::chrono::milliseconds socket_timeout{3000};
  std::chrono::milliseconds join_receive{120};
  std::chrono::milliseconds host_receive{250};
  std::chrono::milliseconds keep_alive_period{500};
  /// Silence that ends a connection: the joining side ends after more than
  /// this, the host once the whole-second count of the silence reaches it.
  std::chrono::milliseconds silence{6000};
  /// The joining side's whole offer/answer exchange, from the start of its
  /// call session to the host's answer read.
  std::chrono::milliseconds offer_deadline{5000};
  /// The host's bound for an accepted connection's handshake, magic and key.
  std::chrono::milliseconds handshake{2000};
  std::chrono::milliseconds ready_deadline{20000};
  std::chrono::milliseconds host_round{4};
  std::chrono::milliseconds mix_period{20};
};

/// The host's address and TCP port; a version 6 address may carry a scope id.
struct RoomAddress {
  media::rtc::Address address;
  std::uint32_t scope_id = 0;
  friend bool operator==(const RoomAddress&, const RoomAddress&) = default;
};

struct LanInvitation {
  RoomAddress room;
  RoomKey key{};
  /// The DER bytes of the room certificate, 1 to 1024 of them.
  std::vector<std::uint8_t> certificate;
};

/// Private IPv4 ranges, 127/8, 169.254/16, IPv6 fc00::/7 and ::1; nothing
/// else (public, fe80::/10, IPv4-mapped and unspecified addresses are refused).
[[nodiscard]] bool is_lan_address(const media::rtc::Address& address) noexcept;
/// The addresses a room may be hosted on as the interface list offers them:
/// the LAN set without loopback and without 169.254/16, whose voice
/// candidates the call's ICE refuses.
[[nodiscard]] bool is_hostable_interface_address(const media::rtc::Address& address) noexcept;

/// The address in the link's form: "10.0.0.1:5" or "[fd00::1%3]:5" (RFC 5952).
[[nodiscard]] std::string room_address_text(const RoomAddress& room);
/// The IP alone in its standard text form (dotted decimal or RFC 5952).
[[nodiscard]] std::string ip_text(const media::rtc::Address& address);

/// Base64url (RFC 4648 section 5) without padding.
[[nodiscard]] std::string encode_base64url(std::span<const std::uint8_t> bytes);
/// Only the canonical form: no "=", nothing outside the alphabet, no length
/// of the form 4k+1, no leftover bits in the last character.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_base64url(std::string_view text);

[[nodiscard]] std::string format_lan_invitation(const RoomAddress& room, const RoomKey& key,
                                                std::span<const std::uint8_t> certificate);
/// "Некорректное приглашение в локальную комнату" for anything but a valid
/// link; the text itself is never echoed.
[[nodiscard]] std::expected<LanInvitation, LanError> parse_lan_invitation(std::string_view text);

/// How one read or write of a byte stream failed.
enum class StreamFault : std::uint8_t {
  /// Nothing arrived within the receive time-out (would-block, timed out, interrupted).
  Transient,
  /// The peer closed the stream.
  Closed,
  Broken,
};
[[nodiscard]] constexpr bool is_transient_io_error(StreamFault fault) noexcept { return fault == StreamFault::Transient; }

/// The connection's byte stream as the framing sees it: the TLS stream in
/// the product, a scripted one in tests. One thread uses it at a time.
class LanStream {
 public:
  virtual ~LanStream() = default;
  /// Some bytes (at least one) into `buffer`, or why none came.
  [[nodiscard]] virtual std::expected<std::size_t, StreamFault> read_some(std::span<std::uint8_t> buffer) = 0;
  /// All of `bytes`, or why not.
  [[nodiscard]] virtual std::expected<void, StreamFault> write_all(std::span<const std::uint8_t> bytes) = 0;
  /// Sends what is buffered now.
  [[nodiscard]] virtual std::expected<void, StreamFault> flush() = 0;
};

/// Exactly `buffer.size()` bytes; an interrupted read is retried, a read of
/// nothing (closed) or any other failure, a time-out included, ends it.
[[nodiscard]] std::expected<void, StreamFault> read_exact_tls(LanStream& stream, std::span<std::uint8_t> buffer);
/// The 4-byte big-endian length, the text, a flush. "Слишком большое
/// сообщение LAN" (nothing written) for an empty text or one over 49,152
/// bytes; "Соединение с участником прервано" when the stream fails.
[[nodiscard]] std::expected<void, LanError> write_lan_message(LanStream& stream, std::string_view text);
/// One message: "Локальное соединение закрыто" (no length), "Некорректный
/// размер сообщения LAN" (0 or over 49,152), "Обмен LAN прерван" (the text
/// cut short), "Некорректное сообщение LAN" (not UTF-8).
[[nodiscard]] std::expected<std::string, LanError> read_lan_message(LanStream& stream);

/// The 8 bytes equal the magic.
[[nodiscard]] bool magic_matches(std::span<const std::uint8_t, 8> bytes) noexcept;

}  // namespace veska::platform::lan
