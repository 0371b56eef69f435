/*
 * Runs the HTTP exchange layer over real loopback connections and checks how answers become values
 * or `ClientError`s. A typical test registers a route on `server`, builds a `PreparedRequest`
 * against the fixture's client, drives it with `run` or `rt.spawn`, and then compares the result
 * with the server's hit counts and the client's count of opened connections. Time limits are
 * tested by advancing the shared `clock`, so a test must first see the request arrive and only
 * then move time. The connection-reuse tests depend on the order of their requests, because a
 * completed one leaves a connection for the next. The last tests repeat the key reuse case over
 * TLS and check peer verification.
 */
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/connection/exchange.hpp"

namespace veska::client_core {
namespace {

using test::LoopbackFixture;
using veska::testing::BodyFraming;
using veska::testing::LoopbackServer;
using veska::testing::Response;

// Holds the request helpers shared by the plain and TLS tests. The server mode is a constructor
// argument so that `TlsExchange` can run the same scenarios encrypted.
struct Exchange : LoopbackFixture {
  explicit Exchange(LoopbackServer::Tls tls = LoopbackServer::Tls::Off) : LoopbackFixture(tls) {}

  // The path goes through `with_path`, which percent-encodes `?` and `#`, so a query string can't
  // be passed here.
  PreparedRequest get(std::string_view path) { return PreparedRequest(api.http, HttpMethod::Get, with_path(base_url(), path)); }

  /// The server closes a kept-alive connection just after its answer (no
  /// time passes on the clock): the next POST is written on a new
  /// connection, succeeds, and reaches the server exactly once.
  void post_after_the_server_closed_the_kept_connection() {
    // The raw answer has a complete two-byte body and no `Connection: close`, so nothing in it
    // tells the client that the connection is about to end.
    server->route("GET", "/closing", {.raw = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"});
    server->route("POST", "/once", {.chunks = {"{}"}});
    ASSERT_TRUE(body("/closing", 10).has_value());  // leaves a kept-alive connection
    // The POST must not start until the server has closed its side. Without this wait the two
    // would race, and the test could pass or fail by timing.
    veska::testing::require(clock->wait_until([&] { return server->raw_answers_closed() == 1; }));
    auto result = run(send_for_body(PreparedRequest(api.http, HttpMethod::Post, with_path(base_url(), "/once")), 10));
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().debug());
    EXPECT_EQ(server->hits("POST", "/once"), 1U);
    // One connection for the GET and one for the POST. A count of 1 would mean the closed
    // connection was still in use.
    EXPECT_EQ(api.http.connections_opened(), 2U);
  }

  // Returns the undecoded body text, or the error. `limit` is in bytes, and the call blocks until
  // the exchange ends.
  std::expected<std::string, ClientError> body(std::string_view path, std::size_t limit) {
    return run(send_for_body(get(path), limit));
  }
};

/// A JSON string of exactly `size` bytes.
std::string json_string_of(std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; }

// Tries the limit and the limit plus one for each framing, since only `ContentLength` states the
// size ahead of the body.
TEST_F(Exchange, ByteLimitBoundaries) {
  constexpr std::size_t limit = 1000;
  const struct {
    BodyFraming framing;
    std::size_t size;
    bool fits;
  } cases[] = {
      {BodyFraming::ContentLength, limit, true},  {BodyFraming::ContentLength, limit + 1, false},
      {BodyFraming::Chunked, limit, true},        {BodyFraming::Chunked, limit + 1, false},
      {BodyFraming::NoLength, limit, true},       {BodyFraming::NoLength, limit + 1, false},
  };
  for (const auto& c : cases) {
    // The pieces are 600 and 400 bytes for the passing case, 600 and 401 for the failing one, so
    // the first piece alone never exceeds 1000.
    const std::string text = json_string_of(c.size);
    // Streamed in pieces, so the limit is crossed by the last one.
    server->route("GET", "/b", {.chunks = {text.substr(0, 600), text.substr(600)}, .framing = c.framing});
    auto result = run(send_json<std::string>(get("/b"), limit));
    if (c.fits) {
      // The limit counts the raw bytes with both quotes, while the decoded string lacks them: a
      // body of 1000 bytes decodes to 998 characters.
      EXPECT_EQ(result.value().size(), c.size - 2);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), ClientError::response_too_large());
    }
  }
}

TEST_F(Exchange, AnnouncedLengthIsCheckedBeforeReading) {
  // With a limit of 100, the first route holds 85 bytes and adds 16 to the announced length,
  // giving 101. The second holds 84 and announces exactly 100.
  constexpr std::size_t limit = 100;
  // Announces limit + 1 but sends less and keeps the body back: refused at once.
  server->route("GET", "/over", {.chunks = {std::string(limit - 15, 'x')}, .framing = BodyFraming::OverAnnounced,
                                 .over_announce = 16, .stall_after_chunks = 0, .stall = false});
  // The size error must come from the header alone, as the 85 bytes the route holds would fit
  // within the limit.
  EXPECT_EQ(body("/over", limit).error(), ClientError::response_too_large());
  // Announcing exactly the limit is read; the short body then fails as a body error.
  server->route("GET", "/exact", {.chunks = {std::string(limit - 16, 'x')}, .framing = BodyFraming::OverAnnounced});
  // The announced 100 passes the size check, so the client reads on and finds only 84 bytes before
  // the body ends.
  auto exact = body("/exact", limit);
  ASSERT_FALSE(exact.has_value());
  ASSERT_EQ(exact.error().kind(), ClientError::Kind::Transport);
  EXPECT_EQ(exact.error().transport_error()->kind(), HttpError::Kind::Body);
  EXPECT_EQ(exact.error().transport_error()->text(), "request or response body error for url (" + base_url() + "exact)");
  // The transport error keeps the URL and the phase that failed, whereas the outer `text()` gives
  // just a general connection message.
  EXPECT_EQ(exact.error().text(), "Ошибка подключения к Veska");
}

TEST_F(Exchange, OnlyStatus200IsAccepted) {
  // Other success codes are refused too: 201 and 204 give a status error just as 404 and 500 do.
  for (const int status : {201, 204, 302, 404, 500}) {
    // Each pass registers `/s` again and relies on the new answer replacing the last one. The
    // `Location` header gives the 302 a real target, so a followed redirect would show up as a hit
    // on `/t`.
    server->route("GET", "/s", {.status = status, .headers = {{"Location", base_url() + "t"}}, .chunks = {"{}"}});
    auto result = run(send_json<json::Value>(get("/s"), 100));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ClientError::status(static_cast<std::uint16_t>(status)));
  }
  // The redirect was never followed.
  EXPECT_EQ(server->hits("GET", "/t"), 0U);
}

