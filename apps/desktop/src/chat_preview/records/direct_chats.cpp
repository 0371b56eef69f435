/*
 * Finds a direct chat's index from its conversation key by a linear scan in which the first match
 * wins, and tells whether an account is blocked.
 */
#include "veska/desktop/chat_preview/records/direct_chats.hpp"

#include "veska/desktop/chat_preview/direct_chat_records.hpp"

namespace veska::desktop::chat_preview {

std::optional<std::size_t> direct_chats::direct_chat_of(const ChatPreview& view, const protocol::DmKey& conversation) {
  for (std::size_t chat = 0; chat < view.chats.size(); ++chat) {
    const ChatEntry& entry = view.chats[chat];
    if (entry.direct && direct_chats::chat_key(*entry.direct) == conversation) return chat;
  }
  return std::nullopt;
}

// Offline this is false even if the set still holds the account.
bool direct_chats::is_peer_blocked(const ChatPreview& view, const protocol::Uuid& account) {
  return view.online.has_value() && view.direct_chats.blocked_peers.contains(account);
}

}  // namespace veska::desktop::chat_preview
