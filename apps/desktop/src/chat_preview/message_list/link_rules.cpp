// The pure rules of the link cards: the link a message's card is for, the
// picture height, the invitation card's texts and the public-host check of
// preview requests. The short forms a link is shown by, which the composer's
// card shows too, are in records/message_list.cpp.

#include <algorithm>
#include <string>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/message_list/link_cards.hpp"
#include "veska/protocol/content_rules.hpp"
#include "veska/protocol/materials.hpp"

namespace veska::desktop::chat_preview::message_list {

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
