/*
 * Checks the STUN codec by passing whole messages through parse and asking what it made of them.
 * Messages come from Builder or from a reference sample, and the resulting message is then given
 * to verify_integrity, find or decode_address. Parsing takes no key, so integrity is a separate
 * step that needs the original bytes as well as the parsed message. The refusal cases each start
 * from a well-formed message or header and spoil one thing.
 */
#include "veska/media/rtc/stun.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veska::media::rtc::stun {
namespace {

const std::string k_password = "abcdefghijklmnopqrstuvwx";

// The span borrows the characters of k_password without copying; that holds because the constant
// lives for the whole program.
std::span<const std::uint8_t> key() { return {reinterpret_cast<const std::uint8_t*>(k_password.data()), k_password.size()}; }

// The order of the last two calls matters: integrity covers the attributes before it, and the
// fingerprint covers everything before itself, integrity included. The fingerprint is therefore
// the tail of the message, which the bad fingerprint case relies on when it flips the last byte.
std::vector<std::uint8_t> check_request() {
  Builder builder(Class::Request, method::k_binding, TransactionId{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  builder.add_text(attr::k_username, "remote:local");
  builder.add_u32(attr::k_priority, 0x6E7F1EFF);
  builder.add_u64(attr::k_ice_controlling, 0x0102030405060708ULL);
  builder.add(attr::k_use_candidate, {});
  builder.add_integrity(key()).add_fingerprint();
  return std::move(builder).take();
}

// The RFC 5769 sample request (2.1), password "VOgYmcXo6WrTqBz/QlBxDz".
const std::vector<std::uint8_t> k_rfc5769_request = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
    0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x63, 0x6c,
    0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff, 0x80, 0x29, 0x00, 0x08, 0x93, 0x2f,
    0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09, 0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76,
    0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14, 0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e,
    0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49, 0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};

TEST(StunCodec, ReadsTheReferenceRequestAndItsIntegrity) {
  auto message = parse(k_rfc5769_request);
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->message_class, Class::Request);
  EXPECT_EQ(message->method, method::k_binding);
  EXPECT_TRUE(message->has_fingerprint);
  const std::string password = "VOgYmcXo6WrTqBz/QlBxDz";
  EXPECT_TRUE(verify_integrity(k_rfc5769_request, *message,
                               {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()}));
  // The same bytes under another key must fail, so the success above really depends on the
  // password.
  EXPECT_FALSE(verify_integrity(k_rfc5769_request, *message, key()));
}

TEST(StunCodec, BuiltCheckParsesBackWithEveryAttribute) {
  const auto bytes = check_request();
  auto message = parse(bytes);
  ASSERT_TRUE(message) << message.error();
  EXPECT_TRUE(verify_integrity(bytes, *message, key()));
  ASSERT_NE(message->find(attr::k_username), nullptr);
  EXPECT_EQ(std::string(message->find(attr::k_username)->value.begin(), message->find(attr::k_username)->value.end()),
            "remote:local");
  EXPECT_NE(message->find(attr::k_use_candidate), nullptr);
  EXPECT_TRUE(message->unknown_required.empty());
}

TEST(StunCodec, XorMappedAddressRoundTripsBothFamilies) {
  const TransactionId id{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
  // XOR coding mixes the magic cookie into an IPv4 address, and the transaction id as well into an
  // IPv6 one. Decoding must therefore get the id the message was built with, and a non-zero id
  // makes its part visible.
  for (const auto& address : {Address::v4(192, 0, 2, 1, 32853), *Address::parse("2001:db8::1", 40000)}) {
    Builder builder(Class::Success, method::k_binding, id);
    builder.add_xor_address(attr::k_xor_mapped_address, address);
    const auto bytes = std::move(builder).take();
    auto message = parse(bytes);
    ASSERT_TRUE(message);
    EXPECT_EQ(decode_address(message->find(attr::k_xor_mapped_address)->value, id, true), address);
  }
}

// Every hostile message is answered with an error, never read past its end.
TEST(StunCodec, RefusesHostileMessages) {
  const auto good = check_request();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"truncated header", std::vector<std::uint8_t>(good.begin(), good.begin() + 12)});
  {
    auto b = good;
    // The length field becomes 0x0100, 256 bytes, while only 72 follow the 20-byte header.
    b[2] = 0x01;  // length beyond the datagram
    b[3] = 0x00;
    cases.push_back({"message length past the end", b});
  }
  {
    // An attribute whose length runs past the end.
    Builder builder(Class::Request, method::k_binding, TransactionId{});
    builder.add_text(attr::k_username, "abcd");
    auto b = std::move(builder).take();
    // Bytes 22 and 23 are the length of the first attribute, after the 20-byte header and the
    // 2-byte type. It grows from 4 to 64 in a message of 28 bytes, while the header's own length
    // stays right.
    b[22] = 0x00;
    b[23] = 0x40;
    cases.push_back({"attribute length past the end", b});
  }
  {
    auto b = good;
    b[b.size() - 1] ^= 1;
    cases.push_back({"bad fingerprint", b});
  }
  {
    // 10,000 empty attributes: refused at the count bound.
    std::vector<std::uint8_t> b = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The count ends the loop first: 10,000 attributes of 4 bytes make 40,000. The size condition
    // keeps the body within what the 16-bit length field can state.
    for (int i = 0; i < 10000 && b.size() + 4 <= 20 + 65532; ++i) {
      b.insert(b.end(), {0x80, 0x22, 0x00, 0x00});
    }
    const std::size_t length = b.size() - 20;
    // Big-endian, as in the header: 40,000 is 0x9C40, so 0x9C comes first.
    b[2] = static_cast<std::uint8_t>(length >> 8);
    b[3] = static_cast<std::uint8_t>(length);
    cases.push_back({"10,000 attributes", b});
  }
  {
    auto b = good;
    b[4] = 0;  // no magic cookie
    cases.push_back({"no magic cookie", b});
  }
  for (const auto& c : cases) {
    EXPECT_FALSE(parse(c.bytes)) << c.name;
  }
}

