/*
 * Runs fetch_limited against the local server of LinkPreviewKit, with name answers, address judge
 * and clock supplied by the kit. A test registers its routes, runs or spawns a fetch, then checks
 * both the result and what the server and resolver saw. Since a failed fetch is just an empty
 * optional, request counts and lookups are what show how far it got. Time moves when a test
 * advances the clock, so timeouts are checked to the millisecond without real waiting.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/link_preview_kit.hpp"
#include "veska/client_core/link_preview/fetch.hpp"

namespace veska::client_core::link_preview {
namespace {

using namespace std::chrono_literals;
using test::LinkPreviewKit;
using veska::testing::Response;

// Handed to the fetch as its accept argument and expected to reach the server unchanged in the
// Accept header.
constexpr std::string_view k_html = "text/html,application/xhtml+xml;q=0.9,*/*;q=0.1";

class LinkPreviewFetch : public LinkPreviewKit {
 protected:
  // Runs one fetch to its end with the kit's own judge and resolver. StrictLimits relies on the
  // default limit: its bodies are sized at 65536 and 65537 bytes.
  std::optional<FetchedResource> get(std::string_view path, std::size_t limit = 65536,
                                     ReadMode mode = ReadMode::Strict) {
    return run(fetch_limited(url("news.example", path), "application/json", limit, mode, environment()));
  }
  // The location is sent exactly as given, so a caller may pass a relative path or an absolute
  // URL.
  void redirect(std::string path, std::string location) {
    server->route("GET", std::move(path), {.status = 302, .headers = {{"Location", std::move(location)}}});
  }
};

TEST_F(LinkPreviewFetch, ReadsAPageWithItsHeaders) {
  server->route("GET", "/a", {.headers = {{"Content-Type", "text/html; charset=utf-8"}}, .chunks = {"<html>"}});
  // The fragment must survive in final_url although it plays no part in finding the "/a" route.
  auto page = run(fetch_limited(url("news.example", "/a#top"), std::string(k_html), 100, ReadMode::Strict, environment()));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->body, "<html>");
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(page->final_url.href(), url("news.example", "/a#top").href());
  ASSERT_EQ(server->requests().size(), 1U);
  // Kept in a local because the headers reference and the lambda below read from it until the end
  // of the test.
  const auto requests = server->requests();
  const auto& headers = requests[0].headers;
  // Names are compared with exact case. An absent header reads as an empty string, which is how
  // the Cookie check expresses that no cookie was sent.
  const auto header = [&](std::string_view name) {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return std::string();
  };
  EXPECT_EQ(header("Accept"), k_html);
  EXPECT_EQ(header("User-Agent"), "Veska/0.4 (+" + std::string(site_origin()) + ")");
  EXPECT_EQ(header("Host"), "news.example:" + std::to_string(server->port()));
  EXPECT_EQ(header("Cookie"), "");
  EXPECT_EQ(lookups(), std::vector<std::string>{"news.example"});
}

// The first hop goes by name and is admitted, although the kit's server is itself on loopback; the
// literal address in Location is what gets refused. "/b" has a real answer, so a followed redirect
// would show up as a hit.
TEST_F(LinkPreviewFetch, ARedirectToALoopbackLiteralIsRefusedAtTheSecondHop) {
  redirect("/a", "http://127.0.0.1:" + std::to_string(server->port()) + "/b");
  server->route("GET", "/b", {.chunks = {"secret"}});
  EXPECT_FALSE(get("/a").has_value());
  EXPECT_EQ(server->hits("GET", "/a"), 1U);
  EXPECT_EQ(server->hits("GET", "/b"), 0U);
}

TEST_F(LinkPreviewFetch, FollowsFourRedirectsAndNotFive) {
  // Chains /r0 to /r5. Starting at /r1 takes four redirects, the permitted number; starting at /r0
  // takes five. The single hit on /r5 shows that the longer chain stops before requesting its last
  // target.
  for (int i = 0; i < 5; ++i) redirect("/r" + std::to_string(i), "/r" + std::to_string(i + 1));
  server->route("GET", "/r5", {.chunks = {"end"}});
  auto four = get("/r1");
  ASSERT_TRUE(four.has_value());
  EXPECT_EQ(four->body, "end");
  EXPECT_EQ(four->final_url.path(), "/r5");
  EXPECT_FALSE(get("/r0").has_value());
  EXPECT_EQ(server->hits("GET", "/r5"), 1U);
}

