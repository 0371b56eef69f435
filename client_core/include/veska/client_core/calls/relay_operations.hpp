#pragma once

/// Fetching the relay credentials of a call.

#include <expected>
#include <optional>

#include "veska/client_core/calls/relay_answer.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::calls {

/// The answer limit of a relay request, in bytes.
inline constexpr std::size_t k_relay_limit = 2048;

/// Sends a relay request that the call code has prepared (an authorised
/// POST without a body) unchanged, and checks the granted relay. None when
/// the service offers no relay; Incompatible ("Некорректный адрес или
/// параметры TURN") for a grant that cannot be used. The credentials are
/// never logged; the grant prints them hidden.
runtime::Async<std::expected<std::optional<RelayGrant>, ClientError>> fetch_relay_grant(PreparedRequest request);

}  // namespace veska::client_core::calls
