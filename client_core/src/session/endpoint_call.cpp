/*
 * Carries a filled `Call` through to its answer. `prepare` turns it into an authorised request,
 * and the senders pass that on, differing in what they take from the answer: a body, a bare
 * status, success alone, or the time of the next allowed mail. `Call` is taken by value and moved
 * along, so its secrets have one owner at a time. The picture operations at the end are thin calls
 * on top of these senders.
 */
#include "session/endpoint_call.hpp"

#include "veska/base/try.hpp"

namespace veska::client_core::endpoint {

namespace {

/// What a call may carry of secrets, wiped when its request is never sent.
void wipe_secrets(Call& call) noexcept {
  if (call.json_body) wipe_string(*call.json_body);
  if (call.raw_body) wipe_string(call.raw_body->bytes);
  if (call.security_grant) call.security_grant->wipe();
}

}  // namespace

// Works in a fixed order: the authorised request first, as that step can fail, then query pairs
// and headers, then the grant, and the bodies last. Until a body is moved into the request it
// still lies in `call`, which is why both early returns call `wipe_secrets` first.
runtime::Async<std::expected<PreparedRequest, ClientError>> prepare(ApiClient api, session::Session session, Call call) {
  auto built = co_await session::authorized_request(call.method, api, session, std::move(call.path));
  if (!built) {
    wipe_secrets(call);
    co_return std::unexpected(std::move(built).error());
  }
  PreparedRequest request = std::move(*built);
  for (const auto& pair : call.query) request.query(pair.key, pair.value);
  // Taken by non-const reference so that the strings can be moved out; each header keeps its own
  // sensitivity.
  for (auto& header : call.headers) request.header(std::move(header.name), std::move(header.value), header.sensitivity);
  if (call.security_grant) {
    auto granted = session::with_security_grant(std::move(request), call.security_grant->view());
    // Wiped before the result is looked at, so it happens on success and on refusal alike.
    // `with_security_grant` has copied the text into the header by now, so the view is no longer
    // needed.
    call.security_grant->wipe();
    if (!granted) {
      wipe_secrets(call);
      co_return std::unexpected(std::move(granted).error());
    }
    request = std::move(*granted);
  }
  if (call.json_body) request.json_body(std::move(*call.json_body));
  if (call.raw_body) request.body(std::move(call.raw_body->bytes), std::move(call.raw_body->content_type));
  if (call.timeout) request.timeout(*call.timeout);
  co_return std::move(request);
}

runtime::Async<std::expected<std::string, ClientError>> fetch_body(ApiClient api, session::Session session, Call call) {
  // Both settings are taken out first, because `call` is handed over to `prepare` on the next line
  // and is not read again after that.
  const std::size_t limit = call.limit;
  const AnnouncedLength announced = call.announced;
  VESKA_CO_ASSIGN_OR_RETURN(PreparedRequest request, co_await prepare(std::move(api), std::move(session), std::move(call)));
  VESKA_CO_ASSIGN_OR_RETURN(HttpResponse response, co_await send_prepared(std::move(request)));
  co_return co_await read_limited_body(std::move(response), limit, announced);
}

runtime::Async<std::expected<void, ClientError>> send_write(ApiClient api, session::Session session, Call call) {
  VESKA_CO_ASSIGN_OR_RETURN(PreparedRequest request, co_await prepare(std::move(api), std::move(session), std::move(call)));
  co_return co_await session::send_no_content(std::move(request));
}

// No status is judged here, so 401 or 500 comes back as a plain value. `sign_out` depends on this
// to accept a 401.
runtime::Async<std::expected<std::uint16_t, ClientError>> fetch_status(ApiClient api, session::Session session, Call call) {
  VESKA_CO_ASSIGN_OR_RETURN(PreparedRequest request, co_await prepare(std::move(api), std::move(session), std::move(call)));
  co_return co_await session::send_for_status(std::move(request));
}

runtime::Async<std::expected<runtime::Clock::SteadyTime, ClientError>> send_write_with_cooldown(ApiClient api,
                                                                                              session::Session session,
                                                                                              Call call) {
  VESKA_CO_ASSIGN_OR_RETURN(PreparedRequest request, co_await prepare(std::move(api), std::move(session), std::move(call)));
  co_return co_await session::send_no_content_with_cooldown(std::move(request));
}

runtime::Async<std::expected<std::string, ClientError>> authorized_get(ApiClient api, session::Session session, std::string path) {
  Call call{.method = HttpMethod::Get, .path = std::move(path), .limit = k_picture_limit,
            .announced = AnnouncedLength::Ignored};
  co_return co_await fetch_body(std::move(api), std::move(session), std::move(call));
}

runtime::Async<std::expected<void, ClientError>> update_avatar(ApiClient api, session::Session session, std::string path,
                                                               std::optional<std::string> picture) {
  // Refused before anything is built, so the service is left untouched.
  if (picture && picture->size() > k_picture_limit) co_return std::unexpected(ClientError::response_too_large());
  // Presence decides the method, not size: an empty but set string is still sent as PUT, and only
  // an unset one becomes DELETE. A picture of exactly 1048576 bytes gets this far; one byte more
  // was refused above.
  Call call{.method = picture ? HttpMethod::Put : HttpMethod::Delete, .path = std::move(path)};
  if (picture) call.raw_body = RawBody{std::move(*picture), "image/jpeg"};
  co_return co_await send_write(std::move(api), std::move(session), std::move(call));
}

// Hands back a reference, so the session has to outlive its use.
const Uuid& own_account(const session::Session& session) { return session.identity().account_id; }

}  // namespace veska::client_core::endpoint
