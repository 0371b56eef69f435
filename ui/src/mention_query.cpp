/*
 * Finds the mention being typed at a cursor: it goes back to the nearest '@', gives up when the
 * surroundings rule a mention out, and otherwise returns the whole name's range with the part
 * before the cursor as the query.
 */
#include "veska/ui/mention_query.hpp"

#include "veska/protocol/materials.hpp"
#include "veska/protocol/unicode.hpp"
#include "text_offsets.hpp"

namespace veska::ui {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U; }
using detail::is_name_char;

}  // namespace

std::optional<MentionQuery> mention_query_at(std::string_view text, std::size_t cursor) {
  constexpr std::size_t k_max_query = 32;
  if (cursor > text.size() || (cursor < text.size() && is_continuation(text[cursor]))) return std::nullopt;
  const std::size_t at = text.substr(0, cursor).rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  if (at > 0) {
    // Steps back to the lead byte of the character before the '@': "me@x" is no mention, "(@x" is.
    std::size_t before = at - 1;
    while (before > 0 && is_continuation(text[before])) --before;
    const char32_t c = protocol::decode_char_at(text, before).value;
    if (protocol::is_alphanumeric(c) || c == U'.' || c == U'@' || c == U'_') return std::nullopt;
  }
  std::size_t count = 0;
  for (std::size_t i = at + 1; i < cursor;) {
    const protocol::DecodedChar c = protocol::decode_char_at(text, i);
    if (!is_name_char(c.value) || ++count > k_max_query) return std::nullopt;
    i += c.length;
  }
  for (const protocol::FoundLink& link : protocol::find_links(text)) {
    if (link.start <= at && at < link.end) return std::nullopt;
  }
  // The name may run on past the cursor: "@anna" with the cursor at 3 gives the range 0 to 5 and
  // the query "an".
  std::size_t end = cursor;
  while (end < text.size()) {
    const protocol::DecodedChar c = protocol::decode_char_at(text, end);
    if (!is_name_char(c.value)) break;
    end += c.length;
  }
  return MentionQuery{at, end, text.substr(at + 1, cursor - at - 1)};
}

}  // namespace veska::ui
