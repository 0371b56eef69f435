/*
 * Carries out the community and room requests: each one builds a Call with a path and a limit,
 * awaits fetch_body, then decodes the body, in most cases testing it against what was asked. Plain
 * lists go through the detail functions, which leave the element type to a callback, while members
 * have a record reader and page loop of their own. load_community joins both ways and reads the
 * guild record first, because that record decides what else is fetched. A step that fails ends the
 * operation with its error, so no partial result is returned.
 */
#include "veska/client_core/communities/community_operations.hpp"

#include <algorithm>

#include "community_calls.hpp"
#include "session/endpoint_call.hpp"
#include "session/page_queries.hpp"
#include "veska/base/log.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/communities/invitation.hpp"
#include "veska/client_core/connection/page_checks.hpp"

namespace veska::client_core::communities {

namespace json = protocol::json;
using endpoint::Call;
using endpoint::decode_checked;
using endpoint::fetch_body;
using endpoint::own_account;

constexpr log::Logger k_log{"client_core"};

namespace {

std::string room_messages_path(const Uuid& room) {
  std::string path = "/api/v1/rooms/";
  room.append_to(path);
  path += "/messages";
  return path;
}

using detail::ElementReader;

/// Reads an `Items` page object: "items" (required) and "next_after" (an id
/// or null); other keys are skipped, a key twice is refused. Kept free of the
/// item type, which only `read_element` knows.
bool read_items_object(json::TextReader& r, ElementReader read_element, void* context, std::optional<Uuid>& next_after) {
  json::Kind kind;
  if (!r.peek(kind)) return false;
  if (kind != json::Kind::Object) return r.invalid_type("struct Items");
  if (!r.begin_object()) return false;
  bool have_items = false;
  // A null `next_after` and a missing one both leave the id empty, so a repeated key can only be
  // noticed through a flag of its own.
  bool have_next = false;
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!r.next_key(more, key)) return false;
    if (!more) break;
    if (key == "items") {
      if (have_items) return r.fail("duplicate field `items`");
      have_items = true;
      if (!r.colon() || !r.peek(kind)) return false;
      if (kind != json::Kind::Array) return r.invalid_type("a sequence");
      if (!r.begin_array()) return false;
      for (;;) {
        bool element = false;
        if (!r.next_element(element)) return false;
        if (!element) break;
        // The callback has to consume the whole element, or the next next_element call would start
        // in the middle of it.
        if (!read_element(r, context)) return false;
      }
    } else if (key == "next_after") {
      if (have_next) return r.fail("duplicate field `next_after`");
      have_next = true;
      if (!r.colon() || !json::deserialize_option(r, next_after)) return false;
    } else {
      if (!r.colon() || !r.skip_value()) return false;
    }
  }
  if (!have_items) return r.fail("missing field `items`");
  return true;
}

}  // namespace

namespace detail {

// Hands back the raw body, so this coroutine is independent of the element type; read_items_page
// and check_list_page do the work that follows.
Result<std::string> fetch_list_page(ApiClient api, session::Session session, std::string path, std::optional<Uuid> cursor) {
  Call call{.path = std::move(path), .query = queries::list_page_pairs(cursor), .limit = k_list_page_limit};
  co_return co_await fetch_body(std::move(api), std::move(session), std::move(call));
}

// On failure `context` may already hold elements read before the error, so the caller must discard
// them along with the page.
std::expected<std::optional<Uuid>, ClientError> read_items_page(std::string_view body, ElementReader read_element,
                                                               void* context) {
  json::TextReader reader(body);
  std::optional<Uuid> next_after;
  if (!read_items_object(reader, read_element, context, next_after) || !reader.finish()) {
    return std::unexpected(ClientError::invalid_response(reader.take_error()));
  }
  return next_after;
}

// `seen` belongs to the caller and can span several pages, which lets a repeated id be recognised
// beyond the page it first came in. A total of exactly k_max_list_items still passes.
std::expected<void, ClientError> check_list_page(std::span<const Uuid> keys, std::optional<Uuid> next_after,
                                                 page_checks::UuidSet& seen, std::size_t total) {
  if (!page_checks::id_page_ok(keys, std::nullopt, next_after, k_list_page_items, page_checks::IdOrder::Unique,
                               &seen)) {
    return std::unexpected(community_answer_error());
  }
  if (total > k_max_list_items) return std::unexpected(ClientError::response_too_large());
  return {};
}

}  // namespace detail

