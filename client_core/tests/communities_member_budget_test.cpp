// The member budget of a community as fetch_all_members spends it: 96 bytes
// a member plus its texts, 16 MiB in all, across pages; and the records a
// member page leaves out.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/communities/community_answers.hpp"
#include "veska/client_core/communities/community_operations.hpp"

namespace veska::client_core::test {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace communities_member_budget_test {

using protocol::Uuid;
using veska::testing::Response;

const Uuid k_guild = Uuid::parse("00000000-0000-4000-8000-0000000000aa").value();
const std::string k_members = "/api/v1/communities/" + k_guild.to_string() + "/members";

std::string id(std::size_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zx", n + 1);
  return text;
}

struct MemberBudgetTest : LoopbackFixture {
  /// Routes a page of the members `first` … `first + names.size() - 1`, each
  /// with a display name of the given length.
  void page(std::size_t first, const std::vector<std::size_t>& names, bool more) {
    std::string body = R"({"items":[)";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) body += ',';
      body += R"({"account_id":")" + id(first + i) + R"(","role":"member","display_name":")" +
              std::string(names[i], 'n') + "\"}";
    }
    body += R"(],"next_after":)" + (more ? "\"" + id(first + names.size() - 1) + "\"" : std::string("null")) + "}";
    std::string target = k_members + "?limit=100";
    if (first > 0) target += "&after=" + id(first - 1);
    server->route("GET", target, Response{.chunks = {std::move(body)}});
  }
};

TEST_F(MemberBudgetTest, SixteenMebibytesAcrossPagesAtMost) {
  // 23 pages of 100 members with 7000-byte names, then one page that brings
  // the total to exactly the budget, or one byte over it.
  constexpr std::size_t k_full_pages = 23;
  constexpr std::size_t k_name = 7000;
  const std::uint64_t spent = k_full_pages * 100 * (communities::k_member_fixed_bytes + k_name);
  const std::uint64_t last_texts = communities::k_member_budget_bytes - spent - 100 * communities::k_member_fixed_bytes;
  for (std::size_t p = 0; p < k_full_pages; ++p) page(p * 100, std::vector<std::size_t>(100, k_name), true);
  std::vector<std::size_t> last(100, last_texts / 100);
  last.back() += last_texts % 100;
  for (const std::size_t extra : {0U, 1U}) {
    std::vector<std::size_t> names = last;
    names.back() += extra;
    page(k_full_pages * 100, names, false);
    auto members = run(communities::fetch_all_members(api, session(), k_guild));
    if (extra == 0) {
      ASSERT_TRUE(members.has_value()) << members.error();
      EXPECT_EQ(members->size(), (k_full_pages + 1) * 100);
    } else {
      ASSERT_FALSE(members.has_value());
      EXPECT_EQ(members.error(), ClientError::response_too_large());
    }
  }
}

TEST_F(MemberBudgetTest, ARecordWithAnUnknownRoleIsLeftOutAndTheRestKept) {
  struct Case {
    const char* name;
    std::string role;  // the second record's role, as JSON
    bool page_read;
    std::size_t kept;
  };
  const Case cases[] = {
      {"a known role", R"("moderator")", true, 3},
      {"a role of a newer service", R"("superuser")", true, 2},
      {"a 64 KiB role", "\"" + std::string(64 * 1024, 'r') + "\"", true, 2},
      {"a role that is no text", "7", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last record names the page's end, so a dropped one must still
    // count in the page's order check.
    const std::string body = R"({"items":[{"account_id":")" + id(0) + R"(","role":"owner"},{"account_id":")" + id(1) +
                             R"(","role":)" + c.role + R"(},{"account_id":")" + id(2) +
                             R"(","role":"superuser"},{"account_id":")" + id(3) + R"(","role":"member"}],)" +
                             R"("next_after":null})";
    server->route("GET", k_members + "?limit=100", Response{.chunks = {body}});
    auto members = run(communities::fetch_all_members(api, session(), k_guild));
    ASSERT_EQ(members.has_value(), c.page_read);
    if (!c.page_read) continue;
    ASSERT_EQ(members->size(), c.kept);
    EXPECT_EQ(members->front().role, communities::GuildRole::Owner);
    EXPECT_EQ(members->back().account_id, Uuid::parse(id(3)).value());
  }
  // Records out of order are refused even when the odd one is dropped.
  server->route("GET", k_members + "?limit=100",
                Response{.chunks = {R"({"items":[{"account_id":")" + id(2) + R"(","role":"member"},{"account_id":")" +
                                    id(1) + R"(","role":"superuser"}],"next_after":null})"}});
  EXPECT_FALSE(run(communities::fetch_all_members(api, session(), k_guild)).has_value());
}

}  // namespace communities_member_budget_test
}  // namespace
}  // namespace veska::client_core::test
