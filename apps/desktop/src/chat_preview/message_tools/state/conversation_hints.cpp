// Conversation hints: a short confirmation under a chat's composer that
// goes 4.5 s after it was shown, unless a newer hint of the chat replaced it
// (the hiding step of an older one finds a newer generation).

#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {

void message_tools::state::show_conversation_hint(ChatPreview& view, std::size_t chat, HintText text,
                                                  std::optional<HintValue> value, ViewContext& cx) {
  show_conversation_hint_text(view, chat, std::string(text.text), std::move(value), cx);
}

void message_tools::state::show_conversation_hint_text(ChatPreview& view, std::size_t chat, std::string text,
                                                       std::optional<HintValue> value, ViewContext& cx) {
  // Signed out there is no composer to show it under: nothing is kept.
  if (!view.message_tools) return;
  ConversationTools& state = view.message_tools->conversation(chat);
  state.hint = std::move(text);
  state.hint_value = std::move(value);
  arm_hide_composer_hint(view, chat, ++state.hint_generation, cx);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
