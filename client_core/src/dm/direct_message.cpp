#include "veska/client_core/dm/direct_message.hpp"

#include <string>

#include "connection/held_value.hpp"

namespace veska::client_core::dm {

namespace json = protocol::json;

namespace {

constexpr std::string_view k_received_type = "dm.message.received";
constexpr std::string_view k_type_key = "type";

template <class Reader>
bool read_type(Reader& reader, std::size_t& variant) {
  json::Kind kind;
  if (!reader.peek(kind)) return false;
  if (kind != json::Kind::String) return reader.invalid_type("variant identifier");
  std::string_view text;
  if (!reader.take_string(text)) return false;
  if (text != k_received_type) {
    return reader.fail(json::unknown_variant("`" + std::string(k_received_type) + "`"));
  }
  variant = 0;
  return true;
}

// The tag may come after the payload, so every other member is held until
// the object ends and the payload is then read from the held members.
template <class Reader>
bool read_event(Reader& reader, DeliveryEvent& out) {
  json::Kind kind;
  if (!reader.peek(kind)) return false;
  if (kind == json::Kind::Array) {
    if (!reader.begin_array()) return false;
    bool more = false;
    if (!reader.next_element(more)) return false;
    if (!more) return reader.fail("missing field `type`");
    std::size_t variant = 0;
    if (!read_type(reader, variant)) return false;
    // The rest is offered to the variant as a sequence, which a variant with
    // named fields never accepts; the elements must still be well-formed.
    for (;;) {
      if (!reader.next_element(more)) return false;
      if (!more) break;
      json::Value ignored;
      if (!detail::hold_value(reader, ignored)) return false;
    }
    return reader.fail("invalid type: sequence, expected struct variant DeliveryEvent::Received");
  }
  if (kind != json::Kind::Object) return reader.invalid_type("internally tagged enum DeliveryEvent");

  if (!reader.begin_object()) return false;
  bool seen_type = false;
  json::Value payload;
  payload.kind = json::Kind::Object;
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!reader.next_key(more, key)) return false;
    if (!more) break;
    if (key == k_type_key) {
      if (seen_type) return reader.fail("duplicate field `type`");
      seen_type = true;
      std::size_t variant = 0;
      if (!reader.colon() || !read_type(reader, variant)) return false;
      continue;
    }
    auto& member = payload.members.emplace_back(std::string(key), json::Value{});
    if (!reader.colon() || !detail::hold_value(reader, member.second)) return false;
  }
  if (!seen_type) return reader.fail("missing field `type`");

  DeliveryEvent::Received received;
  const bool read = detail::read_held(reader, payload, [&](json::ValueReader& inner) {
    return json::read_record(inner, DeliveryEvent::Received::json_record(), &received);
  });
  if (!read) return false;
  out.value = std::move(received);
  return true;
}

}  // namespace

const json::RecordDesc& DirectMessage::json_record() {
  static const json::RecordDesc desc("DirectMessage", {
      json::required("id", &DirectMessage::id),
      json::required("conversation_id", &DirectMessage::conversation_id),
      json::required("author_id", &DirectMessage::author_id),
      json::required("client_message_id", &DirectMessage::client_message_id),
      json::required("content", &DirectMessage::content),
      json::defaulted("has_spoiler", &DirectMessage::has_spoiler, json::WhenEmpty::Skip),
      json::required("created_at_ms", &DirectMessage::created_at_ms),
      json::defaulted("attachments", &DirectMessage::attachments, json::WhenEmpty::Skip),
      json::defaulted("preview_media", &DirectMessage::preview_media, json::WhenEmpty::Skip),
      json::defaulted("silent", &DirectMessage::silent, json::WhenEmpty::Skip),
  });
  return desc;
}

std::expected<DirectMessage, json::ReadError> DirectMessage::deserialize(std::string_view text) {
  return json::deserialize<DirectMessage>(text);
}

const json::RecordDesc& MailboxMessage::json_record() {
  static const json::RecordDesc desc("MailboxMessage", {
      json::required("position", &MailboxMessage::position),
      json::required("message", &MailboxMessage::message),
  });
  return desc;
}

std::expected<MailboxMessage, json::ReadError> MailboxMessage::deserialize(std::string_view text) {
  return json::deserialize<MailboxMessage>(text);
}

const json::RecordDesc& HistoryPage::json_record() {
  static const json::RecordDesc desc("HistoryPage", {
      json::required("messages", &HistoryPage::messages),
      json::optional("next_before", &HistoryPage::next_before),
  });
  return desc;
}

std::expected<HistoryPage, json::ReadError> HistoryPage::deserialize(std::string_view text) {
  return json::deserialize<HistoryPage>(text);
}

void HistoryPage::serialize_stored(json::Writer& writer, std::span<const std::pair<DmKey, HistoryPage>> pages) {
  for (const auto& [key, page] : pages) {
    writer.begin_array();
    json::write_value(writer, key);
    json::serialize(writer, page);
    writer.end_array();
  }
}

const json::RecordDesc& DeliveryEvent::Received::json_record() {
  static const json::RecordDesc desc("variant DeliveryEvent::Received", {
      json::required("position", &DeliveryEvent::Received::position),
      json::required("message", &DeliveryEvent::Received::message),
  });
  return desc;
}

std::expected<DeliveryEvent, json::ReadError> DeliveryEvent::deserialize(std::string_view text) {
  return json::deserialize<DeliveryEvent>(text);
}

}  // namespace veska::client_core::dm

namespace veska::protocol::json {

bool Traits<client_core::dm::DeliveryEvent>::read(TextReader& reader, client_core::dm::DeliveryEvent& out) {
  return client_core::dm::read_event(reader, out);
}

bool Traits<client_core::dm::DeliveryEvent>::read(ValueReader& reader, client_core::dm::DeliveryEvent& out) {
  return client_core::dm::read_event(reader, out);
}

void Traits<client_core::dm::DeliveryEvent>::write(Writer& writer, const client_core::dm::DeliveryEvent& value) {
  const auto& received = std::get<client_core::dm::DeliveryEvent::Received>(value.value);
  writer.begin_object();
  writer.key("type");
  writer.string(client_core::dm::k_received_type);
  Position::serialize_field(writer, "position", received.position);
  serialize_field(writer, "message", received.message);
  writer.end_object();
}

}  // namespace veska::protocol::json
