/*
 * Fetches whole lists of communities, bans and invitations by giving fetch_all_pages an element
 * type and a path. The parameters are taken by value, so they live in the coroutine's frame and
 * the caller's own objects need not outlast the wait.
 */
#include "veska/client_core/communities/community_lists.hpp"

#include <utility>

#include "veska/client_core/communities/community_operations.hpp"

namespace veska::client_core::communities {

namespace {

// `list` brings its own leading slash, because nothing is put between the guild id and it: "/bans"
// gives "/api/v1/communities/<guild>/bans".
std::string community_list_path(const protocol::Uuid& guild, std::string_view list) {
  std::string path = "/api/v1/communities/";
  guild.append_to(path);
  path += list;
  return path;
}

}  // namespace

runtime::Async<std::expected<std::vector<Guild>, ClientError>> list_communities(ApiClient api, session::Session session) {
  co_return co_await fetch_all_pages<Guild>(std::move(api), std::move(session), "/api/v1/communities");
}

runtime::Async<std::expected<std::vector<BannedMember>, ClientError>> list_bans(ApiClient api, session::Session session,
                                                                               protocol::Uuid guild) {
  co_return co_await fetch_all_pages<BannedMember>(std::move(api), std::move(session),
                                                   community_list_path(guild, "/bans"));
}

runtime::Async<std::expected<std::vector<Invitation>, ClientError>> list_invitations(ApiClient api, session::Session session,
                                                                                    protocol::Uuid guild) {
  co_return co_await fetch_all_pages<Invitation>(std::move(api), std::move(session),
                                                 community_list_path(guild, "/invitations"));
}

}  // namespace veska::client_core::communities
