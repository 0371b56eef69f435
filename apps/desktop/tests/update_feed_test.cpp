/*
 * Runs the update check against a loopback TLS server and moves its timeouts and retry delays with
 * a test clock. FeedServer ties the parts together: a test registers a feed and its signature as
 * routes, then check() blocks on one full attempt with settings that point at that server. The
 * retry test replaces the network with a scripted list of results, and the connect test uses a
 * bare TCP listener. Results have two levels, an error or an optional release, so "no update" and
 * "failed" stay apart.
 */
#include "veska/desktop/updates/feed.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "veska/testing/busy_cores.hpp"
#include "update_signing.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/testing/loopback.hpp"
#include "veska/testing/clock_wait.hpp"

namespace veska::desktop::updates {
namespace {

using veska::testing::BodyFraming;
using veska::testing::LoopbackServer;
using veska::testing::Response;

// The routes are registered under these two paths, so they have to match what the check requests
// below the origin. The signature path is the feed path with ".ed25519" added.
constexpr std::string_view k_feed_path = "/download/windows/appcast.xml";
constexpr std::string_view k_signature_path = "/download/windows/appcast.xml.ed25519";

struct FeedServer {
  // Declared first because the constructor reads the address and CA from it. Members are destroyed
  // in reverse order, so the runtime goes away before the server does.
  std::unique_ptr<LoopbackServer> server = LoopbackServer::start(LoopbackServer::Tls::On).value();
  testing::SigningKey key;
  UpdateSettings settings;
  runtime::Runtime runtime{runtime::Runtime::update_options()};

  // Points the settings at the loopback server and the key made for this fixture. A feed signed by
  // any other key fails, and the server's own CA has to be added as an extra root for TLS to
  // succeed.
  FeedServer() {
    settings.origin = server->base_url();
    settings.public_key_text = key.public_key_text();
    settings.extra_root_pem = server->ca_pem();
  }

  // The installer signature is 64 bytes of 'x' in Base64: it has the length of an Ed25519
  // signature but signs nothing. Only the signature over the feed itself matters to these tests.
  std::string feed(std::string_view version) const {
    return testing::appcast(settings.origin, version, "1000", testing::encode_base64(std::string(64, 'x')));
  }

  // Registers both files, and tests call it again to replace what an earlier round left. The
  // framing applies to the feed alone. The two strings are served as given, so a test can pair a
  // feed with a signature that does not belong to it.
  void serve(const std::string& feed, const std::string& signature_file, BodyFraming framing = BodyFraming::ContentLength) {
    server->route("GET", std::string(k_feed_path), Response{.chunks = {feed}, .framing = framing});
    server->route("GET", std::string(k_signature_path), Response{.chunks = {signature_file}});
  }

