#pragma once

/// The group call of a voice room: joining it under a key the client chose,
/// exchanging the session description and the member list, asking for relay
/// credentials and withdrawing a membership. No time limit or retry here:
/// the voice-room task adds them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "veska/client_core/calls/call_records.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::group_call {

inline constexpr std::size_t k_join_limit = 1024;
inline constexpr std::size_t k_sync_limit = 163840;
inline constexpr std::uint16_t k_max_capacity = 256;
inline constexpr std::size_t k_max_name_chars = 128;
inline constexpr std::size_t k_max_name_bytes = 512;
inline constexpr std::size_t k_max_sdp_bytes = 49152;
inline constexpr const char* k_bad_membership = "Неверное членство в голосовом канале";
inline constexpr const char* k_bad_snapshot = "Некорректный ответ голосового канала";

/// The own membership of a room's group call (not a community membership).
struct Membership {
  protocol::Uuid key;
  protocol::Uuid call;
  protocol::Uuid room;
  std::uint16_t capacity = 0;
  std::uint16_t slot = 0;
  bool screen = false;
  std::optional<std::uint64_t> elapsed_seconds;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const Membership&, const Membership&) = default;
};

/// What one synchronisation hands the service.
struct RoomSyncRequest {
  std::optional<std::string> offer;  ///< the local offer still to deliver
  bool have_answer = false;
  std::optional<calls::AudioState> audio;   ///< left out when unknown
  bool screen_sharing = false;       ///< written only while sharing

  /// {"offer":…,"have_answer":…[,"audio":{…}][,"screen_sharing":true]}
  [[nodiscard]] std::string body() const;
};

/// The answer of a synchronisation: the call's members and, once there is
/// one, the remote answer for this client.
struct Snapshot {
  std::vector<calls::Member> members;
  std::optional<std::string> answer;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

/// The membership answer belongs to this request: its key and room, a
/// capacity of 1 to 256 and a slot inside it.
[[nodiscard]] bool membership_ok(const Membership& membership, const protocol::Uuid& room,
                                 const protocol::Uuid& key) noexcept;

/// The snapshot fits the membership: 1 to capacity members, the own account
/// in the own slot, no account or slot twice, every slot inside the
/// capacity, names of at most 128 characters in 512 bytes without control
/// characters, an answer of 1 to 49,152 bytes when present.
[[nodiscard]] bool snapshot_ok(const Snapshot& snapshot, const Membership& membership,
                               const protocol::Uuid& own_account);

/// POST /api/v1/rooms/<room>/call {"key":…}: the checked membership.
[[nodiscard]] runtime::Async<std::expected<Membership, ClientError>> join(ApiClient api, session::Session session,
                                                                          protocol::Uuid room, protocol::Uuid key);

/// POST /api/v1/rooms/<room>/call/<key>: the checked snapshot.
[[nodiscard]] runtime::Async<std::expected<Snapshot, ClientError>> sync(ApiClient api, session::Session session,
                                                                        Membership membership, RoomSyncRequest request);

/// POST /api/v1/rooms/<room>/call/<key>/relay: none when the service offers no relay.
[[nodiscard]] runtime::Async<std::expected<std::optional<calls::RelayGrant>, ClientError>> relay_grant(
    ApiClient api, session::Session session, Membership membership);

/// DELETE /api/v1/rooms/<room>/call/<key>: 204 only.
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> leave(ApiClient api, session::Session session,
                                                                     protocol::Uuid room, protocol::Uuid key);

}  // namespace veska::client_core::group_call
