#pragma once

/// Which voice rooms of a community have a running call: a one-shot read for
/// the community refresh, and a long poll that follows one community and
/// hands every answer to the interface through a channel of one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veska/client_core/communities/listings.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/runtime/bounded.hpp"

namespace veska::client_core::communities {

inline constexpr std::size_t k_voice_limit = 524288;
inline constexpr std::chrono::seconds k_voice_wait_timeout{21};
inline constexpr std::chrono::seconds k_voice_failure_pause{30};
inline constexpr std::size_t k_voice_version_length = 64;

/// The rooms of one voice-occupancy answer: at most 4096 participants in all,
/// 1 to 256 per room, no room twice; Incompatible "Некорректный ответ
/// сервера сообщества" otherwise.
[[nodiscard]] std::expected<void, ClientError> check_active_rooms(const std::vector<ActiveRoom>& rooms);

/// The answer of the long poll: the state's version (64 hexadecimal
/// characters) and the rooms with a running call.
struct ActiveVoice {
  std::string version;
  std::vector<ActiveRoom> rooms;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const ActiveVoice&, const ActiveVoice&) = default;
};

/// The rooms of one answer, and whether they differ from the last answer
/// (always true for the first answer after a start or a failure).
struct VoiceOccupancy {
  std::vector<ActiveRoom> rooms;
  bool changed = false;
  friend bool operator==(const VoiceOccupancy&, const VoiceOccupancy&) = default;
};

/// One item for the interface: none when the last poll failed.
using VoiceOccupancyUpdate = std::optional<VoiceOccupancy>;
using VoiceOccupancyChannel = runtime::Bounded<VoiceOccupancyUpdate>;

/// Exactly 64 ASCII hexadecimal digits, either case.
[[nodiscard]] bool voice_version_ok(std::string_view version) noexcept;

/// GET /api/v1/communities/<id>/voice: the checked room list.
[[nodiscard]] runtime::Async<std::expected<std::vector<ActiveRoom>, ClientError>> watch_voice(ApiClient api,
                                                                                            session::Session session,
                                                                                            protocol::Uuid guild);

/// The refresh step: the tag back with nothing when no community is given
/// (no request then), else with the read's result.
[[nodiscard]] runtime::Async<
    std::pair<std::uint64_t, std::optional<std::expected<std::vector<ActiveRoom>, ClientError>>>>
watch_voice_step(ApiClient api, session::Session session, std::uint64_t tag, std::optional<protocol::Uuid> guild);

/// GET /api/v1/communities/<id>/voice/wait[?after=<version>], 21 s in all:
/// the answer with a valid version and checked rooms.
[[nodiscard]] runtime::Async<std::expected<ActiveVoice, ClientError>> wait_voice(ApiClient api, session::Session session,
                                                                                protocol::Uuid guild,
                                                                                std::optional<std::string> after);

/// Follows one community until the receiver is gone: every answer is sent
/// (changed or not) and followed at once by the next poll; a failure sends
/// none, forgets the version and pauses 30 s on the runtime's clock.
runtime::Async<void> voice_occupancy_task(ApiClient api, session::Session session, protocol::Uuid guild,
                                          VoiceOccupancyChannel::Sender updates);

}  // namespace veska::client_core::communities
