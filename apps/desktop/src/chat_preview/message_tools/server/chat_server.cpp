// Which server session and target serve a chat, which message features that
// server announced, and whether a background result still fits its chat.

#include "veska/desktop/chat_preview/message_tools/server.hpp"

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview {

std::optional<ChatServerContext> ChatPreview::chat_server_context(std::size_t chat) const {
  if (chat >= chats.size()) return std::nullopt;
  auto handles = session_handles();
  if (!handles) return std::nullopt;
  const ChatEntry& entry = chats[chat];
  if (entry.direct) {
    return ChatServerContext{std::move(handles->http), std::move(handles->session),
                             ChatTarget{entry.direct->first_member, entry.direct->second_member}};
  }
  auto room = server_room_target(chat);
  if (!room) return std::nullopt;
  return ChatServerContext{std::move(handles->http), std::move(room->session), ChatTarget{std::nullopt, room->room_id}};
}

bool ChatPreview::chat_context_unchanged(std::size_t chat, const client_core::session::AccountKey& key,
                                         const ChatTarget& target) const {
  const auto context = chat_server_context(chat);
  if (!context) return false;
  // Server URL, installation, cloud installation and own account: another
  // account on the same server, or another installation at the same
  // address, is another server session.
  if (!(context->session->account_key() == key)) return false;
  // A direct conversation never matches a room, and the other way round.
  return context->target == target;
}

bool ChatPreview::chat_server_announced(std::size_t chat, AccountKeySet CapabilitySets::*set) const {
  const auto context = chat_server_context(chat);
  if (!context || !message_tools) return false;
  const AccountKeySet& members = message_tools->capability_sets.*set;
  return members.size() != 0 && members.contains(context->session->account_key());
}

bool ChatPreview::chat_server_supports_reading_state(std::size_t chat) const {
  return chat_server_announced(chat, &CapabilitySets::reading_state);
}

bool ChatPreview::chat_server_supports_batch_details(std::size_t chat) const {
  return chat_server_announced(chat, &CapabilitySets::batch_details);
}

bool ChatPreview::chat_server_supports_gif_catalog(std::size_t chat) const {
  return chat_server_announced(chat, &CapabilitySets::gif_catalog);
}

bool ChatPreview::chat_server_supports_delivery_modes(std::size_t chat) const {
  return chat_server_announced(chat, &CapabilitySets::delivery_modes);
}

bool ChatPreview::chat_server_supports_scoped_search(std::size_t chat) const {
  // Without an online session the search runs over the local chats.
  if (!online || !online->session) return true;
  return chat_server_announced(chat, &CapabilitySets::scoped_search);
}

}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview {

namespace {

constexpr std::string_view k_unknown_member = "Участник";

}  // namespace

std::string ChatPreview::author_display_name(std::size_t chat, const protocol::Uuid& author,
                                             const protocol::Uuid& own) const {
  if (author == own) return own_display_name();
  const ChatEntry& entry = chats[chat];
  if (entry.room) {
    for (const MemberEntry& member : communities[entry.room->community].members) {
      if (member.account_id == author) return member.display_name;
    }
    return std::string(k_unknown_member);
  }
  return entry.title;
}

void ChatPreview::store_viewer_media(const ViewerRequestKey& key, std::optional<ViewerMedia> media,
                                     ViewContext& cx) {
  // A file for a closed or retargeted viewer is released unused.
  if (!message_tools) return;
  MediaViewerSlot& slot = message_tools->viewer;
  if (slot.state == MediaViewerSlot::State::Empty || !(slot.key == key)) return;
  slot.requested = false;
  if (media) {
    slot.media = std::move(*media);
    slot.state = MediaViewerSlot::State::FileStored;
  }
  cx.notify();
}

void ChatPreview::restart_message_details(std::size_t chat, ViewContext& cx) {
  VESKA_VERIFY(message_tools.has_value());
  const std::uint64_t generation = ++message_tools->details_generation;
  // Dropping the waiting debounce cancels it.
  message_tools->pending_details.reset();
  spawn_message_details_fetch(chat, generation, cx);
}

}  // namespace veska::desktop::chat_preview
