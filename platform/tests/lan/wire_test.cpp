/*
 * Exercises the local-network room code, from the text of a single address up to whole messages on
 * a byte stream. The helpers build one fixed key, certificate and link, so the link tests can
 * either round-trip known parts or break one part and expect a refusal. The framing tests run the
 * reader and writer against an in-memory stream that hands out its input in chosen pieces and then
 * ends with a chosen fault. Many refusals are compared with their exact user-facing text, so
 * rewording a message means changing it here too.
 */
#include "veska/platform/lan/wire.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace veska::platform::lan {
namespace {

using media::rtc::Address;

// Dereferences the parse result unchecked, so the text must be a valid address. The port stays 0
// until a test sets it.
Address v6(std::string_view text) { return *Address::parse(text, 0); }

// Neighbouring bytes differ (1, 8, 15 and so on), so a shifted or swapped byte shows up in a
// comparison.
RoomKey sample_key() {
  RoomKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}

// Counts down from 255 to 5 and starts again at index 251. The bytes are filler with no
// certificate structure, so the link code has to carry them without interpreting them.
std::vector<std::uint8_t> sample_certificate(std::size_t size = 300) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(255 - i % 251);
  return bytes;
}

// The tests below cut this link by position, so they rely on its 12-character scheme prefix and on
// the length of this address.
std::string valid_link() {
  return format_lan_invitation({Address::v4(192, 168, 1, 20, 40000)}, sample_key(), sample_certificate());
}

TEST(LanAddress, RangeEdges) {
  struct Case {
    Address address;
    bool lan;
    bool hostable;
  };
  const Case cases[] = {
      {Address::v4(9, 255, 255, 255, 0), false, false},   {Address::v4(10, 0, 0, 0, 0), true, true},
      {Address::v4(10, 255, 255, 255, 0), true, true},    {Address::v4(11, 0, 0, 0, 0), false, false},
      {Address::v4(172, 15, 255, 255, 0), false, false},  {Address::v4(172, 16, 0, 0, 0), true, true},
      {Address::v4(172, 31, 255, 255, 0), true, true},    {Address::v4(172, 32, 0, 0, 0), false, false},
      {Address::v4(192, 167, 255, 255, 0), false, false}, {Address::v4(192, 168, 0, 0, 0), true, true},
      {Address::v4(192, 169, 0, 0, 0), false, false},     {Address::v4(127, 0, 0, 1, 0), true, false},
      {Address::v4(127, 255, 0, 9, 0), true, false},      {Address::v4(169, 254, 10, 1, 0), true, false},
      {Address::v4(169, 253, 0, 1, 0), false, false},     {Address::v4(8, 8, 8, 8, 0), false, false},
      {Address::v4(0, 0, 0, 0, 0), false, false},         {v6("fc00::"), true, true},
      {v6("fdff:ffff::1"), true, true},                   {v6("fe00::1"), false, false},
      {v6("fbff::1"), false, false},                      {v6("::1"), true, false},
      {v6("fe80::1"), false, false},                      {v6("::ffff:10.0.0.1"), false, false},
      {v6("::"), false, false},                           {v6("2001:db8::1"), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_lan_address(c.address), c.lan) << ip_text(c.address);
    EXPECT_EQ(is_hostable_interface_address(c.address), c.hostable) << ip_text(c.address);
  }
}

TEST(LanAddress, TextIsTheStandardForm) {
  // The longest run of zero groups becomes "::", so in the second row the run of three wins over
  // the earlier run of two. Of two equal runs the first is shortened, as in the third row, and a
  // single zero group stays "0".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"fd00:0:0:0:0:0:0:5", "fd00::5"}, {"fd00:0:0:1:0:0:0:5", "fd00:0:0:1::5"},
      {"fd00:1:0:0:1:0:0:5", "fd00:1::1:0:0:5"}, {"fd00:1:0:1:0:1:0:1", "fd00:1:0:1:0:1:0:1"},
      {"0:0:0:0:0:0:0:1", "::1"}, {"FD77:0:0:0:0:0:0:0", "fd77::"}, {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ip_text(v6(in)), out);
  // With no scope given, the text has no "%" part. IPv4 also goes without brackets.
  EXPECT_EQ(room_address_text({Address::v4(10, 0, 0, 1, 5)}), "10.0.0.1:5");
  Address scoped = v6("fd00::1");
  scoped.port = 443;
  // The scope belongs inside the brackets and the port after them; the link parser expects the
  // same layout.
  EXPECT_EQ(room_address_text({scoped, 3}), "[fd00::1%3]:443");
}