namespace {

/// A member page being read: the members kept, every record's account id
/// in the page's order (the dropped ones too, which the order check still
/// covers) and how many records were dropped.
struct MemberPageRead {
  // Has to be set before reading starts, as read_member_record dereferences it without a test.
  std::vector<Member>* members = nullptr;
  std::vector<Uuid> ids;
  std::size_t dropped = 0;
};

/// One record of a member page. A role this client does not know (a newer
/// service's, or garbage) drops that record alone: one odd member must not
/// hide the whole list. Anything else wrong with a record fails the page.
bool read_member_record(json::TextReader& r, void* context) {
  auto& page = *static_cast<MemberPageRead*>(context);
  json::Value record;
  // Taken before collect moves the reader past the record, so that decoding the collected value
  // can still refer to where it began.
  const json::Location at = r.location();
  if (!r.collect(record)) return false;
  if (record.kind == json::Kind::Object) {
    // Only a role that is a string and has no known value drops the record. A missing role, or one
    // of another kind, goes on to the typed decoding below.
    const auto role = std::ranges::find(record.members, std::string_view("role"), &json::Value::Member::first);
    if (role != record.members.end() && role->second.kind == json::Kind::String &&
        !guild_role_from_str(role->second.string)) {
      const auto id = std::ranges::find(record.members, std::string_view("account_id"), &json::Value::Member::first);
      std::optional<Uuid> account;
      if (id != record.members.end() && id->second.kind == json::Kind::String) {
        if (auto parsed = Uuid::parse(id->second.string)) account = *parsed;
      }
      // A dropped record still needs its id for the order check, so without one the whole page
      // fails.
      if (!account) return r.fail("a member record without its account id");
      // For records 3, 5 and 9 where 5 has an unknown role, ids becomes 3, 5, 9 while members
      // keeps 3 and 9.
      page.ids.push_back(*account);
      ++page.dropped;
      return true;
    }
  }
  auto member = json::deserialize_content<Member>(record, at);
  if (!member) return r.fail(member.error().message);
  // The id is copied before the next line moves the member away.
  page.ids.push_back(member->account_id);
  page.members->push_back(std::move(*member));
  return true;
}

}  // namespace

Result<Items<Member>> fetch_member_page(ApiClient api, session::Session session, Uuid guild, std::optional<Uuid> after) {
  Call call{.path = community_path(guild) + "/members", .query = queries::list_page_pairs(after), .limit = k_list_page_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await fetch_body(std::move(api), std::move(session), std::move(call)));
  Items<Member> page;
  MemberPageRead read;
  read.members = &page.items;
  VESKA_CO_ASSIGN_OR_RETURN(page.next_after, detail::read_items_page(body, read_member_record, &read));
  // Checks read.ids and not page.items, so dropped records still count towards the page's size and
  // order.
  if (!page_checks::id_page_ok(read.ids, after, page.next_after, k_list_page_items, page_checks::IdOrder::Ascending,
                               nullptr)) {
    co_return std::unexpected(community_answer_error());
  }
  if (read.dropped > 0) {
    k_log.warn("a member page dropped ", read.dropped, " record(s) with a role this client does not know");
  }
  co_return page;
}

// Follows next_after until a page comes without one. `api` and `session` are copied on each turn
// because the next turn needs them again.
Result<std::vector<Member>> fetch_all_members(ApiClient api, session::Session session, Uuid guild) {
  std::optional<Uuid> cursor;
  std::vector<Member> members;
  std::uint64_t text_total = 0;
  for (;;) {
    VESKA_CO_ASSIGN_OR_RETURN(Items<Member> page, co_await fetch_member_page(api, session, guild, cursor));
    // Has to run before the append below: members.size() must not include this page yet, or its
    // records would be charged twice.
    if (!member_budget_ok(members.size(), page.items, text_total)) {
      co_return std::unexpected(ClientError::response_too_large());
    }
    std::move(page.items.begin(), page.items.end(), std::back_inserter(members));
    // The cursor ends the loop, not the number of members: a page whose records were all dropped
    // is empty and may still have a successor.
    if (!page.next_after) co_return members;
    cursor = page.next_after;
  }
}

