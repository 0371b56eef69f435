#pragma once

/// The update feed check and the HTTP client every self-update download uses.
///
/// A check fetches the feed and its detached signature together, verifies
/// the Ed25519 signature over the feed bytes exactly as received before any
/// XML is read, parses the appcast and compares the release with the built-in
/// version. Only the logon start retries (after 3 s and 12 s, `Network` only).

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "veska/client_core/connection/http_client.hpp"
#include "veska/desktop/updates/release.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::runtime {
class Runtime;
}

namespace veska::desktop::updates {

inline constexpr std::chrono::seconds k_connect_timeout{2};
inline constexpr std::chrono::seconds k_read_timeout{20};
inline constexpr std::chrono::seconds k_feed_timeout{3};
inline constexpr std::size_t k_max_redirects = 10;
inline constexpr std::size_t k_max_feed_bytes = 65'536;
inline constexpr std::size_t k_max_feed_signature_bytes = 128;

/// The self-update's HTTP client: the system's roots (and a test CA), at most
/// 10 redirects and only from https to https (trust comes from the
/// signatures, not from where the bytes were found), 2 s to connect, 20 s for
/// each wait for more data, and an optional limit on the whole request.
class UpdateClient {
 public:
  [[nodiscard]] const client_core::HttpClient& http() const noexcept { return m_http; }
  [[nodiscard]] const std::shared_ptr<runtime::Clock>& clock() const noexcept { return m_clock; }

  /// GET `url`, following redirects; the answer must end in status 200.
  /// Every failure to get there is `Network`.
  runtime::Async<std::expected<client_core::HttpResponse, UpdateError>> get(std::string url) const;
  /// The next piece of the body within the read limit (0 at its end); `Network` on failure.
  runtime::Async<std::expected<std::size_t, UpdateError>> read_some(client_core::HttpResponse& response,
                                                                     std::string& out, std::size_t max) const;

 private:
  friend std::expected<UpdateClient, UpdateError> update_http_client(const UpdateSettings&,
                                                                     std::shared_ptr<runtime::Clock>);
  UpdateClient(client_core::HttpClient http, std::shared_ptr<runtime::Clock> clock)
      : m_http(std::move(http)), m_clock(std::move(clock)) {}
  client_core::HttpClient m_http;
  std::shared_ptr<runtime::Clock> m_clock;
};

/// A fresh update client whose time limits read `clock`; `Network` when it
/// cannot be built. The overall limit of a request is the caller's (see
/// `download_limited`).
[[nodiscard]] std::expected<UpdateClient, UpdateError> update_http_client(const UpdateSettings& settings,
                                                                          std::shared_ptr<runtime::Clock> clock);

/// The body at `url`, at most `limit` bytes: an announced length above the
/// limit or a body growing past it is `Signature`; a body of exactly the
/// limit is accepted.
runtime::Async<std::expected<std::string, UpdateError>> download_limited(UpdateClient client, std::string url,
                                                                          std::size_t limit);

/// No newer release (none), a newer one, or the error that ended the check.
using CheckResult = std::expected<std::optional<UpdateRelease>, UpdateError>;

/// Verifies a downloaded feed against its signature file and reads it; none
/// when the release is not newer than the built-in version.
[[nodiscard]] CheckResult evaluate_feed(const UpdateSettings& settings, std::string_view feed,
                                        std::string_view signature_file);

/// One attempt: both downloads at once on `runtime`, 3 s overall each; the
/// first failure ends the attempt and drops the other download.
runtime::Async<CheckResult> check_update_once(runtime::Runtime* runtime, UpdateSettings settings);

/// Up to three attempts; after a `Network` failure waits 3 s, then 12 s, on
/// the runtime's clock. `Signature` is never retried.
runtime::Async<CheckResult> check_for_update(runtime::Runtime* runtime, UpdateSettings settings);

/// The retry rule of check_for_update over any attempt.
using CheckAttempt = std::function<runtime::Async<CheckResult>()>;
runtime::Async<CheckResult> retry_on_network(std::shared_ptr<runtime::Clock> clock, CheckAttempt attempt);

}  // namespace veska::desktop::updates
