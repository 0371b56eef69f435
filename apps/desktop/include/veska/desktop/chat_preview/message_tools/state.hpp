#pragma once

/// The small records of the message tools' state block (`MessageTools`,
/// online.hpp): loaded messages with their attachments and quotes, the
/// per-message marks, the history search record, the reaction animation and
/// the people search's answers.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veska/client_core/communities/community_answers.hpp"
#include "veska/client_core/dm/person.hpp"
#include "veska/desktop/chat_preview/message_tools/attachment_item.hpp"

namespace veska::desktop::chat_preview {

/// One message of one chat: the key of the per-message maps and sets.
struct MessageRef {
  std::size_t chat = 0;
  std::uint64_t position = 0;
  friend auto operator<=>(const MessageRef&, const MessageRef&) = default;
};

/// The quote of another message a loaded message carries.
struct QuotedMessage {
  std::string author;
  std::string excerpt;
  std::uint64_t position = 0;
};

/// What the message details brought for one message.
struct LoadedMessage {
  std::optional<AttachmentItem> first_attachment;
  std::vector<AttachmentItem> attachments;
  std::optional<QuotedMessage> quote;
};

/// The history search's server request record.
struct ServerHistorySearch {
  std::size_t chat = 0;
  bool loading = false;
};

/// An entry of the lookup cache; those in flight are asked again after an
/// invalidation.
struct LookupEntry {
  bool in_flight = false;
};

/// The reaction animation playing over a message.
struct AnimatedReaction {
  std::string emoji;
  MessageRef message;
};

/// The last answers of the people search's two requests.
struct PeopleSearchAnswers {
  std::optional<std::vector<client_core::communities::PublicGuild>> communities;
  std::optional<std::vector<client_core::dm::PersonMatch>> people;
};

}  // namespace veska::desktop::chat_preview
