#pragma once

/// The direct-conversation operations: opening a conversation with a
/// person, the conversation list, preparing and sending a message, and the
/// history. Each sends one request and refuses an answer that breaks a rule
/// of `dm_answers.hpp` whole.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/dm/dm_answers.hpp"
#include "veska/client_core/dm/outgoing_message.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::dm {

/// Answer limits in bytes.
inline constexpr std::size_t k_open_limit = 2048;
inline constexpr std::size_t k_list_limit = 102400;
inline constexpr std::size_t k_send_limit = 99328;
inline constexpr std::size_t k_history_limit = 4966400;

/// A direct message checked and ready to send, bound to the account and
/// server of the session that prepared it. `message` may still be adjusted
/// (link preview, silent, extras) before sending.
struct PreparedDirectMessage {
  session::AccountKey account_key;
  OutgoingMessage message;
  DmKey conversation;
  Uuid client_message_id;
};

/// Whether a history read marks nothing as read on the service.
enum class Peek : std::uint8_t { No, Yes };

/// POST /api/v1/dm/conversations.
runtime::Async<std::expected<Conversation, ClientError>> open_conversation(ApiClient api, session::Session session,
                                                                           ConversationTarget target);

/// GET /api/v1/dm/conversations[?before=…]: one page.
runtime::Async<std::expected<ConversationPage, ClientError>> list_conversations(ApiClient api, session::Session session,
                                                                                std::optional<Position> before);

/// Checks and assembles a message; sends nothing. Incompatible
/// ("Неверный диалог или текст сообщения") when the own account is not in
/// the key, the text is not valid (an empty text needs an attachment), or
/// the attachments are more than 10 or repeat.
[[nodiscard]] std::expected<PreparedDirectMessage, ClientError> prepare_message(const session::Session& session, DmKey conversation,
                                                                  Uuid client_message_id, std::string text,
                                                                  std::optional<Uuid> reply_to,
                                                                  std::vector<Uuid> attachments);

/// POST …/conversations/<key>/messages with "x-idempotency-key" = the client
/// message id, so a repeated attempt is stored once. DifferentInstallation,
/// before anything is sent, for a message prepared under another account key.
runtime::Async<std::expected<MailboxMessage, ClientError>> send_message(ApiClient api, session::Session session,
                                                                        PreparedDirectMessage prepared);

/// GET …/conversations/<key>/messages[?peek=true][&before=…]: one page,
/// newest first. Incompatible ("Чужой диалог"), before anything is sent,
/// for a key without the own account.
runtime::Async<std::expected<HistoryPage, ClientError>> fetch_history(ApiClient api, session::Session session, DmKey conversation,
                                                                      std::optional<Position> before, Peek peek);

}  // namespace veska::client_core::dm
