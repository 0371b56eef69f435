/*
 * Turns room addresses and invitations into text and back, and frames the messages that travel
 * over a LAN stream. An invitation is the scheme, a socket address, the version mark, then the
 * room key and certificate in base64url with a dot between them; format_lan_invitation and
 * parse_lan_invitation must change together. Parsing runs from the outside in and stops at the
 * first part that does not fit, so a returned invitation has a LAN address, a nonzero port, a key
 * of full length and a certificate that is not empty. Messages carry a four-byte big-endian length
 * before the text, and writer and reader apply the same size limit. The functions here keep no
 * state between calls.
 */
#include "veska/platform/lan/wire.hpp"

#include <algorithm>
#include <charconv>

#include "veska/base/text.hpp"

namespace veska::platform::lan {
namespace {

constexpr std::string_view k_scheme = "veska-lan://";
constexpr std::string_view k_version = "/v1/";
// The position of a character is its six-bit value, and alphabet_value computes the same mapping
// by ranges. Changing one without the other breaks the round trip.
constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// The one answer to every way an invitation can be malformed, so the caller cannot tell from it
// which part was wrong.
constexpr LanError k_bad_invitation = "Некорректное приглашение в локальную комнату";

// Returns -1 for a character outside k_alphabet, including the "=" of padded base64.
int alphabet_value(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Compares the leading `bits` bits, a byte at a time. With {172, 16} and 12 bits the first byte is
// compared whole and the second under mask 0xF0: 172.31.x.x matches because 31 & 0xF0 is 16,
// 172.32.x.x does not. The prefix must list enough bytes to cover `bits`, since the loop also ends
// when the list runs out and the remaining bits then go uncompared.
bool in_prefix(const std::array<std::uint8_t, 16>& ip, std::initializer_list<std::uint8_t> prefix, unsigned bits) {
  unsigned index = 0;
  for (const std::uint8_t byte : prefix) {
    const unsigned take = std::min(bits, 8U);
    if (take == 0) break;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - take));
    if ((ip[index] & mask) != (byte & mask)) return false;
    bits -= take;
    ++index;
  }
  return true;
}

bool is_ipv6_loopback(const std::array<std::uint8_t, 16>& ip) {
  return std::all_of(ip.begin(), ip.begin() + 15, [](std::uint8_t b) { return b == 0; }) && ip[15] == 1;
}

bool is_loopback(const media::rtc::Address& address) {
  return address.v6 ? is_ipv6_loopback(address.ip) : address.ip[0] == 127;
}

bool is_link_local_v4(const media::rtc::Address& address) {
  return !address.v6 && in_prefix(address.ip, {169, 254}, 16);
}

// A decimal number of at most `digits` digits without a leading zero.
std::optional<std::uint32_t> parse_decimal(std::string_view text, std::size_t digits, std::uint32_t limit) {
  // Refusing leading zeros gives a number a single spelling and avoids the octal reading that some
  // address parsers give to "010".
  if (text.empty() || text.size() > digits || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint32_t>(c - '0');
    // Checked before the step, so a number past the limit cannot wrap back under it.
    if (digit > limit || value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<media::rtc::Address> parse_ipv4(std::string_view text) {
  media::rtc::Address address;
  for (std::size_t part = 0; part < 4; ++part) {
    // The last part takes all the remaining text, so a fifth part such as ".5" lands in
    // parse_decimal and fails there on the dot.
    const std::size_t dot = part < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto value = parse_decimal(text.substr(0, dot), 3, 255);
    if (!value) return std::nullopt;
    address.ip[part] = static_cast<std::uint8_t>(*value);
    text.remove_prefix(std::min(text.size(), dot + (part < 3 ? 1 : 0)));
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

// Accepts "a.b.c.d:port" and "[v6]:port" or "[v6%scope]:port", the forms room_address_text writes.
// Host names are not resolved, and port 0 is refused because nobody can connect to it.
std::optional<RoomAddress> parse_socket_address(std::string_view text) {
  RoomAddress room;
  std::string_view port_text;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    // The port is mandatory: the bracket must be followed by a colon, and the size test comes
    // first so that text[close + 1] stays in range.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    std::string_view ip = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
    // The scope must be numeric, as in "%3"; an interface name such as "%eth0" fails. It is cut
    // off here because the address parser below gets the bare address.
    if (const std::size_t percent = ip.find('%'); percent != std::string_view::npos) {
      const auto scope = parse_decimal(ip.substr(percent + 1), 10, 0xFFFFFFFFU);
      if (!scope) return std::nullopt;
      room.scope_id = *scope;
      ip = ip.substr(0, percent);
    }
    if (ip.empty() || ip.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return std::nullopt;
    auto parsed = media::rtc::Address::parse(ip, 0);
    // Brackets are for IPv6 alone, so an IPv4 address inside them is turned down even if the
    // parser understands it.
    if (!parsed || !parsed->v6) return std::nullopt;
    room.address = *parsed;
  } else {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto parsed = parse_ipv4(text.substr(0, colon));
    if (!parsed) return std::nullopt;
    room.address = *parsed;
    port_text = text.substr(colon + 1);
  }
  const auto port = parse_decimal(port_text, 5, 65535);
  if (!port || *port == 0) return std::nullopt;
  room.address.port = static_cast<std::uint16_t>(*port);
  return room;
}

std::string ipv6_text(const std::array<std::uint8_t, 16>& ip) {
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>(ip[2 * i] << 8 | ip[2 * i + 1]);
  // RFC 5952: the longest run of two or more zero groups (the first of equal
  // runs) becomes "::"; hex in lower case without leading zeros.
  std::size_t best_start = 8;
  // Starting at length 0 with a strict comparison below lets the first of equal runs win:
  // 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1.
  std::size_t best_length = 0;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length && j - i >= 2) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  // An IPv4-mapped address has five zero groups and then ffff; its last four bytes are printed in
  // dotted form, as in ::ffff:192.168.0.5.
  const bool mapped = best_start == 0 && best_length == 5 && groups[5] == 0xFFFF;
  std::string out;
  const auto hex = [&](std::uint16_t group) {
    char buffer[8];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, group, 16).ptr;
    out.append(buffer, end);
  };
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // One less than the run, because the loop's own increment still follows the continue.
      i += best_length - 1;
      if (mapped) {
        out += "ffff:" + std::to_string(ip[12]) + "." + std::to_string(ip[13]) + "." + std::to_string(ip[14]) + "." +
               std::to_string(ip[15]);
        return out;
      }
      continue;
    }
    // No separator at the very start or right after "::", which already ends in a colon.
    if (!out.empty() && !out.ends_with(':')) out += ':';
    hex(groups[i]);
  }
  return out;
}

}  // namespace

// For text built at run time: the error owns the string, so the caller's copy may go away.
LanError LanError::foreign(std::string text) {
  LanError error;
  error.m_owned = std::move(text);
  return error;
}

// Decides which addresses an invitation may point to: private, loopback and link-local ranges for
// IPv4, fc00::/7 and ::1 for IPv6. The seven-bit prefix covers both fc and fd as first byte. IPv6
// link-local addresses (fe80::/10) are not accepted.
bool is_lan_address(const media::rtc::Address& address) noexcept {
  const auto& ip = address.ip;
  if (address.v6) return in_prefix(ip, {0xFC}, 7) || is_ipv6_loopback(ip);
  return ip[0] == 10 || in_prefix(ip, {172, 16}, 12) || in_prefix(ip, {192, 168}, 16) || ip[0] == 127 ||
         in_prefix(ip, {169, 254}, 16);
}

// Narrower than is_lan_address: loopback is reachable from this machine alone, and 169.254.x.x is
// what a system gives itself when it gets no configured address.
bool is_hostable_interface_address(const media::rtc::Address& address) noexcept {
  return is_lan_address(address) && !is_loopback(address) && !is_link_local_v4(address);
}

std::string ip_text(const media::rtc::Address& address) {
  if (address.v6) return ipv6_text(address.ip);
  return std::to_string(address.ip[0]) + "." + std::to_string(address.ip[1]) + "." + std::to_string(address.ip[2]) + "." +
         std::to_string(address.ip[3]);
}

std::string room_address_text(const RoomAddress& room) {
  const std::string port = std::to_string(room.address.port);
  if (!room.address.v6) return ip_text(room.address) + ":" + port;
  std::string text = "[" + ip_text(room.address);
  // Scope 0 means no scope and is left out, so parsing the text gives 0 again.
  if (room.scope_id != 0) text += "%" + std::to_string(room.scope_id);
  return text + "]:" + port;
}

// Writes no padding: one leftover byte becomes two characters and two become three. A 32-byte
// input thus gives 43 characters, which is also what the reserve computes: (32 * 4 + 2) / 3.
std::string encode_base64url(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (const int shift : {18, 12, 6, 0}) out += k_alphabet[(v >> shift) & 63];
  }
  const std::size_t left = bytes.size() - i;
  if (left == 1) {
    const std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    out += k_alphabet[(v >> 18) & 63];
    out += k_alphabet[(v >> 12) & 63];
  } else if (left == 2) {
    const std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16 | bytes[i + 1] << 8;
    for (const int shift : {18, 12, 6}) out += k_alphabet[(v >> shift) & 63];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_base64url(std::string_view text) {
  // Four characters carry three bytes, so a remainder of one would hold six bits, too few for a
  // byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int value = alphabet_value(c);
    if (value < 0) return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
      // Keeps just the bits not yet written out. "AQ" gives the byte 1 and leaves four zero bits;
      // "AR" would give the same byte but leaves a 1, which the check after the loop refuses.
      bits &= (1U << count) - 1;
    }
  }
  // The leftover bits of the last character must be zero: one text, one value.
  if (bits != 0) return std::nullopt;
  return out;
}

