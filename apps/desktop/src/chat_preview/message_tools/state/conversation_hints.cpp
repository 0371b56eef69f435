// Conversation hints: a short confirmation under a chat's composer that
// goes 4.5 s after it was shown, unless a newer hint of the chat replaced it
// (the hiding step of an older one finds a newer generation).

#include <utility>

#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview {

void ChatPreview::show_conversation_hint(std::size_t chat, HintText text, std::optional<HintValue> value,
                                         ViewContext& cx) {
  show_conversation_hint_text(chat, std::string(text.text), std::move(value), cx);
}

void ChatPreview::show_conversation_hint_text(std::size_t chat, std::string text, std::optional<HintValue> value,
                                              ViewContext& cx) {
  // Signed out there is no composer to show it under: nothing is kept.
  if (!message_tools) return;
  ConversationTools& state = message_tools->conversation(chat);
  state.hint = std::move(text);
  state.hint_value = std::move(value);
  arm_hide_composer_hint(chat, ++state.hint_generation, cx);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
