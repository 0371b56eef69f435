#pragma once

/// The entries of the reaction inbox: reactions to the user's messages and
/// the threads where unread reactions and mentions wait.

#include <cstdint>
#include <optional>
#include <string>

#include "veska/client_core/message_actions/forward_thread.hpp"
#include "veska/client_core/message_actions/reaction.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::message_actions {

/// One reaction that another account put on one of the user's messages.
struct ReactionNotice {
  ForwardThread thread;
  std::optional<Uuid> guild;  ///< the community of a room thread
  ReactionTarget target;
  Uuid actor;
  std::optional<Uuid> avatar;
  std::string name;
  std::string emoji;
  bool muted = false;  ///< no notification is raised for a muted reaction

  static const protocol::json::RecordDesc& json_record();
  bool operator==(const ReactionNotice&) const = default;
};

/// The unread reactions of one thread.
struct ReactionThreadState {
  ForwardThread thread;
  std::optional<Uuid> guild;
  ReactionTarget next;  ///< where the jump to the next reaction goes
  std::uint64_t unread = 0;

  static const protocol::json::RecordDesc& json_record();
  bool operator==(const ReactionThreadState&) const = default;
};

/// The unread mentions of the user in one community room.
struct MentionThreadState {
  Uuid room;
  Uuid guild;
  std::uint64_t unread = 0;

  static const protocol::json::RecordDesc& json_record();
  bool operator==(const MentionThreadState&) const = default;
};

}  // namespace veska::client_core::message_actions
