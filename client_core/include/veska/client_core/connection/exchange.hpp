#pragma once

/// One JSON exchange of the service's HTTP API: a prepared request goes out,
/// only the status the call accepts comes back, the body is read under the
/// call's byte limit and decoded strictly into the answer record.
///
///   VESKA_CO_ASSIGN_OR_RETURN(auto request, co_await authorized_request(HttpMethod::Get, api, session, "/api/v1/x"));
///   request.query("limit", "50");
///   co_return co_await send_json<Page>(std::move(request), 65536);

#include <concepts>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/http_client.hpp"
#include "veska/client_core/connection/secret_text.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core {

/// Replaces the path of an absolute URL (whose own path is "/" or empty, with
/// no query or fragment) by `path`, as the URL standard's path setter does: a
/// missing leading slash is supplied, a backslash counts as a slash, "." and
/// ".." segments are resolved (also as %2e), and spaces, `"`, `<`, `>`, `{`,
/// `}`, `?`, `#`, the backquote, control characters and every non-ASCII byte
/// are percent-encoded; `%` stays as it is.
[[nodiscard]] std::string with_path(std::string_view base_url, std::string_view path);

/// Appends `key=value` to `url`'s query as application/x-www-form-urlencoded.
void append_query_pair(std::string& url, std::string_view key, std::string_view value);

/// A request being prepared for one sender, or the error met while preparing
/// it (which the sender reports as a Transport error, sending nothing).
class PreparedRequest {
 public:
  PreparedRequest(HttpClient client, HttpMethod method, std::string url)
      : m_client(std::move(client)), m_state(HttpRequest{.method = method, .url = std::move(url)}) {}
  PreparedRequest(HttpClient client, HttpError error) : m_client(std::move(client)), m_state(std::move(error)) {}
  PreparedRequest(PreparedRequest&&) noexcept = default;
  PreparedRequest& operator=(PreparedRequest&&) noexcept = default;
  /// Wipes a body and sensitive header values that were never sent.
  ~PreparedRequest();

  [[nodiscard]] bool ok() const noexcept { return std::holds_alternative<HttpRequest>(m_state); }
  [[nodiscard]] const HttpError* error() const noexcept { return std::get_if<HttpError>(&m_state); }
  /// The request under construction; null when preparing it failed.
  [[nodiscard]] HttpRequest* request() noexcept { return std::get_if<HttpRequest>(&m_state); }
  [[nodiscard]] const HttpRequest* request() const noexcept { return std::get_if<HttpRequest>(&m_state); }
  [[nodiscard]] const HttpClient& client() const noexcept { return m_client; }

  /// Appends one form-encoded query pair.
  PreparedRequest& query(std::string_view key, std::string_view value);
  /// Appends a header (never replacing one of the same name). A value that
  /// cannot stand in a header turns the request into a preparation error.
  PreparedRequest& header(std::string name, std::string value, Sensitivity sensitivity = Sensitivity::Plain);
  /// Replaces the client's total time limit for this request.
  PreparedRequest& timeout(runtime::Clock::Duration limit);
  /// Makes `json` the body; adds Content-Type "application/json" unless a
  /// Content-Type is present already.
  PreparedRequest& json_body(std::string json);
  /// Makes `bytes` the body, sent with the given Content-Type (replacing one set before).
  PreparedRequest& body(std::string bytes, std::string content_type);
  /// Makes the body a stream of `body.length` bytes, without a Content-Type.
  PreparedRequest& streamed_body(StreamedBody body);
  /// Turns the request into a preparation error.
  PreparedRequest& fail(HttpError error);

  /// The finished request, or the preparation error (with the URL where known).
  [[nodiscard]] std::expected<HttpRequest, HttpError> take() &&;

 private:
  HttpClient m_client;
  std::variant<HttpRequest, HttpError> m_state;
};

/// Sends a prepared request and waits for the answer's head; a preparation
/// error or a transport failure is Transport.
runtime::Async<std::expected<HttpResponse, ClientError>> send_prepared(PreparedRequest request);

/// Whether an announced body length above the limit is refused before reading.
enum class AnnouncedLength : std::uint8_t { Checked, Ignored };

/// The body of a 200 answer, read under `limit` bytes: Status for any other
/// code (the body is not read), ResponseTooLarge for an announced (unless
/// Ignored: then only the bytes read count) or read length above the limit,
/// Transport for a failure while reading.
runtime::Async<std::expected<std::string, ClientError>> read_limited_body(
    HttpResponse response, std::size_t limit, AnnouncedLength announced = AnnouncedLength::Checked);

/// send_prepared followed by read_limited_body.
runtime::Async<std::expected<std::string, ClientError>> send_for_body(PreparedRequest request, std::size_t limit);

namespace detail {
/// Reads a whole answer body as T (with T::deserialize where T has its own reader).
template <class T>
[[nodiscard]] std::expected<T, protocol::json::ReadError> read_answer(std::string_view body) {
  if constexpr (requires {
                  { T::deserialize(body) } -> std::same_as<std::expected<T, protocol::json::ReadError>>;
                }) {
    return T::deserialize(body);
  } else {
    return protocol::json::deserialize<T>(body);
  }
}
}  // namespace detail

/// Decodes a whole answer body as T: InvalidResponse with the reader's fault.
template <class T>
[[nodiscard]] std::expected<T, ClientError> decode_answer(std::string_view body) {
  auto value = detail::read_answer<T>(body);
  if (!value) return std::unexpected(ClientError::invalid_response(std::move(value).error()));
  return std::move(*value);
}

/// The exchange of every JSON call: status exactly 200, at most `limit` body
/// bytes, the body decoded strictly as T.
template <class T>
runtime::Async<std::expected<T, ClientError>> send_json(PreparedRequest request, std::size_t limit) {
  auto body = co_await send_for_body(std::move(request), limit);
  if (!body) co_return std::unexpected(std::move(body).error());
  co_return decode_answer<T>(*body);
}

/// send_prepared, then the body of an answer that carries a secret (a token,
/// a grant, a two-factor key, backup codes): read into a buffer sized for
/// the limit before the first byte, and wiped when reading fails.
runtime::Async<std::expected<std::string, ClientError>> send_for_secret_body(PreparedRequest request,
                                                                            std::size_t limit);

/// InvalidResponse naming only `record` and the reader's place: the reader's
/// own message can quote a string of the answer, which may be the secret.
[[nodiscard]] ClientError secret_answer_fault(const protocol::json::ReadError& error, std::string_view record);

/// Decodes an answer read by send_for_secret_body as T, then wipes the body.
/// A fault is secret_answer_fault with T's record name.
template <class T>
[[nodiscard]] std::expected<T, ClientError> decode_secret_answer(std::string& body) {
  auto value = detail::read_answer<T>(body);
  wipe_string(body);
  if (!value) {
    if constexpr (requires { T::json_record().name(); }) {
      return std::unexpected(secret_answer_fault(value.error(), T::json_record().name()));
    } else {
      return std::unexpected(secret_answer_fault(value.error(), "answer"));
    }
  }
  return std::move(*value);
}

/// The second half of send_json, for callers that sent the request themselves.
template <class T>
runtime::Async<std::expected<T, ClientError>> read_json(HttpResponse response, std::size_t limit) {
  auto body = co_await read_limited_body(std::move(response), limit);
  if (!body) co_return std::unexpected(std::move(body).error());
  co_return decode_answer<T>(*body);
}

}  // namespace veska::client_core
