#pragma once

/// The formatting of a message text: styled byte spans and the one rule that
/// says whether a list of them fits a text. Message drafts and sent messages
/// share both.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "veska/protocol/json_record.hpp"

namespace veska::protocol {

/// How a span of a message text is shown; a link span carries its address.
struct FormatStyle {
  enum class Kind : std::uint8_t { Bold, Italic, Underline, Strike, Code, CodeBlock, Quote, Spoiler, Link };

  Kind kind = Kind::Bold;
  /// The address of a `Link` span (not checked here); empty for the others.
  std::string link;

  [[nodiscard]] static std::expected<FormatStyle, json::ReadError> deserialize(std::string_view text);

  bool operator==(const FormatStyle&) const = default;
};

/// One formatted span: the bytes [start, end) of the UTF-8 text. The reader
/// does not compare the bounds with the text; `are_valid_formats_for` does,
/// and must run before they are used as indices.
struct TextFormat {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  FormatStyle style;

  static const json::RecordDesc& json_record();

  bool operator==(const TextFormat&) const = default;
};

inline constexpr std::size_t k_text_formats_max = 32;

/// Whether the spans fit the text: at most 32 of them, each a non-empty span
/// [start, end) of the text on character boundaries, a link span holding one
/// valid link address (`is_valid_link_url`). Bounds are checked before any
/// offset is used.
bool are_valid_formats_for(std::span<const TextFormat> formats, std::string_view text);

}  // namespace veska::protocol

namespace veska::protocol::json {

template <>
struct Traits<FormatStyle> {
  static bool read(TextReader& reader, FormatStyle& out);
  static bool read(ValueReader& reader, FormatStyle& out);
  static void write(Writer& writer, const FormatStyle& value);
  static bool is_empty(const FormatStyle&) { return false; }
};

}  // namespace veska::protocol::json
