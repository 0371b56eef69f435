#pragma once

/// Three small decisions other screens build on: whether a mention candidate
/// matches what the user typed after "@", which freshly fetched room message
/// is the newest one worth announcing, and how the pinned-items and rail-items
/// lists drop the keys of communities that no longer exist.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/client_core/communities/room_message.hpp"
#include "veska/desktop/chat_preview/mention_names.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::desktop::chat_preview::chat_rules {

/// Whether `needle` occurs in the folded `name` (a plain byte search tuned
/// for Cyrillic text; an empty needle occurs everywhere).
[[nodiscard]] bool folded_contains(std::string_view name, std::string_view needle);

/// (room key, position) pairs of messages the message tools hide from
/// notices.
using SuppressedMessages = std::set<std::pair<std::string, std::int64_t>, std::less<>>;

/// The text a deleted message is replaced with.
inline constexpr std::string_view k_deleted_message_text = "Сообщение удалено";

/// The newest message of a room history page (oldest first; consumed) that is
/// newer than `known_position`, is no deletion placeholder and is not
/// suppressed for `room_key` (`suppressed` is null without the message
/// tools); none when no message qualifies.
[[nodiscard]] std::optional<client_core::communities::RoomMessage> latest_room_preview(
    std::vector<client_core::communities::RoomMessage> page, std::int64_t known_position,
    const SuppressedMessages* suppressed, std::string_view room_key);

/// The prefix of the pin keys of server communities.
inline constexpr std::string_view k_community_pin_prefix = "guild:";

/// Drops from `keys` every community key ("guild:…") not in `current`,
/// keeping the order of the others; keys of chats are never dropped.
void prune_community_pin_keys(std::vector<std::string>& keys, const std::set<std::string, std::less<>>& current);

}  // namespace veska::desktop::chat_preview::chat_rules
