#pragma once

/// What the conversation's tools and the message list ask of the voice
/// messages, which sit above them: the voice messages' operations, set by the
/// voice messages when the view is composed, and the message a bubble's voice
/// belongs to, which the message list hands them. An operation left empty
/// does nothing (a query answers no; a render draws nothing).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/quirn/element.hpp"

namespace veska::desktop::chat_preview {
struct AttachmentItem;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::voice_messages {

/// The message a bubble's voice belongs to.
struct VoiceMessageContext {
  std::uint64_t message_id = 0;
  std::int64_t created_at_ms = 0;
  std::string author;
  bool own = false;
};

/// The root view's member `voice_messages_operations`.
struct VoiceMessagesOperations {
  /// Whether the chat refuses voice messages (its room, community or peer's policy).
  std::function<bool(const ChatPreview&, std::size_t)> voice_blocked_in_chat;
  /// Whether the composer of chat `chat` offers the microphone.
  std::function<bool(const ChatPreview&, std::size_t)> may_send_voice;
  /// Starts recording into chat `chat`'s composer (the press's height, whether from the keyboard).
  std::function<void(ChatPreview&, std::size_t, float, bool, ViewContext&)> start_voice_recording;
  /// Whether the running recording is locked; none without one.
  std::function<std::optional<bool>(const ChatPreview&)> recording_locked;
  /// Stops and discards the recording, if any.
  std::function<void(ChatPreview&, ViewContext&)> cancel_voice_recording;
  /// Ends the recording and starts its processing; true sends the composer
  /// once the attachment is ready.
  std::function<void(ChatPreview&, bool, ViewContext&)> finish_voice_recording;
  /// The waveform of a voice attachment of chat `chat` (a message's, or the
  /// composer's draft without one), with an extra element after it.
  std::function<quirn::AnyElement(ChatPreview&, std::size_t, const AttachmentItem&,
                                  const std::optional<VoiceMessageContext>&, std::optional<quirn::AnyElement>,
                                  ViewContext&)>
      render_voice_waveform;
  /// Makes sure the selected direct conversation's voice-message policy is
  /// known or on its way.
  std::function<void(ChatPreview&, ViewContext&)> refresh_voice_message_policy;
};

/// Fills the voice messages' entries of `view`'s operation record.
void install_voice_messages_operations(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::voice_messages
