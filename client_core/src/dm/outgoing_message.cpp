#include "veska/client_core/dm/outgoing_message.hpp"

#include <string>
#include <type_traits>

namespace veska::client_core::dm {

namespace json = protocol::json;

const json::RecordDesc& MessageExtras::json_record() {
  static const json::RecordDesc desc("MessageExtras",
                                     {
                                         json::defaulted("formats", &MessageExtras::formats, json::WhenEmpty::Skip),
                                         json::defaulted("quote_excerpt", &MessageExtras::quote_excerpt,
                                                         json::WhenEmpty::Skip),
                                         json::defaulted("quote_excerpt_start", &MessageExtras::quote_excerpt_start,
                                                         json::WhenEmpty::Skip),
                                         json::defaulted("preview_url", &MessageExtras::preview_url,
                                                         json::WhenEmpty::Skip),
                                     },
                                     json::Openness::Closed);
  return desc;
}

std::expected<MessageExtras, json::ReadError> MessageExtras::deserialize(std::string_view text) {
  return json::deserialize<MessageExtras>(text);
}

void MessageExtras::serialize(const MessageExtras& extras, std::string& out) {
  json::Writer writer(out);
  json::serialize(writer, extras);
}

void OutgoingMessage::serialize(const OutgoingMessage& message, json::Writer& writer) {
  // Every key at its default is left out: the service reads an absent key as
  // no reply, no files, link preview on, not silent and no extras.
  writer.begin_object();
  writer.key("content");
  writer.string(message.content);
  if (message.reply_to) json::serialize_field(writer, "reply_to", *message.reply_to);
  if (!message.attachments.empty()) json::serialize_field(writer, "attachments", message.attachments);
  if (!message.link_preview) {
    writer.key("link_preview");
    writer.boolean(false);
  }
  if (message.silent) {
    writer.key("silent");
    writer.boolean(true);
  }
  if (!message.extras.empty()) json::serialize_field(writer, "extras", message.extras);
  writer.end_object();
}

void OutgoingMessage::serialize(const OutgoingMessage& message, std::string& out) {
  json::Writer writer(out);
  serialize(message, writer);
}

}  // namespace veska::client_core::dm
