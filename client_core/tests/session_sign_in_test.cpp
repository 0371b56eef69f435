/*
 * Pins the JSON form of the session records, both the values read and the exact error text with
 * its position. Most tests are tables run through outcome, which reads the input and returns
 * either a text for the value or a line starting with "error: ". Plain records are read from an
 * object or from an array in field order, and the tagged entry answer takes its tag first in array
 * form. Further tests make sure that tokens and passwords stay out of printed output while still
 * reaching the serialized request.
 */
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/records.hpp"
#include "veska/client_core/session/session_records.hpp"

namespace veska::client_core {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace session_sign_in_test {

using test::Case;
using test::expand;
using test::outcome;

// Used as input and as expected output, so its key order is the order the serializer must produce.
// Two placeholders fill four ids, which means that a mix-up of account and installation would not
// show here.
constexpr std::string_view k_identity = R"({"account_id":"$A","authority_id":"$B","installation_id":"$A","session_id":"$B","expires_at":-5})";

TEST(SessionIdentity, ReadsAndWritesBack) {
  // UUIDs may arrive braced, as a URN or without hyphens, and are written back in the plain
  // hyphenated form. The expiry must be an integer token, so 1.0 fails although its value is
  // whole. Columns count the expanded text: in the last row four quoted ids of 38 characters,
  // three commas and two brackets make 157.
  const Case cases[] = {
      {k_identity, k_identity},
      {R"(["{00000000-0000-4000-8000-00000000000a}","urn:uuid:00000000-0000-4000-8000-00000000000b","0000000000004000800000000000000a","00000000-0000-4000-8000-00000000000b",9223372036854775807])",
       R"({"account_id":"$A","authority_id":"$B","installation_id":"$A","session_id":"$B","expires_at":9223372036854775807})"},
      {R"({"account_id":"$A","authority_id":"$B","installation_id":"$A","session_id":"$N","expires_at":1})",
       "error: invalid value: nil UUID, expected a non-nil UUID at line 1 column 215"},
      {R"({"account_id":"$A","authority_id":"$B","installation_id":"$A","session_id":"$B","expires_at":1.0})",
       "error: invalid type: floating point, expected i64 at line 1 column 232"},
      {R"({"account_id":"$A","authority_id":"$B","installation_id":"$A","session_id":"$B","expires_at":"1"})",
       "error: invalid type: string, expected i64 at line 1 column 232"},
      {R"(["$A","$B","$A","$B"])", "error: invalid length 4, expected struct Identity with 5 elements at line 1 column 157"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<session::Identity>(c.input), expand(c.expected)) << c.input;
  const session::Identity identity = json::deserialize<session::Identity>(expand(k_identity)).value();
  EXPECT_EQ(identity.serialize(), expand(k_identity));
}

// Turns whichever step was read into one line that the tables can compare, the token included. The
// last branch relies on the two before it: std::get throws if the step is anything but a
// registration.
std::string describe_entry(const session::EntryVerified& entry) {
  if (const auto* a = std::get_if<session::EntryAuthenticated>(&entry.step)) {
    return "authenticated token=" + a->session.token.expose() + " " + a->session.identity.serialize();
  }
  if (const auto* c = std::get_if<session::EntryContinue>(&entry.step)) {
    return "continue " + c->challenge + " " + json::serialize(c->next);
  }
  return "registration " + std::get<session::EntryRegistration>(entry.step).ticket;
}

TEST(SessionEntryVerified, ReadsEachStepInBothForms) {
  const std::string session = R"({"token":"tk","identity":)" + std::string(k_identity) + "}";
  const std::string session_array = R"(["tk",["$A","$B","$A","$B",-5]])";
  // The columns show when a fault is found. A bad tag is reported where it stands: {"step":1}
  // fails at column 9, and a repeated step at the end of the second key, column 29. Payload fields
  // are checked once the whole object has been read, so a repeated ticket is reported at the
  // closing brace, column 49. In array form the lengths leave out the tag: ["continue","c"] has
  // length 1. When both challenge and next are missing, challenge is named.
  const Case cases[] = {
      {R"({"step":"continue","challenge":"c1","next":"totp","extra":{"a":[1]}})", R"(continue c1 "totp")"},
      {R"({"next":{"password":null},"challenge":"c1","step":"continue"})", R"(continue c1 "password")"},
      {R"({"step":"registration","ticket":"t9","challenge":"c"})", "registration t9"},
      {R"(["continue","c2","email_code"])", R"(continue c2 "email_code")"},
      {R"(["registration","t"])", "registration t"},
      {R"({"step":"continue","challenge":"c1"})", "error: missing field `next` at line 1 column 36"},
      {R"({"step":"continue"})", "error: missing field `challenge` at line 1 column 19"},
      {R"({"step":"continue","challenge":"c1","next":"sms"})",
       "error: unknown variant, expected one of `email_code`, `password`, `totp` at line 1 column 49"},
      {R"({"step":"continue","challenge":"c1","next":{"password":null,"totp":null}})",
       "error: invalid value: map, expected map with a single key at line 1 column 73"},
      {R"({"step":"Continue","challenge":"c1"})",
       "error: unknown variant, expected one of `authenticated`, `continue`, `registration` at line 1 column 18"},
      {R"({"step":1})", "error: invalid type: integer, expected variant identifier at line 1 column 9"},
      {R"({"ticket":"t"})", "error: missing field `step` at line 1 column 14"},
      {R"({"step":"registration","step":"registration","ticket":"t"})", "error: duplicate field `step` at line 1 column 29"},
      {R"({"step":"registration","ticket":"t","ticket":"u"})", "error: duplicate field `ticket` at line 1 column 49"},
      {R"([])", "error: missing field `step` at line 1 column 2"},
      {R"(["continue","c"])", "error: invalid length 1, expected struct variant EntryVerified::Continue with 2 elements at line 1 column 16"},
      {R"(["registration"])", "error: invalid length 0, expected struct variant EntryVerified::Registration with 1 element at line 1 column 16"},
      {R"(["authenticated"])", "error: invalid length 0, expected struct variant EntryVerified::Authenticated with 1 element at line 1 column 17"},
      {R"(["registration","t","u"])", "error: invalid length 2, expected 1 element in sequence at line 1 column 24"},
      {R"("continue")", "error: invalid type: string, expected internally tagged enum EntryVerified at line 1 column 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<session::EntryVerified>(c.input, describe_entry), expand(c.expected)) << c.input;

  const std::string authenticated = "authenticated token=tk " + expand(k_identity);
  EXPECT_EQ(outcome<session::EntryVerified>(R"({"session":)" + session + R"(,"step":"authenticated"})", describe_entry), authenticated);
  EXPECT_EQ(outcome<session::EntryVerified>(R"(["authenticated",)" + session_array + "]", describe_entry), authenticated);
  // Here the length is that of the inner session array, not of the payload after the tag.
  EXPECT_EQ(outcome<session::EntryVerified>(R"({"step":"authenticated","session":["tk"]})", describe_entry),
            "error: invalid length 1, expected struct IssuedSession with 2 elements at line 1 column 41");
  EXPECT_EQ(outcome<session::EntryVerified>(R"({"step":"authenticated","session":["tk",["$A","$B","$A","$B",1],3]})", describe_entry),
            "error: invalid length 3, expected 2 elements in sequence at line 1 column 203");
  // The token is missing too, but the identity is read first and its fault wins. The column is 50,
  // the end of the whole text, because the session is read after the outer object is complete.
  EXPECT_EQ(outcome<session::EntryVerified>(R"({"step":"authenticated","session":{"identity":{}}})", describe_entry),
            "error: missing field `account_id` at line 1 column 50");
}

TEST(SessionIssuedSession, KeepsTheTokenOutOfDebugOutput) {
  auto session = json::deserialize<session::IssuedSession>(expand(R"({"token":"bearer-XYZ-123","identity":)" + std::string(k_identity) + "}"));
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->token.expose(), "bearer-XYZ-123");
  std::ostringstream out;
  out << *session;
  EXPECT_EQ(out.str(), "IssuedSession{token=[скрыто] identity=" + expand(k_identity) + "}");
  // The test framework prints values this way in failure messages, so a token that showed up here
  // would end up in test logs.
  EXPECT_THAT(::testing::PrintToString(*session), ::testing::Not(::testing::HasSubstr("XYZ")));
  // Wrapping the session in an entry checks that the token also stays hidden when the record is
  // nested in a variant.
  const session::EntryVerified entry{session::EntryAuthenticated{*session}};
  EXPECT_THAT(::testing::PrintToString(entry), ::testing::Not(::testing::HasSubstr("XYZ")));
  // Read on its own, the identity fails at its own closing brace, column 14, before the missing
  // token is noticed.
  EXPECT_EQ(outcome<session::IssuedSession>(R"({"identity":{}})"), "error: missing field `account_id` at line 1 column 14");
  EXPECT_EQ(outcome<session::IssuedSession>(R"({"token":"t"})"), "error: missing field `identity` at line 1 column 13");
}

TEST(SessionRegistrationProfile, WritesSixKeysInOrder) {
  // The values are given by position: ticket, username, first name, last name, password, device.
  // An unset password becomes null and empty names become empty strings, so the number of keys
  // does not change.
  session::RegistrationProfile profile{"tk", "ivan", "", "", std::nullopt, "Veska для Windows"};
  EXPECT_EQ(profile.serialize(),
            R"({"ticket":"tk","username":"ivan","first_name":"","last_name":"","password":null,"device":"Veska для Windows"})");
  profile.password = Secret("p\"w\n");
  EXPECT_EQ(profile.serialize(),
            R"({"ticket":"tk","username":"ivan","first_name":"","last_name":"","password":"p\"w\n","device":"Veska для Windows"})");
  std::ostringstream out;
  out << profile;
  EXPECT_THAT(out.str(), ::testing::HasSubstr("password=[скрыто]"));
  // Looks for the raw password text, which would appear if the stream bypassed the masking.
  EXPECT_THAT(out.str(), ::testing::Not(::testing::HasSubstr("p\"w")));
}

TEST(SessionList, ReadsSessionEntries) {
  // An empty array is a valid empty list, but null is not. The short row fails at column 49, the
  // closing bracket of the inner array, so the position points at the faulty entry and not at the
  // end of the list.
  const Case cases[] = {
      {R"([])", R"([])"},
      {R"([{"session_id":"$A","device":"Veska для Windows","created_at":1700000000,"expires_at":-1,"is_current":true}])",
       R"([{"session_id":"$A","device":"Veska для Windows","created_at":1700000000,"expires_at":-1,"is_current":true}])"},
      {R"([["$A","d",1,2]])", "error: invalid length 4, expected struct SessionEntry with 5 elements at line 1 column 49"},
      {R"([{"session_id":"$A","device":"d","created_at":1,"expires_at":2}])", "error: missing field `is_current` at line 1 column 97"},
      {R"(null)", "error: invalid type: null, expected a sequence at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<std::vector<session::SessionEntry>>(c.input), expand(c.expected)) << c.input;
}

TEST(SessionHosting, ReadsTheModeAndItsInstallation) {
  auto value = [](std::string_view text) {
    json::TextReader reader(text);
    json::Value out;
    EXPECT_TRUE(reader.collect(out)) << text;
    return out;
  };
  const json::Value id = value(expand(R"("$A")"));
  const json::Value nil = value(expand(R"("$N")"));
  // Hosting::read takes values that were parsed earlier, and a null pointer stands for a key that
  // was absent. The line and column are passed in by the caller and come back unchanged in the
  // error text, whatever the fault.
  auto hosting = [&](std::string_view mode, const json::Value* installation) -> std::string {
    const json::Value mode_value = value(mode);
    auto read = Hosting::read(&mode_value, installation, {1, 9});
    if (!read) return read.error().text();
    return std::string(json::serialize(read->mode)) + " " + json::serialize(read->cloud_installation_id);
  };
  EXPECT_EQ(hosting(R"("cloud")", nullptr), R"("cloud" null)");
  // A nil id is accepted and dropped for a private installation, while the community mode below
  // needs a real one and refuses the same value.
  EXPECT_EQ(hosting(R"("private")", &nil), R"("private" null)");
  EXPECT_EQ(hosting(R"("community")", &id), expand(R"("community" "$A")"));
  EXPECT_EQ(hosting(R"("community")", nullptr), "missing field `cloud_installation_id` at line 1 column 9");
  EXPECT_EQ(hosting(R"("community")", &nil), "invalid value: nil UUID, expected a non-nil UUID at line 1 column 9");
  EXPECT_EQ(hosting(R"("Cloud")", nullptr),
            "unknown variant, expected one of `cloud`, `community`, `private` at line 1 column 9");
  EXPECT_EQ(Hosting::read(nullptr, nullptr, {1, 2}).error().text(), "missing field `mode` at line 1 column 2");
}

}  // namespace session_sign_in_test
}  // namespace
}  // namespace veska::client_core
