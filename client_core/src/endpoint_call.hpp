#pragma once

// The one road of every endpoint operation: an authorised request for a
// path, its query pairs, headers and body, sent once, its 200 body read
// under the call's byte limit. The operations decode and check the body.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "endpoint_queries.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/request.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::endpoint {

struct Call {
  HttpMethod method = HttpMethod::Get;
  std::string path;
  queries::Pairs query = {};
  std::optional<std::string> json_body = {};
  std::vector<HttpHeader> headers = {};
  std::size_t limit = 0;
};

/// Builds the request with `authorized_request`, sends it and reads the body.
runtime::Async<std::expected<std::string, ClientError>> fetch_body(ApiClient api, Session session, Call call);

/// Builds the request with `authorized_request` and sends it with
/// `send_no_content`: exactly 204, the answer body never read.
runtime::Async<std::expected<void, ClientError>> send_write(ApiClient api, Session session, Call call);

/// The request of `call`, built with `authorized_request`, its query pairs,
/// headers and JSON body added.
runtime::Async<std::expected<PreparedRequest, ClientError>> prepare(ApiClient api, Session session, Call call);

/// The own account of the signed-in session.
const Uuid& own_account(const Session& session);

/// Decodes a body as T and runs `ok` on it: the answer, or Incompatible with `text`.
template <class T, class Check>
[[nodiscard]] std::expected<T, ClientError> decode_checked(std::string_view body, UserText text, Check ok) {
  auto value = decode_answer<T>(body);
  if (!value) return value;
  if (!ok(*value)) return std::unexpected(ClientError::incompatible(text));
  return value;
}

}  // namespace veska::client_core::endpoint