TEST_F(LinkPreviewFetch, ARelativeLocationKeepsSchemeHostAndPort) {
  redirect("/a/b", "/next");
  server->route("GET", "/next", {.chunks = {"ok"}});
  auto page = get("/a/b");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->final_url.href(), url("news.example", "/next").href());
  // Two entries for one host: the name is looked up again for the second hop, so its address is
  // judged anew there.
  EXPECT_EQ(lookups(), (std::vector<std::string>{"news.example", "news.example"}));
}

// "/404" has no route and relies on the server's answer to an unknown path. A 204 is a success
// with an empty body, which must stay distinct from no result. Redirects fail when Location is
// absent, holds non-ASCII bytes or leads to a scheme other than HTTP.
TEST_F(LinkPreviewFetch, FailedAnswersGiveNothing) {
  server->route("GET", "/500", {.status = 500, .chunks = {"oops"}});
  server->route("GET", "/204", {.status = 204});
  server->route("GET", "/no-location", {.status = 301});
  server->route("GET", "/bad-location", {.status = 302, .headers = {{"Location", "/caf\xC3\xA9"}}});
  server->route("GET", "/mailto", {.status = 302, .headers = {{"Location", "mailto:a@b.example"}}});
  EXPECT_FALSE(get("/404").has_value());
  EXPECT_FALSE(get("/500").has_value());
  EXPECT_FALSE(get("/no-location").has_value());
  EXPECT_FALSE(get("/bad-location").has_value());
  EXPECT_FALSE(get("/mailto").has_value());
  auto empty = get("/204");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->body, "");
}

TEST_F(LinkPreviewFetch, AStalledAnswerEndsAtFiveSeconds) {
  server->route("GET", "/slow", {.chunks = {"late"}, .stall = true});
  auto handle = rt.spawn(fetch_limited(url("news.example", "/slow"), "*/*", 100, ReadMode::Strict, environment()));
  // The request must have arrived before time moves; advancing earlier could pass the time before
  // the fetch has started its timer, and the 4999 ms and 1 ms steps would no longer meet the
  // limit.
  veska::testing::require(clock->wait_until([&] { return server->hits("GET", "/slow") == 1; }));
  clock->advance(4999ms);
  EXPECT_FALSE(handle.is_finished());
  clock->advance(1ms);
  EXPECT_FALSE(finish(handle).has_value());
}

TEST_F(LinkPreviewFetch, AStalledLookupEndsAtThreeSecondsWithoutARequest) {
  stalled.insert("news.example");
  auto handle = rt.spawn(fetch_limited(url("news.example", "/a"), "*/*", 100, ReadMode::Strict, environment()));
  // No request will arrive to wait for, so the test waits for the three-second timer itself before
  // advancing.
  veska::testing::require(clock->wait_for_timer_in(3s));
  clock->advance(3s);
  EXPECT_FALSE(finish(handle).has_value());
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(LinkPreviewFetch, ANameWithOneNonPublicAnswerIsRefusedWhole) {
  server->route("GET", "/a", {.chunks = {"x"}});
  auto production_judge = environment();
  production_judge.admit = [](const runtime::IpAddress& address) { return is_public_address(address); };
  answers["news.example"] = std::vector{runtime::IpAddress::v4(0xCB007105), runtime::IpAddress::v4(0x5DB8D822)};
  EXPECT_FALSE(run(fetch_limited(url("news.example", "/a"), "*/*", 100, ReadMode::Strict, production_judge)));
  answers["news.example"] = std::vector{test::loopback_address(), runtime::IpAddress::v4(0x0A000001)};
  EXPECT_FALSE(get("/a").has_value());
  answers["news.example"] = std::unexpected(runtime::LookupError::Empty);
  EXPECT_FALSE(get("/a").has_value());
  EXPECT_TRUE(server->requests().empty());
}

// Strict mode accepts a body of exactly the limit and fails one byte later instead of cutting it.
// The chunked body announces no length, so its bytes must be counted as they arrive. "/announced"
// sends 5 bytes but claims 65532 more, 65537 in total, and is refused.
TEST_F(LinkPreviewFetch, StrictLimits) {
  server->route("GET", "/exact", {.chunks = {std::string(65536, 'a')}});
  server->route("GET", "/over", {.chunks = {std::string(65537, 'a')}, .framing = veska::testing::BodyFraming::Chunked});
  server->route("GET", "/announced",
                {.chunks = {"short"}, .framing = veska::testing::BodyFraming::OverAnnounced, .over_announce = 65532});
  auto exact = get("/exact");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->body.size(), 65536U);
  EXPECT_FALSE(get("/over").has_value());
  EXPECT_FALSE(get("/announced").has_value());
}

