#pragma once

/// The people search of the call-privacy exceptions.

#include <expected>
#include <string>
#include <vector>

#include "veska/client_core/dm/person.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::calls {

inline constexpr std::size_t k_privacy_contacts_limit = 65536;

/// GET /api/v1/calls/privacy/contacts?q=… with the text exactly as given
/// (also empty); the list as the service sends it.
[[nodiscard]] runtime::Async<std::expected<std::vector<dm::PersonMatch>, ClientError>> search_privacy_contacts(
    ApiClient api, session::Session session, std::string text);

}  // namespace veska::client_core::calls
