#pragma once

/// What the direct-conversation operations send and the checks their answers
/// must pass: the person to open a conversation with, the conversation list
/// page, and the rules on opened conversations, sent messages and history.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "veska/client_core/dm/conversation.hpp"
#include "veska/client_core/dm/direct_message.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::dm {

using protocol::DmKey;
using protocol::Position;
using protocol::Uuid;

/// The refusal text of every direct-conversation answer that breaks a rule.
inline constexpr const char* k_bad_history_answer = "Некорректный ответ истории сообщений";
/// The refusal of a message that cannot be prepared.
inline constexpr const char* k_bad_dialog_or_text = "Неверный диалог или текст сообщения";
/// The refusal of a history request for a conversation without the own account.
inline constexpr const char* k_foreign_dialog = "Чужой диалог";

/// The longest conversation-list preview, in Unicode scalar values.
inline constexpr std::size_t k_max_preview_chars = 120;
/// Rows of a full conversation-list or history page.
inline constexpr std::size_t k_page_rows = 50;
/// Attachments of one message at most.
inline constexpr std::size_t k_max_attachments = 10;

/// Whom to open a conversation with: a username as the caller holds it, or
/// an account id.
struct ConversationTarget {
  std::variant<std::string, Uuid> value;

  static ConversationTarget username(std::string name) { return ConversationTarget{std::move(name)}; }
  static ConversationTarget id(Uuid account) { return ConversationTarget{account}; }

  /// `{"username":"…"}` or `{"id":"…"}`.
  std::string body() const;
};

/// One page of the conversation list, newest first.
struct ConversationPage {
  std::vector<ConversationSummary> conversations;
  std::optional<Position> next_before;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const ConversationPage&, const ConversationPage&) = default;
};

/// The key holds the own account and the conversation's peer, and the peer
/// has a username.
bool conversation_ok(const Conversation& conversation, const Uuid& own);

/// `conversation_ok`, and the answer is the person asked for: the same id, or
/// the username trimmed of white space with A-Z lowered, byte for byte.
bool opened_conversation_ok(const Conversation& conversation, const Uuid& own, const ConversationTarget& target);

/// Page order (at most 50 rows falling below `before`, `next_before` only on
/// a full page) and every row's conversation and preview length.
bool conversation_page_ok(const ConversationPage& page, const Uuid& own, std::optional<Position> before);

/// The own account is in the key, the text is valid (or empty with at least
/// one attachment), at most 10 attachments, none twice.
bool message_input_ok(const Uuid& own, const DmKey& key, std::string_view text, std::span<const Uuid> attachments);

/// The stored message echoes what was sent to `key` under `client_message_id`.
bool sent_message_ok(const MailboxMessage& answer, const Uuid& own, const DmKey& key, const Uuid& client_message_id,
                     std::string_view text, std::span<const Uuid> attachments);

/// Page order (at most 50 messages falling below `before`, `next_before`
/// only on a full page) and every message of `key`, by a participant, with
/// a valid text.
bool history_page_ok(const HistoryPage& page, const Uuid& own, const DmKey& key, std::optional<Position> before);

/// Whether `id` is one of the two participants of `key`.
inline bool key_holds(const DmKey& key, const Uuid& id) { return key.low() == id || key.high() == id; }

}  // namespace veska::client_core::dm
