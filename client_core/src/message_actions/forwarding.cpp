#include "veska/client_core/message_actions/forwarding.hpp"

namespace veska::client_core::message_actions {

namespace json = protocol::json;

const json::RecordDesc& SavedReply::json_record() {
  static const json::RecordDesc desc("SavedReply", {
      json::required("message", &SavedReply::message),
      json::required("author", &SavedReply::author),
      json::required("text", &SavedReply::text),
  });
  return desc;
}

std::expected<std::optional<SavedReply>, json::ReadError> SavedReply::deserialize(std::string_view text) {
  return json::deserialize<std::optional<SavedReply>>(text);
}

const json::RecordDesc& SavedMessage::json_record() {
  static const json::RecordDesc desc("SavedMessage", {
      json::required("source", &SavedMessage::source),
      json::required("was_forwarded", &SavedMessage::was_forwarded),
      json::optional("reply", &SavedMessage::reply),
  });
  return desc;
}

std::expected<std::optional<SavedMessage>, json::ReadError> SavedMessage::deserialize(std::string_view text) {
  return json::deserialize<std::optional<SavedMessage>>(text);
}

const json::RecordDesc& Forwarded::json_record() {
  static const json::RecordDesc desc("Forwarded", {
      json::optional("name", &Forwarded::name),
      json::optional("author_id", &Forwarded::author_id),
      json::optional("avatar_id", &Forwarded::avatar_id),
      json::optional("source", &Forwarded::source),
      json::required("comment", &Forwarded::comment),
      json::defaulted("saved", &Forwarded::saved),
  });
  return desc;
}

std::expected<std::optional<Forwarded>, json::ReadError> Forwarded::deserialize(std::string_view text) {
  return json::deserialize<std::optional<Forwarded>>(text);
}

const json::RecordDesc& ForwardPolicy::json_record() {
  static const json::RecordDesc desc("ForwardPolicy", {json::required("blocked", &ForwardPolicy::blocked)},
                                     json::Openness::Closed);
  return desc;
}

std::expected<ForwardPolicy, json::ReadError> ForwardPolicy::deserialize(std::string_view text) {
  return json::deserialize<ForwardPolicy>(text);
}

const json::RecordDesc& MessagePin::json_record() {
  static const json::RecordDesc desc("MessagePin", {
      json::required("message", &MessagePin::message),
      json::required("shared", &MessagePin::shared),
  });
  return desc;
}

std::expected<std::vector<MessagePin>, json::ReadError> MessagePin::deserialize(std::string_view text) {
  return json::deserialize<std::vector<MessagePin>>(text);
}

}  // namespace veska::client_core::message_actions