std::string format_lan_invitation(const RoomAddress& room, const RoomKey& key, std::span<const std::uint8_t> certificate) {
  return std::string(k_scheme) + room_address_text(room) + std::string(k_version) + encode_base64url(key) + "." +
         encode_base64url(certificate);
}

std::expected<LanInvitation, LanError> parse_lan_invitation(std::string_view text) {
  // The limit applies before trimming, so surrounding white space counts towards it.
  if (text.size() > k_max_invitation_bytes) return std::unexpected(k_bad_invitation);
  text = base::trim_white_space(text);
  if (!text.starts_with(k_scheme)) return std::unexpected(k_bad_invitation);
  text.remove_prefix(k_scheme.size());
  const std::size_t version = text.find(k_version);
  if (version == std::string_view::npos) return std::unexpected(k_bad_invitation);
  auto room = parse_socket_address(text.substr(0, version));
  // Checked on the parsed address rather than on the text, so an invitation cannot send the
  // program to a host outside the local ranges.
  if (!room || !is_lan_address(room->address)) return std::unexpected(k_bad_invitation);
  const std::string_view rest = text.substr(version + k_version.size());
  // The dot is not in the base64url alphabet, so the first one ends the key, and a second one
  // makes the certificate fail to decode.
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::unexpected(k_bad_invitation);
  auto key = decode_base64url(rest.substr(0, dot));
  if (!key || key->size() != k_room_key_bytes) return std::unexpected(k_bad_invitation);
  auto certificate = decode_base64url(rest.substr(dot + 1));
  if (!certificate || certificate->empty() || certificate->size() > k_max_room_certificate) {
    return std::unexpected(k_bad_invitation);
  }
  LanInvitation invitation;
  invitation.room = *room;
  std::copy(key->begin(), key->end(), invitation.key.begin());
  invitation.certificate = std::move(*certificate);
  return invitation;
}

