#pragma once

/// What the conversation's tools ask of the calls, which sit above them:
/// the calls' operations, set by the calls when the view is composed. An
/// operation left empty does nothing (a query answers no).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"

namespace veska::desktop::chat_preview::calls {

struct CallsOperations {
  /// Whether the user is in a connected call (a direct one, or a joined voice room).
  std::function<bool(const ChatPreview&)> in_connected_call;
  /// Offers the chat synchronisation's calls digest to the direct calls.
  std::function<void(ChatPreview&, std::optional<std::string>)> publish_calls_digest;
  /// Sets the call surface's screen-share level (while the surface exists).
  std::function<void(ChatPreview&, std::uint8_t)> set_screen_volume;
};

/// Fills the calls' entries of `view`'s operation record.
void install_calls_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::calls
