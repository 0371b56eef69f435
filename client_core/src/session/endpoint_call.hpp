#pragma once

// The one road of every authorised operation (endpoint, session and account
// calls alike): an authorised request for a path, its query pairs, headers,
// body and security grant, sent once, its 200 body read under the call's
// byte limit. The operations decode and check the body.
//
//   endpoint::Call call{.method = HttpMethod::Get, .path = "/api/v1/x",
//                       .query = queries::list_page_pairs(after), .limit = 65536};
//   co_return co_await endpoint::fetch_json<Page>(api, session, std::move(call));
//
// The cool-down and status-only senders have their forms here too. `prepare`
// alone hands the built request to a sender of its own: the secret-answer
// readers, streamed uploads and downloads, answers whose headers choose the
// limit, and the chat socket's upgrade.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "session/query_pairs.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/connection/secret_text.hpp"
#include "veska/client_core/session/request.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::client_core::endpoint {

/// A body that is not JSON (a picture), sent with its content type.
struct RawBody {
  std::string bytes;
  std::string content_type;
};

struct Call {
  HttpMethod method = HttpMethod::Get;
  std::string path;
  queries::Pairs query = {};
  std::optional<std::string> json_body = {};
  std::optional<RawBody> raw_body = {};
  std::vector<HttpHeader> headers = {};
  /// Sent as `x-veska-security-grant` (sensitive) and wiped once the request
  /// holds it; a grant is used by this one request only.
  std::optional<SecretText> security_grant = {};
  std::size_t limit = 0;
  /// Whether an announced length over `limit` fails before the body is read.
  AnnouncedLength announced = AnnouncedLength::Checked;
  /// The request's own time limit (long polls), instead of the client's.
  std::optional<runtime::Clock::Duration> timeout = {};
};

/// Builds the request with `authorized_request`, sends it and reads the body.
runtime::Async<std::expected<std::string, ClientError>> fetch_body(ApiClient api, session::Session session, Call call);

/// Builds the request with `authorized_request` and sends it with
/// `send_no_content`: exactly 204, the answer body never read.
runtime::Async<std::expected<void, ClientError>> send_write(ApiClient api, session::Session session, Call call);

/// The request of `call`, built with `authorized_request`, its query pairs,
/// headers, security grant, body and time limit added. When it cannot be
/// built, the bodies and the grant are wiped: they may hold secrets.
runtime::Async<std::expected<PreparedRequest, ClientError>> prepare(ApiClient api, session::Session session, Call call);

/// fetch_body, then the body decoded as T.
template <class T>
runtime::Async<std::expected<T, ClientError>> fetch_json(ApiClient api, session::Session session, Call call) {
  auto body = co_await fetch_body(std::move(api), std::move(session), std::move(call));
  if (!body) co_return std::unexpected(std::move(body).error());
  co_return decode_answer<T>(*body);
}

/// Sends and hands back the answer's status alone; the body is never read.
runtime::Async<std::expected<std::uint16_t, ClientError>> fetch_status(ApiClient api, session::Session session, Call call);

/// For requests that make the service mail a code: sends with
/// `send_no_content_with_cooldown` (204 required; 429 fails with MailCooldown),
/// handing back when the next code is allowed.
runtime::Async<std::expected<runtime::Clock::SteadyTime, ClientError>> send_write_with_cooldown(ApiClient api,
                                                                                              session::Session session,
                                                                                              Call call);

/// For requests that make the service mail a code and answer a record: sends
/// with `send_json_with_cooldown` under the call's byte limit.
template <class T>
runtime::Async<std::expected<session::WithResendAfter<T>, ClientError>> fetch_json_with_cooldown(ApiClient api, session::Session session,
                                                                                      Call call) {
  const std::size_t limit = call.limit;
  auto request = co_await prepare(std::move(api), std::move(session), std::move(call));
  if (!request) co_return std::unexpected(std::move(request).error());
  co_return co_await session::send_json_with_cooldown<T>(std::move(*request), limit);
}

/// Pictures of accounts and of communities: opaque bytes, at most 1 MiB either way.
inline constexpr std::size_t k_picture_limit = 1'048'576;

/// Bearer GET of `path`: exactly 200, the body (possibly empty) of at most
/// 1 MiB. Only the bytes that arrive count, never an announced length.
runtime::Async<std::expected<std::string, ClientError>> authorized_get(ApiClient api, session::Session session, std::string path);

/// PUT of the JPEG bytes, or DELETE without them; 204 required. Bytes over
/// 1 MiB are refused (ResponseTooLarge) before anything is built.
runtime::Async<std::expected<void, ClientError>> update_avatar(ApiClient api, session::Session session, std::string path,
                                                               std::optional<std::string> picture);

/// The own account of the signed-in session.
const Uuid& own_account(const session::Session& session);

/// Decodes a body as T and runs `ok` on it: the answer, or Incompatible with `text`.
template <class T, class Check>
[[nodiscard]] std::expected<T, ClientError> decode_checked(std::string_view body, UserText text, Check ok) {
  auto value = decode_answer<T>(body);
  if (!value) return value;
  if (!ok(*value)) return std::unexpected(ClientError::incompatible(text));
  return value;
}

}  // namespace veska::client_core::endpoint