TEST(LanBase64url, RoundTripAndCanonicalOnly) {
  // Sizes 0 to 39 cover the empty input and each remainder modulo 3, which decides how many
  // characters the last group has.
  for (std::size_t size = 0; size < 40; ++size) {
    const auto bytes = sample_certificate(size);
    const std::string text = encode_base64url(bytes);
    EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
    EXPECT_EQ(decode_base64url(text), bytes) << size;
  }
  // The bits split into 62, 63 and 60 (the last four bits followed by two zeros), which reach both
  // characters that differ from plain base64.
  EXPECT_EQ(encode_base64url(std::vector<std::uint8_t>{0xFB, 0xFF}), "-_8");
  // Besides padding and foreign characters, two rules matter here. A length of 4n + 1, as in "Q"
  // or "QUJDR", cannot hold whole bytes, and unused low bits must be zero: "QR" would otherwise
  // decode to the same byte as "QQ", giving one value two spellings.
  for (const std::string_view refused : {"QQ==", "QQ=", "+w", "/w", "QR", "QUJ", "QUJDR", "Q", "QQ Q", "QQ.Q"}) {
    EXPECT_FALSE(decode_base64url(refused)) << refused;
  }
  // "QUJ" carries a set bit past the two bytes "QUI" gives.
  EXPECT_EQ(decode_base64url("QUI"), (std::vector<std::uint8_t>{'A', 'B'}));
}

TEST(LanInvitationLink, RoundTripsBothVersions) {
  Address six = v6("fd77::1");
  six.port = 65535;
  // The rooms cover the lowest and highest port, an IPv6 address with and without a scope, and
  // loopback. The 1024-byte certificate is the largest one accepted; the next test has 1025
  // refused.
  for (const RoomAddress& room : {RoomAddress{Address::v4(10, 77, 0, 1, 1)}, RoomAddress{six}, RoomAddress{six, 7},
                                  RoomAddress{*Address::parse("::1", 9)}}) {
    const std::string link = format_lan_invitation(room, sample_key(), sample_certificate(1024));
    auto parsed = parse_lan_invitation(link);
    ASSERT_TRUE(parsed) << link;
    EXPECT_EQ(parsed->room, room);
    EXPECT_EQ(parsed->key, sample_key());
    EXPECT_EQ(parsed->certificate, sample_certificate(1024));
  }
  const std::string link = valid_link();
  EXPECT_EQ(link.substr(0, 33), "veska-lan://192.168.1.20:40000/v1");
  // The 32 key bytes are 256 bits, which take 43 characters of six bits each without padding.
  EXPECT_EQ(link.substr(link.find("/v1/") + 4, 43), encode_base64url(sample_key()));
}

