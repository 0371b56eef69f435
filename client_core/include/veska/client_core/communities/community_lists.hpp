#pragma once

/// The paged lists of communities: the account's own communities, and the
/// bans and invitation links of one community, each handed back whole.

#include <expected>
#include <vector>

#include "veska/client_core/communities/guild.hpp"
#include "veska/client_core/communities/invitation.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::communities {

/// GET /api/v1/communities, every page.
[[nodiscard]] runtime::Async<std::expected<std::vector<Guild>, ClientError>> list_communities(ApiClient api,
                                                                                             session::Session session);

/// GET /api/v1/communities/<id>/bans, every page (keyed by the banned account).
[[nodiscard]] runtime::Async<std::expected<std::vector<BannedMember>, ClientError>> list_bans(ApiClient api,
                                                                                             session::Session session,
                                                                                             protocol::Uuid guild);

/// GET /api/v1/communities/<id>/invitations, every page.
[[nodiscard]] runtime::Async<std::expected<std::vector<Invitation>, ClientError>> list_invitations(
    ApiClient api, session::Session session, protocol::Uuid guild);

}  // namespace veska::client_core::communities