// Pins the decoder's messages along with its verdicts. Whitespace after the value is accepted, but
// a second value is not: the first object takes columns 1 to 7, a space column 8, and the error
// points at column 9.
TEST_F(Exchange, DecodingIsStrict) {
  // Arrays nested 127 deep decode, and the 128th opening bracket is refused, which is why the
  // error names column 128.
  std::string deep(128, '[');
  deep += std::string(128, ']');
  std::string deep_ok(127, '[');
  deep_ok += std::string(127, ']');
  const struct {
    std::string body;
    std::string text;  // empty: decodes
  } cases[] = {
      {"", "Некорректные данные Veska: EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1}\n  ", ""},
      {"{\"a\":1} {\"a\":1}", "Некорректные данные Veska: trailing characters at line 1 column 9"},
      {deep, "Некорректные данные Veska: recursion limit exceeded at line 1 column 128"},
      {deep_ok, ""},
  };
  for (const auto& c : cases) {
    server->route("GET", "/j", {.chunks = {c.body}});
    // The limit of 4096 is far above the longest body here, 256 bytes, so a failure can only come
    // from decoding and not from the size check.
    auto result = run(send_json<json::Value>(get("/j"), 4096));
    if (c.text.empty()) {
      EXPECT_TRUE(result.has_value()) << c.body;
    } else {
      ASSERT_FALSE(result.has_value()) << c.body;
      EXPECT_EQ(result.error().text(), c.text);
    }
  }
}

TEST_F(Exchange, KeepsOneConnectionAlive) {
  server->route("GET", "/k", {.chunks = {"{}"}});
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(body("/k", 10).has_value());
  // An answer without a body leaves the connection reusable; one whose body
  // is left unread does not.
  server->route("GET", "/none", {.status = 204});
  // `send_prepared` returns the response itself, so a 204 is a value here, while `send_json` turns
  // the same status into an error.
  EXPECT_EQ(run(send_prepared(get("/none"))).value().status(), 204);
  EXPECT_TRUE(body("/k", 10).has_value());
  // All five requests so far, the 204 included, shared a single connection.
  EXPECT_EQ(api.http.connections_opened(), 1U);
  server->route("GET", "/missing", {.status = 404, .chunks = {"not here"}});
  EXPECT_EQ(body("/missing", 10).error(), ClientError::status(404));
  EXPECT_TRUE(body("/k", 10).has_value());
  // The 404 itself still travelled on the first connection. Its unread body made that one
  // unusable, so the request after it opened the second.
  EXPECT_EQ(api.http.connections_opened(), 2U);
}

