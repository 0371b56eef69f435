/*
 * Builds the avatar path for one community from its id and hands it, with the client and session
 * moved along, to the shared authorized GET, whose text or error is returned unchanged.
 */
#include "veska/client_core/communities/fetch_avatar.hpp"

#include <utility>

#include "session/endpoint_call.hpp"


namespace veska::client_core::communities {

runtime::Async<std::expected<std::string, ClientError>> fetch_avatar(ApiClient api, session::Session session,
                                                                     Uuid community_id) {
  std::string path = "/api/v1/communities/" + community_id.to_string() + "/avatar";
  co_return co_await endpoint::authorized_get(std::move(api), std::move(session), std::move(path));
}

}  // namespace veska::client_core::communities
