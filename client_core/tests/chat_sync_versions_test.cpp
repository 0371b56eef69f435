/*
 * Checks how the version records of chat sync are read from JSON, written back and judged valid.
 * The reading tests push a text through outcome, which answers with the record written out again
 * or with an error and its position, and compare that answer with a fixed text or with a second
 * reader. The rule tests build values in memory and ask is_valid_chat_snapshot and
 * SocketUpdate::is_valid about them. Reading does not apply those rules: k_version reads without
 * an error although its negative counter and its empty and one-letter digests would fail them.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/records.hpp"
#include "veska/client_core/chat_sync/versions.hpp"

namespace veska::client_core::chat_sync {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace chat_sync_versions_test {

using test::Case;
using test::expand;
using test::outcome;

// The written form that other spellings of the same values must come out as: fields in declared
// order, absent optional ones as null. Its length of 175 characters is built into the error
// columns of the UiUpdate tests, for example 1 + 175 + 1 = 177 for a one-element array around it,
// so editing this text means recounting them.
constexpr std::string_view k_version =
    R"({"changes":-1,"drafts":2,"reactions":3,"reading":4,"scheduled":9223372036854775807,"room_pin":null,"calls":"","voice_blocked":null,"activity":"a","profiles":"p","avatars":"v"})";

TEST(ChatSyncChatVersion, ReadsTheClosedPairOfTokens) {
  // An unknown key is an error here, while UiVersion skips it. Errors about a key point at its
  // closing quote: the text before "ui" takes 27 characters and the key four more, hence column
  // 31. A missing field or a short array is noticed at the closing bracket.
  const Case cases[] = {
      {R"(["d","g"])", R"({"direct":"d","guilds":"g"})"},
      {R"({"guilds":"g","direct":"0123"})", R"({"direct":"0123","guilds":"g"})"},
      {R"({"direct":"d","guilds":"g","ui":1})", "error: unknown field, expected `direct` or `guilds` at line 1 column 31"},
      {R"({"guilds":"g"})", "error: missing field `direct` at line 1 column 14"},
      {R"({"direct":"d","direct":"e"})", "error: duplicate field `direct` at line 1 column 22"},
      {R"(["d"])", "error: invalid length 1, expected struct ChatVersion with 2 elements at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<ChatVersion>(c.input), expand(c.expected)) << c.input;
  // A bare null is a valid answer for the optional record and is written back as null, not
  // reported as a wrong type.
  EXPECT_EQ(outcome<std::optional<ChatVersion>>("null"), "null");
}

TEST(ChatSyncUiVersion, ReadsAndWritesElevenValues) {
  // Absent room_pin and voice_blocked read as null, but the other fields are required. When
  // several are missing, the first in declared order is named: drafts, although avatars is absent
  // too. A number one above the int64 maximum is an invalid value, whereas 1.0 and "1" are invalid
  // types. A braced UUID is accepted and written without braces. The nil UUID is refused at column
  // 50: 13 characters up to the opening quote, 36 of UUID, then the closing quote.
  const Case cases[] = {
      {R"({"avatars":"v","profiles":"p","activity":"a","calls":"","scheduled":9223372036854775807,"reading":4,"reactions":3,"drafts":2,"changes":-1,"serial":{"x":[1]}})",
       k_version},
      {R"([-1,2,3,4,9223372036854775807,null,"",null,"a","p","v"])", k_version},
      {R"({"changes":0,"drafts":0,"reactions":0,"reading":0,"scheduled":0,"room_pin":"{00000000-0000-4000-8000-00000000000b}","calls":"c","voice_blocked":false,"activity":"","profiles":"","avatars":""})",
       R"({"changes":0,"drafts":0,"reactions":0,"reading":0,"scheduled":0,"room_pin":"$B","calls":"c","voice_blocked":false,"activity":"","profiles":"","avatars":""})"},
      {R"([-1,2,3,4,5,null,"",null,"a","p"])", "error: invalid length 10, expected struct UiVersion with 11 elements at line 1 column 33"},
      {R"({"changes":1,"reactions":3,"reading":4,"scheduled":5,"calls":"","activity":"a","profiles":"p"})", "error: missing field `drafts` at line 1 column 94"},
      {R"({"voice_blocked":null,"voice_blocked":null})", "error: duplicate field `voice_blocked` at line 1 column 37"},
      {R"({"changes":1.0})", "error: invalid type: floating point, expected i64 at line 1 column 14"},
      {R"({"changes":"1"})", "error: invalid type: string, expected i64 at line 1 column 14"},
      {R"({"changes":9223372036854775808})", "error: invalid value: integer, expected i64 at line 1 column 30"},
      {R"({"room_pin":"$N"})", "error: invalid value: nil UUID, expected a non-nil UUID at line 1 column 50"},
      {R"({"voice_blocked":1})", "error: invalid type: integer, expected a boolean at line 1 column 18"},
      {R"("v")", "error: invalid type: string, expected struct UiVersion at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<UiVersion>(c.input), expand(c.expected)) << c.input;
  // Positions count from zero in declared order, so room_pin is 5. A name that does not match
  // exactly, here because of its capital, gives 11, one past the last field.
  EXPECT_EQ(UiVersion::field_from_str("room_pin"), 5u);
  EXPECT_EQ(UiVersion::field_from_str("Room_pin"), 11u);
  const UiVersion version = json::deserialize<UiVersion>(k_version).value();
  EXPECT_EQ(version.serialize(), k_version);
  EXPECT_EQ(json::deserialize<UiVersion>(version.serialize()).value(), version);
}

TEST(ChatSyncUiUpdate, ReadsTheVersionAndThreadActivity) {
  // The texts below are joined at run time, so a case owns its strings; views would be left
  // pointing at destroyed temporaries.
  struct OwnedCase {
    std::string input;
    std::string expected;
  };
  const std::string v(k_version);
  const std::string activity = R"([{"thread":{"kind":"room","id":"$A"},"page":{"peers":[],"next_after":null}}])";
  const std::string activity_written =
      R"([{"thread":{"kind":"room","id":"$A"},"page":{"peers":[],"next_after":null,"contact":null}}])";
  // Absent and null activity both come out as null, while an empty list stays an empty list.
  // Columns add up from the length of k_version: 11 characters before it, 175 of its own, 12 for
  // the activity key, one bracket and the four of null give 203.
  const OwnedCase cases[] = {
      {R"({"version":)" + v + "}", R"({"version":)" + v + R"(,"activity":null})"},
      {R"({"activity":null,"x":1,"version":)" + v + "}", R"({"version":)" + v + R"(,"activity":null})"},
      {"[" + v + ",[]]", R"({"version":)" + v + R"(,"activity":[]})"},
      {R"({"version":)" + v + R"(,"activity":)" + activity + "}", R"({"version":)" + v + R"(,"activity":)" + activity_written + "}"},
      {"[" + v + "]", "error: invalid length 1, expected struct UiUpdate with 2 elements at line 1 column 177"},
      {R"({"version":null})", "error: invalid type: null, expected struct UiVersion at line 1 column 15"},
      {R"({"activity":[]})", "error: missing field `version` at line 1 column 15"},
      {R"({"version":)" + v + R"(,"activity":[null]})", "error: invalid type: null, expected struct ThreadActivity at line 1 column 203"},
      {R"({"version":)" + v + R"(,"activity":[{"thread":{"kind":"room","id":"$A"}}]})", "error: missing field `page` at line 1 column 269"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<std::optional<UiUpdate>>(c.input), expand(c.expected)) << c.input;
  EXPECT_EQ(outcome<std::optional<UiUpdate>>("null"), "null");
  EXPECT_EQ(outcome<ThreadActivity>(R"([{"kind":"room","id":"$A"}])"),
            "error: invalid length 1, expected struct ThreadActivity with 2 elements at line 1 column 61");
}

// Activity entries have a reader of their own for speed: it must answer
// every text exactly as the generic reader of their field table does.
TEST(ChatSyncUiUpdate, ActivityEntriesReadAsTheirFieldTableReadsThem) {
  // Runs the generic reader and shapes its answer like that of outcome, so the two strings can be
  // compared directly. The expanded text sits in a local that outlives the reader working on it.
  const auto by_table = [](std::string_view text) -> std::string {
    const std::string expanded = test::expand(text);
    json::TextReader reader(expanded);
    ThreadActivity entry{};
    // Both calls must succeed, so an error raised by finish after a complete record is reported as
    // well.
    if (!json::read_record(reader, ThreadActivity::json_record(), &entry) || !reader.finish()) {
      return "error: " + reader.take_error().text();
    }
    return json::serialize(entry);
  };
  const std::string thread = R"({"kind":"room","id":"$A"})";
  const std::string page = R"({"peers":[],"next_after":null})";
  // No expected answers are listed because the two readers are compared with each other. The texts
  // cover reordered, unknown, repeated and missing fields, bad nested values, broken syntax and
  // the array form, where the order and position of errors could drift apart.
  const std::string inputs[] = {
      R"({"thread":)" + thread + R"(,"page":)" + page + "}",
      R"({"page":)" + page + R"(,"other":[1,{"a":null}],"thread":)" + thread + "}",
      R"({"thread":)" + thread + R"(,"thread":)" + thread + R"(,"page":)" + page + "}",
      R"({"thread":)" + thread + R"(,"page":)" + page + R"(,"page":)" + page + "}",
      R"({"page":)" + page + "}",
      R"({"thread":)" + thread + "}",
      "{}",
      R"({"thread":{"kind":"room","id":"$N"},"page":)" + page + "}",
      R"({"thread":)" + thread + R"(,"page":{"peers":null}})",
      R"({"thread":)" + thread + R"(,"page":)" + page,
      R"({"thread":)" + thread + R"(,"page":)" + page + ",}",
      R"({"thread" )" + thread + "}",
      "[" + thread + "," + page + "]",
      "[" + thread + "]",
      R"("room")",
  };
  for (const auto& input : inputs) EXPECT_EQ(outcome<ThreadActivity>(input), by_table(input)) << input;
}

const std::string k_digest(64, 'a');
const std::string k_upper_digest = std::string(32, 'F') + std::string(32, '0');

TEST(ChatSyncRules, ChecksTheInterfaceSnapshot) {
  struct Case {
    std::string_view name;
    std::function<void(UiVersion&)> change;
    bool expected;
  };
  // Each case after the first makes one change to a valid snapshot, so a wrong result points at
  // one rule. The digest cases sit at the edges: 63 and 65 characters, none at all, and g, the
  // first letter that is not a hex digit.
  const Case cases[] = {
      {"valid", [](UiVersion&) {}, true},
      {"upper-case digest", [](UiVersion& v) { v.profiles = k_upper_digest; }, true},
      {"negative changes", [](UiVersion& v) { v.changes = -1; }, false},
      {"negative drafts", [](UiVersion& v) { v.drafts = -1; }, false},
      {"negative reactions", [](UiVersion& v) { v.reactions = -1; }, false},
      {"negative reading", [](UiVersion& v) { v.reading = -1; }, false},
      {"negative scheduled", [](UiVersion& v) { v.scheduled = INT64_MIN; }, false},
      {"short calls", [](UiVersion& v) { v.calls.pop_back(); }, false},
      {"long activity", [](UiVersion& v) { v.activity += 'a'; }, false},
      {"non-hex profiles", [](UiVersion& v) { v.profiles.back() = 'g'; }, false},
      {"empty avatars", [](UiVersion& v) { v.avatars.clear(); }, false},
  };
  for (const auto& c : cases) {
    UiVersion version;
    version.changes = 1;
    version.calls = version.activity = version.profiles = version.avatars = k_digest;
    c.change(version);
    EXPECT_EQ(is_valid_chat_snapshot(version), c.expected) << c.name;
  }
}

TEST(ChatSyncRules, ChecksTheChatVersionOfASocketMessage) {
  // Both members must be 64 hex digits in either case. The last text has the right length and
  // fails on its final x alone.
  EXPECT_TRUE(SocketUpdate::is_valid(ChatVersion{k_digest, k_upper_digest}));
  EXPECT_FALSE(SocketUpdate::is_valid(ChatVersion{k_digest, ""}));
  EXPECT_FALSE(SocketUpdate::is_valid(ChatVersion{k_digest + "0", k_digest}));
  EXPECT_FALSE(SocketUpdate::is_valid(ChatVersion{std::string(63, 'a') + "x", k_digest}));
}

}  // namespace chat_sync_versions_test
}  // namespace
}  // namespace veska::client_core::chat_sync
