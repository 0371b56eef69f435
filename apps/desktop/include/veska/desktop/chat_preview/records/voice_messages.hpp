#pragma once

/// What the conversation's tools ask of the voice messages, which sit above
/// them: the voice messages' operations, set by the voice messages when the
/// view is composed. An operation left empty does nothing (a query answers no).

#include <cstddef>
#include <functional>

#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"

namespace veska::desktop::chat_preview::voice_messages {

struct VoiceMessagesOperations {
  /// Whether the chat refuses voice messages (its room, community or peer's policy).
  std::function<bool(const ChatPreview&, std::size_t)> voice_blocked_in_chat;
};

/// Fills the voice messages' entries of `view`'s operation record.
void install_voice_messages_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::voice_messages
