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
#include "veska/protocol/text_format.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::dm {

using protocol::DmKey;
using protocol::Position;
using protocol::Uuid;

using protocol::FormatStyle;
using protocol::TextFormat;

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
  /// of at most 16384 with its excerpt; formats that fit the text
  /// (`protocol::are_valid_formats_for`); a preview address that the link
  /// finder finds in the text. Yes or no only: the caller chooses the error.
  bool is_valid_for(std::string_view text) const;

  static const protocol::json::RecordDesc& json_record();
  [[nodiscard]] static std::expected<MessageExtras, protocol::json::ReadError> deserialize(std::string_view text);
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

}  // namespace veska::client_core::dm

namespace veska::protocol::json {

template <>
struct Traits<client_core::dm::MessageExtras> {
  template <class Reader>
  static bool read(Reader& reader, client_core::dm::MessageExtras& out) {
    return read_record(reader, client_core::dm::MessageExtras::json_record(), &out);
  }
  static void write(Writer& writer, const client_core::dm::MessageExtras& value) {
    write_record(writer, client_core::dm::MessageExtras::json_record(), &value);
  }
  static bool is_empty(const client_core::dm::MessageExtras& value) { return value.empty(); }
};

}  // namespace veska::protocol::json
