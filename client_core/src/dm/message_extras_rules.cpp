#include "veska/client_core/dm/outgoing_message.hpp"

#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/materials.hpp"

namespace veska::client_core {
namespace {

constexpr std::uint32_t k_quote_start_max = 16384;
constexpr std::size_t k_formats_max = 32;

bool text_holds_link(std::string_view text, std::string_view address) {
  protocol::LinkCursor cursor{text, 0};
  std::size_t position = 0;
  while (auto word = protocol::next_word(text, position)) {
    auto link = protocol::next_link(cursor, *word);
    if (link && link->text == address) return true;
  }
  return false;
}

}  // namespace

bool MessageExtras::is_valid_for(std::string_view text) const {
  if (quote_excerpt_start && (*quote_excerpt_start > k_quote_start_max || !quote_excerpt)) return false;
  if (formats.size() > k_formats_max) return false;
  for (const auto& format : formats) {
    // Bounds first, so that no offset is ever used outside the text.
    if (format.start >= format.end || format.end > text.size()) return false;
    if (!protocol::is_char_boundary(text, static_cast<std::size_t>(format.start)) ||
        !protocol::is_char_boundary(text, static_cast<std::size_t>(format.end))) {
      return false;
    }
    if (format.style.kind == FormatStyle::Kind::Link && !protocol::is_valid_link_url(format.style.link)) return false;
  }
  return !preview_url || text_holds_link(text, *preview_url);
}

}  // namespace veska::client_core