TEST(LanInvitationLink, RefusesEveryBrokenPiece) {
  const std::string good = valid_link();
  const std::string key = encode_base64url(sample_key());
  const std::string certificate = encode_base64url(sample_certificate());
  // Key and certificate stay valid, so a refusal can only come from the address.
  const auto with_address = [&](std::string_view address) {
    return "veska-lan://" + std::string(address) + "/v1/" + key + "." + certificate;
  };
  // Each entry spoils one thing. Leading zeros are refused in the port and in an IPv4 part, so a
  // room has one spelling. The key must be exactly 43 characters: the entries with 42 and 44 fail
  // although the separator is in place.
  const std::string refused[] = {
      "VESKA-LAN://" + good.substr(12),
      "veska-lan:/" + good.substr(12),
      good.substr(0, good.find("/v1/")) + "/v2/" + good.substr(good.find("/v1/") + 4),
      with_address("192.168.1.20:0"),
      with_address("192.168.1.20:65536"),
      with_address("192.168.1.20:080"),
      with_address("192.168.01.20:80"),
      with_address("192.168.1.256:80"),
      with_address("192.168.1:80"),
      with_address("192.168.1.20.1:80"),
      with_address("192.168.1.20"),
      with_address(" 192.168.1.20:80"),
      with_address("8.8.8.8:80"),
      with_address("[fe80::1]:80"),
      with_address("[::ffff:10.0.0.1]:80"),
      with_address("[fd00::1]"),
      with_address("fd00::1:80"),
      with_address("[fd00::1%]:80"),
      with_address("[fd00::1%x]:80"),
      with_address("[fd00::1] :80"),
      "veska-lan://192.168.1.20:80/v1/" + key.substr(1) + "." + certificate,
      "veska-lan://192.168.1.20:80/v1/" + key + "A." + certificate,
      "veska-lan://192.168.1.20:80/v1/" + key + "=." + certificate,
      "veska-lan://192.168.1.20:80/v1/" + key + ".",
      "veska-lan://192.168.1.20:80/v1/" + key + certificate,
      "veska-lan://192.168.1.20:80/v1/" + key + "." + certificate + "." + certificate,
      "veska-lan://192.168.1.20:80/v1/" + key + "." + encode_base64url(sample_certificate(1025)),
      "",
  };
  for (const auto& link : refused) {
    auto parsed = parse_lan_invitation(link);
    ASSERT_FALSE(parsed) << link;
    // One text stands for all these causes, so a new check in the parser has to report the same
    // one.
    EXPECT_EQ(parsed.error().text(), "Некорректное приглашение в локальную комнату");
  }
}

