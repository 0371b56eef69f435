#include "veska/client_core/calls/relay_operations.hpp"

#include "veska/base/try.hpp"

namespace veska::client_core::calls {

runtime::Async<std::expected<std::optional<RelayGrant>, ClientError>> fetch_relay_grant(PreparedRequest request) {
  VESKA_CO_ASSIGN_OR_RETURN(RelayResponse answer, co_await send_json<RelayResponse>(std::move(request), k_relay_limit));
  if (answer.relay && !relay_grant_ok(*answer.relay)) {
    co_return std::unexpected(ClientError::incompatible(k_bad_turn_grant));
  }
  co_return std::move(answer.relay);
}

}  // namespace veska::client_core::calls
