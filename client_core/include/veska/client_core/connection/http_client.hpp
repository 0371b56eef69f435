#pragma once

/// The HTTP client of the service client: HTTP/1.1 over TCP or TLS with a
/// pool of kept-alive connections per scheme, host and port.
///
///   auto client = HttpClient::create({}).value();
///   auto response = co_await client.send({.method = HttpMethod::Get, .url = "https://host/api/v1/instance"});
///   std::string body;
///   while (co_await response->read_some(body, 8192) ...) ...
///
/// Redirects are never followed, nothing is decompressed (no Accept-Encoding
/// is sent), no proxy is used. TLS is 1.2 or newer, with the peer's
/// certificate checked against the system's roots and the host's name (an IP
/// literal is checked as an address; SNI goes out for names only). Every
/// request has a total time limit on the client's clock, from the start of
/// the request until its body has been read; a request may set its own.
/// A response dropped before its body has been read closes its connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::client_core {

/// The time limits of the clients in production.
inline constexpr std::chrono::seconds k_api_request_timeout{5};
inline constexpr std::chrono::seconds k_emoji_download_timeout{20};
inline constexpr std::chrono::seconds k_web_lookup_timeout{3};

enum class HttpMethod : std::uint8_t { Get, Head, Post, Put, Patch, Delete };
[[nodiscard]] std::string_view method_name(HttpMethod method) noexcept;

/// Whether a header value must be kept out of logs and error texts.
enum class Sensitivity : std::uint8_t { Plain, Sensitive };

struct HttpHeader {
  std::string name;
  std::string value;
  Sensitivity sensitivity = Sensitivity::Plain;
};

/// True when `value` may stand in a header: every byte is a tab, 0x20-0x7E
/// or 0x80-0xFF.
[[nodiscard]] bool is_usable_header_value(std::string_view value) noexcept;

/// A request body read while the request is written, announced up front with
/// its length. The request fails (Request, its connection closed) when the
/// source ends before `length` bytes or still has bytes after them, so no
/// body ever disagrees with its announced length.
struct StreamedBody {
  std::uint64_t length = 0;
  /// Appends at most `max` further bytes to `out` and gives how many; 0 once
  /// the source has ended. A failure (its text) ends the request.
  std::function<runtime::Async<std::expected<std::size_t, std::string>>(std::string& out, std::size_t max)> read;
};

/// A request ready to be sent.
struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;  ///< absolute http or https URL, serialised
  std::vector<HttpHeader> headers = {};
  std::optional<std::string> body = {};
  /// Sent in place of `body` when set; never sent twice.
  std::shared_ptr<StreamedBody> streamed_body = {};
  /// Replaces the client's total time limit for this request.
  std::optional<runtime::Clock::Duration> timeout = {};
  /// The request must reach the server at most once (it spends a security
  /// grant): once any byte of it was written it is never sent again.
  bool single_use = false;
};

/// Overwrites the body and the sensitive header values with zero bytes (they
/// may carry passwords, codes and tokens) before the request is released.
void wipe(HttpRequest& request) noexcept;

/// An answer whose head has arrived; the body is read on demand.
class HttpResponse {
 public:
  struct Impl;
  explicit HttpResponse(std::unique_ptr<Impl> impl) noexcept;
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  [[nodiscard]] std::uint16_t status() const noexcept;
  /// The body length when the answer announces it exactly (Content-Length).
  [[nodiscard]] std::optional<std::uint64_t> content_length() const noexcept;
  /// The first value of a header (name compared case-insensitively).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  /// The request's URL.
  [[nodiscard]] const std::string& url() const noexcept;

  /// Appends the next piece of the body to `out`, at most `max` bytes
  /// (max > 0); gives 0 once the body is complete.
  runtime::Async<std::expected<std::size_t, HttpError>> read_some(std::string& out, std::size_t max);

 private:
  std::unique_ptr<Impl> m_impl;
};

struct HttpClientOptions {
  /// The total time limit of a request that sets none.
  runtime::Clock::Duration timeout = k_api_request_timeout;
  /// A limit on opening a connection (TCP and TLS) within the total one; none by default.
  std::optional<runtime::Clock::Duration> connect_timeout = {};
  /// The clock of the client's users (their timers read `clock()`); the
  /// real clock when empty.
  std::shared_ptr<runtime::Clock> clock = {};
  /// The clock of the requests' own time limits (total and connect); `clock`
  /// when empty. A test that jumps `clock` past a request's limit while the
  /// request may be in flight gives the limits a clock of their own.
  std::shared_ptr<runtime::Clock> limits_clock = {};
  /// Sent as User-Agent when not empty.
  std::string user_agent = {};
  /// Trusted in addition to the system's roots (PEM; tests use their own CA).
  std::string extra_root_pem = {};
  /// Whether the system's trusted roots are loaded.
  bool system_roots = true;
  /// Host names connected to the given IP addresses, tried in order, instead
  /// of a lookup (name, addresses); the name is never looked up then, and it
  /// is still the one SNI names and the certificate must carry. An address
  /// may carry the port to use instead of the URL's ("127.0.0.1:8443",
  /// "[::1]:8443"), for tests whose server listens on a port of its own.
  std::vector<std::pair<std::string, std::vector<std::string>>> pinned_addresses = {};
  /// Idle connections kept per scheme, host and port.
  std::size_t max_idle_per_host = 8;
};

namespace detail {
struct HttpClientParts;
}  // namespace detail

/// A shared handle: copies use the same connections. Connections belong to
/// the runtime whose task opened them and are reused only by its tasks; the
/// last copy of a client must go before the runtimes that used it.
class HttpClient {
 public:
  struct Impl;

  /// Fails when the TLS configuration cannot be built (a bad extra root).
  [[nodiscard]] static std::expected<HttpClient, HttpError> create(HttpClientOptions options);

  /// Sends the request and waits for the answer's head. Failures are
  /// Builder (bad URL or header), Request (connection, TLS, head; also the
  /// time limit) errors; statuses are never errors here.
  runtime::Async<std::expected<HttpResponse, HttpError>> send(HttpRequest request) const;

  [[nodiscard]] const std::shared_ptr<runtime::Clock>& clock() const noexcept;
  [[nodiscard]] runtime::Clock::Duration timeout() const noexcept;
  [[nodiscard]] const std::string& user_agent() const noexcept;
  /// Connections opened so far. Test seam: for the tests of connection reuse.
  [[nodiscard]] std::size_t connections_opened() const noexcept;
  /// The most answer bytes any connection has held unparsed so far. Test
  /// seam: for the tests of the buffering bound.
  [[nodiscard]] std::size_t most_bytes_buffered() const noexcept;

  friend bool operator==(const HttpClient& a, const HttpClient& b) noexcept { return a.m_impl == b.m_impl; }
  /// Internal parts for the chat socket, which opens its connections through
  /// the same connector (connection/http_client_parts.hpp).
  friend struct detail::HttpClientParts;

 private:
  explicit HttpClient(std::shared_ptr<Impl> impl) noexcept : m_impl(std::move(impl)) {}
  std::shared_ptr<Impl> m_impl;
};

}  // namespace veska::client_core
