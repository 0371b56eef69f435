#pragma once

/// The body of a new message and the formatting and quoting of its text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core {

using protocol::DmKey;
using protocol::Position;
using protocol::Uuid;

/// How a span of a message text is shown; a link span carries its address.
struct FormatStyle {
  enum class Kind : std::uint8_t { Bold, Italic, Underline, Strike, Code, CodeBlock, Quote, Spoiler, Link };

  Kind kind = Kind::Bold;
  /// The address of a `Link` span (not checked here); empty for the others.
  std::string link;

  static std::expected<FormatStyle, protocol::json::ReadError> deserialize(std::string_view text);

  bool operator==(const FormatStyle&) const = default;
};

/// One formatted span: the bytes [start, end) of the UTF-8 text. The reader
/// does not compare the bounds with the text; `MessageExtras::is_valid_for`
/// does, and must run before they are used as indices.
struct TextFormat {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  FormatStyle style;

  static const protocol::json::RecordDesc& json_record();

  bool operator==(const TextFormat&) const = default;
};

/// Formatting and quoting attached to a message text. A closed record: any
/// key besides its four is refused. Written with only the parts it holds.
struct MessageExtras {
  std::vector<TextFormat> formats;
  std::optional<std::string> quote_excerpt;
  std::optional<std::uint32_t> quote_excerpt_start;
  std::optional<std::string> preview_url;

  /// No formats and none of the three optional parts.
  bool empty() const {
    return formats.empty() && !quote_excerpt && !quote_excerpt_start && !preview_url;
  }

  /// Whether these extras fit the message text they belong to: a quote start
  /// of at most 16384 with its excerpt; at most 32 formats, each a non-empty
  /// span [start, end) of the text on character boundaries, a link span
  /// holding a valid link address; a preview address that the link finder
  /// finds in the text. Yes or no only: the caller chooses the error.
  bool is_valid_for(std::string_view text) const;

  static const protocol::json::RecordDesc& json_record();
  static std::expected<MessageExtras, protocol::json::ReadError> deserialize(std::string_view text);
  /// Appends the compact object; an empty one is `{}`.
  static void serialize(const MessageExtras& extras, std::string& out);

  bool operator==(const MessageExtras&) const = default;
};

/// The body of a new direct or scheduled message; only ever written. Keys at
/// their defaults are left out, so a plain text is `{"content":"…"}`.
struct OutgoingMessage {
  std::string content;
  std::optional<Uuid> reply_to;
  std::vector<Uuid> attachments;
  bool link_preview = true;
  bool silent = false;
  MessageExtras extras;

  static void serialize(const OutgoingMessage& message, std::string& out);
  static void serialize(const OutgoingMessage& message, protocol::json::Writer& writer);
};

}  // namespace veska::client_core

namespace veska::protocol::json {

template <>
struct Traits<client_core::FormatStyle> {
  static bool read(TextReader& reader, client_core::FormatStyle& out);
  static bool read(ValueReader& reader, client_core::FormatStyle& out);
  static void write(Writer& writer, const client_core::FormatStyle& value);
  static bool is_empty(const client_core::FormatStyle&) { return false; }
};

template <>
struct Traits<client_core::MessageExtras> {
  template <class Reader>
  static bool read(Reader& reader, client_core::MessageExtras& out) {
    return read_record(reader, client_core::MessageExtras::json_record(), &out);
  }
  static void write(Writer& writer, const client_core::MessageExtras& value) {
    write_record(writer, client_core::MessageExtras::json_record(), &value);
  }
  static bool is_empty(const client_core::MessageExtras& value) { return value.empty(); }
};

}  // namespace veska::protocol::json
