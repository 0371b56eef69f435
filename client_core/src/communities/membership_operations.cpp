/*
 * Sends the requests that join, mute, delete, restore and otherwise change a community, and those
 * that report reading in a room. Each coroutine builds a path and, where needed, a JSON body, then
 * passes them to a shared request helper. Client and session are taken by value, so they stay
 * alive while the coroutine is suspended, and are moved into the last call that needs them.
 * Several answers are also compared with the request, and one that contradicts it becomes an error
 * even though it decoded.
 */
#include "veska/client_core/communities/membership_operations.hpp"

#include <utility>

#include "community_calls.hpp"
#include "session/endpoint_call.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/communities/admin_change.hpp"
#include "veska/client_core/communities/community_answers.hpp"
#include "veska/client_core/session/request.hpp"

namespace veska::client_core::communities {

namespace json = protocol::json;
using protocol::Position;
using protocol::Uuid;

namespace {

// tail has to bring its own leading slash, as nothing is put between it and the id.
std::string guild_path(const Uuid& guild, std::string_view tail) {
  std::string path = "/api/v1/communities/";
  guild.append_to(path);
  path += tail;
  return path;
}

// For Delete the path ends in `/lifecycle/delete`. The same path serves the change itself and,
// with `/email` added, the request for a code.
std::string lifecycle_path(const Uuid& guild, GuildLifecycleAction action) {
  std::string path = guild_path(guild, "/lifecycle/");
  path += lifecycle_word(action);
  return path;
}

}  // namespace

// Returns the answer as undecoded text, leaving the decoding to the caller. body is nullopt for a
// request that sends no JSON.
runtime::Async<std::expected<std::string, ClientError>> json_request_body(ApiClient api, session::Session session,
                                                                          HttpMethod method, std::string path,
                                                                          std::optional<std::string> body) {
  endpoint::Call call{.method = method, .path = std::move(path), .json_body = std::move(body),
                      .limit = k_json_request_limit};
  co_return co_await endpoint::fetch_body(std::move(api), std::move(session), std::move(call));
}

runtime::Async<std::expected<JoinedGuild, ClientError>> join_by_invitation(ApiClient api, session::Session session,
                                                                           std::string invitation) {
  std::string body;
  // The writer appends to body, so the object has to be closed before body is moved into the
  // request.
  json::Writer writer(body);
  writer.begin_object();
  writer.key("invitation");
  writer.string(invitation);
  writer.end_object();
  co_return co_await json_request<JoinedGuild>(std::move(api), std::move(session), HttpMethod::Post,
                                               "/api/v1/community-membership", std::move(body));
}

runtime::Async<std::expected<InvitationJoin, ClientError>> join_by_invitation_task(ApiClient api, session::Session session,
                                                                                 std::string invitation) {
  // Client and session are copied here, not moved, because the second request below needs them
  // again. If the join fails, the function ends here with that error.
  VESKA_CO_ASSIGN_OR_RETURN(JoinedGuild joined, co_await join_by_invitation(api, session, std::move(invitation)));
  InvitationJoin result{std::move(joined), std::nullopt};
  // Without a room in the answer no details are requested, and details stays empty.
  if (!result.joined.room_id) co_return result;
  // The outcome is stored as it comes instead of going through the macro: the join has already
  // succeeded, and a failed fetch of details must not make it look as if it had not.
  result.details = co_await fetch_community_details(std::move(api), std::move(session), result.joined.guild.id);
  co_return result;
}

runtime::Async<std::expected<Guild, ClientError>> join_public(ApiClient api, session::Session session, Uuid guild) {
  endpoint::Call call{.method = HttpMethod::Post, .path = guild_path(guild, "/join"), .limit = k_json_request_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body,
                            co_await endpoint::fetch_body(std::move(api), std::move(session), std::move(call)));
  // Decoding alone is not enough: the answer must carry the id that was asked for and be marked
  // public, otherwise it is refused as k_bad_community_answer.
  co_return endpoint::decode_checked<Guild>(body, k_bad_community_answer,
                                            [&](const Guild& joined) { return joined.id == guild && joined.is_public; });
}

// Asks for a code for one particular action, since the action's word is part of the path. The
// resulting challenge can go into LifecycleProof::email along with the code.
runtime::Async<std::expected<session::Challenge, ClientError>> request_lifecycle_code(ApiClient api, session::Session session, Uuid guild,
                                                                             GuildLifecycleAction action) {
  endpoint::Call call{.method = HttpMethod::Post, .path = lifecycle_path(guild, action) + "/email",
                      .limit = k_lifecycle_code_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body,
                            co_await endpoint::fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return decode_answer<session::Challenge>(body);
}

// Uses up its proof: take_body moves the secrets into the request body and wipes them in the
// proof, so no later step here can read them from it.
runtime::Async<std::expected<GuildLifecycleState, ClientError>> change_lifecycle(ApiClient api, session::Session session,
                                                                                 Uuid guild,
                                                                                 GuildLifecycleAction action,
                                                                                 LifecycleProof proof) {
  // The helper wipes the body if the request cannot be built; once built, the
  // request owns it and the transport wipes it once sent.
  endpoint::Call call{.method = HttpMethod::Post, .path = lifecycle_path(guild, action),
                      .json_body = proof.take_body(), .limit = k_json_request_limit};
  VESKA_CO_ASSIGN_OR_RETURN(auto state, co_await endpoint::fetch_json<GuildLifecycleState>(
                                            std::move(api), std::move(session), std::move(call)));
  const bool scheduled = state.delete_at_ms.has_value();
  // A deletion must come back with a date and a restoration without one. For example, a Restore
  // answered with delete_at_ms gives scheduled true against false, and the answer is refused.
  if (scheduled != (action == GuildLifecycleAction::Delete)) co_return std::unexpected(community_answer_error());
  co_return state;
}

// The body is one of two fixed texts, so no writer is needed. Success carries no value, and the
// caller learns only whether the write went through.
runtime::Async<std::expected<void, ClientError>> set_notifications_muted(ApiClient api, session::Session session, Uuid guild,
                                                                         bool muted) {
  endpoint::Call call{.method = HttpMethod::Put,
                      .path = guild_path(guild, "/notification-preference"),
                      .json_body = muted ? std::string(R"({"muted":true})") : std::string(R"({"muted":false})")};
  co_return co_await endpoint::send_write(std::move(api), std::move(session), std::move(call));
}

runtime::Async<std::expected<Position, ClientError>> mark_room_read(ApiClient api, session::Session session, Uuid room,
                                                                    Position position) {
  std::string path = "/api/v1/rooms/";
  room.append_to(path);
  path += "/read";
  // The same record shape serves as request and answer, so the position that comes back can be
  // compared directly with the one sent.
  const MarkRead sent{position};
  std::string body = json::serialize(sent);
  VESKA_CO_ASSIGN_OR_RETURN(auto answer, co_await json_request<MarkRead>(std::move(api), std::move(session),
                                                                         HttpMethod::Put, std::move(path),
                                                                         std::move(body)));
  // The report has reached the server either way; an answer behind what was
  // read is only refused here.
  if (answer.position.value() < position.value()) co_return std::unexpected(community_answer_error());
  co_return answer.position;
}

// picture is handed on as it is, including when it is absent; the shared helper decides what that
// means for the request.
runtime::Async<std::expected<void, ClientError>> upload_avatar(ApiClient api, session::Session session, Uuid guild,
                                                               std::optional<std::string> picture) {
  co_return co_await endpoint::update_avatar(std::move(api), std::move(session), guild_path(guild, "/avatar"),
                                            std::move(picture));
}

}  // namespace veska::client_core::communities
