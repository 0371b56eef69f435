#pragma once

/// The community operations: loading a community with its lists, the room
/// history and room messages, discovery, invitation previews and room
/// permissions. Answers that break a rule of `community_answers.hpp` are
/// refused whole with "Некорректный ответ сервера сообщества".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "veska/client_core/communities/community_answers.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/connection/pages.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::communities {

template <class T>
using Result = runtime::Async<std::expected<T, ClientError>>;

/// Answer limits in bytes.
inline constexpr std::size_t k_guild_limit = 8192;
inline constexpr std::size_t k_list_page_limit = 786432;
inline constexpr std::size_t k_room_history_limit = 10035200;
inline constexpr std::size_t k_room_send_limit = 100352;
inline constexpr std::size_t k_discover_limit = 32768;
inline constexpr std::size_t k_invitation_limit = 16384;
inline constexpr std::size_t k_permissions_limit = 4096;

/// The community record, its categories and rooms, and its members unless
/// `known_member_revision` equals the community's member revision. The
/// requests go one after the other; the whole result or the first error.
Result<LoadedCommunity> load_community(ApiClient api, Session session, Uuid guild,
                                       std::optional<Position> known_member_revision);

/// Every page of an id-paged list (?limit=100[&after=…]): at most 100 items a
/// page, no key twice, "next_after" the last key and never on an empty page,
/// at most 10,000 items (ResponseTooLarge beyond). Built for `Category`,
/// `Room`, `Guild` and `Invitation` (keyed by id) and `BannedMember` (keyed
/// by account id).
template <class T>
Result<std::vector<T>> fetch_all_pages(ApiClient api, Session session, std::string path);

/// One page of members, strictly ascending by account id and above `after`.
Result<Items<Member>> fetch_member_page(ApiClient api, Session session, Uuid guild, std::optional<Uuid> after);

/// Every member, within the 16 MiB member budget (ResponseTooLarge beyond).
Result<std::vector<Member>> fetch_all_members(ApiClient api, Session session, Uuid guild);

/// GET /api/v1/rooms/<id>/messages[?before=…]: one page, oldest first.
Result<History> fetch_room_history(ApiClient api, Session session, Uuid room, std::optional<Position> before);

/// POST /api/v1/rooms/<id>/messages; the client message id travels in the
/// body only.
Result<RoomMessage> send_room_message(ApiClient api, Session session, Uuid room, OutgoingRoomMessage message);

/// GET /api/v1/communities/discover?query=…: at most 20 distinct communities.
Result<std::vector<PublicGuild>> discover(ApiClient api, Session session, std::string query);

/// POST /api/v1/community-invitation/preview {"invitation":…}.
Result<InvitationPreview> preview_invitation(ApiClient api, Session session, std::string code);

/// GET /api/v1/rooms/<id>/permissions: the entries in the service's order.
Result<std::vector<Permission>> fetch_room_permissions(ApiClient api, Session session, Uuid room);

}  // namespace veska::client_core::communities