TEST_F(Exchange, TimeLimitBecomesTransport) {
  server->route("GET", "/slow", {.chunks = {"{}"}, .stall = true});
  // Spawned rather than run, because the test has to move the clock while the request is still
  // pending.
  auto handle = rt.spawn(send_for_body(get("/slow"), 10));
  // The request must be in flight before time moves. Advancing earlier could let its limit start
  // from the later time, and the wait below would then not end.
  wait_for_hits("GET", "/slow");
  clock->advance(k_api_request_timeout);
  auto result = runtime::wait_blocking(handle);
  // There are two layers: the outer result says whether the task ran to its end, the inner one
  // whether the exchange succeeded. A timeout is an ordinary inner error, not a failed task.
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  ASSERT_EQ(result->error().kind(), ClientError::Kind::Transport);
  EXPECT_TRUE(result->error().transport_error()->is_timeout());
  server->release_stalls();
}

TEST_F(Exchange, EachRequestOnAKeptConnectionHasItsOwnLimit) {
  server->route("GET", "/fast", {.chunks = {"{}"}});
  ASSERT_TRUE(body("/fast", 10).has_value());
  // The limit is 5 seconds. The first request starts at 0 and the second at 4, so a limit left
  // over from the first would fire at 5, and the second's own limit is due at 9.
  clock->advance(std::chrono::seconds(4));
  // Stalls in the middle of the body, on the same connection.
  server->route("GET", "/slow", {.chunks = {"\"ab", "c\""}, .stall_after_chunks = 1, .stall = true});
  auto handle = rt.spawn(send_for_body(get("/slow"), 10));
  wait_for_hits("GET", "/slow");
  clock->advance(std::chrono::seconds(2));  // past the first request's limit only
  // The clock is now at 8, 4 seconds into the second request, so it must still be waiting.
  clock->advance(std::chrono::seconds(2));
  EXPECT_FALSE(handle.is_finished());
  // Reaches 9, exactly the second request's own limit.
  clock->advance(std::chrono::seconds(1));
  auto result = runtime::wait_blocking(handle).value();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().transport_error()->is_timeout());
  // Confirms that both requests used one connection; on two connections the test would say nothing
  // about limits carried over.
  EXPECT_EQ(api.http.connections_opened(), 1U);
  server->release_stalls();
}

TEST_F(Exchange, ProductionTimeLimits) {
  EXPECT_EQ(k_api_request_timeout, std::chrono::seconds(5));
  EXPECT_EQ(k_emoji_download_timeout, std::chrono::seconds(20));
  EXPECT_EQ(k_web_lookup_timeout, std::chrono::seconds(3));
  EXPECT_EQ(build_http_client().value().http.timeout(), std::chrono::seconds(5));
  ASSERT_TRUE(web_lookup_client().has_value());
  EXPECT_EQ(web_lookup_client()->timeout(), std::chrono::seconds(3));
  // Comparing addresses shows that repeated calls return the same object, so its client is shared
  // and not built per call.
  EXPECT_EQ(&web_lookup_client(), &web_lookup_client());
  // The trailing slash of the base URL is dropped in the user agent.
  EXPECT_EQ(web_lookup_user_agent("https://veska.invalid/"), "Veska (+https://veska.invalid)");
}

TEST_F(Exchange, DroppedOperationClosesItsConnection) {
  server->route("GET", "/half", {.chunks = {"\"abc", "def\""}, .stall_after_chunks = 1, .stall = true});
  server->route("GET", "/next", {.chunks = {"\"next\""}});
  auto handle = rt.spawn(send_json<std::string>(get("/half"), 100));
  // Aborting after the server has seen the request makes sure a connection is open and in use when
  // the operation is dropped.
  wait_for_hits("GET", "/half");
  handle.abort();
  auto outcome = runtime::wait_blocking(handle);
  // Cancellation appears in the outer task result; there is no `ClientError` for it.
  EXPECT_EQ(outcome.error(), runtime::TaskFailure::Cancelled);
  server->release_stalls();
  // The half-read connection is never used again.
  EXPECT_EQ(run(send_json<std::string>(get("/next"), 100)).value(), "next");
  // One connection for the aborted request and one for `/next`. Reusing the first could deliver
  // the rest of the old body as the new answer.
  EXPECT_EQ(api.http.connections_opened(), 2U);
}

