/*
 * Feeds JSON to the connection and social record readers and compares the outcome, either the
 * record written back or an error with its line and column. Records read from an object or from an
 * array in field order, and what is written is an object with every field present. The `$1`-style
 * marks are short for UUIDs, and columns count the expanded text. Rows therefore pin three things
 * at once: accepted forms, the defaults of omitted fields, and the place where reading stops.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "record_test_support.hpp"
#include "veska/client_core/connection/chat_version.hpp"
#include "veska/client_core/dm/desktop_activity.hpp"
#include "veska/client_core/message_actions/social_records.hpp"

namespace veska::client_core {
namespace {

using testing::Case;
using testing::ids;
using testing::outcome;

// This is the exact written form of a UiVersion, with fields in writing order and absent values as
// null. It is 175 characters long, and error columns further down depend on that: wrapped in one
// pair of brackets it ends at column 177. A change to this text moves those columns.
constexpr std::string_view k_version =
    R"({"changes":-1,"drafts":2,"reactions":3,"reading":4,"scheduled":9223372036854775807,"room_pin":null,"calls":"","voice_blocked":null,"activity":"a","profiles":"p","avatars":"v"})";

TEST(ConnectionChatVersion, ReadsTheClosedPairOfTokens) {
  // Unknown keys are refused here, at the end of the key itself: the closing quote of `ui` is
  // column 31. A duplicate is also reported at its key, while a missing field shows only at the
  // closing brace, column 14 for `{"guilds":"g"}`.
  const Case cases[] = {
      {R"(["d","g"])", R"({"direct":"d","guilds":"g"})"},
      {R"({"guilds":"g","direct":"0123"})", R"({"direct":"0123","guilds":"g"})"},
      {R"({"direct":"d","guilds":"g","ui":1})", "error: unknown field `ui`, expected `direct` or `guilds` at line 1 column 31"},
      {R"({"guilds":"g"})", "error: missing field `direct` at line 1 column 14"},
      {R"({"direct":"d","direct":"e"})", "error: duplicate field `direct` at line 1 column 22"},
      {R"(["d"])", "error: invalid length 1, expected struct ChatVersion with 2 elements at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<ChatVersion>(c.input), ids(c.expected)) << c.input;
  EXPECT_EQ(outcome<std::optional<ChatVersion>>("null"), "null");
}

TEST(ConnectionUiVersion, ReadsAndWritesElevenValues) {
  // Unlike ChatVersion, this reader skips unknown keys such as `serial`, nested content included.
  // The first row also omits room_pin and voice_blocked, which become null, but an array must hold
  // all 11 values. A braced UUID is accepted and written back without braces. Counters are i64, so
  // 9223372036854775807 passes and one more is refused, as is 1.0 although it is whole. Where
  // drafts and avatars are both missing, the error names drafts, the earlier field.
  const Case cases[] = {
      {R"({"avatars":"v","profiles":"p","activity":"a","calls":"","scheduled":9223372036854775807,"reading":4,"reactions":3,"drafts":2,"changes":-1,"serial":{"x":[1]}})",
       k_version},
      {R"([-1,2,3,4,9223372036854775807,null,"",null,"a","p","v"])", k_version},
      {R"({"changes":0,"drafts":0,"reactions":0,"reading":0,"scheduled":0,"room_pin":"{22222222-2222-2222-2222-222222222222}","calls":"c","voice_blocked":false,"activity":"","profiles":"","avatars":""})",
       R"({"changes":0,"drafts":0,"reactions":0,"reading":0,"scheduled":0,"room_pin":"$2","calls":"c","voice_blocked":false,"activity":"","profiles":"","avatars":""})"},
      {R"([-1,2,3,4,5,null,"",null,"a","p"])", "error: invalid length 10, expected struct UiVersion with 11 elements at line 1 column 33"},
      {R"({"changes":1,"reactions":3,"reading":4,"scheduled":5,"calls":"","activity":"a","profiles":"p"})", "error: missing field `drafts` at line 1 column 94"},
      {R"({"voice_blocked":null,"voice_blocked":null})", "error: duplicate field `voice_blocked` at line 1 column 37"},
      {R"({"changes":1.0})", "error: invalid type: floating point `1.0`, expected i64 at line 1 column 14"},
      {R"({"changes":"1"})", "error: invalid type: string \"1\", expected i64 at line 1 column 14"},
      {R"({"changes":9223372036854775808})", "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 30"},
      {R"({"room_pin":"$0"})", "error: invalid value: nil UUID, expected a non-nil UUID at line 1 column 50"},
      {R"({"voice_blocked":1})", "error: invalid type: integer `1`, expected a boolean at line 1 column 18"},
      {R"("v")", "error: invalid type: string \"v\", expected struct UiVersion at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<UiVersion>(c.input), ids(c.expected)) << c.input;
  // The result is the field's index in writing order, counted from 0. Names are case-sensitive,
  // and one that does not match gives 11, one past the last index.
  EXPECT_EQ(UiVersion::field_from_str("room_pin"), 5u);
  EXPECT_EQ(UiVersion::field_from_str("Room_pin"), 11u);
  // Writing must reproduce the text byte for byte, and reading that output again must give an
  // equal value.
  const UiVersion version = json::deserialize<UiVersion>(k_version).value();
  EXPECT_EQ(version.serialize(), k_version);
  EXPECT_EQ(json::deserialize<UiVersion>(version.serialize()).value(), version);
}

TEST(ConnectionUiUpdate, ReadsTheVersionAndThreadActivity) {
  struct OwnedCase {
    std::string input;
    std::string expected;
  };
  const std::string v(k_version);
  const std::string activity = R"([{"thread":{"kind":"room","id":"$1"},"page":{"peers":[],"next_after":null}}])";
  // The input page has no contact, and the writer adds it as null, so the expected text differs
  // from what was read.
  const std::string activity_written =
      R"([{"thread":{"kind":"room","id":"$1"},"page":{"peers":[],"next_after":null,"contact":null}}])";
  // A missing activity and a null one both come back as null, while an empty list stays an empty
  // list. The version has no such default: null is refused. An array needs both elements, even
  // though an object may omit activity.
  const OwnedCase cases[] = {
      {R"({"version":)" + v + "}", R"({"version":)" + v + R"(,"activity":null})"},
      {R"({"activity":null,"x":1,"version":)" + v + "}", R"({"version":)" + v + R"(,"activity":null})"},
      {"[" + v + ",[]]", R"({"version":)" + v + R"(,"activity":[]})"},
      {R"({"version":)" + v + R"(,"activity":)" + activity + "}", R"({"version":)" + v + R"(,"activity":)" + activity_written + "}"},
      {"[" + v + "]", "error: invalid length 1, expected struct UiUpdate with 2 elements at line 1 column 177"},
      {R"({"version":null})", "error: invalid type: null, expected struct UiVersion at line 1 column 15"},
      {R"({"activity":[]})", "error: missing field `version` at line 1 column 15"},
      {R"({"version":)" + v + R"(,"activity":[null]})", "error: invalid type: null, expected struct ThreadActivity at line 1 column 203"},
      {R"({"version":)" + v + R"(,"activity":[{"thread":{"kind":"room","id":"$1"}}]})", "error: missing field `page` at line 1 column 269"},
  };
  // Reading through std::optional lets a bare null mean no update. Errors inside the record still
  // come through with the inner struct's name.
  for (const auto& c : cases) EXPECT_EQ(outcome<std::optional<UiUpdate>>(c.input), ids(c.expected)) << c.input;
  EXPECT_EQ(outcome<std::optional<UiUpdate>>("null"), "null");
  // The mark `$1` grows to 36 characters before parsing, which puts the closing bracket at column
  // 61.
  EXPECT_EQ(outcome<ThreadActivity>(R"([{"kind":"room","id":"$1"}])"),
            "error: invalid length 1, expected struct ThreadActivity with 2 elements at line 1 column 61");
}

TEST(ConnectionSocialRecords, DraftsBlocksAndDesktopActivity) {
  // A scope may be a plain string or a one-member object with null content, and it is written as
  // the string either way. An unknown scope is refused at its value, column 17, before the other
  // missing fields matter. The timestamp may be negative but must fit i64.
  const Case drafts[] = {
      {R"([{"scope":"room","thread_id":"$1","content":"черновик","updated_at_ms":-1},["dm","$2","",0]])",
       R"([{"scope":"room","thread_id":"$1","content":"черновик","updated_at_ms":-1},{"scope":"dm","thread_id":"$2","content":"","updated_at_ms":0}])"},
      {R"([{"scope":{"dm":null},"thread_id":"$1","content":"","updated_at_ms":1}])",
       R"([{"scope":"dm","thread_id":"$1","content":"","updated_at_ms":1}])"},
      {R"([{"scope":"group"}])", "error: unknown variant `group`, expected `dm` or `room` at line 1 column 17"},
      {R"([{"scope":"dm","thread_id":"$1","content":"","updated_at_ms":9223372036854775808}])",
       "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 114"},
      {R"([["dm","$1",""]])", "error: invalid length 3, expected struct DraftEntry with 4 elements at line 1 column 49"},
  };
  for (const auto& c : drafts) EXPECT_EQ(outcome<std::vector<DraftEntry>>(c.input), ids(c.expected)) << c.input;
  // A conversation key is no identifier, even in the "dm" scope.
  EXPECT_THAT(outcome<std::vector<DraftEntry>>(R"([{"scope":"dm","thread_id":"$1:$2"}])"),
              ::testing::StartsWith("error: UUID parsing failed: "));

  // The array form may end after two of its three elements, and display_name is then null. One
  // element is too few, because username has no default.
  const Case blocks[] = {
      {R"([{"account_id":"$1","username":"u","display_name":null},["$2","v"]])",
       R"([{"account_id":"$1","username":"u","display_name":null},{"account_id":"$2","username":"v","display_name":null}])"},
      {R"([{"account_id":"$1"}])", "error: missing field `username` at line 1 column 54"},
      {R"([["$1"]])", "error: invalid length 1, expected struct BlockEntry with 3 elements at line 1 column 41"},
  };
  for (const auto& c : blocks) EXPECT_EQ(outcome<std::vector<BlockEntry>>(c.input), ids(c.expected)) << c.input;

  // An object needs just account_id and name. The array form needs its first four elements, null
  // allowed for abbreviation, so three are refused and four pass with the rest defaulted. Elapsed
  // seconds are u32: 4294967295 is read, while 4294967296 and -1 are refused. Two entries for one
  // account are both kept, in input order.
  const Case activity[] = {
      {R"([{"account_id":"$1","name":"Игра"}])",
       R"([{"account_id":"$1","name":"Игра","abbreviation":null,"icon_id":null,"icon_png":null,"game_elapsed_seconds":null,"app_elapsed_seconds":null,"is_game":false}])"},
      {R"([["$1","n",null,"i1"],["$1","n","N","i2","iVBOR",4294967295,0,true]])",
       R"([{"account_id":"$1","name":"n","abbreviation":null,"icon_id":"i1","icon_png":null,"game_elapsed_seconds":null,"app_elapsed_seconds":null,"is_game":false},{"account_id":"$1","name":"n","abbreviation":"N","icon_id":"i2","icon_png":"iVBOR","game_elapsed_seconds":4294967295,"app_elapsed_seconds":0,"is_game":true}])"},
      {R"([{"account_id":"$1","name":"n","game_elapsed_seconds":4294967296}])", "error: invalid value: integer `4294967296`, expected u32 at line 1 column 98"},
      {R"([{"account_id":"$1","name":"n","app_elapsed_seconds":-1}])", "error: invalid value: integer `-1`, expected u32 at line 1 column 89"},
      {R"([{"account_id":"$1"}])", "error: missing field `name` at line 1 column 54"},
      {R"([["$1","n",null]])", "error: invalid length 3, expected struct DesktopActivityEntry with 8 elements at line 1 column 50"},
  };
  for (const auto& c : activity) EXPECT_EQ(outcome<std::vector<DesktopActivityEntry>>(c.input), ids(c.expected)) << c.input;
}

}  // namespace
}  // namespace veska::client_core
