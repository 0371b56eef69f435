/*
 * Holds the JSON field tables for reaction notices and for the unread states of reactions and
 * mentions; each table is built on first use and then shared.
 */
#include "veska/client_core/message_actions/reaction_feed.hpp"

namespace veska::client_core::message_actions {

namespace json = protocol::json;

// The guild and the avatar are optional, the other six fields required, so code showing a notice
// must handle both being absent.
const json::RecordDesc& ReactionNotice::json_record() {
  static const json::RecordDesc desc("ReactionNotice", {
      json::required("thread", &ReactionNotice::thread),
      json::optional("guild", &ReactionNotice::guild),
      json::required("target", &ReactionNotice::target),
      json::required("actor", &ReactionNotice::actor),
      json::optional("avatar", &ReactionNotice::avatar),
      json::required("name", &ReactionNotice::name),
      json::required("emoji", &ReactionNotice::emoji),
      json::required("muted", &ReactionNotice::muted),
  });
  return desc;
}

// The guild is optional here too, while next is required alongside the unread value.
const json::RecordDesc& ReactionThreadState::json_record() {
  static const json::RecordDesc desc("ReactionThreadState", {
      json::required("thread", &ReactionThreadState::thread),
      json::optional("guild", &ReactionThreadState::guild),
      json::required("next", &ReactionThreadState::next),
      json::required("unread", &ReactionThreadState::unread),
  });
  return desc;
}

// Keyed by room instead of thread, and here the guild is required, unlike in the two records
// above.
const json::RecordDesc& MentionThreadState::json_record() {
  static const json::RecordDesc desc("MentionThreadState", {
      json::required("room", &MentionThreadState::room),
      json::required("guild", &MentionThreadState::guild),
      json::required("unread", &MentionThreadState::unread),
  });
  return desc;
}

}  // namespace veska::client_core::message_actions