TEST(LanInvitationLink, NumbersAtAndPastTheirLimitsDoNotWrap) {
  const std::string tail = "/v1/" + encode_base64url(sample_key()) + "." + encode_base64url(sample_certificate());
  struct Case {
    const char* address;
    std::optional<std::uint32_t> scope;  // none: refused
    std::uint16_t port = 80;
  };
  // The refused numbers would look harmless if they wrapped: scope 4294967297 would become 1, port
  // 65536 would become 0 and port 99999 would become 34463.
  const Case cases[] = {
      {"[fd00::1%4294967295]:80", 4294967295U},
      {"[fd00::1%4294967296]:80", std::nullopt},  // wraps to 0 in 32 bits
      {"[fd00::1%4294967297]:80", std::nullopt},
      {"[fd00::1%9999999999]:80", std::nullopt},
      {"[fd00::1%1]:65535", 1U, 65535},
      {"[fd00::1%1]:65536", std::nullopt},
      {"[fd00::1%1]:99999", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_lan_invitation("veska-lan://" + std::string(c.address) + tail);
    ASSERT_EQ(parsed.has_value(), c.scope.has_value()) << c.address;
    // The assertion above has shown that a refused link was expected, so there is no scope to
    // compare and the optional must not be read.
    if (!parsed) continue;
    EXPECT_EQ(parsed->room.scope_id, *c.scope) << c.address;
    EXPECT_EQ(parsed->room.address.port, c.port) << c.address;
  }
}

TEST(LanInvitationLink, TrimsWhiteSpaceButCountsItInTheLimit) {
  const std::string good = valid_link();
  // U+3000 is a wide space outside ASCII, so trimming has to know more than the ASCII white space.
  EXPECT_TRUE(parse_lan_invitation("  \n" + good + "\t\r\n \u3000"));
  // The subtraction is unsigned and relies on the sample link being shorter than the limit. One
  // space more is refused although the trimmed link is the same, so the length is checked before
  // trimming.
  std::string padded = good + std::string(k_max_invitation_bytes - good.size(), ' ');
  EXPECT_TRUE(parse_lan_invitation(padded));
  padded += ' ';
  EXPECT_FALSE(parse_lan_invitation(padded));
}

// A byte stream that hands out its bytes in the given pieces, then a fault.
class ScriptedStream final : public LanStream {
 public:
  // The pieces are copied, so a table row can be scripted more than once. The last argument is the
  // total number of bytes that may be written before a write fails.
  explicit ScriptedStream(std::vector<std::vector<std::uint8_t>> pieces, StreamFault end = StreamFault::Closed,
                          std::optional<std::size_t> fail_write_at = std::nullopt)
      : m_pieces(pieces.begin(), pieces.end()), m_end(end), m_fail_write_at(fail_write_at) {}

  // Returns bytes from one piece at most and keeps the rest for the next call, so a reader has to
  // loop. A script must not hold an empty piece: it would return 0 and look like a close.
  std::expected<std::size_t, StreamFault> read_some(std::span<std::uint8_t> buffer) override {
    if (m_pieces.empty()) {
      // A close is a successful read of zero bytes, while the other faults are errors. The reader
      // has to handle both forms.
      if (m_end == StreamFault::Closed) return std::size_t{0};
      return std::unexpected(m_end);
    }
    auto& piece = m_pieces.front();
    const std::size_t take = std::min(piece.size(), buffer.size());
    std::copy_n(piece.begin(), take, buffer.begin());
    piece.erase(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
    if (piece.empty()) m_pieces.pop_front();
    return take;
  }
  // A write that would pass the limit stores none of its bytes, so earlier writes remain visible
  // but a partial one never is.
  std::expected<void, StreamFault> write_all(std::span<const std::uint8_t> bytes) override {
    if (m_fail_write_at && written.size() + bytes.size() > *m_fail_write_at) return std::unexpected(StreamFault::Broken);
    written.insert(written.end(), bytes.begin(), bytes.end());
    return {};
  }
  std::expected<void, StreamFault> flush() override {
    ++flushes;
    return {};
  }

  std::vector<std::uint8_t> written;
  int flushes = 0;

 private:
  std::deque<std::vector<std::uint8_t>> m_pieces;
  StreamFault m_end;
  std::optional<std::size_t> m_fail_write_at;
};

// Builds a four-byte length, highest byte first, then the body; 49152 becomes 0, 0, 0xC0, 0. The
// length is separate from the body so that a test can make them disagree.
std::vector<std::uint8_t> frame(std::uint32_t length, std::string_view body) {
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                  static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

TEST(LanFraming, WriterChecksTheLengthBeforeAnyByte) {
  for (const std::size_t size : {std::size_t{1}, k_max_lan_message}) {
    ScriptedStream stream({});
    ASSERT_TRUE(write_lan_message(stream, std::string(size, 'v')));
    EXPECT_EQ(stream.written, frame(static_cast<std::uint32_t>(size), std::string(size, 'v')));
    EXPECT_EQ(stream.flushes, 1);
  }
  // Both refusals must come before the length goes out, since a header without its body would put
  // the receiver out of step.
  for (const std::size_t size : {std::size_t{0}, k_max_lan_message + 1}) {
    ScriptedStream stream({});
    auto written = write_lan_message(stream, std::string(size, 'v'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "Слишком большое сообщение LAN");
    EXPECT_TRUE(stream.written.empty());
    EXPECT_EQ(stream.flushes, 0);
  }
  // Length and text need 4 + 13 bytes, so a limit of 10 breaks the write whether they are sent
  // together or apart.
  ScriptedStream broken({}, StreamFault::Closed, 10);
  auto written = write_lan_message(broken, "a longer text");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "Соединение с участником прервано");
}

TEST(LanFraming, HostileFramesAreRefusedWithTheirTexts) {
  const std::string big(k_max_lan_message, 's');
  struct Case {
    std::string name;
    std::vector<std::vector<std::uint8_t>> pieces;
    StreamFault end;
    std::optional<std::string_view> error;
  };
  std::vector<std::uint8_t> split_length = frame(5, "héllo");
  split_length.resize(4);
  // The text depends on the stage reached: no full length, a bad size, a body cut short, or bytes
  // that are not UTF-8. The literal 49152 pins the size limit. A header of all ones comes without
  // a body, so it must be refused from the length alone. In the split row the two bytes of "é"
  // arrive apart, so only the joined message can be checked as UTF-8.
  const std::vector<Case> cases = {
      {"one byte", {frame(1, "x")}, StreamFault::Closed, std::nullopt},
      {"largest", {frame(49152, big)}, StreamFault::Closed, std::nullopt},
      {"split across records", {{0}, {0, 0}, {6, 'h', 0xC3}, {0xA9, 'l'}, {'l', 'o'}}, StreamFault::Closed, std::nullopt},
      {"nothing", {}, StreamFault::Closed, "Локальное соединение закрыто"},
      {"half a length", {{0, 0}}, StreamFault::Closed, "Локальное соединение закрыто"},
      {"length timed out", {{0, 0, 0}}, StreamFault::Transient, "Локальное соединение закрыто"},
      {"zero", {frame(0, "")}, StreamFault::Closed, "Некорректный размер сообщения LAN"},
      {"one too many", {frame(49153, big + "s")}, StreamFault::Closed, "Некорректный размер сообщения LAN"},
      {"all ones", {frame(0xFFFFFFFFU, "")}, StreamFault::Closed, "Некорректный размер сообщения LAN"},
      {"text cut short", {split_length, {'h'}}, StreamFault::Closed, "Обмен LAN прерван"},
      {"text timed out", {frame(3, "ab")}, StreamFault::Transient, "Обмен LAN прерван"},
      {"text broken", {frame(3, "ab")}, StreamFault::Broken, "Обмен LAN прерван"},
      {"invalid UTF-8", {frame(2, "\xC3\x28")}, StreamFault::Closed, "Некорректное сообщение LAN"},
      {"overlong", {frame(2, "\xC0\xAF")}, StreamFault::Closed, "Некорректное сообщение LAN"},
      {"surrogate", {frame(3, "\xED\xA0\x80")}, StreamFault::Closed, "Некорректное сообщение LAN"},
      {"cut sequence", {frame(1, "\xE2")}, StreamFault::Closed, "Некорректное сообщение LAN"},
  };
  for (const auto& c : cases) {
    ScriptedStream stream(c.pieces, c.end);
    auto message = read_lan_message(stream);
    if (c.error) {
      ASSERT_FALSE(message) << c.name;
      EXPECT_EQ(message.error().text(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(message) << c.name << ": " << message.error().text();
    }
  }
  // The table checks only that this script is accepted; here the joined text is compared as well.
  ScriptedStream split({{0}, {0, 0}, {6, 'h', 0xC3}, {0xA9, 'l'}, {'l', 'o'}});
  EXPECT_EQ(read_lan_message(split).value_or(""), "héllo");
}

TEST(LanFraming, ReadExactEndsOnCloseOrTimeOut) {
  std::array<std::uint8_t, 8> buffer{};
  // The eight bytes come as 3 + 5, so one read is not enough to fill the buffer.
  ScriptedStream whole({{'V', 'E', 'S'}, {'K', 'A', 'L', '1', '\n'}});
  ASSERT_TRUE(read_exact_tls(whole, buffer));
  EXPECT_TRUE(magic_matches(buffer));
  ScriptedStream closed({{'V', 'E'}});
  EXPECT_EQ(read_exact_tls(closed, buffer).error(), StreamFault::Closed);
  ScriptedStream silent({{'V'}}, StreamFault::Transient);
  EXPECT_EQ(read_exact_tls(silent, buffer).error(), StreamFault::Transient);
  // Flipping one bit in each position in turn shows that the comparison covers all eight bytes.
  for (std::size_t i = 0; i < 8; ++i) {
    auto changed = k_lan_magic;
    changed[i] ^= 0x20;
    EXPECT_FALSE(magic_matches(changed)) << i;
  }
}

}  // namespace
}  // namespace veska::platform::lan