  // The outer value() unwraps the result of running the task; what remains is the CheckResult,
  // which may still hold an UpdateError.
  CheckResult check() { return runtime.block_on(check_update_once(&runtime, settings)).value(); }
};

// Fills the feed up to exactly `size` bytes with an XML comment after the root element, which
// keeps the document well-formed. The delimiters take 4 + 4 bytes, so a feed of 700 bytes padded
// to 1000 gets 292 letters. `size` must be at least feed.size() + 8, because the subtraction is
// unsigned.
std::string padded_to(std::string feed, std::size_t size) {
  const std::string open = "<!--";
  const std::string close = "-->\n";
  feed += open + std::string(size - feed.size() - open.size() - close.size(), 'p') + close;
  return feed;
}

// Versions must compare by number, not as text: as text "0.4.100" would sort before "0.4.15" and
// "0.4.9" after it. The table holds only while the running version is 0.4.15, the highest one
// listed as not newer.
TEST(CheckUpdateOnce, FindsANewerSignedReleaseAndNothingForTheSameOrAnOlderVersion) {
  struct Case {
    std::string_view version;
    bool newer;
  };
  const Case cases[] = {{"0.4.16", true}, {"0.5.0", true}, {"1.0.0", true}, {"0.4.100", true},
                        {"0.4.15", false}, {"0.4.9", false}, {"0.3.99", false}};
  FeedServer fixture;
  for (const auto& c : cases) {
    const std::string feed = fixture.feed(c.version);
    // Signed anew for each version, since the signature covers the whole feed.
    fixture.serve(feed, fixture.key.sign_base64(feed));
    const auto result = fixture.check();
    // Must stop the test on an error, because the next lines look inside the value.
    ASSERT_TRUE(result.has_value()) << c.version;
    EXPECT_EQ(result->has_value(), c.newer) << c.version;
    if (result->has_value()) {
      EXPECT_EQ((*result)->version, c.version);
    }
  }
}

// Pins how strict each side is: white space around the signature text is tolerated, while the feed
// gets no such leeway and one added line feed breaks it. The changed feeds are still well-formed
// XML, so only the signature can give them away.
TEST(CheckUpdateOnce, ChecksTheSignatureOverTheExactFeedBytesFirst) {
  FeedServer fixture;
  const std::string feed = fixture.feed("0.4.16");
  const std::string signature = fixture.key.sign_base64(feed);
  struct Case {
    std::string name;
    std::string feed;
    std::string signature_file;
    std::optional<UpdateError> error;
  };
  const testing::SigningKey other;
  // 64 signature bytes make 88 Base64 characters ending in "==", so dropping the last two removes
  // exactly the padding.
  const Case cases[] = {
      {"plain", feed, signature, std::nullopt},
      {"CR LF after", feed, signature + "\r\n", std::nullopt},
      {"spaces around", feed, "  " + signature + "  ", std::nullopt},
      {"trailing newline added to the feed", feed + "\n", signature, UpdateError::Signature},
      {"one byte changed", std::string(feed).replace(feed.find("Veska"), 1, "W"), signature, UpdateError::Signature},
      {"inner space", feed, signature.substr(0, 10) + " " + signature.substr(10), UpdateError::Signature},
      {"no padding", feed, signature.substr(0, signature.size() - 2), UpdateError::Signature},
      {"another key", feed, other.sign_base64(feed), UpdateError::Signature},
      {"signature not UTF-8", feed, "\xff" + signature, UpdateError::Signature},
  };
  for (const auto& c : cases) {
    fixture.serve(c.feed, c.signature_file);
    const auto result = fixture.check();
    if (c.error) {
      EXPECT_EQ(result, CheckResult(std::unexpected(*c.error))) << c.name;
    } else {
      // Demands an offered release, not merely the absence of an error.
      EXPECT_TRUE(result.has_value() && result->has_value()) << c.name;
    }
  }
}

TEST(CheckUpdateOnce, AcceptsAFeedOfExactlyTheLimitAndRefusesOneByteMoreHoweverItIsFramed) {
  FeedServer fixture;
  // Content-Length announces the size in advance; with the other two framings the excess shows
  // only as bytes arrive, so the limit has to hold for the body actually received.
  for (const auto framing : {BodyFraming::ContentLength, BodyFraming::Chunked, BodyFraming::CloseDelimited}) {
    for (const std::size_t size : {k_max_feed_bytes, k_max_feed_bytes + 1}) {
      const std::string feed = padded_to(fixture.feed("0.4.16"), size);
      ASSERT_EQ(feed.size(), size);
      // The signature is made over the padded feed, so the refusal of the larger one cannot come
      // from a mismatch.
      fixture.serve(feed, fixture.key.sign_base64(feed), framing);
      const auto result = fixture.check();
      if (size == k_max_feed_bytes) {
        EXPECT_TRUE(result.has_value() && result->has_value()) << static_cast<int>(framing);
      } else {
        // An oversized feed counts as a Signature error, which retry_on_network does not try
        // again.
        EXPECT_EQ(result, CheckResult(std::unexpected(UpdateError::Signature))) << static_cast<int>(framing);
      }
    }
  }
}

TEST(CheckUpdateOnce, AnyStatusOtherThan200AndAPlainHttpRedirectAreNetworkErrors) {
  FeedServer fixture;
  const std::string feed = fixture.feed("0.4.16");
  const std::string signature = fixture.key.sign_base64(feed);
  fixture.serve(feed, signature);
  // Replaces only the signature route. The feed stays good, so the error can only come from this
  // download.
  fixture.server->route("GET", std::string(k_signature_path), Response{.status = 404});
  EXPECT_EQ(fixture.check(), CheckResult(std::unexpected(UpdateError::Network)));
  fixture.server->route("GET", std::string(k_signature_path), Response{.status = 500});
  EXPECT_EQ(fixture.check(), CheckResult(std::unexpected(UpdateError::Network)));

  // A redirect to another https address is followed; one to plain http is not.
  fixture.server->route("GET", "/moved.ed25519", Response{.chunks = {signature}});
  fixture.server->route("GET", std::string(k_signature_path),
                        Response{.status = 302, .headers = {{"Location", "/moved.ed25519"}}});
  const auto followed = fixture.check();
  EXPECT_TRUE(followed.has_value() && followed->has_value());
  fixture.server->route("GET", std::string(k_signature_path),
                        Response{.status = 302, .headers = {{"Location", "http://localhost:" +
                                                                             std::to_string(fixture.server->port()) +
                                                                             "/moved.ed25519"}}});
  EXPECT_EQ(fixture.check(), CheckResult(std::unexpected(UpdateError::Network)));
}

// The feed sends its first bytes and then hangs. If the check waited for both downloads before
// looking at either, it would not return while the feed is held.
TEST(CheckUpdateOnce, AFailedSignatureDownloadEndsTheAttemptWhileTheFeedIsStillComing) {
  FeedServer fixture;
  fixture.server->route("GET", std::string(k_feed_path), Response{.chunks = {"<rss>"}, .stall = true});
  fixture.server->route("GET", std::string(k_signature_path), Response{.status = 404});
  EXPECT_EQ(fixture.check(), CheckResult(std::unexpected(UpdateError::Network)));
  // Released only after the check has returned; earlier, the feed could finish and the test would
  // no longer show the early end.
  fixture.server->release_stalls();
}

// Waits (without sleeping) until the retry loop is parked on its delay.
void wait_for_timer(runtime::TestClock& clock) {
  // Advancing before the delay is armed would lose the step: the deadline would be counted from
  // the later time and the loop would stay parked.
  veska::testing::require(clock.wait_for_armed(1));
}

// Three attempts at most, and the delays follow one another: the third attempt starts 15 seconds
// in on the clock. A success, an empty result or a Signature error ends the loop at once, also
// after an earlier network error.
TEST(CheckForUpdate, RetriesNetworkErrorsAfter3And12SecondsOnTheClockAndNothingElse) {
  struct Case {
    std::vector<CheckResult> attempts;
    std::size_t expected_attempts;
    CheckResult result;
  };
  const auto network = CheckResult(std::unexpected(UpdateError::Network));
  const auto signature = CheckResult(std::unexpected(UpdateError::Signature));
  const auto found = CheckResult(std::optional<UpdateRelease>(UpdateRelease{.version = "0.4.16", .installer_url = {}, .signature = {}, .length = 1}));
  const Case cases[] = {
      {{network, network, network}, 3, network},
      {{network, found}, 2, found},
      {{network, network, found}, 3, found},
      {{signature}, 1, signature},
      {{network, signature}, 2, signature},
      {{CheckResult(std::optional<UpdateRelease>())}, 1, CheckResult(std::optional<UpdateRelease>())},
  };
  for (const auto& c : cases) {
    auto clock = runtime::TestClock::create();
    runtime::RuntimeOptions options = runtime::Runtime::update_options();
    // The runtime and the retry loop share one clock, so a single advance() reaches the delay.
    options.clock = clock;
    runtime::Runtime runtime(options);
    std::size_t calls = 0;
    auto handle = runtime.spawn(retry_on_network(clock, [&]() -> runtime::Async<CheckResult> {
      // at() throws on an attempt beyond the script instead of reading past its end.
      co_return c.attempts.at(calls++);
    }));
    const std::chrono::seconds delays[] = {std::chrono::seconds(3), std::chrono::seconds(12)};
    // There is one delay fewer than attempts: {network, found} expects 2 attempts and passes here
    // once, with 3 seconds.
    for (std::size_t retry = 0; retry + 1 < c.expected_attempts; ++retry) {
      wait_for_timer(*clock);
      // Compares the exact deadline before moving the clock; advancing alone would also satisfy a
      // shorter delay.
      EXPECT_EQ(clock->next_deadline(), clock->now() + delays[retry]);
      clock->advance(delays[retry]);
    }
    const auto outcome = runtime::wait_blocking(handle);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, c.result);
    EXPECT_EQ(calls, c.expected_attempts);
  }
}

}  // namespace
}  // namespace veska::desktop::updates

