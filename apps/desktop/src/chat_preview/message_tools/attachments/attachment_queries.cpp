// Small queries the message surfaces share: the reorder swap of the
// attachment dialog's files and the notification level of a room chat.

#include "veska/desktop/chat_preview/message_tools/attachment_queries.hpp"

#include <string>
#include <utility>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/attachments/attachments.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/ui/button.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

// Returns false only when nothing was changed: no open dialog, or a position past the end. Equal
// positions count as success and leave the order as it is.
bool swap_dialog_attachments(ChatPreview& view, std::size_t position, std::size_t target) {
  if (!view.message_tools || !view.message_tools->attach_modal) return false;
  std::vector<AttachmentItem>& files = view.message_tools->attach_modal->files;
  if (position >= files.size() || target >= files.size()) return false;
  std::swap(files[position], files[target]);
  return true;
}

// Sums up the attachments of a loaded message in one number. `fallback` comes back untouched when
// the message isn't loaded.
std::uint32_t message_attachment_flags(const ChatPreview& view, std::size_t chat, std::uint64_t message,
                                       std::uint32_t fallback) {
  if (!view.message_tools) return fallback;
  const auto found = view.message_tools->loaded_messages.find(std::pair{chat, message});
  if (found == view.message_tools->loaded_messages.end()) return fallback;
  bool picture = false;
  bool other = false;
  bool voice = false;
  const auto visit = [&](const AttachmentItem& item) {
    // A voice message is recognised by its role or by the media type from the server; either is
    // enough.
    const bool recorded = item.server != nullptr && item.server->media_type == "audio/vnd.veska.voice";
    if (item.role == AttachmentRole::VoiceMessage || recorded) voice = true;
    // Independent of the voice test, so an item can set two flags. A video counts as `other` even
    // when it is shown inline.
    if (item.inline_media && !item.video) {
      picture = true;
    } else {
      other = true;
    }
  };
  if (found->second.first_attachment) visit(*found->second.first_attachment);
  for (const AttachmentItem& item : found->second.more_attachments) visit(item);
  // Bit 24 marks a message that was found, so one without attachments gives 0x01000000 and not 0.
  // A photo with a document gives 0x01000101.
  return (picture ? 1U : 0U) | (other ? 1U << 8 : 0U) | (voice ? 1U << 16 : 0U) | (1U << 24);
}

// Follows the chat's link to its community and room, checking each index against its list before
// use. 255 stands for no answer, also for hidden communities and deleted rooms.
std::uint8_t message_tools::attachments::room_notification_level(const ChatPreview& view, std::size_t chat) {
  constexpr std::uint8_t k_unknown = 255;
  if (chat >= view.chats.size() || !view.chats[chat].room) return k_unknown;
  const RoomLink& link = *view.chats[chat].room;
  if (link.community >= view.communities.size()) return k_unknown;
  const CommunityEntry& community = view.communities[link.community];
  if (link.room >= community.rooms.size() || community.hidden) return k_unknown;
  const RoomEntry& room = community.rooms[link.room];
  if (room.deleted) return k_unknown;
  return room.notification_level;
}

}  // namespace veska::desktop::chat_preview
