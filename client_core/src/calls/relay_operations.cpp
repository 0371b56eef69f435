/*
 * Posts to the path the caller gives and returns the relay grant from the answer, once
 * relay_grant_ok has accepted it.
 */
#include "veska/client_core/calls/relay_operations.hpp"

#include "session/endpoint_call.hpp"
#include "veska/base/try.hpp"

namespace veska::client_core::calls {

runtime::Async<std::expected<std::optional<RelayGrant>, ClientError>> fetch_relay_grant(ApiClient api, session::Session session,
                                                                                        std::string path) {
  endpoint::Call call{.method = HttpMethod::Post, .path = std::move(path), .limit = k_relay_limit};
  VESKA_CO_ASSIGN_OR_RETURN(RelayResponse answer,
                            co_await endpoint::fetch_json<RelayResponse>(std::move(api), std::move(session), std::move(call)));
  // An answer without a relay is a success with an empty result; only a grant that is present but
  // fails the check becomes an error.
  if (answer.relay && !relay_grant_ok(*answer.relay)) {
    co_return std::unexpected(ClientError::incompatible(k_bad_turn_grant));
  }
  co_return std::move(answer.relay);
}

}  // namespace veska::client_core::calls
