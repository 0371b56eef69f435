#include "veska/client_core/dm/outgoing_message.hpp"

#include <string>
#include <type_traits>

namespace veska::client_core {

namespace json = protocol::json;

namespace {

const json::EnumDesc& format_style_names() {
  static const json::EnumDesc desc("FormatStyle", {"bold", "italic", "underline", "strike", "code", "code_block",
                                                   "quote", "spoiler", "link"});
  return desc;
}

constexpr auto k_link_index = static_cast<std::size_t>(FormatStyle::Kind::Link);

template <class Reader>
bool lookup_style(Reader& reader, std::string_view name, std::size_t& index) {
  const auto found = format_style_names().variant_from_str(name);
  if (!found) {
    return reader.fail("unknown variant `" + std::string(name) + "`, expected " + format_style_names().variant_list());
  }
  index = *found;
  return true;
}

// The content of a style given in the one-member object form: `null` for the
// styles without data (also `{}` in a collected value), a string for a link.
template <class Reader>
bool read_style_content(Reader& reader, std::size_t index, FormatStyle& out) {
  out.kind = static_cast<FormatStyle::Kind>(index);
  if (index == k_link_index) return json::read_value(reader, out.link);
  return reader.take_unit_content();
}

template <class Reader>
bool read_style(Reader& reader, FormatStyle& out) {
  constexpr bool k_collected = std::is_same_v<Reader, json::ValueReader>;
  json::Kind kind;
  if (!reader.peek(kind)) return false;
  if (kind == json::Kind::string) {
    std::string_view name;
    std::size_t index = 0;
    if (!reader.take_string(name) || !lookup_style(reader, name, index)) return false;
    if (index == k_link_index) return reader.fail("invalid type: unit variant, expected newtype variant");
    out.kind = static_cast<FormatStyle::Kind>(index);
    return true;
  }
  if (kind != json::Kind::object) {
    if constexpr (k_collected) return reader.invalid_type("string or map");
    return reader.fail("expected value");
  }
  bool more = false;
  std::string_view key;
  if (!reader.begin_object() || !reader.next_key(more, key)) return false;
  if (!more) {
    if constexpr (k_collected) return reader.fail("invalid value: map, expected map with a single key");
    return reader.fail("expected value");
  }
  std::size_t index = 0;
  if (!lookup_style(reader, key, index) || !reader.colon() || !read_style_content(reader, index, out)) return false;
  if (!reader.next_key(more, key)) return false;
  if (more) {
    if constexpr (k_collected) return reader.fail("invalid value: map, expected map with a single key");
    return reader.fail("expected value");
  }
  return true;
}

}  // namespace

std::expected<FormatStyle, json::ReadError> FormatStyle::deserialize(std::string_view text) {
  return json::deserialize<FormatStyle>(text);
}

const json::RecordDesc& TextFormat::json_record() {
  static const json::RecordDesc desc("TextFormat", {
      json::required("start", &TextFormat::start),
      json::required("end", &TextFormat::end),
      json::required("style", &TextFormat::style),
  });
  return desc;
}

const json::RecordDesc& MessageExtras::json_record() {
  static const json::RecordDesc desc("MessageExtras",
                                     {
                                         json::defaulted("formats", &MessageExtras::formats, json::WhenEmpty::skip),
                                         json::defaulted("quote_excerpt", &MessageExtras::quote_excerpt,
                                                         json::WhenEmpty::skip),
                                         json::defaulted("quote_excerpt_start", &MessageExtras::quote_excerpt_start,
                                                         json::WhenEmpty::skip),
                                         json::defaulted("preview_url", &MessageExtras::preview_url,
                                                         json::WhenEmpty::skip),
                                     },
                                     json::Openness::closed);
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

}  // namespace veska::client_core

namespace veska::protocol::json {

bool Traits<client_core::FormatStyle>::read(TextReader& reader, client_core::FormatStyle& out) {
  return client_core::read_style(reader, out);
}

bool Traits<client_core::FormatStyle>::read(ValueReader& reader, client_core::FormatStyle& out) {
  return client_core::read_style(reader, out);
}

void Traits<client_core::FormatStyle>::write(Writer& writer, const client_core::FormatStyle& value) {
  const auto name = client_core::format_style_names().variants()[static_cast<std::size_t>(value.kind)];
  if (value.kind != client_core::FormatStyle::Kind::Link) {
    writer.string(name);
    return;
  }
  writer.begin_object();
  writer.key(name);
  writer.string(value.link);
  writer.end_object();
}

}  // namespace veska::protocol::json
