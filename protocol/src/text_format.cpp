/*
 * Converts text styles to and from JSON and checks a list of formats against the text it belongs
 * to. Both Traits readers share the read_style template, which turns a name into an index in
 * format_style_names() and that index into a Kind; write() goes through the same table the other
 * way. A link travels as an object holding its address, the other styles as a bare name.
 */
#include "veska/protocol/text_format.hpp"

#include <string>
#include <type_traits>

#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/materials.hpp"

namespace veska::protocol {

namespace {

const json::EnumDesc& format_style_names() {
  // The names must stand in the order of the Kind enumerators, since indexes are cast to Kind and
  // back: "italic" is index 1 and becomes the Kind with value 1. A name put in the middle would
  // shift the meaning of those after it.
  static const json::EnumDesc desc("FormatStyle", {"bold", "italic", "underline", "strike", "code", "code_block",
                                                   "quote", "spoiler", "link"});
  return desc;
}

constexpr auto k_link_index = static_cast<std::size_t>(FormatStyle::Kind::Link);

template <class Reader>
bool lookup_style(Reader& reader, std::string_view name, std::size_t& index) {
  const auto found = format_style_names().variant_from_str(name);
  if (!found) {
    return reader.fail(json::unknown_variant(format_style_names().variant_list()));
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
  std::size_t index = 0;
  // The three callbacks turn a name into its index, tell whether that index carries data, and read
  // the content.
  if (!json::read_externally_tagged(
          reader, index,
          [](Reader& r, std::string_view name, std::size_t& found) { return lookup_style(r, name, found); },
          [](std::size_t found) { return found == k_link_index; },
          [&out](Reader& r, std::size_t found) { return read_style_content(r, found, out); }))
    return false;
  // read_style_content sets the kind when it runs; setting it here also covers a name that came
  // without content.
  out.kind = static_cast<FormatStyle::Kind>(index);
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

// Formats are checked one by one, so overlaps and any order pass, and an empty list is valid. In
// "hé", three bytes long, a format from 0 to 2 would cut the "é" in half and is refused.
bool are_valid_formats_for(std::span<const TextFormat> formats, std::string_view text) {
  if (formats.size() > k_text_formats_max) return false;
  for (const auto& format : formats) {
    // Bounds first, so that no offset is ever used outside the text.
    if (format.start >= format.end || format.end > text.size()) return false;
    if (!is_char_boundary(text, static_cast<std::size_t>(format.start)) ||
        !is_char_boundary(text, static_cast<std::size_t>(format.end))) {
      return false;
    }
    if (format.style.kind == FormatStyle::Kind::Link && !is_valid_link_url(format.style.link)) return false;
  }
  return true;
}

}  // namespace veska::protocol

namespace veska::protocol::json {

bool Traits<FormatStyle>::read(TextReader& reader, FormatStyle& out) {
  return protocol::read_style(reader, out);
}

bool Traits<FormatStyle>::read(ValueReader& reader, FormatStyle& out) {
  return protocol::read_style(reader, out);
}

void Traits<FormatStyle>::write(Writer& writer, const FormatStyle& value) {
  const auto name = protocol::format_style_names().variants()[static_cast<std::size_t>(value.kind)];
  if (value.kind != FormatStyle::Kind::Link) {
    writer.string(name);
    return;
  }
  writer.begin_object();
  writer.key(name);
  writer.string(value.link);
  writer.end_object();
}

}  // namespace veska::protocol::json
