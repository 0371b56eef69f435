#pragma once

/// The chat rules the screens ask of the root view: notification settings,
/// peers, selection lookups and the list's predicates. Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/people_matching.hpp"
#include "veska/desktop/chat_preview/chat_rules/room_target.hpp"
#include "veska/desktop/chat_preview/chat_rules/view_helpers.hpp"

namespace veska::desktop::chat_preview::chat_rules {

// --- Lookups ---
/// Attachment `number` of the loaded message at (chat, position): the
/// inline attachment is number 0 and list entry k is k + 1 when it
/// exists, else list entry k is number k; null without the message
/// tools, for a message not loaded or a number past the end. (The media
/// library, whose record comes first, does not exist yet.)
[[nodiscard]] const AttachmentItem* attachment_of(const ChatPreview& view, std::size_t chat, std::uint64_t position,
                                                  std::size_t number);
/// The first attachment of the loaded message at (chat, position) that
/// plays as an animation, with its number; none without one.
[[nodiscard]] std::optional<std::pair<std::size_t, const AttachmentItem*>> first_video_attachment(
    const ChatPreview& view, std::size_t chat, std::uint64_t position);
/// The emoji the quick reactions start with: signed in with the account's
/// synced preferences held, their recent reactions (the last one given
/// included), else the message tools' own list.
[[nodiscard]] std::vector<std::string> recent_reactions(const ChatPreview& view);
/// The reaction the user made their quick one, kept in the account's synced
/// preferences; none in the local example or before they are held.
[[nodiscard]] std::optional<std::string> quick_reaction(const ChatPreview& view);
/// Drops a picture from the main window's image cache (nothing without
/// a main window).
[[nodiscard]] chat_rules::ImageDropper window_image_dropper(const ChatPreview& view, ViewContext& cx);

// --- Room target ---
/// The room id, current session and community id a request of room chat
/// `chat` needs; none offline or when another session serves it.
[[nodiscard]] std::optional<chat_rules::RoomTarget> server_room_target(const ChatPreview& view, std::size_t chat);

// --- View helpers ---
[[nodiscard]] std::string own_display_name(const ChatPreview& view);
/// The display name stored with the signed-in account's profile (empty
/// until it is loaded).
[[nodiscard]] std::string account_display_name(const ChatPreview& view);
/// The notification switches and volume in force.
[[nodiscard]] chat_rules::NotificationSettings notification_settings(const ChatPreview& view);
/// Drops the pending reading work of chat `chat` (see `cancel_reading_entry`).
void cancel_reading_work(ChatPreview& view, std::size_t chat);

}  // namespace veska::desktop::chat_preview::chat_rules
