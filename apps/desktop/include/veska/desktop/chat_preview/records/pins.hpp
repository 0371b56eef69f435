#pragma once

/// What the conversation's tools and the message list ask of the pins, which
/// sit above them: the pins' operations, set by the pins when the view is
/// composed. An operation left empty does nothing.

#include <cstddef>
#include <functional>

#include "veska/client_core/message_actions/reaction.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/permalink.hpp"

namespace veska::desktop::chat_preview::pins {

/// The root view's member `pins_operations`.
struct PinsOperations {
  /// Fetches the message a link names (the conversation opened first when
  /// the client does not know it) and opens it.
  std::function<void(ChatPreview&, protocol::MessageLink, ViewContext&)> fetch_linked_message;
  /// Jumps chat `chat`'s history to a reaction's message and keeps it as the
  /// reaction highlight.
  std::function<void(ChatPreview&, std::size_t, client_core::message_actions::ReactionTarget, ViewContext&)>
      open_reaction_target;
};

/// Fills the pins' entries of `view`'s operation record.
void install_pins_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::pins
