#pragma once

// The error line the composer of a chat shows, read from the view's state.

#include <cstddef>
#include <optional>
#include <string>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

/// The composer error of chat `chat`, if one shows.
[[nodiscard]] inline std::optional<std::string> composer_error(const ChatPreview& view, std::size_t chat) {
  if (!view.message_tools) return std::nullopt;
  const auto found = view.message_tools->composer_states.find(chat);
  return found == view.message_tools->composer_states.end() ? std::nullopt : found->second.error;
}

}  // namespace veska::desktop::chat_preview
