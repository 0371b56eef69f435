#pragma once

/// A community room's notification level and the privacy of voice messages.

#include <cstddef>
#include <expected>
#include <optional>

#include "veska/client_core/communities/notification_preference.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::message_actions {

/// Whether voice messages are blocked (a conversation's policy or the own setting).
struct VoiceMessagePolicy {
  bool blocked = false;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const VoiceMessagePolicy&, const VoiceMessagePolicy&) = default;
};

inline constexpr std::size_t k_voice_message_policy_limit = 1024;

/// PUT /api/v1/social/rooms/<id>/notification-preference {"mode":…}: 204 only.
[[nodiscard]] runtime::Async<std::expected<void, ClientError>> set_room_notification_level(
    ApiClient api, session::Session session, protocol::Uuid room, communities::NotificationLevel level);

/// GET (no flag) or PUT {"blocked":…} /api/v1/social/voice-message-privacy:
/// the policy the service answers.
[[nodiscard]] runtime::Async<std::expected<VoiceMessagePolicy, ClientError>> voice_message_privacy(
    ApiClient api, session::Session session, std::optional<bool> blocked);

/// GET /api/v1/social/dm/<first>:<second>/voice-message-policy.
[[nodiscard]] runtime::Async<std::expected<VoiceMessagePolicy, ClientError>> dm_voice_message_policy(
    ApiClient api, session::Session session, protocol::DmKey conversation);

}  // namespace veska::client_core::message_actions
