#pragma once

/// Joining a community, its deletion lifecycle and notification muting, a
/// room's read report and the community picture change. Every request is
/// bearer-authorised; answers that contradict the request are refused with
/// "Некорректный ответ сервера сообщества" and not used.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "veska/client_core/communities/community_answers.hpp"
#include "veska/client_core/communities/membership_records.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/client_core/session/sign_in.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::communities {

/// The answer limit of `json_request` (16 KiB).
inline constexpr std::size_t k_json_request_limit = 16384;
/// The answer limit of the lifecycle code request.
inline constexpr std::size_t k_lifecycle_code_limit = 8192;

/// The body of a 200 answer of at most 16 KiB to `method` `path` with the
/// compact JSON `body` (none: no body). The generic part of `json_request`.
runtime::Async<std::expected<std::string, ClientError>> json_request_body(ApiClient api, session::Session session,
                                                                          HttpMethod method, std::string path,
                                                                          std::optional<std::string> body);

/// `json_request_body`, the answer then decoded as T.
template <class T>
runtime::Async<std::expected<T, ClientError>> json_request(ApiClient api, session::Session session, HttpMethod method,
                                                           std::string path, std::optional<std::string> body) {
  auto answer = co_await json_request_body(std::move(api), std::move(session), method, std::move(path),
                                           std::move(body));
  if (!answer) co_return std::unexpected(std::move(answer).error());
  co_return decode_answer<T>(*answer);
}

/// POST /api/v1/community-membership {"invitation":…}: the joined community.
[[nodiscard]] runtime::Async<std::expected<JoinedGuild, ClientError>> join_by_invitation(ApiClient api,
                                                                                         session::Session session,
                                                                                         std::string invitation);

/// What a join by invitation hands back: the joined community and, only
/// when the invitation leads to a room, the details of that community (or
/// the error of loading them, which does not undo the join).
struct InvitationJoin {
  JoinedGuild joined;
  std::optional<std::expected<LoadedCommunity, ClientError>> details;
};

/// Joins by invitation, then loads the joined community's details when the
/// answer names a room (for the community the answer names).
[[nodiscard]] runtime::Async<std::expected<InvitationJoin, ClientError>> join_by_invitation_task(
    ApiClient api, session::Session session, std::string invitation);

/// POST /api/v1/communities/<id>/join without a body: the community, which
/// must be the requested one and public.
[[nodiscard]] runtime::Async<std::expected<Guild, ClientError>> join_public(ApiClient api, session::Session session,
                                                                            protocol::Uuid guild);

/// POST /api/v1/communities/<id>/lifecycle/<action>/email without a body:
/// the challenge that the e-mail proof of the step carries back.
[[nodiscard]] runtime::Async<std::expected<session::Challenge, ClientError>> request_lifecycle_code(
    ApiClient api, session::Session session, protocol::Uuid guild, GuildLifecycleAction action);

/// POST /api/v1/communities/<id>/lifecycle/<action> with the proof. After a
/// deletion the answer must name the deletion time, after a restoration it
/// must not.
[[nodiscard]] runtime::Async<std::expected<GuildLifecycleState, ClientError>> change_lifecycle(
    ApiClient api, session::Session session, protocol::Uuid guild, GuildLifecycleAction action, LifecycleProof proof);

/// PUT /api/v1/communities/<id>/notification-preference {"muted":…}: 204 only.
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> set_notifications_muted(ApiClient api,
                                                                                      session::Session session,
                                                                                      protocol::Uuid guild,
                                                                                      bool muted);

/// PUT /api/v1/rooms/<id>/read {"position":…}: the answered position, which
/// may be ahead of the sent one but never behind it.
[[nodiscard]] runtime::Async<std::expected<protocol::Position, ClientError>> mark_room_read(
    ApiClient api, session::Session session, protocol::Uuid room, protocol::Position position);

/// Sets (JPEG bytes, at most 1 MiB) or removes (none) the community's picture.
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> upload_avatar(ApiClient api, session::Session session,
                                                                            protocol::Uuid guild,
                                                                            std::optional<std::string> picture);

}  // namespace veska::client_core::communities
