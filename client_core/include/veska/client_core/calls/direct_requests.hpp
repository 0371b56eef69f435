#pragma once

/// The call service's requests for one direct call: placing, accepting,
/// signalling and ending it, its relay credentials, and reading the
/// account's current call. No time limit or retry here: the direct-call
/// worker adds them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

#include "veska/client_core/calls/call_records.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::calls {

inline constexpr std::size_t k_sync_limit = 100352;
inline constexpr std::size_t k_max_peer_name_bytes = 128;
inline constexpr std::size_t k_max_description_bytes = 49152;
inline constexpr const char* k_bad_call_answer = "Некорректный ответ службы звонков";
inline constexpr const char* k_choose_peer = "Выберите собеседника";

/// The account's direct call as the service sees it, and whether the asked
/// peer accepts calls (none: unknown).
struct Current {
  std::optional<DirectCall> call;
  std::optional<bool> peer_allows_calls;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const Current&, const Current&) = default;
};

/// The body of a synchronisation: the description last taken over (the nil
/// call id: none) and the peer whose permission is wanted (nil: not asked).
[[nodiscard]] std::string sync_body(const protocol::Uuid& seen_call, std::uint32_t seen_generation,
                                    const protocol::Uuid& check_peer);

/// A call never names the own account as peer, carries a peer name of 1 to
/// 128 bytes without control characters, and a description only when
/// accepted, of the call's non-zero generation, of 1 to 49,152 bytes, and
/// of the kind this side receives (answers for the caller, offers for the
/// callee).
[[nodiscard]] bool current_ok(const Current& current, const protocol::Uuid& own_account);

/// POST /api/v1/calls/direct {"id":…,"peer":…}; a call to oneself fails at once.
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> start_direct(ApiClient api, session::Session session,
                                                                            protocol::Uuid call, protocol::Uuid peer);
/// POST /api/v1/calls/<id>/accept.
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> accept(ApiClient api, session::Session session,
                                                                      protocol::Uuid call);
/// POST /api/v1/calls/<id>/signal {"generation":…,"kind":…,"sdp":…}.
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> signal(ApiClient api, session::Session session,
                                                                      protocol::Uuid call, Description description);
/// POST /api/v1/calls/<id>/end.
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> end(ApiClient api, session::Session session,
                                                                   protocol::Uuid call);
/// POST /api/v1/calls/<id>/relay: none when the service offers no relay.
[[nodiscard]] runtime::Async<std::expected<std::optional<RelayGrant>, ClientError>> relay_grant(
    ApiClient api, session::Session session, protocol::Uuid call);
/// POST /api/v1/calls/sync: the checked current call.
[[nodiscard]] runtime::Async<std::expected<Current, ClientError>> sync(ApiClient api, session::Session session,
                                                                       protocol::Uuid seen_call,
                                                                       std::uint32_t seen_generation,
                                                                       protocol::Uuid check_peer);

}  // namespace veska::client_core::calls