// A single read may return fewer bytes than asked, so this loops until the buffer is full. A read
// of zero bytes means the peer has closed. An empty buffer succeeds without touching the stream.
std::expected<void, StreamFault> read_exact_tls(LanStream& stream, std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto got = stream.read_some(buffer.subspan(filled));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected(StreamFault::Closed);
    filled += *got;
  }
  return {};
}

std::expected<void, LanError> write_lan_message(LanStream& stream, std::string_view text) {
  // Empty text is refused because the reader treats a length of 0 as an error. The size is also
  // bounded before it is narrowed to 32 bits.
  if (text.empty() || text.size() > k_max_lan_message) return std::unexpected(LanError("Слишком большое сообщение LAN"));
  const auto size = static_cast<std::uint32_t>(text.size());
  const std::array<std::uint8_t, 4> length{static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                                           static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // The flush belongs to sending: without it the message could stay in a buffer while the other
  // side waits. After a failure part of the message may already be out, so the framing of this
  // stream can no longer be relied on.
  if (!stream.write_all(length) || !stream.write_all(body) || !stream.flush()) {
    return std::unexpected(LanError("Соединение с участником прервано"));
  }
  return {};
}

std::expected<std::string, LanError> read_lan_message(LanStream& stream) {
  std::array<std::uint8_t, 4> length{};
  if (!read_exact_tls(stream, length)) return std::unexpected(LanError("Локальное соединение закрыто"));
  // Big-endian, as write_lan_message sends it: the bytes 0, 0, 1, 44 mean 300.
  const std::uint32_t size = static_cast<std::uint32_t>(length[0]) << 24 | static_cast<std::uint32_t>(length[1]) << 16 |
                             static_cast<std::uint32_t>(length[2]) << 8 | length[3];
  // The length comes from the peer, so it is bounded before a string of that size is allocated.
  if (size == 0 || size > k_max_lan_message) return std::unexpected(LanError("Некорректный размер сообщения LAN"));
  std::string text(size, '\0');
  if (!read_exact_tls(stream, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()))) {
    return std::unexpected(LanError("Обмен LAN прерван"));
  }
  // The whole body has been read by now, so the stream stands at the next message even when this
  // one is refused.
  if (!base::is_valid_utf8(text)) return std::unexpected(LanError("Некорректное сообщение LAN"));
  return text;
}

bool magic_matches(std::span<const std::uint8_t, 8> bytes) noexcept {
  return std::equal(bytes.begin(), bytes.end(), k_lan_magic.begin());
}

}  // namespace veska::platform::lan
