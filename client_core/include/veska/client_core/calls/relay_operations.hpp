#pragma once

/// Fetching the relay credentials of a call.

#include <expected>
#include <optional>
#include <string>

#include "veska/client_core/calls/relay_answer.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::calls {

/// The answer limit of a relay request, in bytes.
inline constexpr std::size_t k_relay_limit = 2048;

/// Asks for the relay of a call (an authorised POST of `path` without a
/// body, sent once) and checks the granted relay. None when the service
/// offers no relay; Incompatible ("Некорректный адрес или параметры TURN")
/// for a grant that cannot be used. The credentials are never logged; the
/// grant prints them hidden.
runtime::Async<std::expected<std::optional<RelayGrant>, ClientError>> fetch_relay_grant(ApiClient api, session::Session session,
                                                                                        std::string path);

}  // namespace veska::client_core::calls