// The endless parts lie outside the body, in a chunk extension, a trailer or the head, so the body
// limit doesn't bound them and the parser needs limits of its own. Interim 100 and 103 answers are
// skipped until the final one, but a 101 is an error even with a good answer behind it.
TEST_F(Exchange, HostileAnswersAreBoundedAndInterimAnswersSkipped) {
  const std::string ok_head = "HTTP/1.1 200 OK\r\n";
  const struct {
    const char* name;
    std::string raw;
    std::string tail;  // repeated 256 times after `raw`: 1 MiB and more
    std::string outcome;  // the body, or the error's detail
  } cases[] = {
      {"endless chunk extension", ok_head + "Transfer-Encoding: chunked\r\n\r\n4;ext=", std::string(4096, 'x'),
       "response framing error: more than 65536 bytes without a line end"},
      {"endless trailer", ok_head + "Transfer-Encoding: chunked\r\n\r\n4\r\n\"ok\"\r\n0\r\nX-Trailer: ",
       std::string(4096, 'y'), "response framing error: more than 65536 bytes without a line end"},
      {"endless head", ok_head + "X-Long: ", std::string(4096, 'z'), "head: header limit exceeded"},
      {"interim answers", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + ok_head +
                              "Content-Length: 4\r\n\r\n\"ok\"", "", "ok"},
      {"protocol switch never asked for", "HTTP/1.1 101 Switching Protocols\r\n\r\n" + ok_head +
                                              "Content-Length: 4\r\n\r\n\"ok\"", "", "head: unexpected 101 answer"},
  };
  for (const auto& c : cases) {
    // 256 tails of 4096 bytes make 1 MiB, while the line limit of 65536 bytes is passed after
    // about 16 of them, so the client must give up long before the data ends.
    server->route("GET", "/raw", {.raw = c.raw, .raw_tail = c.tail, .raw_tail_count = c.tail.empty() ? 0U : 256U});
    auto result = run(send_json<std::string>(get("/raw"), 1 << 20));
    if (c.outcome == "ok") {
      EXPECT_EQ(result, "ok") << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      ASSERT_EQ(result.error().kind(), ClientError::Kind::Transport) << c.name;
      EXPECT_EQ(result.error().transport_error()->detail(), c.outcome) << c.name;
    }
    // Unparsed bytes stay within the bound plus one read.
    EXPECT_LE(api.http.most_bytes_buffered(), (64U + 16U) * 1024U) << c.name;
  }
}

TEST_F(Exchange, NothingIsSentTwice) {
  const std::string url = with_path(base_url(), "/drop");
  const struct {
    HttpMethod method;
    bool grant;
    std::size_t hits;
  } cases[] = {
      // A GET on a kept connection the server closed unanswered goes out
      // once more on a new connection, never a third time.
      {HttpMethod::Get, false, 2},   {HttpMethod::Head, false, 2},  {HttpMethod::Get, true, 1},
      {HttpMethod::Post, false, 1},  {HttpMethod::Put, false, 1},   {HttpMethod::Patch, false, 1},
      {HttpMethod::Delete, false, 1},
  };
  server->route("GET", "/k", {.chunks = {"{}"}});
  for (const auto& c : cases) {
    const std::string method(method_name(c.method));
    // Hits add up over the whole test and GET appears twice in the table, so each case counts from
    // its own start: the first GET moves the count from 0 to 2, the one with a grant from 2 to 3.
    const std::size_t before = server->hits(method, "/drop");
    server->route(method, "/drop", {.drop = true});
    // The resend applies to a reused connection, so every case first needs one that is alive. The
    // previous case's connection was dropped by the server.
    ASSERT_TRUE(body("/k", 10).has_value());  // leaves a kept-alive connection
    PreparedRequest request(api.http, c.method, url);
    // A security grant makes even a GET single-use on the wire: it gets one hit where the plain
    // GET gets two.
    if (c.grant) request = session::with_security_grant(std::move(request), "grant").value();
    auto result = run(send_prepared(std::move(request)));
    ASSERT_FALSE(result.has_value()) << method;
    EXPECT_EQ(result.error().kind(), ClientError::Kind::Transport) << method;
    EXPECT_EQ(server->hits(method, "/drop") - before, c.hits) << method << (c.grant ? " with a grant" : "");
  }
}

TEST_F(Exchange, APostAfterTheServerClosedTheKeptConnectionGoesOutOnceOnANewOne) {
  post_after_the_server_closed_the_kept_connection();
}