// An empty optional in `members` tells the caller that the list it knows under
// known_member_revision is still current; a present but empty vector means there are no members to
// show.
Result<LoadedCommunity> load_community(ApiClient api, session::Session session, Uuid guild,
                                       std::optional<Position> known_member_revision) {
  const std::string path = community_path(guild);
  // g++12: an aggregate built inside a co_await expression may be destroyed twice; built before it.
  Call guild_call{.path = path, .limit = k_guild_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await fetch_body(api, session, std::move(guild_call)));
  VESKA_CO_ASSIGN_OR_RETURN(Guild record, decode_checked<Guild>(body, k_bad_community_answer,
                                                                [&](const Guild& g) { return g.id == guild; }));
  LoadedCommunity loaded{.guild = std::move(record), .categories = {}, .rooms = {}, .members = std::nullopt};
  if (loaded.guild.delete_at_ms) {
    // A community about to be deleted shows nothing but itself.
    loaded.members.emplace();
    co_return loaded;
  }
  VESKA_CO_ASSIGN_OR_RETURN(loaded.categories, co_await fetch_all_pages<Category>(api, session, path + "/categories"));
  VESKA_CO_ASSIGN_OR_RETURN(loaded.rooms, co_await fetch_all_pages<Room>(api, session, path + "/rooms"));
  // One room of another guild refuses the whole load, while an empty room list passes.
  if (!std::all_of(loaded.rooms.begin(), loaded.rooms.end(), [&](const Room& room) { return room.guild_id == guild; })) {
    co_return std::unexpected(community_answer_error());
  }
  // Both revisions must be present and equal to skip the fetch. Known 7 against 7 skips it; 7
  // against 8, or either one missing, loads the members again.
  const bool members_current = known_member_revision && loaded.guild.member_revision &&
                               *known_member_revision == *loaded.guild.member_revision;
  if (!members_current) {
    VESKA_CO_ASSIGN_OR_RETURN(loaded.members, co_await fetch_all_members(api, session, guild));
  }
  co_return loaded;
}

Result<History> fetch_room_history(ApiClient api, session::Session session, Uuid room, std::optional<Position> before) {
  Call call{.path = room_messages_path(room), .query = queries::before_pair(before), .limit = k_room_history_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await fetch_body(std::move(api), std::move(session), std::move(call)));
  // The room and cursor that shaped the request also judge the answer, so a page for another room
  // is refused.
  co_return decode_checked<History>(body, k_bad_community_answer,
                                    [&](const History& history) { return room_history_ok(history, room, before); });
}

Result<RoomMessage> send_room_message(ApiClient api, session::Session session, Uuid room, OutgoingRoomMessage message) {
  // Read first, because `session` is moved into fetch_body below and the own id is needed after
  // that to check the answer's author.
  const Uuid own = own_account(session);
  Call call{.method = HttpMethod::Post, .path = room_messages_path(room), .json_body = message.body(), .limit = k_room_send_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await fetch_body(std::move(api), std::move(session), std::move(call)));
  // `message` was only serialized, not moved, so it is still whole here for comparing content,
  // attachments and client id.
  co_return decode_checked<RoomMessage>(body, k_bad_community_answer, [&](const RoomMessage& answer) {
    return sent_room_message_ok(answer, room, own, message);
  });
}

Result<std::vector<PublicGuild>> discover(ApiClient api, session::Session session, std::string query) {
  Call call{.path = "/api/v1/communities/discover", .query = {{"query", std::move(query)}}, .limit = k_discover_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await fetch_body(std::move(api), std::move(session), std::move(call)));
  // The guilds are tested for number and distinct ids; finding none is a valid answer.
  co_return decode_checked<std::vector<PublicGuild>>(body, k_bad_community_answer, public_guilds_ok);
}

Result<InvitationPreview> preview_invitation(ApiClient api, session::Session session, std::string code) {
  std::string request_body;
  // The writer appends to request_body, so the object must be closed before that string is moved
  // into the call. Writing the code as a JSON string also escapes any quotes in it.
  json::Writer writer(request_body);
  writer.begin_object();
  writer.key("invitation");
  writer.string(code);
  writer.end_object();
  Call call{.method = HttpMethod::Post,
            .path = "/api/v1/community-invitation/preview",
            .json_body = std::move(request_body),
            .limit = k_invitation_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return decode_answer<InvitationPreview>(body);
}

// Here decoding is the only test, with no further rule on the list, so an empty one is returned as
// it is.
Result<std::vector<Permission>> fetch_room_permissions(ApiClient api, session::Session session, Uuid room) {
  std::string path = "/api/v1/rooms/";
  room.append_to(path);
  path += "/permissions";
  Call call{.path = std::move(path), .limit = k_permissions_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return decode_answer<std::vector<Permission>>(body);
}

}  // namespace veska::client_core::communities
