// The paged community lists against the loopback service: the cursor, the
// page checks, the entry and byte limits, and the key of each list.

#include "veska/client_core/communities/community_lists.hpp"
#include "veska/client_core/communities/community_operations.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/loopback_fixture.hpp"

namespace veska::client_core::test {
namespace {

using protocol::Uuid;
using veska::testing::Response;

const Uuid k_guild = Uuid::parse("00000000-0000-4000-8000-000000000001").value();
const std::string k_invitations = "/api/v1/communities/" + k_guild.to_string() + "/invitations";
const std::string k_bans = "/api/v1/communities/" + k_guild.to_string() + "/bans";

// Writes n + 1 in hexadecimal, so that id(0) is not nil: id(0) ends in 1 and id(99) in 64. The
// fixed width of 12 digits keeps a greater n later in text order too.
std::string id(std::size_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zx", n + 1);
  return text;
}

/// A page of invitations numbered `first` … `first + count - 1`, with a cursor.
std::string invitations(std::size_t first, std::size_t count, std::optional<std::size_t> next) {
  // `next` is the number of the entry that the cursor names, not a count. It is not checked here,
  // so a case can pass a wrong one on purpose.
  std::string out = R"({"items":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ',';
    out += R"({"id":")" + id(first + i) + R"(","uses":0})";
  }
  out += R"(],"next_after":)";
  out += next ? "\"" + id(*next) + "\"" : std::string("null");
  return out + "}";
}

struct CommunityListsTest : LoopbackFixture {
  // Registers the body under the exact query the client has to send. Routing a target again
  // replaces its answer, which the tests below rely on to change a page between two runs.
  void page(const std::string& path, std::optional<std::size_t> after, std::string body) {
    std::string target = path + "?limit=100";
    if (after) target += "&after=" + id(*after);
    server->route("GET", target, Response{.chunks = {std::move(body)}});
  }
  // Folds both results into one text, the number of entries or the error, so that a table column
  // can hold either.
  std::string list() {
    auto result = run(communities::list_invitations(api, session(), k_guild));
    return result ? std::to_string(result->size()) : result.error().text();
  }
};

TEST_F(CommunityListsTest, FollowsTheCursorAndChecksEveryPage) {
  const std::string bad = "Некорректный ответ сервера сообщества";
  const std::string too_large = ClientError::response_too_large().text();
  // `requests` pins down where the client stops: a bad first page must end the run after one
  // request, without following its cursor.
  struct Case {
    std::string name;
    std::vector<std::pair<std::optional<std::size_t>, std::string>> pages;  // after, body
    std::string expected;
    std::size_t requests;
  };
  // A page may hold 100 entries at most, and a cursor must name the last entry of its own page:
  // invitations(0, 3, 1) ends with entry 2 but names 1. In the repeated page case the first page
  // is good, so the refusal comes after the second request.
  const std::vector<Case> cases = {
      {"empty", {{std::nullopt, invitations(0, 0, std::nullopt)}}, "0", 1},
      {"empty without cursor key", {{std::nullopt, R"({"items":[]})"}}, "0", 1},
      {"two pages", {{std::nullopt, invitations(0, 100, 99)}, {99, invitations(100, 1, std::nullopt)}}, "101", 2},
      {"101 entries", {{std::nullopt, invitations(0, 101, std::nullopt)}}, bad, 1},
      {"cursor on an empty page", {{std::nullopt, invitations(0, 0, 5)}}, bad, 1},
      {"cursor not the last entry", {{std::nullopt, invitations(0, 3, 1)}}, bad, 1},
      {"entry twice on a page",
       {{std::nullopt, R"({"items":[{"id":")" + id(0) + R"(","uses":0},{"id":")" + id(0) + R"(","uses":0}]})"}}, bad,
       1},
      {"the same page again", {{std::nullopt, invitations(0, 2, 1)}, {1, invitations(0, 2, 1)}}, bad, 2},
      {"not a page", {{std::nullopt, R"({"next_after":null})"}}, "invalid", 1},
  };
  // Only the exact targets are routed (limit=100, then after=<cursor>);
  // anything else is answered 500.
  for (const auto& c : cases) {
    server->route("GET", k_invitations, Response{.status = 500});
    for (const auto& [after, body] : c.pages) page(k_invitations, after, body);
    // The counter runs on across the cases and goes by the path without its query, so the
    // difference is what this case alone has sent.
    const std::size_t before = server->hits("GET", k_invitations);
    const std::string got = list();
    if (c.expected == "invalid") {
      EXPECT_NE(got.find("Некорректные данные"), std::string::npos) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
    EXPECT_EQ(server->hits("GET", k_invitations) - before, c.requests) << c.name;
  }
}

TEST_F(CommunityListsTest, TenThousandEntriesAtMost) {
  for (std::size_t p = 0; p < 100; ++p) {
    // The cursor is the last entry of the page before: page 1 is asked for after entry 99, and
    // page 99 after 9899.
    const std::optional<std::size_t> after = p == 0 ? std::nullopt : std::optional<std::size_t>(p * 100 - 1);
    page(k_invitations, after, invitations(p * 100, 100, p == 99 ? std::nullopt : std::optional(p * 100 + 99)));
  }
  EXPECT_EQ(list(), "10000");
  // The last page now names entry 9999 as its cursor, and the page behind it brings entry 10000,
  // the 10001st. Exactly 10000 entries passed above, so the limit itself is allowed.
  page(k_invitations, 9899, invitations(9900, 100, 9999));
  page(k_invitations, 9999, invitations(10000, 1, std::nullopt));
  EXPECT_EQ(list(), ClientError::response_too_large().text());
}

TEST_F(CommunityListsTest, PagesUpTo768KiB) {
  const auto padded = [](std::size_t size) {
    std::string text = R"({"items":[],"pad":""})";
    // The filler goes between the two quotes of `pad`, two characters before the end. The reader
    // skips that unknown key, so the size is all that changes.
    text.insert(text.size() - 2, std::string(size - text.size(), 'x'));
    return text;
  };
  page(k_invitations, std::nullopt, padded(786432));
  EXPECT_EQ(list(), "0");
  // 786432 is 768 * 1024, and one byte more is refused although the list is still empty.
  page(k_invitations, std::nullopt, padded(786433));
  EXPECT_EQ(list(), ClientError::response_too_large().text());
}

TEST_F(CommunityListsTest, BansAreKeyedByAccountAndCommunitiesListedFromTheirPath) {
  const std::string ban = R"({"account_id":")" + id(7) + R"(","username":null})";
  page(k_bans, std::nullopt, R"({"items":[)" + ban + "," + ban + "]}");
  EXPECT_EQ(run(communities::list_bans(api, session(), k_guild)).error().text(),
            "Некорректный ответ сервера сообщества");
  // The cursor of this list is an account id as well, so following it asks for entries after
  // id(7).
  page(k_bans, std::nullopt, R"({"items":[)" + ban + R"(],"next_after":")" + id(7) + "\"}");
  page(k_bans, 7, R"({"items":[]})");
  EXPECT_EQ(run(communities::list_bans(api, session(), k_guild))->size(), 1u);

  page("/api/v1/communities", std::nullopt,
       R"({"items":[{"id":")" + id(1) + R"(","owner_id":")" + id(2) + R"(","role":"owner","name":"n"}]})");
  const auto guilds = run(communities::list_communities(api, session()));
  ASSERT_TRUE(guilds.has_value()) << guilds.error().text();
  EXPECT_EQ(guilds->at(0).profile.name, "n");
}

/// A list record of no community list: `fetch_all_pages` takes any record
/// that has a reader and a `page_key`.
struct Tag {
  Uuid tag;
  static const protocol::json::RecordDesc& json_record() {
    static const protocol::json::RecordDesc desc("Tag", {protocol::json::required("tag", &Tag::tag)});
    return desc;
  }
};
// Must stay in the namespace of Tag: the template was defined in a header above this point, so
// argument-dependent lookup is what finds this overload. The reference points into the entry and
// lives as long as it does.
const Uuid& page_key(const Tag& entry) { return entry.tag; }

TEST_F(CommunityListsTest, AnyRecordWithAKeyIsFollowedPageByPage) {
  const std::string path = "/api/v1/tags";
  page(path, std::nullopt, R"({"items":[{"tag":")" + id(1) + R"("}],"next_after":")" + id(1) + R"("})");
  // The second page brings back the key that was its own cursor, so the whole list is refused, not
  // just the repeated entry.
  page(path, 1, R"({"items":[{"tag":")" + id(1) + R"("}]})");
  auto repeated = run(communities::fetch_all_pages<Tag>(api, session(), path));
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().text(), "Некорректный ответ сервера сообщества");  // a key twice on one list
  // With a later key on the second page the same call succeeds and keeps the entries in page
  // order.
  page(path, 1, R"({"items":[{"tag":")" + id(2) + R"("}]})");
  auto tags = run(communities::fetch_all_pages<Tag>(api, session(), path));
  ASSERT_TRUE(tags.has_value()) << tags.error().text();
  ASSERT_EQ(tags->size(), 2U);
  EXPECT_EQ((*tags)[1].tag.to_string(), id(2));
}

}  // namespace
}  // namespace veska::client_core::test
