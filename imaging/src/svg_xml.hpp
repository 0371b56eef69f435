#pragma once

// A minimal XML reader for SVG documents: elements, attributes, comments,
// processing instructions and CDATA, with the five predefined entities and
// character references. DOCTYPE (and so every other entity) is refused.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veska::imaging::svg_detail {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XmlElement> children;

  /// The attribute's value, or nothing.
  const std::string* attribute(std::string_view key) const;
};

[[nodiscard]] std::expected<XmlElement, std::string> parse_xml(std::string_view text);

}  // namespace veska::imaging::svg_detail