// No fingerprint is added here, so the last byte belongs to the integrity value and parse has no
// checksum that covers the damage. With a fingerprint the same flip would already fail in parse.
TEST(StunCodec, BadIntegrityFailsVerificationOnly) {
  Builder builder(Class::Request, method::k_binding, TransactionId{});
  builder.add_text(attr::k_username, "a:b").add_integrity(key());
  auto bytes = std::move(builder).take();
  bytes[bytes.size() - 1] ^= 0xFF;
  auto message = parse(bytes);
  ASSERT_TRUE(message);
  EXPECT_FALSE(verify_integrity(bytes, *message, key()));
}

TEST(StunCodec, ListsUnknownComprehensionRequiredAttributes) {
  const std::uint8_t value[4] = {1, 2, 3, 4};
  Builder builder(Class::Request, method::k_binding, TransactionId{});
  // Types below 0x8000 must be understood by the receiver, those from 0x8000 up may be skipped.
  // Parsing succeeds either way; 0x7777 is only listed for the caller.
  builder.add(0x7777, value).add(0xC001, value);  // the second is optional
  const auto bytes = std::move(builder).take();
  auto message = parse(bytes);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->unknown_required, std::vector<std::uint16_t>{0x7777});
}

TEST(StunCodec, AddressOfUnknownFamilyIsNothing) {
  const std::uint8_t family3[8] = {0, 3, 0, 1, 1, 2, 3, 4};
  EXPECT_FALSE(decode_address(family3, TransactionId{}, true));
  // Family 2 is IPv6 and needs 16 address bytes after the family and port; only 4 are there.
  const std::uint8_t short_v6[8] = {0, 2, 0, 1, 1, 2, 3, 4};
  EXPECT_FALSE(decode_address(short_v6, TransactionId{}, true));
}

}  // namespace
}  // namespace veska::media::rtc::stun
