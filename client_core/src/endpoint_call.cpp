/*
 * Turns a call into an authorised request and sends it, either for a body or for an answer without
 * content. Both senders go through `prepare`, and an error there returns before anything of the
 * call is sent.
 */
#include "endpoint_call.hpp"

#include "veska/base/try.hpp"

namespace veska::client_core::endpoint {

runtime::Async<std::expected<PreparedRequest, ClientError>> prepare(ApiClient api, Session session, Call call) {
  // Only the path is moved out here; the query, headers and body are still read below.
  VESKA_CO_ASSIGN_OR_RETURN(PreparedRequest request,
                            co_await authorized_request(call.method, api, session, std::move(call.path)));
  for (const auto& pair : call.query) request.query(pair.key, pair.value);
  for (auto& header : call.headers) request.header(std::move(header.name), std::move(header.value), header.sensitivity);
  if (call.json_body) request.json_body(std::move(*call.json_body));
  co_return std::move(request);
}

runtime::Async<std::expected<std::string, ClientError>> fetch_body(ApiClient api, Session session, Call call) {
  // Taken out first, because `call` is moved into `prepare` on the next line.
  const std::size_t limit = call.limit;
  VESKA_CO_ASSIGN_OR_RETURN(PreparedRequest request, co_await prepare(std::move(api), std::move(session), std::move(call)));
  co_return co_await send_for_body(std::move(request), limit);
}

runtime::Async<std::expected<void, ClientError>> send_write(ApiClient api, Session session, Call call) {
  VESKA_CO_ASSIGN_OR_RETURN(PreparedRequest request, co_await prepare(std::move(api), std::move(session), std::move(call)));
  co_return co_await send_no_content(std::move(request));
}

// The reference points into `session` and must not outlive it.
const Uuid& own_account(const Session& session) { return session.identity().account_id; }

}  // namespace veska::client_core::endpoint