namespace veska::desktop::updates {
namespace {

// Sixteen rounds, eight for each failing file. Both routes are set up again every round, otherwise
// the 404 of the round before would remain and both downloads would fail.
TEST(CheckUpdateOnceStress, TheFailedDownloadIsReportedHoweverTheTwoDownloadsInterleave) {
  FeedServer fixture;
  const std::string feed = fixture.feed("0.4.16");
  const std::string signature = fixture.key.sign_base64(feed);
  veska::testing::BusyCores busy;
  for (int i = 0; i < 16; ++i) {
    // Alternately the signature and the feed fail while the other succeeds.
    fixture.serve(feed, signature);
    const auto path = i % 2 == 0 ? k_signature_path : k_feed_path;
    fixture.server->route("GET", std::string(path), Response{.status = 404});
    ASSERT_EQ(fixture.check(), CheckResult(std::unexpected(UpdateError::Network))) << i;
  }
}

}  // namespace
}  // namespace veska::desktop::updates

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace veska::desktop::updates {
namespace {

#if defined(_WIN32)
using socklen_t = int;
// Winsock sockets are not file descriptors and need their own close function.
int close_listener(SOCKET socket) { return ::closesocket(socket); }
#else
int close_listener(int socket) { return ::close(socket); }
#endif

// Shows that the connect limit covers the TLS handshake too: at 1999 ms the request is still
// pending, at 2000 ms it ends as a Network error.
TEST(UpdateClient, GivesUpAfterTheConnectLimitWhenTheServerNeverCompletesTheHandshake) {
#if defined(_WIN32)
  WSADATA winsock{};
  // Winsock has to be started before the first socket call.
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &winsock), 0);
#endif
  // A listener that never accepts: TCP connects through the backlog, TLS never starts.
  const auto listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays zero from the initialisation, so the system picks a free one; getsockname reads
  // it back below.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);

  auto clock = runtime::TestClock::create();
  runtime::RuntimeOptions options = runtime::Runtime::update_options();
  options.clock = clock;
  runtime::Runtime runtime(options);
  // Default settings are enough here, since get() receives the full address.
  auto client = update_http_client(UpdateSettings{}, clock).value();
  auto handle = runtime.spawn(client.get("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/feed"));
  // The head limit and the connect limit are armed once the connection is being opened.
  veska::testing::require(clock->wait_for_armed(2));
  clock->advance(std::chrono::milliseconds(1999));
  EXPECT_FALSE(handle.is_finished());
  clock->advance(std::chrono::milliseconds(1));
  const auto outcome = runtime::wait_blocking(handle);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->error(), UpdateError::Network);
  // Kept open until the outcome is in; closing it earlier could break the connection and end the
  // request without the time limit.
  close_listener(listener);
#if defined(_WIN32)
  ::WSACleanup();
#endif
}

}  // namespace
}  // namespace veska::desktop::updates