// `with_path` takes a path, not a URL reference, so `?` and `#` become `%3F` and `%23`.
// Backslashes act as slashes, and dot segments are resolved even when encoded: in `/a/%2e%2E/b%`
// the middle segment removes `a`, leaving `/b%` with its lone percent sign untouched.
TEST(PathSetter, Cases) {
  const std::string base = "https://veska.invalid/";
  const struct {
    std::string path;
    std::string url;
  } cases[] = {
      {"/api/v1/session", "https://veska.invalid/api/v1/session"},
      {"api/v1/session", "https://veska.invalid/api/v1/session"},
      {"/api/v1/x?a=1", "https://veska.invalid/api/v1/x%3Fa=1"},
      {"/a b/#frag", "https://veska.invalid/a%20b/%23frag"},
      {"/имя", "https://veska.invalid/%D0%B8%D0%BC%D1%8F"},
      {"/a\\b/./c/../d", "https://veska.invalid/a/b/d"},
      {"/a/%2e%2E/b%", "https://veska.invalid/b%"},
      {"/x/..", "https://veska.invalid/"},
      {"/{`\"<>}", "https://veska.invalid/%7B%60%22%3C%3E%7D"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_path(base, c.path), c.url) << c.path;
  EXPECT_EQ(with_path("http://127.0.0.1:8080/", "/p"), "http://127.0.0.1:8080/p");
}

// Form encoding differs from path encoding: a space becomes `+`, `~` is escaped and `*` is not,
// and `é` is written as its two UTF-8 bytes. The first pair is joined with `?`, later ones with
// `&`, and an empty value keeps its `=`.
TEST(FormEncoding, Pairs) {
  std::string url = "https://veska.invalid/p";
  append_query_pair(url, "q", "a b&c=d/é*-._~");
  append_query_pair(url, "n", "");
  EXPECT_EQ(url, "https://veska.invalid/p?q=a+b%26c%3Dd%2F%C3%A9*-._%7E&n=");
}

// Runs the `Exchange` helpers against a TLS server.
struct TlsExchange : Exchange {
  TlsExchange() : Exchange(LoopbackServer::Tls::On) {}
};

TEST_F(TlsExchange, APostAfterTheServerClosedTheKeptConnectionGoesOutOnceOnANewOne) {
  post_after_the_server_closed_the_kept_connection();
}

TEST_F(TlsExchange, VerifiesThePeer) {
  server->route("GET", "/t", {.chunks = {"{}"}});
  const auto fetch = [&](HttpClientOptions options, std::string url) {
    // A new client for each fetch keeps a connection verified under one set of options from being
    // reused under another.
    auto client = HttpClient::create(std::move(options)).value();
    return run(send_for_body(PreparedRequest(client, HttpMethod::Get, std::move(url)), 10));
  };
  // By name and by address, trusting the test CA.
  EXPECT_TRUE(fetch(options(), server->base_url() + "/t").has_value());
  EXPECT_TRUE(fetch(options(), server->ip_base_url() + "/t").has_value());
  // An untrusted CA.
  HttpClientOptions untrusted = options();
  // The fixture's options carry the test CA. Clearing it removes the only change in trust between
  // this fetch and the first.
  untrusted.extra_root_pem.clear();
  auto refused = fetch(untrusted, server->base_url() + "/t");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ClientError::Kind::Transport);
  // The right address under a name the certificate does not carry.
  HttpClientOptions renamed = options();
  // The pin sends the name to the real server's address, so the connection itself succeeds and
  // only the certificate's name can be the cause of failure.
  renamed.pinned_addresses = {{"wrong.example", {"127.0.0.1"}}};
  auto wrong = fetch(renamed, "https://wrong.example:" + std::to_string(server->port()) + "/t");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().transport_error()->text(),
            "error sending request for url (https://wrong.example:" + std::to_string(server->port()) + "/t)");
  EXPECT_EQ(wrong.error().text(), "Ошибка подключения к Veska");
  // A host no pin names fails as the transport rather than being looked up.
  HttpClientOptions unmatched = options();
  // Once there are pins, a host missing from them is refused, even though the same URL was fetched
  // without pins above.
  unmatched.pinned_addresses = {{"news.example", {"127.0.0.1"}}};
  auto unpinned = fetch(unmatched, server->base_url() + "/t");
  ASSERT_FALSE(unpinned.has_value());
  EXPECT_EQ(unpinned.error().kind(), ClientError::Kind::Transport);
  EXPECT_EQ(unpinned.error().text(), "Ошибка подключения к Veska");
  // Just the first two fetches reached the route; the three refused ones sent no request to it.
  EXPECT_EQ(server->hits("GET", "/t"), 2U);
}

}  // namespace
}  // namespace veska::client_core
