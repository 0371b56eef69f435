/*
 * Translates a library scope into the chats it covers, decides whether that scope may be shown,
 * and reads the messages already loaded for those chats. The scope's index is a chat index for a
 * direct scope and a community index for the other two, where a room scope adds sub_index for the
 * room. Counting goes from the scope's chats through loaded_library_messages into
 * count_loaded_message. Loaded messages hold pointers into the message tools' cache, so they must
 * be used before that cache changes.
 */
#include "veska/desktop/chat_preview/media/library/library_scope.hpp"

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview::media::library {

namespace {

constexpr std::uint8_t k_direct_scope = 0;
constexpr std::uint8_t k_community_scope = 1;
constexpr std::uint8_t k_room_scope = 2;

// Gives null for an index out of range and for a hidden or soon deleted community. The pointer
// goes into view.communities and is not to be kept across changes of that list.
const CommunityEntry* shown_community(const ChatPreview& view, std::size_t index) {
  if (index >= view.communities.size()) return nullptr;
  const CommunityEntry& community = view.communities[index];
  if (community.hidden || community.pending_deletion()) return nullptr;
  return &community;
}

// Either sign is enough: the room's own voice flag or its server type.
bool voice_room(const RoomEntry& room) { return room.voice || room.server == RoomServer::Voice; }

/// A conversation's own library: a direct chat or the favourites, not blocked.
bool direct_shown(const ChatPreview& view, std::size_t chat) {
  if (chat >= view.chats.size()) return false;
  const ChatEntry& entry = view.chats[chat];
  return (entry.direct.has_value() || entry.favourites) && !reading::is_chat_blocked(view, chat);
}

}  // namespace

std::vector<std::size_t> library_scope_chats(const ChatPreview& view, const LibraryScope& scope) {
  std::vector<std::size_t> chats;
  if (scope.kind == k_direct_scope) {
    if (direct_shown(view, scope.index)) chats.push_back(scope.index);
    return chats;
  }
  const CommunityEntry* community = shown_community(view, scope.index);
  if (community == nullptr) return chats;
  const GuildRole role = effective_own_role(*community);
  // The role is worked out once above and applied to each room; voice rooms add no chats to a
  // library.
  const auto listed = [&](const RoomEntry& room) { return communities::room_viewable(room, role) && !voice_room(room); };
  if (scope.kind == k_community_scope) {
    for (const RoomEntry& room : community->rooms) {
      if (listed(room)) chats.push_back(room.chat_index);
    }
  } else if (scope.kind == k_room_scope && scope.sub_index < community->rooms.size()) {
    // A room the role may not view, an index out of range or an unknown kind leaves the list
    // empty, which callers see as a scope without material.
    if (listed(community->rooms[scope.sub_index])) chats.push_back(community->rooms[scope.sub_index].chat_index);
  }
  return chats;
}

bool library_scope_accessible(const ChatPreview& view, const LibraryScope& scope) {
  if (scope.kind == k_direct_scope) {
    // The person panel, or for the favourites the side panel, shows the chat.
    const bool panel_on_chat =
        view.message_tools &&
        ((view.message_tools->peer_panel && view.message_tools->peer_panel->chat == scope.index) ||
         (scope.index < view.chats.size() && view.chats[scope.index].favourites && view.message_tools->side_panel &&
          view.message_tools->side_panel_chat == scope.index));
    // An open panel alone is not enough: the chat must still exist, be direct or the favourites,
    // and not be blocked.
    return panel_on_chat && direct_shown(view, scope.index);
  }
  const CommunityEntry* community = shown_community(view, scope.index);
  if (community == nullptr) return false;
  // A shown community is accessible even if none of its rooms is viewable; its library is then
  // just empty.
  if (scope.kind == k_community_scope) return true;
  if (scope.kind != k_room_scope || scope.sub_index >= community->rooms.size()) return false;
  // Voice rooms are not excluded here as they are in library_scope_chats, so a viewable one is
  // accessible but lists no chats.
  return communities::room_viewable(community->rooms[scope.sub_index], effective_own_role(*community));
}

std::vector<LoadedLibraryMessage> loaded_library_messages(const ChatPreview& view, std::size_t chat) {
  std::vector<LoadedLibraryMessage> messages;
  if (chat >= view.chats.size()) return messages;
  messages.reserve(view.chats[chat].messages.size());
  for (const ChatMessage& message : view.chats[chat].messages) {
    LoadedLibraryMessage loaded{message.id, message.created_at_ms, message.text, {}};
    if (view.message_tools) {
      // A message without a cache entry is still returned, with no attachments, so the links in
      // its text are listed and counted.
      const auto cached = view.message_tools->loaded_messages.find({chat, message.id});
      if (cached != view.message_tools->loaded_messages.end()) {
        // The first attachment goes in ahead of the others, so it gets index 0 when there is one.
        if (cached->second.first_attachment) loaded.attachments.push_back(&*cached->second.first_attachment);
        for (const AttachmentItem& more : cached->second.more_attachments) loaded.attachments.push_back(&more);
      }
    }
    messages.push_back(std::move(loaded));
  }
  return messages;
}

Counts loaded_scope_counts(const ChatPreview& view, const std::vector<std::size_t>& chats) {
  Counts counts;
  // Set to a known 0, so a scope without loaded messages does not look like one whose voices could
  // not be counted.
  counts.voices = 0;
  for (const std::size_t chat : chats) {
    for (const LoadedLibraryMessage& message : loaded_library_messages(view, chat)) count_loaded_message(counts, message);
  }
  return counts;
}

}  // namespace veska::desktop::chat_preview::media::library
