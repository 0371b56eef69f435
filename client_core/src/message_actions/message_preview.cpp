/*
 * Ties the JSON keys of message previews, quotes and neighbouring voice messages to their members
 * and reads these records from text. The json_record functions supply the field tables, and the
 * deserialize functions pass the text to json::deserialize for the matching type.
 */
#include "veska/client_core/message_actions/message_preview.hpp"

namespace veska::client_core::message_actions {

namespace json = protocol::json;

// Five fields are required; edited_at_ms is optional and matched_file is defaulted, so code using
// a preview must cope with both being unset.
const json::RecordDesc& MessagePreview::json_record() {
  static const json::RecordDesc desc("MessagePreview", {
      json::required("id", &MessagePreview::id),
      json::required("author_id", &MessagePreview::author_id),
      json::required("content", &MessagePreview::content),
      json::required("position", &MessagePreview::position),
      json::required("created_at_ms", &MessagePreview::created_at_ms),
      json::optional("edited_at_ms", &MessagePreview::edited_at_ms),
      json::defaulted("matched_file", &MessagePreview::matched_file),
  });
  return desc;
}

std::expected<MessagePreview, json::ReadError> MessagePreview::deserialize(std::string_view text) {
  return json::deserialize<MessagePreview>(text);
}

const json::RecordDesc& Quote::json_record() {
  static const json::RecordDesc desc("Quote", {
      json::required("id", &Quote::id),
      json::required("author_id", &Quote::author_id),
      json::required("content", &Quote::content),
  });
  return desc;
}

// There are two layers to test: the outer expected reports text that could not be read, the inner
// optional tells whether there is a quote at all.
std::expected<std::optional<Quote>, json::ReadError> Quote::deserialize_option(std::string_view text) {
  return json::deserialize<std::optional<Quote>>(text);
}

const json::RecordDesc& VoiceNeighbor::json_record() {
  static const json::RecordDesc desc("VoiceNeighbor", {
      json::required("position", &VoiceNeighbor::position),
      json::required("author_id", &VoiceNeighbor::author_id),
      json::required("created_at_ms", &VoiceNeighbor::created_at_ms),
      json::required("attachment", &VoiceNeighbor::attachment),
  });
  return desc;
}

// Has the same two layers as Quote::deserialize_option. All four fields of a neighbour are
// required once there is one.
std::expected<std::optional<VoiceNeighbor>, json::ReadError> VoiceNeighbor::deserialize_option(std::string_view text) {
  return json::deserialize<std::optional<VoiceNeighbor>>(text);
}

}  // namespace veska::client_core::message_actions
