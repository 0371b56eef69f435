/*
 * Feeds JSON lists of drafts and blocks through outcome and compares the resulting text with the
 * expected one. A list that parses comes back as JSON in object form with its defaults filled in,
 * while one that does not comes back as a text starting with "error: ". The $A and $B marks are
 * expanded on the expected side too, so both sides speak of the same ids.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/records.hpp"
#include "veska/client_core/message_actions/social_records.hpp"

namespace veska::client_core {
namespace {

using test::Case;
using test::expand;
using test::outcome;

TEST(MessageActionsSocialRecords, ReadsServerDraftsAndBlocks) {
  // An entry may be an object or an array in field order, and a scope may also be written
  // {"dm":null}. Timestamps may be negative, but 9223372036854775808 is one past the largest
  // int64_t and is refused.
  const Case drafts[] = {
      {R"([{"scope":"room","thread_id":"$A","content":"черновик","updated_at_ms":-1},["dm","$B","",0]])",
       R"([{"scope":"room","thread_id":"$A","content":"черновик","updated_at_ms":-1},{"scope":"dm","thread_id":"$B","content":"","updated_at_ms":0}])"},
      {R"([{"scope":{"dm":null},"thread_id":"$A","content":"","updated_at_ms":1}])",
       R"([{"scope":"dm","thread_id":"$A","content":"","updated_at_ms":1}])"},
      {R"([{"scope":"group"}])", "error: unknown variant `group`, expected `dm` or `room` at line 1 column 17"},
      {R"([{"scope":"dm","thread_id":"$A","content":"","updated_at_ms":9223372036854775808}])",
       "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 114"},
      {R"([["dm","$A",""]])", "error: invalid length 3, expected struct DraftEntry with 4 elements at line 1 column 49"},
  };
  for (const auto& c : drafts) EXPECT_EQ(outcome<std::vector<message_actions::DraftEntry>>(c.input), expand(c.expected)) << c.input;
  // A conversation key is no identifier, even in the "dm" scope.
  EXPECT_THAT(outcome<std::vector<message_actions::DraftEntry>>(R"([{"scope":"dm","thread_id":"$A:$B"}])"),
              ::testing::StartsWith("error: UUID parsing failed: "));

  // An absent display_name reads as null in both forms: ["$B","v"] passes with two of its three
  // elements, whereas ["$A"] lacks the required username.
  const Case blocks[] = {
      {R"([{"account_id":"$A","username":"u","display_name":null},["$B","v"]])",
       R"([{"account_id":"$A","username":"u","display_name":null},{"account_id":"$B","username":"v","display_name":null}])"},
      {R"([{"account_id":"$A"}])", "error: missing field `username` at line 1 column 54"},
      {R"([["$A"]])", "error: invalid length 1, expected struct BlockEntry with 3 elements at line 1 column 41"},
  };
  for (const auto& c : blocks) EXPECT_EQ(outcome<std::vector<message_actions::BlockEntry>>(c.input), expand(c.expected)) << c.input;
}

}  // namespace
}  // namespace veska::client_core
