#include "veska/client_core/dm/outgoing_message.hpp"

#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/text_format.hpp"
#include "veska/protocol/materials.hpp"

namespace veska::client_core::dm {
namespace {

constexpr std::uint32_t k_quote_start_max = 16384;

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
  if (!protocol::are_valid_formats_for(formats, text)) return false;
  return !preview_url || text_holds_link(text, *preview_url);
}

}  // namespace veska::client_core::dm
