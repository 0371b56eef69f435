/*
 * Feeds JSON texts to the readers of the call records and compares the result, written out again
 * as JSON, or the exact error text with its column. The tables put short marks such as $A in place
 * of ids; expand() fills them in for the expected text, and the columns count the full
 * 36-character ids. The cases cover object and array forms, defaults for absent fields, integer
 * limits and nulls. Socket addresses are also parsed directly, and the relay grant is checked for
 * what it prints.
 */
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/records.hpp"
#include "veska/client_core/calls/call_records.hpp"

namespace veska::client_core {
namespace {

namespace json = protocol::json;
using test::Case;
using test::expand;
using test::outcome;

// A call reads from an object or from an array in field order. Absent optional fields come back as
// null in the object form, while the array needs all 8 elements, so 7 are refused for lack of the
// description.
TEST(CallsDirectCall, ReadsCallsAndDescriptions) {
  // Columns point to where the reader stopped. A missing field is reported at the closing brace,
  // 143 here, but the nil id fails at the end of its own text, column 90, before the absent fields
  // are noticed. The generation is a u32: 4294967295 is read and one more is refused.
  const Case cases[] = {
      {R"({"id":"$A","peer":"$B","peer_name":"ivan","outgoing":true,"accepted":false,"generation":4294967295})",
       R"({"id":"$A","peer":"$B","peer_name":"ivan","peer_display_name":null,"outgoing":true,"accepted":false,"generation":4294967295,"description":null})"},
      {R"(["$A","$B","ivan",null,false,true,1,[2,"answer","v=0"]])",
       R"({"id":"$A","peer":"$B","peer_name":"ivan","peer_display_name":null,"outgoing":false,"accepted":true,"generation":1,"description":{"generation":2,"kind":"answer","sdp":"v=0"}})"},
      {R"({"id":"$A","peer":"$B","peer_name":"ivan","outgoing":true,"accepted":false})", "error: missing field `generation` at line 1 column 143"},
      {R"({"id":"$A","peer":"$N"})", "error: invalid value: nil UUID, expected a non-nil UUID at line 1 column 90"},
      {R"({"id":"$A","peer":"$B","peer_name":"i","outgoing":true,"accepted":false,"generation":4294967296})",
       "error: invalid value: integer, expected u32 at line 1 column 163"},
      {R"(["$A","$B","ivan",null,false,true,1])", "error: invalid length 7, expected struct DirectCall with 8 elements at line 1 column 104"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<std::optional<calls::DirectCall>>(c.input), expand(c.expected)) << c.input;
  // Reading into an optional makes null a valid value; the vector of members below refuses it.
  EXPECT_EQ(outcome<std::optional<calls::DirectCall>>("null"), "null");

  // A description takes no unknown keys: "x" is refused at column 43, right after the key and
  // before its value is read. The kind is matched by case, so "Offer" fails.
  const Case descriptions[] = {
      {R"({"generation":1,"kind":"offer","sdp":"v=0\r\n"})", R"({"generation":1,"kind":"offer","sdp":"v=0\r\n"})"},
      {R"({"generation":1,"kind":"offer","sdp":"","x":1})",
       "error: unknown field, expected one of `generation`, `kind`, `sdp` at line 1 column 43"},
      {R"({"generation":1,"kind":"Offer","sdp":""})", "error: unknown variant, expected `offer` or `answer` at line 1 column 30"},
      {R"({"generation":4294967296,"kind":"offer","sdp":""})", "error: invalid value: integer, expected u32 at line 1 column 24"},
      {R"([1,"offer"])", "error: invalid length 2, expected struct Description with 3 elements at line 1 column 11"},
  };
  for (const auto& c : descriptions) EXPECT_EQ(outcome<std::optional<calls::Description>>(c.input), expand(c.expected)) << c.input;
  // The client sends its descriptions with the same keys, in the same order.
  const calls::Description sent{7, calls::DescriptionKind::Answer, "v=0"};
  EXPECT_EQ(json::serialize(sent), R"({"generation":7,"kind":"answer","sdp":"v=0"})");
  EXPECT_EQ(json::deserialize<calls::Description>(json::serialize(sent)).value(), sent);
}

// An absent urls becomes an empty list, but an explicit null is refused; tls and peer_uses_ipv6
// accept both. The server must be a numeric address with a port, since a host name has its place
// in tls.
TEST(CallsRelayGrant, ReadsAddressesAndDefaults) {
  // The short array at the end has 3 elements, yet the error says 4: the absent peer_uses_ipv6 at
  // index 3 takes its default, and username at index 4 is the first element that cannot be left
  // out.
  const Case cases[] = {
      {R"({"server":"192.0.2.1:3478","username":"u","password":"p","relay_only":false,"expires_at":0})",
       R"({"server":"192.0.2.1:3478","tls":null,"urls":[],"peer_uses_ipv6":null,"username":"u","password":"p","relay_only":false,"expires_at":0})"},
      {R"({"server":"[2001:db8::1]:443","tls":{"host":"turn.example","port":5349},"urls":["turns:a"],"peer_uses_ipv6":true,"username":"u","password":"p","relay_only":true,"expires_at":18446744073709551615})",
       R"({"server":"[2001:db8::1]:443","tls":{"host":"turn.example","port":5349},"urls":["turns:a"],"peer_uses_ipv6":true,"username":"u","password":"p","relay_only":true,"expires_at":18446744073709551615})"},
      {R"({"server":"192.0.2.1:1","tls":null,"peer_uses_ipv6":null,"username":"u","password":"p","relay_only":false,"expires_at":0})",
       R"({"server":"192.0.2.1:1","tls":null,"urls":[],"peer_uses_ipv6":null,"username":"u","password":"p","relay_only":false,"expires_at":0})"},
      {R"({"server":"turn.example:3478"})", "error: invalid socket address syntax at line 1 column 29"},
      {R"({"server":"192.0.2.1"})", "error: invalid socket address syntax at line 1 column 21"},
      {R"({"server":"2001:db8::1:443"})", "error: invalid socket address syntax at line 1 column 27"},
      {R"({"server":"192.0.2.1:65536"})", "error: invalid socket address syntax at line 1 column 27"},
      {R"({"server":3478})", "error: invalid type: integer, expected socket address at line 1 column 14"},
      {R"({"server":"192.0.2.1:1","urls":null})", "error: invalid type: null, expected a sequence at line 1 column 35"},
      {R"({"server":"192.0.2.1:1","username":"u","password":"p","relay_only":false,"expires_at":-1})",
       "error: invalid value: integer, expected u64 at line 1 column 88"},
      {R"({"server":"192.0.2.1:1","tls":{"host":"h","port":65536}})", "error: invalid value: integer, expected u16 at line 1 column 54"},
      {R"(["192.0.2.1:1",null,[]])", "error: invalid length 4, expected struct RelayGrant with 8 elements at line 1 column 23"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<std::optional<calls::RelayGrant>>(c.input), expand(c.expected)) << c.input;
}

// Each pair holds the input and its canonical form, where an empty form means that parsing must
// fail. IPv6 comes back in lower case with its zeros compressed, and it needs brackets, because
// "::1:80" would not show where the port begins.
TEST(CallsRelayGrant, ParsesOnlyIpAddressesWithPorts) {
  // The cases with a NUL give their length, 17, 10 and 13, because a string_view made from the
  // bare literal would end at the NUL and test a shorter text.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"203.0.113.9:0", "203.0.113.9:0"},
      {"[::1]:65535", "[::1]:65535"},
      {"[2001:DB8:0:0:0:0:0:1]:3478", "[2001:db8::1]:3478"},
      {"[::ffff:192.0.2.1]:80", "[::ffff:192.0.2.1]:80"},
      {"localhost:3478", ""},
      {"192.0.2.1:", ""},
      {"192.0.2.1:-1", ""},
      {"192.0.2.1:+1", ""},
      {"192.0.2:80", ""},
      {"192.0.2.256:80", ""},
      {"[192.0.2.1]:80", ""},
      {"::1:80", ""},
      {"[::1]80", ""},
      {"[::1]", ""},
      {" 192.0.2.1:80", ""},
      {"", ""},
      // A NUL would cut the text short for the system's parser.
      {std::string_view("192.0.2.1\0evil:80", 17), ""},
      {std::string_view("[::1\0x]:80", 10), ""},
      {std::string_view("192.0.2.1:80\0", 13), ""},
  };
  for (const auto& [text, canonical] : cases) {
    const auto parsed = calls::SocketAddress::parse(text);
    EXPECT_EQ(parsed ? parsed->to_string() : "", canonical) << text;
  }
}

// The password can be read through expose() alone among the ways used here. Both the stream
// operator and the printer that a failed assertion uses must hide it; the URLs are shown as a
// count.
TEST(CallsRelayGrant, KeepsCredentialsOutOfDebugOutput) {
  auto grant = json::deserialize<calls::RelayGrant>(
      R"({"server":"192.0.2.1:3478","username":"turn-user-7","password":"s3cr3t-pass","relay_only":true,"expires_at":5})");
  ASSERT_TRUE(grant.has_value());
  EXPECT_EQ(grant->password.expose(), "s3cr3t-pass");
  std::ostringstream out;
  out << *grant;
  EXPECT_EQ(out.str(),
            "RelayGrant{server=192.0.2.1:3478 urls=0 username=[скрыто] password=[скрыто] relay_only=1 expires_at=5}");
  EXPECT_THAT(::testing::PrintToString(*grant), ::testing::Not(::testing::HasSubstr("s3cr3t")));
}

// Arrays may stop early once the remaining fields have defaults. For a member, ["$A",0,null] is
// enough, but ["$A",1] fails with length 2 because the name must be given there, even as null; the
// object form may leave it out.
TEST(CallsVoiceRoom, ReadsMembersParticipantsAndAudio) {
  // A null audio means no audio state, while a null screen_sharing is refused: its default of
  // false applies when the field is absent. An audio object must name both flags.
  const Case members[] = {
      {R"([{"account":"$A","slot":65535,"name":"a"}])",
       R"([{"account":"$A","slot":65535,"name":"a","peer_id":null,"audio":null,"screen_sharing":false}])"},
      {R"([["$A",0,null],["$B",1,"b","$A",[true,false],true]])",
       R"([{"account":"$A","slot":0,"name":null,"peer_id":null,"audio":null,"screen_sharing":false},{"account":"$B","slot":1,"name":"b","peer_id":"$A","audio":{"muted":true,"deafened":false},"screen_sharing":true}])"},
      {R"([{"account":"$A","slot":1,"audio":null}])",
       R"([{"account":"$A","slot":1,"name":null,"peer_id":null,"audio":null,"screen_sharing":false}])"},
      {R"([{"account":"$A","slot":1,"screen_sharing":null}])", "error: invalid type: null, expected a boolean at line 1 column 81"},
      {R"([{"account":"$A","slot":65536}])", "error: invalid value: integer, expected u16 at line 1 column 63"},
      {R"([{"account":"$A","slot":1,"audio":{"muted":true}}])", "error: missing field `deafened` at line 1 column 82"},
      {R"([["$A",1]])", "error: invalid length 2, expected struct Member with 6 elements at line 1 column 43"},
      {R"(null)", "error: invalid type: null, expected a sequence at line 1 column 4"},
  };
  for (const auto& c : members) EXPECT_EQ(outcome<std::vector<calls::Member>>(c.input), expand(c.expected)) << c.input;

  // The same rule makes ["$A",null] a whole participant and ["$A"] too short. The audio keys
  // arrive in the other order in the second case and are written back with muted first.
  const Case participants[] = {
      {R"([["$A",null]])",
       R"([{"account_id":"$A","username":null,"display_name":null,"avatar_id":null,"screen_sharing":false,"audio":null,"own_peer_id":null}])"},
      {R"([{"account_id":"$A","username":"u","audio":{"deafened":true,"muted":false},"own_peer_id":"$B"}])",
       R"([{"account_id":"$A","username":"u","display_name":null,"avatar_id":null,"screen_sharing":false,"audio":{"muted":false,"deafened":true},"own_peer_id":"$B"}])"},
      {R"([{"account_id":"$A"},{"username":"u"}])", "error: missing field `account_id` at line 1 column 71"},
      {R"([["$A"]])", "error: invalid length 1, expected struct VoiceParticipant with 7 elements at line 1 column 41"},
  };
  for (const auto& c : participants) EXPECT_EQ(outcome<std::vector<calls::VoiceParticipant>>(c.input), expand(c.expected)) << c.input;

  EXPECT_EQ(outcome<std::optional<calls::AudioState>>("null"), "null");
  EXPECT_EQ(outcome<std::optional<calls::AudioState>>("[true]"),
            "error: invalid length 1, expected struct AudioState with 2 elements at line 1 column 6");
  // The two checks use opposite flags, so a mix-up of muted and deafened would show.
  EXPECT_EQ(json::serialize(calls::AudioState{true, false}), R"({"muted":true,"deafened":false})");
  EXPECT_EQ(json::deserialize<calls::AudioState>(json::serialize(calls::AudioState{false, true})).value(), (calls::AudioState{false, true}));
}

}  // namespace
}  // namespace veska::client_core
