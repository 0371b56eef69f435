#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/records.hpp"
#include "veska/client_core/drafts/drafts.hpp"

namespace veska::client_core::drafts {
namespace {

using test::Case;
using test::expand;
using test::outcome;

TEST(Drafts, ReadsServerDrafts) {
  const Case drafts[] = {
      {R"([{"scope":"room","thread_id":"$A","content":"черновик","updated_at_ms":-1},["dm","$B","",0]])",
       R"([{"scope":"room","thread_id":"$A","content":"черновик","updated_at_ms":-1},{"scope":"dm","thread_id":"$B","content":"","updated_at_ms":0}])"},
      {R"([{"scope":{"dm":null},"thread_id":"$A","content":"","updated_at_ms":1}])",
       R"([{"scope":"dm","thread_id":"$A","content":"","updated_at_ms":1}])"},
      {R"([{"scope":"group"}])", "error: unknown variant, expected `dm` or `room` at line 1 column 17"},
      {R"([{"scope":"dm","thread_id":"$A","content":"","updated_at_ms":9223372036854775808}])",
       "error: invalid value: integer, expected i64 at line 1 column 114"},
      {R"([["dm","$A",""]])", "error: invalid length 3, expected struct DraftEntry with 4 elements at line 1 column 49"},
  };
  for (const auto& c : drafts) EXPECT_EQ(outcome<std::vector<DraftEntry>>(c.input), expand(c.expected)) << c.input;
  // A conversation key is no identifier, even in the "dm" scope.
  EXPECT_THAT(outcome<std::vector<DraftEntry>>(R"([{"scope":"dm","thread_id":"$A:$B"}])"),
              ::testing::StartsWith("error: UUID parsing failed: "));
}

TEST(Drafts, ListRule) {
  std::vector<DraftEntry> drafts(1);
  drafts[0].content = std::string(16384, 'a');
  EXPECT_TRUE(drafts_ok(drafts));
  drafts[0].content = std::string(16380, ' ') + "aaaaa";
  EXPECT_FALSE(drafts_ok(drafts));
  drafts[0].content = " \u00A0\u3000\t\n";
  EXPECT_FALSE(drafts_ok(drafts));
  drafts[0].content = "x";
  drafts[0].updated_at_ms = -1;
  EXPECT_FALSE(drafts_ok(drafts));
  drafts[0].updated_at_ms = 0;
  drafts.resize(200, drafts[0]);
  EXPECT_TRUE(drafts_ok(drafts));
  drafts.push_back(drafts[0]);
  EXPECT_FALSE(drafts_ok(drafts));
}

}  // namespace
}  // namespace veska::client_core::drafts
