#pragma once

/// What the conversation's tools ask of the calls, which sit above them:
/// the calls' operations, set by the calls when the view is composed. An
/// operation left empty does nothing (a query answers no).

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
};

/// Fills the calls' entries of `view`'s operation record.
void install_calls_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::calls
