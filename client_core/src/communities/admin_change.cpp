/*
 * Turns an administrative change to a community, its rooms, members or invitations into one HTTP
 * call and checks the answer. The change is a variant: one function writes the JSON body for its
 * alternative, and another picks method, path and expected answer by the alternative's index.
 * Where the service answers with an object, its id and some requested values are compared with the
 * change in several cases, and a mismatch becomes an error even though the service reported
 * success. A list of changes is applied strictly one after another. Errors from the calls return
 * early through the VESKA_CO macros.
 */
#include "veska/client_core/communities/admin_change.hpp"

#include <utility>

#include "session/endpoint_call.hpp"
#include "community_calls.hpp"
#include "kept_keys.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/communities/community_operations.hpp"
#include "veska/client_core/communities/membership_operations.hpp"
#include "veska/client_core/session/request.hpp"
#include "veska/protocol/content_rules.hpp"

namespace veska::client_core::communities {

namespace json = protocol::json;

namespace {

// Joins several lambdas into one callable whose overloads std::visit can choose from by the type
// of the alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// `tail` is appended as it stands, so it must bring its own leading slash: "/layout" gives
// /api/v1/rooms/<id>/layout, and an empty tail gives the room itself.
std::string room_path(const Uuid& room, std::string_view tail = {}) {
  std::string path = "/api/v1/rooms/";
  room.append_to(path);
  path += tail;
  return path;
}

// An absent value writes no key at all, which the service can tell apart from an explicit false.
void write_optional_bool(json::Writer& writer, std::string_view key, const std::optional<bool>& value) {
  if (!value) return;
  writer.key(key);
  writer.boolean(*value);
}

void write_optional_header(json::Writer& writer, const std::optional<GuildHeader>& header) {
  if (header) GuildHeader::serialize_field(writer, header);
}

/// The members of a written object without its braces, to stand flat in another.
std::string object_members(const std::string& object) { return object.substr(1, object.size() - 2); }

// Writes the complete settings object. Name and description are always present, even when empty;
// the header and the voice message flag appear only when they have a value. Both a direct settings
// update and the fallback in patch_community use it.
std::string settings_body(std::string_view name, std::string_view description,
                          const std::optional<GuildHeader>& header, const std::optional<bool>& block_voice_messages) {
  std::string body;
  body.reserve(128);
  json::Writer writer(body);
  writer.begin_object();
  writer.key("name");
  writer.string(name);
  writer.key("description");
  writer.string(description);
  write_optional_header(writer, header);
  write_optional_bool(writer, "block_voice_messages", block_voice_messages);
  writer.end_object();
  return body;
}

// A header that was not sent asks for nothing, so every answer matches. One that was sent must
// come back equal.
bool header_matches(const std::optional<GuildHeader>& sent, const Guild& answer) {
  return !sent || answer.profile.header_style == sent;
}

/// A JSON change answered 200 with at most 16 KiB, decoded as T.
template <class T>
runtime::Async<std::expected<T, ClientError>> json_change(ApiClient api, session::Session session, HttpMethod method,
                                                          std::string path, std::optional<std::string> body) {
  co_return co_await json_request<T>(std::move(api), std::move(session), method, std::move(path), std::move(body));
}

/// A change answered 204 without a body.
runtime::Async<std::expected<AdminOutcome, ClientError>> no_content(ApiClient api, session::Session session, HttpMethod method,
                                                                    std::string path, std::optional<std::string> body) {
  endpoint::Call call{.method = method, .path = std::move(path), .json_body = std::move(body)};
  // Only success or failure matters here. A failure returns from this coroutine, so the default
  // outcome below is reached only after the write succeeded.
  VESKA_CO_TRY(co_await endpoint::send_write(std::move(api), std::move(session), std::move(call)));
  co_return AdminOutcome{};
}

AdminOutcome updated(Guild guild) {
  return AdminOutcome{.kind = AdminOutcome::Kind::CommunityUpdated, .guild = std::move(guild), .code = {}};
}

// Changes only the public flag and the header style, in one of two ways chosen by
// `partial_update`: a PATCH with just those fields, or a read of the current settings followed by
// a PUT of all of them.
runtime::Async<std::expected<AdminOutcome, ClientError>> patch_community(ApiClient api, session::Session session,
                                                                         PatchCommunity change) {
  // The lambda refers to `change`, which lives in the coroutine's frame and therefore survives the
  // suspensions below. It must not be moved from before the last check. Fields that were not
  // requested are not compared.
  const auto check = [&](const Guild& answer) {
    return answer.id == change.guild && (!change.is_public || answer.is_public == *change.is_public) &&
           header_matches(change.header_style, answer);
  };
  const std::string path = community_path(change.guild);
  if (change.partial_update) {
    // g++12: the body is made before the co_await, never inside its operand.
    const AdminChange as_change{change};
    // Wrapping the change lets the shared body writer serve this call too. It gives no body for
    // this alternative only when `partial_update` is false, which is ruled out here.
    std::optional<std::string> body = admin_change_body(as_change);
    VESKA_CO_ASSIGN_OR_RETURN(Guild answer,
                              co_await json_change<Guild>(api, session, HttpMethod::Patch, path, std::move(body)));
    if (!check(answer)) co_return std::unexpected(community_answer_error());
    co_return updated(std::move(answer));
  }
  // A service without partial updates takes the whole settings, which do
  // not hold the public flag: such a change cannot be made there.
  if (change.is_public) co_return std::unexpected(community_answer_error());
  endpoint::Call read{.path = path, .limit = k_guild_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string current_body, co_await endpoint::fetch_body(api, session, std::move(read)));
  VESKA_CO_ASSIGN_OR_RETURN(const Guild current, decode_answer<Guild>(current_body));
  // The settings about to be written back are taken from this answer, so it must describe the
  // right community. Otherwise one community's name and description would be stored in another.
  if (current.id != change.guild) co_return std::unexpected(community_answer_error());
  // The PUT replaces name, description and the voice message flag as well, so their current values
  // are sent again. Only the header comes from the change.
  std::string body = settings_body(current.profile.name, current.profile.description, change.header_style,
                                   current.profile.block_voice_messages);
  VESKA_CO_ASSIGN_OR_RETURN(Guild answer,
                            co_await json_change<Guild>(api, session, HttpMethod::Put, path, std::move(body)));
  if (!check(answer)) co_return std::unexpected(community_answer_error());
  co_return updated(std::move(answer));
}

}  // namespace

// Reads an object in which `token` and `short_code` stand beside the invitation's own fields. The
// two are stored directly, the rest is collected in `kept`, and the invitation is decoded from
// that in a second step.
std::expected<IssuedInvitation, json::ReadError> IssuedInvitation::deserialize(std::string_view text) {
  json::TextReader reader(text);
  IssuedInvitation issued;
  json::Value kept;
  // Taken before anything is read, so it marks the start of the object. The second step needs it
  // because the reader has moved on by then.
  const json::Location start = reader.location();
  bool have_token = false;
  bool have_code = false;
  // The result has three states: no value means the key is not one of ours and is to be kept
  // aside, true means the value was read, and false means the read failed.
  const auto own_key = [&](std::string_view key) -> std::optional<bool> {
    if (key == "token") {
      if (have_token) return reader.fail("duplicate field `token`");
      have_token = true;
      return json::deserialize(reader, issued.token);
    }
    if (key == "short_code") {
      if (have_code) return reader.fail("duplicate field `short_code`");
      have_code = true;
      return json::deserialize_option(reader, issued.short_code);
    }
    return std::nullopt;
  };
  if (!read_keeping_aside(reader, "IssuedInvitation", own_key, kept)) return std::unexpected(reader.take_error());
  // Only the token is mandatory here. A missing short code passes, and apply_admin_change refuses
  // it later for a new invitation.
  if (!have_token) {
    (void)reader.fail("missing field `token`");
    return std::unexpected(reader.take_error());
  }
  // Text left after the object is an error, and it is reported before any problem in the
  // invitation's own fields.
  if (!reader.finish()) return std::unexpected(reader.take_error());
  auto invitation = json::deserialize_content<Invitation>(kept, start);
  if (!invitation) return std::unexpected(std::move(invitation).error());
  issued.invitation = std::move(*invitation);
  return issued;
}

// Gives the JSON text to send, or nothing when the call has no body. Some branches write through
// `writer`, which appends to `body`; others assign a finished text to `body` and leave the writer
// unused. A branch must not do both, as the assignment would discard what was written.
std::optional<std::string> admin_change_body(const AdminChange& change) {
  std::string body;
  body.reserve(128);
  json::Writer writer(body);
  const bool has_body = std::visit(
      Overloaded{
          [&](const CreateCommunity& c) {
            writer.begin_object();
            json::serialize_field(writer, "id", c.id);
            write_optional_bool(writer, "public", c.is_public);
            writer.key("name");
            writer.string(c.name);
            writer.key("description");
            writer.string(c.description);
            write_optional_header(writer, c.header_style);
            write_optional_bool(writer, "block_voice_messages", c.block_voice_messages);
            writer.end_object();
            return true;
          },
          [&](const CreateInvitation& c) {
            writer.begin_object();
            json::serialize_field(writer, "id", c.id);
            json::serialize_field(writer, "max_uses", c.max_uses);
            json::serialize_field(writer, "expires_in_hours", c.expires_in_hours);
            // An invitation without a room or role leaves the key out instead of sending an empty
            // value.
            if (c.room_id) json::serialize_field(writer, "room_id", *c.room_id);
            if (c.role) serialize_role_field(writer, *c.role);
            writer.end_object();
            return true;
          },
          [&](const UpdateCommunity& c) {
            body = settings_body(c.name, c.description, c.header_style, c.block_voice_messages);
            return true;
          },
          [&](const PatchCommunity& c) {
            // Without partial updates there is no body to give in advance: patch_community must
            // first read the settings it will send.
            if (!c.partial_update) return false;
            writer.begin_object();
            // With neither field set, the result is the empty object {}, which still counts as a
            // body.
            write_optional_bool(writer, "public", c.is_public);
            write_optional_header(writer, c.header_style);
            writer.end_object();
            return true;
          },
          [&](const SetMemberRole& c) {
            writer.begin_object();
            serialize_role_field(writer, c.role);
            writer.end_object();
            return true;
          },
          [&](const CreateRoom& c) {
            writer.begin_object();
            json::serialize_field(writer, "id", c.id);
            json::serialize_field(writer, "kind", c.kind);
            writer.end_object();
            // Takes off the closing brace so that the members of layout and settings can follow in
            // the same object: {"id":…,"kind":…} becomes {"id":…,"kind":…,<layout>,<settings>}.
            // Both parts must have at least one member, or two separators would meet. The writer
            // is not used again after this.
            body.pop_back();
            body += ',' + object_members(c.layout.serialize()) + ',' + object_members(c.settings.serialize()) + '}';
            return true;
          },
          [&](const UpdateRoom& c) {
            // Settings travel alone or together with a layout. apply_admin_change tests the same
            // `layout` to choose the path, so body and path must keep agreeing.
            body = c.layout ? json::serialize(RoomSettingsWithLayout{c.settings, *c.layout}) : c.settings.serialize();
            return true;
          },
          [&](const SetRoomLayout& c) {
            body = c.layout.serialize();
            return true;
          },
          [&](const CreateCategory& c) {
            writer.begin_object();
            json::serialize_field(writer, "id", c.id);
            writer.key("name");
            writer.string(c.name);
            json::serialize_field(writer, "position", c.position);
            writer.end_object();
            return true;
          },
          [&](const RenameCategory& c) {
            writer.begin_object();
            writer.key("name");
            writer.string(c.name);
            // A rename without a position leaves the key out, so the request says nothing about
            // the order.
            if (c.position) json::serialize_field(writer, "position", c.position);
            writer.end_object();
            return true;
          },
          [&](const SetRoomPermission& c) {
            // No rule means that the permission is to be removed, and the matching call is a
            // DELETE without a body.
            if (!c.rule) return false;
            body = c.rule->serialize();
            return true;
          },
          [&](const ReplaceRoomPermissions& c) {
            body = json::serialize(c.permissions);
            return true;
          },
          [](const auto&) { return false; },
      },
      change);
  // The generic lambda at the end accepts each alternative that has no lambda of its own: removing
  // a member, setting a ban, revoking an invitation, and deleting a room or category. A new
  // alternative that needs a body must get its own lambda, because the generic one would accept it
  // silently.
  if (!has_body) return std::nullopt;
  return body;
}

// Sends one change and returns what the caller may need from the answer. The case numbers are the
// positions of the alternatives in AdminChange: reordering the variant without renumbering them
// would make std::get throw.
runtime::Async<std::expected<AdminOutcome, ClientError>> apply_admin_change(ApiClient api, session::Session session,
                                                                            AdminChange change) {
  // Made before the switch, while `change` is still whole. For case 3 this text goes unused, since
  // patch_community builds its own.
  std::optional<std::string> body = admin_change_body(change);
  switch (change.index()) {
    case 0: {
      // The reference points into the coroutine's own parameter, so it stays valid while the call
      // is awaited.
      const auto& c = std::get<CreateCommunity>(change);
      VESKA_CO_ASSIGN_OR_RETURN(Guild answer, co_await json_change<Guild>(api, session, HttpMethod::Post,
                                                                          "/api/v1/communities", std::move(body)));
      // The client chose the id, so the answer must repeat it. The public flag is compared only if
      // it was sent.
      if (answer.id != c.id || (c.is_public && answer.is_public != *c.is_public)) {
        co_return std::unexpected(community_answer_error());
      }
      co_return AdminOutcome{.kind = AdminOutcome::Kind::CommunityCreated, .guild = std::move(answer), .code = {}};
    }
    case 1: {
      const auto& c = std::get<CreateInvitation>(change);
      VESKA_CO_ASSIGN_OR_RETURN(
          IssuedInvitation answer,
          co_await json_change<IssuedInvitation>(api, session, HttpMethod::Post,
                                                 community_path(c.guild, "/invitations"), std::move(body)));
      // The short code is what the caller gets to show, so an invitation without one, or with a
      // malformed one, is treated as a bad answer. The test for presence must come before the
      // dereference.
      if (answer.invitation.id != c.id || !answer.short_code || !protocol::is_valid_invite_code(*answer.short_code)) {
        co_return std::unexpected(community_answer_error());
      }
      co_return AdminOutcome{.kind = AdminOutcome::Kind::InvitationCode,
                             .guild = {},
                             .code = std::move(*answer.short_code),
                             .invitation = std::move(answer.invitation)};
    }
    case 2: {
      const auto& c = std::get<UpdateCommunity>(change);
      VESKA_CO_ASSIGN_OR_RETURN(Guild answer, co_await json_change<Guild>(api, session, HttpMethod::Put,
                                                                          community_path(c.guild), std::move(body)));
      // An absent voice message flag or header asks for nothing and is not compared. Name and
      // description are not compared at all.
      const bool ok = answer.id == c.guild &&
                      (!c.block_voice_messages || answer.profile.block_voice_messages == c.block_voice_messages) &&
                      header_matches(c.header_style, answer);
      if (!ok) co_return std::unexpected(community_answer_error());
      co_return updated(std::move(answer));
    }
    case 3:
      // The change is moved out whole, which is possible because nothing after this case reads it.
      co_return co_await patch_community(std::move(api), std::move(session), std::get<PatchCommunity>(std::move(change)));
    case 4: {
      const auto& c = std::get<RemoveMember>(change);
      co_return co_await no_content(api, session, HttpMethod::Delete, community_path(c.guild, "/members", c.account),
                                    std::nullopt);
    }
    case 5: {
      const auto& c = std::get<SetMemberRole>(change);
      // The answer must decode as a Member, or the change is reported as failed, but its contents
      // are then dropped.
      VESKA_CO_TRY(co_await json_change<Member>(api, session, HttpMethod::Put,
                                                community_path(c.guild, "/members", c.account, "/role"), std::move(body)));
      co_return AdminOutcome{};
    }
    case 6: {
      const auto& c = std::get<SetBan>(change);
      // One path serves both directions: PUT sets the ban and DELETE lifts it. Neither sends a
      // body.
      co_return co_await no_content(api, session, c.banned ? HttpMethod::Put : HttpMethod::Delete,
                                    community_path(c.guild, "/bans", c.account), std::nullopt);
    }
    case 7: {
      const auto& c = std::get<RevokeInvitation>(change);
      co_return co_await no_content(api, session, HttpMethod::Delete,
                                    community_path(c.guild, "/invitations", c.invitation), std::nullopt);
    }
    case 8: {
      const auto& c = std::get<CreateRoom>(change);
      VESKA_CO_ASSIGN_OR_RETURN(Room answer, co_await json_change<Room>(api, session, HttpMethod::Post,
                                                                        community_path(c.guild, "/rooms"), std::move(body)));
      // The room must carry the chosen id and also belong to the community it was created in.
      if (answer.id != c.id || answer.guild_id != c.guild) co_return std::unexpected(community_answer_error());
      co_return AdminOutcome{};
    }
    case 9: {
      const auto& c = std::get<UpdateRoom>(change);
      // With a layout the request goes to /configuration and changes both parts in one call;
      // without one it goes to the room itself.
      co_return co_await no_content(api, session, HttpMethod::Put,
                                    room_path(c.room, c.layout ? "/configuration" : ""), std::move(body));
    }
    case 10:
      co_return co_await no_content(api, session, HttpMethod::Put, room_path(std::get<SetRoomLayout>(change).room, "/layout"),
                                    std::move(body));
    case 11:
      co_return co_await no_content(api, session, HttpMethod::Delete, room_path(std::get<DeleteRoom>(change).room),
                                    std::nullopt);
    case 12: {
      const auto& c = std::get<CreateCategory>(change);
      VESKA_CO_TRY(co_await json_change<Category>(api, session, HttpMethod::Post,
                                                  community_path(c.guild, "/categories"), std::move(body)));
      co_return AdminOutcome{};
    }
    case 13: {
      const auto& c = std::get<RenameCategory>(change);
      VESKA_CO_TRY(co_await json_change<Category>(api, session, HttpMethod::Put,
                                                  community_path(c.guild, "/categories", c.category), std::move(body)));
      co_return AdminOutcome{};
    }
    case 14: {
      const auto& c = std::get<DeleteCategory>(change);
      co_return co_await no_content(api, session, HttpMethod::Delete,
                                    community_path(c.guild, "/categories", c.category), std::nullopt);
    }
    case 15: {
      const auto& c = std::get<SetRoomPermission>(change);
      // The role's name is the last part of the path, so each role's rule in a room has an address
      // of its own.
      std::string path = room_path(c.room, "/permissions/");
      path += guild_role_name(c.role);
      // The body was written only if there is a rule, so PUT comes with one and DELETE without.
      co_return co_await no_content(api, session, c.rule ? HttpMethod::Put : HttpMethod::Delete, std::move(path),
                                    std::move(body));
    }
    default:
      // Stands for index 16, the last alternative. One added after it would also land here and
      // make std::get throw, so it needs its own case first.
      co_return co_await no_content(api, session, HttpMethod::Patch,
                                    room_path(std::get<ReplaceRoomPermissions>(change).room, "/permissions"),
                                    std::move(body));
  }
}

// Applies the changes in order, each one starting only after the previous one succeeded, so a
// later change may rely on an earlier one. The first failure ends the run without undoing
// anything: if the second of three fails, the first stays applied and the third is never sent. The
// error does not say which change failed. An empty list succeeds without a request.
runtime::Async<std::expected<void, ClientError>> apply_admin_changes(ApiClient api, session::Session session,
                                                                    std::vector<AdminChange> changes) {
  for (AdminChange& change : changes) {
    // g++12: the change is moved into a named local, not built in the co_await operand.
    AdminChange next = std::move(change);
    auto applied = co_await apply_admin_change(api, session, std::move(next));
    if (!applied) co_return std::unexpected(std::move(applied.error()));
  }
  co_return std::expected<void, ClientError>{};
}

runtime::Async<std::expected<LoadedCommunity, ClientError>> fetch_community_details(ApiClient api, session::Session session,
                                                                                   Uuid guild) {
  VESKA_CO_ASSIGN_OR_RETURN(LoadedCommunity loaded,
                            co_await load_community(std::move(api), std::move(session), guild, std::nullopt));
  // The member list is optional in LoadedCommunity, but details without it are refused here. After
  // a success the caller can rely on its being present.
  if (!loaded.members) co_return std::unexpected(community_answer_error());
  co_return loaded;
}

}  // namespace veska::client_core::communities
