/*
 * Accepts a text as a link only if it starts with http or https and `://`, names a host and holds
 * no white space, control character or backslash; the raw text is checked first, and the URL
 * parser sees only what passes.
 */
#include "veska/protocol/url.hpp"

#include "veska/base/text.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/unicode.hpp"

namespace veska::protocol {

std::optional<Url> parse_web_link(std::string_view text) {
  const auto separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  std::string scheme(text.substr(0, separator));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (separator + 3 >= text.size()) return std::nullopt;
  const char first = text[separator + 3];
  if (first == '/' || first == '?' || first == '#') return std::nullopt;
  if (text.find('\\') != std::string_view::npos) return std::nullopt;
  if (!base::is_valid_utf8(text)) return std::nullopt;
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar c = decode_char_at(text, i);
    i += c.length;
    if (c.value < 0x21 || (c.value >= 0x7F && c.value <= 0x9F) || is_white_space(c.value)) return std::nullopt;
  }
  auto url = Url::parse(text);
  if (!url) return std::nullopt;
  if (url->host().serialized().empty()) return std::nullopt;
  return std::move(*url);
}

}  // namespace veska::protocol
