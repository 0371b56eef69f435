// The pure rules of the link cards: the link a message's card is for, the
// short forms a link is shown by, the picture height, the invitation card's
// texts and the public-host check of preview requests.

#include <algorithm>
#include <string>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/message_list/link_cards.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/materials.hpp"
#include "veska/protocol/url.hpp"

namespace veska::desktop::chat_preview::message_list {
namespace {

/// The byte offset where the UTF-8 character number `count` starts, or the
/// size when the text has no more characters.
std::size_t offset_of_char(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0U) == 0x80U) continue;
    if (seen == count) return i;
    ++seen;
  }
  return text.size();
}

}  // namespace

std::string shorten_link_text(std::string_view text) {
  const std::size_t cut = offset_of_char(text, k_link_display_chars);
  if (cut == text.size()) return std::string(text);
  // 48 characters or more: the first 47 and the ellipsis.
  std::string shortened(text.substr(0, offset_of_char(text, k_link_display_chars - 1)));
  shortened += "…";
  return shortened;
}

LinkDisplayParts link_display_parts(std::string_view text) {
  const auto url = protocol::Url::parse(text);
  if (!url) {
    std::string shortened = shorten_link_text(text);
    return LinkDisplayParts{shortened, shortened};
  }
  std::string host = url->host().serialized();
  if (host.size() >= 4 && host.starts_with("www.")) host.erase(0, 4);
  std::string path_and_query = url->path();
  if (url->query()) path_and_query += "?" + *url->query();
  std::string base = host;
  if (!path_and_query.empty() && path_and_query != "/") base += path_and_query;
  return LinkDisplayParts{std::move(host), shorten_link_text(base)};
}

std::optional<std::string_view> card_link_in_text(std::string_view text, const std::optional<std::string>& stored_link,
                                                  std::span<const protocol::TextFormat> spans) {
  std::optional<protocol::FoundLink> candidate;
  if (stored_link) {
    protocol::LinkCursor cursor{text, 0};
    std::size_t position = 0;
    while (auto word = protocol::next_word(text, position)) {
      auto link = protocol::next_link(cursor, *word);
      if (link && link->text == *stored_link) {
        candidate = *link;
        break;
      }
    }
  }
  if (!candidate) candidate = protocol::first_link(text);
  if (!candidate) return std::nullopt;
  // A link written as code is no link to open: any word holding it inside a
  // code span drops it.
  protocol::LinkCursor cursor{text, 0};
  std::size_t position = 0;
  while (auto word = protocol::next_word(text, position)) {
    auto link = protocol::next_link(cursor, *word);
    if (!link || link->text != candidate->text) continue;
    const std::size_t word_start = static_cast<std::size_t>(word->data() - text.data());
    const std::size_t word_end = word_start + word->size();
    for (const protocol::TextFormat& span : spans) {
      if (span.style.kind == protocol::FormatStyle::Kind::Code && span.start < word_end && span.end > word_start) {
        return std::nullopt;
      }
    }
  }
  return candidate->text;
}

float link_picture_height(std::uint32_t state, std::uint32_t width, std::uint32_t height) {
  if (state != 1 || width == 0 || height == 0) return 150;
  const double scaled = 320.0 * static_cast<double>(height) / static_cast<double>(width);
  return static_cast<float>(std::clamp(scaled, 90.0, 185.0));
}

InvitationCardText invitation_card_text(const LinkPreviewEntry* entry, std::int64_t now_ms) {
  constexpr std::string_view k_generic = "Приглашение Veska";
  if (entry == nullptr || entry->state_word() != 4) return {std::string(k_generic), "Проверяем приглашение…", false, {}};
  const LinkPreviewEntry::Invitation& invitation = *entry->invitation;
  if (invitation.status == 2) return {std::string(k_generic), "Ссылка недоступна или истекла", false, {}};
  const bool voice_room = invitation.room.has_value();
  std::string title = voice_room ? *invitation.room : invitation.community;
  if (invitation.status == 1 && invitation.expires_at_ms <= now_ms) {
    return {std::move(title), "Срок ссылки истёк", voice_room, {}};
  }
  if (voice_room) {
    return {std::move(title), "Сервер «" + invitation.community + "»", true, "Войти в голосовой канал"};
  }
  return {std::move(title), "Приглашение на сервер", false, "Вступить на сервер"};
}


}  // namespace veska::desktop::chat_preview::message_list
