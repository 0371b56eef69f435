#include "veska/client_core/dm/conversation.hpp"

namespace veska::client_core::dm {

namespace json = protocol::json;

const json::RecordDesc& Conversation::json_record() {
  static const json::RecordDesc desc("Conversation", {
      json::required("id", &Conversation::id),
      json::required("peer_id", &Conversation::peer_id),
      json::required("peer_username", &Conversation::peer_username),
      json::defaulted("peer_display_name", &Conversation::peer_display_name),
      json::defaulted("avatar_id", &Conversation::avatar_id),
      json::defaulted("contact", &Conversation::contact),
  });
  return desc;
}

const json::RecordDesc& ConversationSummary::json_record() {
  static const json::RecordDesc desc("ConversationSummary", {
      json::required("conversation", &ConversationSummary::conversation),
      json::required("last_position", &ConversationSummary::last_position),
      json::required("last_message_id", &ConversationSummary::last_message_id),
      json::defaulted("last_author_id", &ConversationSummary::last_author_id),
      json::required("preview", &ConversationSummary::preview),
      json::defaulted("preview_media", &ConversationSummary::preview_media),
      json::required("updated_at_ms", &ConversationSummary::updated_at_ms),
  });
  return desc;
}

const json::RecordDesc& MessageChange::json_record() {
  static const json::RecordDesc desc("MessageChange", {
      json::required("position", &MessageChange::position),
      json::required("peer_id", &MessageChange::peer_id),
      json::required("message_id", &MessageChange::message_id),
      json::required("actor_id", &MessageChange::actor_id),
      json::required("kind", &MessageChange::kind),
      json::defaulted("through", &MessageChange::through),
  });
  return desc;
}

}  // namespace veska::client_core::dm
