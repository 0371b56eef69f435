#pragma once

/// The building blocks of every request to the service's API:
/// `build_request` (before sign-in) or `authorized_request` (with the bearer
/// token), `with_security_grant`, and the senders: `send_json`
/// (exchange.hpp), `send_no_content`, `send_for_status` and the cool-down
/// senders for requests that make the service mail a code. Authorised
/// operations do not call them one by one: they describe the call to the
/// operation helper (src/session/endpoint_call.hpp), which builds the request,
/// sends it once and reads its answer.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/connection/http_client.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::client_core::session {

/// Runs resolve_server, then prepares `method` on the base URL with `path`
/// set by the URL path setter (a "?" in the path is encoded, never a query).
/// Adds no header and no body.
runtime::Async<std::expected<PreparedRequest, ClientError>> build_request(ApiClient api, Connection connection,
                                                                           HttpMethod method, std::string path);

/// build_request for the session's server, plus `authorization: Bearer
/// <token>` marked sensitive. A token that cannot stand in a header leaves a
/// preparation error in the request, which its sender reports as Transport.
runtime::Async<std::expected<PreparedRequest, ClientError>> authorized_request(HttpMethod method, ApiClient api,
                                                                                Session session, std::string path);

/// Appends `x-veska-security-grant` (sensitive). A grant with a control byte
/// fails at once with Incompatible "Некорректное подтверждение действия".
[[nodiscard]] std::expected<PreparedRequest, ClientError> with_security_grant(PreparedRequest request, std::string_view grant);

/// Sends and expects HTTP 204; any other status is Status. The body is never read.
runtime::Async<std::expected<void, ClientError>> send_no_content(PreparedRequest request);

/// Sends and hands back the status alone; the body is never read.
runtime::Async<std::expected<std::uint16_t, ClientError>> send_for_status(PreparedRequest request);

/// The delay a Retry-After value allows: an unsigned decimal number of
/// seconds (an optional "+", digits only) of at most 900; otherwise 60.
[[nodiscard]] std::chrono::seconds retry_after_delay(const std::optional<std::string>& value) noexcept;

/// An answer to a code-sending request, and when the next one is allowed.
struct CooldownResponse {
  HttpResponse response;  ///< head read, body unread, status unchecked
  runtime::Clock::SteadyTime resend_after;
};

/// Sends; HTTP 429 fails with MailCooldown(now + the Retry-After delay),
/// any other answer comes back with its resend_after.
runtime::Async<std::expected<CooldownResponse, ClientError>> send_with_cooldown(PreparedRequest request);

/// A decoded answer of a code-sending request and the moment of the next code.
template <class T>
struct WithResendAfter {
  T value;
  runtime::Clock::SteadyTime resend_after{};
};

/// send_with_cooldown, then the body of any other answer as send_json reads
/// it (HTTP 200, at most `limit` bytes), with its resend_after.
runtime::Async<std::expected<WithResendAfter<std::string>, ClientError>> send_for_body_with_cooldown(
    PreparedRequest request, std::size_t limit);

/// The same, decoding the body as T.
template <class T>
runtime::Async<std::expected<WithResendAfter<T>, ClientError>> send_json_with_cooldown(PreparedRequest request,
                                                                                      std::size_t limit) {
  auto body = co_await send_for_body_with_cooldown(std::move(request), limit);
  if (!body) co_return std::unexpected(std::move(body).error());
  auto value = decode_answer<T>(body->value);
  if (!value) co_return std::unexpected(std::move(value).error());
  co_return WithResendAfter<T>{std::move(*value), body->resend_after};
}

/// send_with_cooldown expecting HTTP 204: its resend_after.
runtime::Async<std::expected<runtime::Clock::SteadyTime, ClientError>> send_no_content_with_cooldown(
    PreparedRequest request);

}  // namespace veska::client_core::session
