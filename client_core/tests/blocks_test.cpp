/*
 * Checks that a list of blocked accounts reads from objects and from positional arrays alike, and
 * that broken entries give the exact error text.
 */
#include <vector>

#include <gtest/gtest.h>

#include "support/records.hpp"
#include "veska/client_core/blocks/blocks.hpp"

namespace veska::client_core::blocks {
namespace {

using test::Case;
using test::expand;
using test::outcome;

TEST(Blocks, ReadsBlockedAccounts) {
  // Only display_name may be missing, and it then reads as null; an entry without username fails
  // in both forms.
  const Case blocks[] = {
      {R"([{"account_id":"$A","username":"u","display_name":null},["$B","v"]])",
       R"([{"account_id":"$A","username":"u","display_name":null},{"account_id":"$B","username":"v","display_name":null}])"},
      {R"([{"account_id":"$A"}])", "error: missing field `username` at line 1 column 54"},
      {R"([["$A"]])", "error: invalid length 1, expected struct BlockEntry with 3 elements at line 1 column 41"},
  };
  for (const auto& c : blocks) EXPECT_EQ(outcome<std::vector<BlockEntry>>(c.input), expand(c.expected)) << c.input;
}

}  // namespace
}  // namespace veska::client_core::blocks
