/*
 * Builds requests for a connection, adds the session's token or a security grant, and sends them.
 * `authorized_request` builds on `build_request`, and the two body-or-204 cool-down senders build
 * on `send_with_cooldown`, which works out when the next mail may be asked for. Errors pass up
 * unchanged through each layer. A request is moved into its sender, so anything needed from it
 * must be taken beforehand.
 */
#include "veska/client_core/session/request.hpp"

#include <charconv>

namespace veska::client_core::session {

namespace {

constexpr std::string_view k_bad_grant = "Некорректное подтверждение действия";
constexpr std::chrono::seconds k_default_cooldown{60};
constexpr std::uint64_t k_max_cooldown_seconds = 900;

}  // namespace

runtime::Async<std::expected<PreparedRequest, ClientError>> build_request(ApiClient api, Connection connection,
                                                                           HttpMethod method, std::string path) {
  auto resolved = co_await resolve_server(api, connection);
  if (!resolved) co_return std::unexpected(std::move(resolved).error());
  co_return PreparedRequest(api.http, method, with_path(connection.base_url, path));
}

runtime::Async<std::expected<PreparedRequest, ClientError>> authorized_request(HttpMethod method, ApiClient api,
                                                                                Session session, std::string path) {
  auto request = co_await build_request(std::move(api), session.connection(), method, std::move(path));
  if (!request) co_return std::unexpected(std::move(request).error());
  // A request that is not `ok()` is still returned as a value, not as an error, but the token is
  // not put into it.
  if (request->ok()) {
    std::string value = "Bearer ";
    value += session.token().expose();
    request->header("authorization", std::move(value), Sensitivity::Sensitive);
  }
  co_return std::move(*request);
}

std::expected<PreparedRequest, ClientError> with_security_grant(PreparedRequest request, std::string_view grant) {
  // Checked before the text is copied into a header. On refusal the grant stays with the caller,
  // which has to wipe it, as `prepare` does.
  if (!is_usable_header_value(grant)) return std::unexpected(ClientError::incompatible(k_bad_grant));
  request.header("x-veska-security-grant", std::string(grant), Sensitivity::Sensitive);
  // `request()` can give null, and then there is nothing to mark.
  if (auto* http = request.request()) http->single_use = true;
  return request;
}

runtime::Async<std::expected<std::uint16_t, ClientError>> send_for_status(PreparedRequest request) {
  auto response = co_await send_prepared(std::move(request));
  if (!response) co_return std::unexpected(std::move(response).error());
  co_return response->status();
}

runtime::Async<std::expected<void, ClientError>> send_no_content(PreparedRequest request) {
  auto status = co_await send_for_status(std::move(request));
  if (!status) co_return std::unexpected(std::move(status).error());
  // Any other status is an error here, even another success such as 200.
  if (*status != 204) co_return std::unexpected(ClientError::status(*status));
  co_return std::expected<void, ClientError>();
}

// Falls back to 60 seconds for whatever is not a plain number of seconds from 0 to 900. "30" and
// "+30" give 30 and "0" gives 0, while a missing or empty value, "-5", "12.5" and a date all give
// 60.
std::chrono::seconds retry_after_delay(const std::optional<std::string>& value) noexcept {
  if (!value) return k_default_cooldown;
  std::string_view text = *value;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return k_default_cooldown;
  }
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return k_default_cooldown;
  for (const char c : text) {
    if (c < '0' || c > '9') return k_default_cooldown;
  }
  std::uint64_t seconds = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Only digits are left by now, so a conversion error means overflow. Too large a number is not
  // cut down to the maximum: "900" gives 900, but "901" gives 60.
  if (ec != std::errc() || ptr != text.data() + text.size() || seconds > k_max_cooldown_seconds) {
    return k_default_cooldown;
  }
  return std::chrono::seconds(seconds);
}

runtime::Async<std::expected<CooldownResponse, ClientError>> send_with_cooldown(PreparedRequest request) {
  // Fetched first, because `request` is moved away on the next line.
  const auto clock = request.client().clock();
  auto response = co_await send_prepared(std::move(request));
  if (!response) co_return std::unexpected(std::move(response).error());
  // Counted from the arrival of the answer, not from sending: with "30" arriving at second 100,
  // the next mail is allowed at 130. It is worked out before the status check because the 429
  // error carries it too.
  const auto resend_after = clock->now() + retry_after_delay(response->header("retry-after"));
  if (response->status() == 429) co_return std::unexpected(ClientError::mail_cooldown(resend_after));
  co_return CooldownResponse{std::move(*response), resend_after};
}

runtime::Async<std::expected<WithResendAfter<std::string>, ClientError>> send_for_body_with_cooldown(
    PreparedRequest request, std::size_t limit) {
  auto answer = co_await send_with_cooldown(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer).error());
  // Fixed before the body is read, so a slow body does not push the time back.
  const auto resend_after = answer->resend_after;
  auto body = co_await read_limited_body(std::move(answer->response), limit);
  if (!body) co_return std::unexpected(std::move(body).error());
  co_return WithResendAfter<std::string>{std::move(*body), resend_after};
}

runtime::Async<std::expected<runtime::Clock::SteadyTime, ClientError>> send_no_content_with_cooldown(
    PreparedRequest request) {
  auto answer = co_await send_with_cooldown(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer).error());
  if (answer->response.status() != 204) co_return std::unexpected(ClientError::status(answer->response.status()));
  co_return answer->resend_after;
}

}  // namespace veska::client_core::session
