#pragma once

/// The one door through which the client reaches arbitrary web addresses:
/// the addresses that links in messages name. Only plain http and https
/// addresses of public hosts pass (`is_previewable_url`); `fetch_limited`
/// makes one guarded GET of such an address, checking every redirect hop
/// again, looking the host up itself and refusing it when any answer is not
/// a public address, connecting only to the approved addresses, following at
/// most 4 redirects by hand and reading at most a given number of bytes.
///
///   auto page = co_await fetch_limited(*Url::parse(link), k_page_accept, k_page_limit,
///                                      ReadMode::StopAtHead, production_fetch_environment(network));
///   if (page) … page->body …
///
/// Every failure is an empty result: nothing is logged, retried or kept (no
/// cache, no cookies, no proxy, no connection reuse).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/protocol/url.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/clock.hpp"
#include "veska/runtime/host_lookup.hpp"

namespace veska::runtime {
class Runtime;
}  // namespace veska::runtime

namespace veska::client_core::link_preview {

/// Whether an address is public: outside the local, private, shared,
/// documentation, benchmarking, multicast and reserved ranges. IPv4-mapped
/// and NAT64 addresses are judged by their IPv4 part.
[[nodiscard]] bool is_public_address(const runtime::IpAddress& address) noexcept;

/// Whether a link may be fetched at all: an absolute http or https address
/// without credentials whose host is a public IPv4 address or a dotted name
/// outside "localhost", ".localhost", ".local" and ".internal" (no trailing
/// dot). A bracketed IPv6 host is refused. The port is free.
[[nodiscard]] bool is_previewable_url(std::string_view text);

/// The most requests of one fetch: the first and 4 redirects.
inline constexpr int k_max_redirects = 4;
/// The time limit of one request, from sending until its body is read.
inline constexpr std::chrono::seconds k_fetch_request_timeout{5};

/// How the body is read.
enum class ReadMode : std::uint8_t {
  /// A body over the limit fails the fetch (and so does a Content-Length over it).
  Strict,
  /// At most the limit is kept, and reading stops once the text read holds
  /// "</head>" (any letter case): a page's head without its body.
  StopAtHead,
};

/// What a fetch needs from outside: production looks names up with the
/// system resolver and admits only public answers; tests map names to the
/// loopback kit and admit its address.
struct FetchEnvironment {
  using Resolver = std::function<runtime::Async<std::expected<std::vector<runtime::IpAddress>, runtime::LookupError>>(
      std::string host, std::uint16_t port)>;
  Resolver resolve;
  /// The judge of looked-up answers. Addresses written in the URL always
  /// meet `is_public_address` itself.
  std::function<bool(const runtime::IpAddress&)> admit;
  /// The clock of the lookup's and the request's time limits.
  std::shared_ptr<runtime::Clock> clock;
  /// Trusted in addition to the system's roots (PEM; tests' own CA).
  std::string extra_root_pem = {};
  bool system_roots = true;
  /// Tests only: the port every connection goes to instead of the URL's (the
  /// loopback kit listens on one port of its own); 0 in production.
  std::uint16_t connect_port = 0;
  /// The time a lookup may take.
  runtime::Clock::Duration lookup_timeout = runtime::k_host_lookup_timeout;
};

/// The system resolver on `network`'s blocking pool, the public-address
/// judge and `network`'s clock. `network` must outlive every fetch.
[[nodiscard]] FetchEnvironment production_fetch_environment(runtime::Runtime& network);

/// A successful fetch.
struct FetchedResource {
  /// The address of the last request, after the redirects.
  protocol::Url final_url;
  /// The final answer's Content-Type when every byte is visible ASCII or a
  /// tab; none when missing or holding any other byte.
  std::optional<std::string> content_type;
  std::string body;
};

/// One guarded GET of `url` with the Accept value `accept`, reading at most
/// `limit` bytes in `mode`; nothing on any failure. Takes its arguments by
/// value: it is a coroutine.
runtime::Async<std::optional<FetchedResource>> fetch_limited(protocol::Url url, std::string accept, std::size_t limit,
                                                             ReadMode mode, FetchEnvironment environment);

}  // namespace veska::client_core::link_preview
