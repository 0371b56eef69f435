/*
 * Checks for an update: downloads the feed and its signature file side by side, verifies the
 * signature over the raw feed, then parses the feed and compares its version with the built-in
 * one. check_for_update wraps check_update_once in retry_on_network. The error kind steers the
 * flow: Network is retried, while Signature, used for oversized or unacceptable content, ends the
 * check. Success with an empty optional means there is nothing newer. UpdateClient, which follows
 * redirects itself and puts a time limit on each wait, also serves the installer download.
 */
#include "veska/desktop/updates/feed.hpp"

#include <array>

#include "veska/base/text.hpp"
#include "veska/desktop/updates/appcast.hpp"
#include "veska/desktop/updates/signature.hpp"
#include "veska/protocol/url.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::desktop::updates {
namespace {

// The client's own total limit is not used: the feed's overall limit wraps
// the whole download, and the installer has none. A day stands for none.
constexpr std::chrono::hours k_no_total_limit{24};

/// The address a redirect points to, resolved against the request's address.
std::optional<std::string> redirect_target(const std::string& from, std::string_view location) {
  const auto base = protocol::Url::parse(from);
  if (!base) return std::nullopt;
  std::string joined;
  if (location.starts_with("https://") || location.starts_with("http://")) {
    joined = location;
  } else if (location.starts_with("//")) {
    joined = base->scheme() + ":" + std::string(location);
  } else if (location.starts_with("/")) {
    joined = base->origin() + std::string(location);
  } else {
    const auto& path = base->path();
    // A relative location replaces what follows the last slash: path "/a/feed.xml" with "b.xml"
    // gives "/a/b.xml".
    joined = base->origin() + path.substr(0, path.rfind('/') + 1) + std::string(location);
  }
  const auto target = protocol::Url::parse(joined);
  // Only https to https: a plain-http hop would let anyone on the path steer the download.
  if (!target || target->scheme() != "https") return std::nullopt;
  return target->href();
}

// Other 3xx answers, such as 304, are not followed and count as a network failure in get().
bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::expected<UpdateClient, UpdateError> update_http_client(const UpdateSettings& settings,
                                                            std::shared_ptr<runtime::Clock> clock) {
  client_core::HttpClientOptions options;
  options.timeout = k_no_total_limit;
  options.connect_timeout = k_connect_timeout;
  // Copied, not moved, because the UpdateClient built at the end needs the clock as well.
  options.clock = clock;
  options.extra_root_pem = settings.extra_root_pem;
  auto http = client_core::HttpClient::create(std::move(options));
  if (!http) return std::unexpected(UpdateError::Network);
  return UpdateClient(std::move(*http), std::move(clock));
}

runtime::Async<std::expected<client_core::HttpResponse, UpdateError>> UpdateClient::get(std::string url) const {
  // The first request comes on top of the allowed redirects, so a limit of 2 would permit three
  // requests. A redirect in the last answer ends the loop with Network.
  for (std::size_t hop = 0; hop <= k_max_redirects; ++hop) {
    client_core::HttpRequest request{.method = client_core::HttpMethod::Get, .url = url};
    // The client limits the connection to 2 s; the head must then come
    // within one wait for data.
    auto sent = co_await runtime::with_timeout(m_http.send(std::move(request)), m_clock,
                                               k_connect_timeout + k_read_timeout);
    // Two layers: the outer one is empty when the time ran out, the inner one when the request
    // itself failed.
    if (!sent || !*sent) co_return std::unexpected(UpdateError::Network);
    client_core::HttpResponse response = std::move(**sent);
    const auto status = response.status();
    // Nothing but 200 counts as success, so a partial or empty-bodied success status is refused as
    // well.
    if (status == 200) co_return std::move(response);
    if (!is_redirect(status)) co_return std::unexpected(UpdateError::Network);
    const auto location = response.header("Location");
    const auto next = location ? redirect_target(url, *location) : std::nullopt;
    if (!next) co_return std::unexpected(UpdateError::Network);
    // The next relative location is resolved against this address, not against the first one.
    url = *next;
  }
  co_return std::unexpected(UpdateError::Network);
}

runtime::Async<std::expected<std::size_t, UpdateError>> UpdateClient::read_some(client_core::HttpResponse& response,
                                                                                 std::string& out,
                                                                                 std::size_t max) const {
  // The limit covers a single wait for data and starts anew with each call, so a long download may
  // go on as long as bytes keep arriving.
  auto read = co_await runtime::with_timeout(response.read_some(out, max), m_clock, k_read_timeout);
  if (!read || !*read) co_return std::unexpected(UpdateError::Network);
  co_return **read;
}

runtime::Async<std::expected<std::string, UpdateError>> download_limited(UpdateClient client, std::string url,
                                                                          std::size_t limit) {
  auto response = co_await client.get(std::move(url));
  if (!response) co_return std::unexpected(response.error());
  const auto announced = response->content_length();
  // An oversized body is reported as Signature, so retry_on_network does not fetch it again. A
  // missing length is accepted, as the loop below counts for itself.
  if (announced && *announced > limit) co_return std::unexpected(UpdateError::Signature);
  std::string body;
  std::string chunk;
  for (;;) {
    chunk.clear();
    // One byte more than the room left is asked for, so a body that grows
    // past the limit shows itself.
    auto got = co_await client.read_some(*response, chunk, limit - body.size() + 1);
    if (!got) co_return std::unexpected(got.error());
    if (*got == 0) break;
    // With a limit of 10 and 7 bytes held, 4 are requested: 3 still fit, while a fourth ends the
    // download. The body therefore never exceeds the limit, and the subtraction cannot wrap below
    // zero.
    if (chunk.size() > limit - body.size()) co_return std::unexpected(UpdateError::Signature);
    body += chunk;
  }
  co_return body;
}

CheckResult evaluate_feed(const UpdateSettings& settings, std::string_view feed, std::string_view signature_file) {
  const auto refuse = std::unexpected(UpdateError::Signature);
  if (!base::is_valid_utf8(signature_file)) return refuse;
  // White space around the base64 text, such as a closing line feed, is dropped; the feed itself
  // gets no such treatment.
  const auto signature = decode_base64(base::trim_white_space(signature_file));
  if (!signature) return refuse;
  const auto key = decode_public_key(settings);
  if (!key) return refuse;
  // The bytes exactly as received: nothing is trimmed or re-encoded first.
  if (!verify_ed25519(std::as_bytes(std::span(feed.data(), feed.size())), *key,
                      std::as_bytes(std::span(signature->data(), signature->size())))) {
    return refuse;
  }
  // Parsing comes after the signature check, so the XML parser sees only bytes the key has vouched
  // for.
  auto release = parse_appcast(feed, settings.origin);
  if (!release) return std::unexpected(release.error());
  const auto version = parse_release_version(release->version);
  if (!version) return refuse;
  // An equal or older release is a successful check without an offer, so a validly signed older
  // feed leads to no downgrade.
  if (*version <= builtin_version()) return std::optional<UpdateRelease>();
  return std::optional<UpdateRelease>(std::move(*release));
}

runtime::Async<CheckResult> check_update_once(runtime::Runtime* runtime, UpdateSettings settings) {
  auto client = update_http_client(settings, runtime->clock());
  if (!client) co_return std::unexpected(client.error());
  const auto clock = runtime->clock();
  // g++12: the operations are built as named locals before they are awaited.
  auto feed_op = runtime::with_timeout(download_limited(*client, settings.feed_url(), k_max_feed_bytes), clock,
                                       k_feed_timeout);
  auto signature_op = runtime::with_timeout(
      download_limited(*client, settings.feed_signature_url(), k_max_feed_signature_bytes), clock, k_feed_timeout);
  // Both tasks are started before either is awaited, so the downloads overlap and each has its own
  // k_feed_timeout.
  auto feed_task = runtime->spawn(std::move(feed_op));
  auto signature_task = runtime->spawn(std::move(signature_op));

  using Download = runtime::TaskOutcome<std::expected<std::expected<std::string, UpdateError>, runtime::TimedOut>>;
  const auto settle = [](const Download& outcome) -> std::expected<std::string, UpdateError> {
    // Flattens three layers into one: a task that gave no result and a timeout both become Network
    // and so qualify for a retry, while the download's own error passes through unchanged.
    if (!outcome || !*outcome) return std::unexpected(UpdateError::Network);
    return **outcome;
  };
  std::optional<Download> feed;
  std::optional<Download> signature;
  const auto wait_feed = [&]() -> runtime::Async<void> { feed.emplace(co_await runtime::wait(feed_task)); };
  const auto wait_signature = [&]() -> runtime::Async<void> {
    signature.emplace(co_await runtime::wait(signature_task));
  };
  // Whichever ends first decides whether the other is still wanted.
  auto first = wait_feed();
  auto second = wait_signature();
  // At least one slot is filled after this. The other may still be empty, with its task running
  // on.
  co_await runtime::race(std::move(first), std::move(second));
  const auto failed = [&](const std::optional<Download>& done) { return done && !settle(*done); };
  // One failure makes the pair useless, so the other download is aborted instead of awaited. If
  // both failed, the feed's error is the one reported.
  if (failed(feed) || failed(signature)) {
    feed_task.abort();
    signature_task.abort();
    // Both may have ended by the time the race is decided: report the one that failed.
    co_return std::unexpected(settle(failed(feed) ? *feed : *signature).error());
  }
  // The first finisher succeeded, so the remaining task is awaited here; a slot the race already
  // filled is not awaited twice.
  if (!feed) feed.emplace(co_await runtime::wait(feed_task));
  if (!signature) signature.emplace(co_await runtime::wait(signature_task));
  auto feed_bytes = settle(*feed);
  if (!feed_bytes) co_return std::unexpected(feed_bytes.error());
  auto signature_bytes = settle(*signature);
  if (!signature_bytes) co_return std::unexpected(signature_bytes.error());
  co_return evaluate_feed(settings, *feed_bytes, *signature_bytes);
}

runtime::Async<CheckResult> retry_on_network(std::shared_ptr<runtime::Clock> clock, CheckAttempt attempt) {
  constexpr std::array<std::chrono::seconds, 2> k_retry_delays{std::chrono::seconds(3), std::chrono::seconds(12)};
  std::size_t retries = 0;
  for (;;) {
    auto result = co_await attempt();
    // Three attempts at most, with pauses of 3 s and then 12 s. A success, an error other than
    // Network, or a third failure is returned as it stands; testing retries here also keeps the
    // index below within the array.
    if (result || result.error() != UpdateError::Network || retries == k_retry_delays.size()) co_return result;
    co_await runtime::delay(clock, k_retry_delays[retries++]);
  }
}

runtime::Async<CheckResult> check_for_update(runtime::Runtime* runtime, UpdateSettings settings) {
  // The closure keeps its own settings and passes a copy to each attempt, which builds a new
  // client and starts both downloads again. The runtime is held as a plain pointer and must
  // outlive the operation.
  return retry_on_network(runtime->clock(), [runtime, settings = std::move(settings)] {
    return check_update_once(runtime, settings);
  });
}

}  // namespace veska::desktop::updates
