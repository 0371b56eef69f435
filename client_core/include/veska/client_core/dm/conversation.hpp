#pragma once

/// Direct conversations and the rows of the conversation list.

#include <cstdint>
#include <optional>
#include <string>

#include "veska/client_core/dm/activity.hpp"
#include "veska/client_core/dm/attachment.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::dm {

using protocol::DmKey;
using protocol::Position;
using protocol::Uuid;

/// One direct conversation as the user sees it.
struct Conversation {
  DmKey id;
  Uuid peer_id;
  std::string peer_username;
  std::optional<std::string> peer_display_name;
  std::optional<Uuid> avatar_id;
  std::optional<ContactState> contact;

  static const protocol::json::RecordDesc& json_record();

  bool operator==(const Conversation&) const = default;
};

/// One row of the list of direct conversations.
struct ConversationSummary {
  Conversation conversation;
  Position last_position;
  Uuid last_message_id;
  std::optional<Uuid> last_author_id;
  std::string preview;
  std::optional<PreviewMedia> preview_media;
  std::int64_t updated_at_ms = 0;

  static const protocol::json::RecordDesc& json_record();

  bool operator==(const ConversationSummary&) const = default;
};

/// One entry of the direct-conversation change feed. `kind` is free text.
struct MessageChange {
  Position position;
  Uuid peer_id;
  Uuid message_id;
  Uuid actor_id;
  std::string kind;
  std::optional<Position> through;

  static const protocol::json::RecordDesc& json_record();

  bool operator==(const MessageChange&) const = default;
};

}  // namespace veska::client_core::dm
