#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "record_test_support.hpp"
#include "veska/client_core/message_actions/social_records.hpp"

namespace veska::client_core {
namespace {

using testing::Case;
using testing::ids;
using testing::outcome;

TEST(MessageActionsSocialRecords, ReadsServerDraftsAndBlocks) {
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

  const Case blocks[] = {
      {R"([{"account_id":"$1","username":"u","display_name":null},["$2","v"]])",
       R"([{"account_id":"$1","username":"u","display_name":null},{"account_id":"$2","username":"v","display_name":null}])"},
      {R"([{"account_id":"$1"}])", "error: missing field `username` at line 1 column 54"},
      {R"([["$1"]])", "error: invalid length 1, expected struct BlockEntry with 3 elements at line 1 column 41"},
  };
  for (const auto& c : blocks) EXPECT_EQ(outcome<std::vector<BlockEntry>>(c.input), ids(c.expected)) << c.input;
}

}  // namespace
}  // namespace veska::client_core