// Reaching the limit is a success here: of 16 * 65536 bytes, the first 262144 are returned.
// "/head" stalls after its first chunk and the clock is not advanced, so the fetch must finish on
// seeing </HEAD>, whatever its case. The chunk is kept whole, including the text after the tag.
TEST_F(LinkPreviewFetch, PageModeStopsAtTheLimitOrTheHeadsEnd) {
  std::vector<std::string> megabyte(16, std::string(65536, 'p'));
  server->route("GET", "/big", {.chunks = megabyte, .framing = veska::testing::BodyFraming::Chunked});
  const std::string first = "<html><HEAD><title>t</title></HEAD><body>tail";
  server->route("GET", "/head",
                {.chunks = {first, std::string(300000, 'b')}, .stall_after_chunks = 1, .stall = true});
  auto big = get("/big", 262144, ReadMode::StopAtHead);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->body, std::string(262144, 'p'));
  auto head = get("/head", 262144, ReadMode::StopAtHead);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->body, first);
}

// An unreadable Content-Type costs just that field, whereas a Location with non-ASCII bytes fails
// the fetch.
TEST_F(LinkPreviewFetch, AContentTypeWithANonAsciiByteIsDropped) {
  server->route("GET", "/a", {.headers = {{"Content-Type", "text/html; charset=\xD0\xB9"}}, .chunks = {"x"}});
  auto page = get("/a");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->content_type, std::nullopt);
  EXPECT_EQ(page->body, "x");
}

// The real resolver under the production judge: the local machine's name
// answers loopback addresses only, so the fetch ends before any connection.
TEST_F(LinkPreviewFetch, TheRealResolversLoopbackAnswersAreRefused) {
  server->route("GET", "/a", {.chunks = {"x"}});
  auto production = production_fetch_environment(rt);
  // Copied out before resolve is replaced, so the wrapper calls the real resolver and not itself.
  // The substitution happens here because a URL naming localhost would already fail
  // is_previewable_url, and the address judge would go untested.
  auto looks_up = production.resolve;
  production.resolve = [looks_up](std::string, std::uint16_t port) { return looks_up("localhost", port); };
  EXPECT_FALSE(run(fetch_limited(url("news.example", "/a"), "*/*", 100, ReadMode::Strict, production)));
  EXPECT_TRUE(server->requests().empty());
}

class LinkPreviewFetchTls : public LinkPreviewKit {
 protected:
  // The server's certificate covers news.example and no other name, which the mismatch case below
  // depends on.
  LinkPreviewFetchTls() : LinkPreviewKit(veska::testing::LoopbackServer::Tls::On, {"news.example"}) {}
};

TEST_F(LinkPreviewFetchTls, ThePinnedConnectionVerifiesTheUrlsName) {
  server->route("GET", "/a", {.chunks = {"secure"}});
  auto good = run(fetch_limited(url("news.example", "/a", "https"), "*/*", 100, ReadMode::Strict, environment()));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->body, "secure");
  // The name other.example leads to the same server, so the certificate is what differs from the
  // good case. The hit count staying at one shows that no request was sent over the mismatched
  // connection.
  EXPECT_FALSE(run(fetch_limited(url("other.example", "/a", "https"), "*/*", 100, ReadMode::Strict, environment())));
  EXPECT_EQ(server->hits("GET", "/a"), 1U);
}

}  // namespace
}  // namespace veska::client_core::link_preview
