#pragma once

/// A community's picture, downloaded through the account module's picture step.

#include <expected>
#include <string>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::communities {

/// GET /api/v1/communities/{id}/avatar: exactly 200, at most 1 MiB.
runtime::Async<std::expected<std::string, ClientError>> fetch_avatar(ApiClient api, session::Session session,
                                                                     Uuid community_id);

}  // namespace veska::client_core::communities
