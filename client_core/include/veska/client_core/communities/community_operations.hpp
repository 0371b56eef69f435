#pragma once

/// The community operations: loading a community with its lists, the room
/// history and room messages, discovery, invitation previews and room
/// permissions. Answers that break a rule of `community_answers.hpp` are
/// refused whole with "Некорректный ответ сервера сообщества".

#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "veska/client_core/communities/community_answers.hpp"
#include "veska/client_core/communities/invitation.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/page_checks.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/connection/pages.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/json_record.hpp"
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
Result<LoadedCommunity> load_community(ApiClient api, session::Session session, Uuid guild,
                                       std::optional<Position> known_member_revision);

/// The key that identifies an entry of an id-paged list: its id, except
/// for bans, which are keyed by the banned account. A record of another
/// list gives `fetch_all_pages` its key with a `page_key` of its own.
inline const Uuid& page_key(const Category& entry) { return entry.id; }
inline const Uuid& page_key(const Room& entry) { return entry.id; }
inline const Uuid& page_key(const Guild& entry) { return entry.id; }
inline const Uuid& page_key(const Invitation& entry) { return entry.id; }
inline const Uuid& page_key(const BannedMember& entry) { return entry.account_id; }

namespace detail {

/// GET `path`?limit=100[&after=`cursor`]: the body of one page.
Result<std::string> fetch_list_page(ApiClient api, session::Session session, std::string path, std::optional<Uuid> cursor);

using ElementReader = bool (*)(protocol::json::TextReader&, void* context);

/// Reads an `Items` page object ("items" required, "next_after" an id or
/// null, other keys skipped, a key twice refused), each element through
/// `read_element`: the page's cursor.
[[nodiscard]] std::expected<std::optional<Uuid>, ClientError> read_items_page(std::string_view body,
                                                                            ElementReader read_element, void* context);

/// The rules of one page of an id-paged list: at most 100 keys, none seen
/// before on the list (they are added to `seen`), a cursor only on a page
/// that is not empty and equal to its last key; at most 10,000 items in all.
[[nodiscard]] std::expected<void, ClientError> check_list_page(std::span<const Uuid> keys,
                                                               std::optional<Uuid> next_after,
                                                               page_checks::UuidSet& seen, std::size_t total);

}  // namespace detail

/// Every page of an id-paged list (?limit=100[&after=…]) of any record with a
/// `page_key`: at most 100 items a page, no key twice, "next_after" the last
/// key and never on an empty page, at most 10,000 items (ResponseTooLarge
/// beyond).
template <class T>
Result<std::vector<T>> fetch_all_pages(ApiClient api, session::Session session, std::string path) {
  std::optional<Uuid> cursor;
  std::vector<T> list;
  page_checks::UuidSet seen;
  const detail::ElementReader read_element = [](protocol::json::TextReader& r, void* context) {
    return protocol::json::deserialize(r, static_cast<std::vector<T>*>(context)->emplace_back());
  };
  for (;;) {
    VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await detail::fetch_list_page(api, session, path, cursor));
    std::vector<T> items;
    VESKA_CO_ASSIGN_OR_RETURN(const std::optional<Uuid> next, detail::read_items_page(body, read_element, &items));
    std::vector<Uuid> keys;
    keys.reserve(items.size());
    for (const auto& item : items) keys.push_back(page_key(item));
    VESKA_CO_TRY(detail::check_list_page(keys, next, seen, list.size() + items.size()));
    std::move(items.begin(), items.end(), std::back_inserter(list));
    if (!next) co_return list;
    cursor = next;
  }
}

/// One page of members, strictly ascending by account id and above `after`;
/// a record with a role this client does not know is left out (and logged).
Result<Items<Member>> fetch_member_page(ApiClient api, session::Session session, Uuid guild, std::optional<Uuid> after);

/// Every member, within the 16 MiB member budget (ResponseTooLarge beyond).
Result<std::vector<Member>> fetch_all_members(ApiClient api, session::Session session, Uuid guild);

/// GET /api/v1/rooms/<id>/messages[?before=…]: one page, oldest first.
Result<History> fetch_room_history(ApiClient api, session::Session session, Uuid room, std::optional<Position> before);

/// POST /api/v1/rooms/<id>/messages; the client message id travels in the
/// body only.
Result<RoomMessage> send_room_message(ApiClient api, session::Session session, Uuid room, OutgoingRoomMessage message);

/// GET /api/v1/communities/discover?query=…: at most 20 distinct communities.
Result<std::vector<PublicGuild>> discover(ApiClient api, session::Session session, std::string query);

/// POST /api/v1/community-invitation/preview {"invitation":…}.
Result<InvitationPreview> preview_invitation(ApiClient api, session::Session session, std::string code);

/// GET /api/v1/rooms/<id>/permissions: the entries in the service's order.
Result<std::vector<Permission>> fetch_room_permissions(ApiClient api, session::Session session, Uuid room);

}  // namespace veska::client_core::communities
