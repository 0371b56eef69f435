#include "veska/client_core/dm/dm_operations.hpp"

#include "session/endpoint_call.hpp"
#include "session/page_queries.hpp"
#include "veska/base/try.hpp"

namespace veska::client_core::dm {

using endpoint::Call;
using endpoint::decode_checked;
using endpoint::fetch_body;
using endpoint::own_account;

namespace {

constexpr std::string_view k_conversations_path = "/api/v1/dm/conversations";

std::string messages_path(const DmKey& key) {
  std::string path(k_conversations_path);
  path.push_back('/');
  key.append_to(path);
  path += "/messages";
  return path;
}

}  // namespace

runtime::Async<std::expected<Conversation, ClientError>> open_conversation(ApiClient api, session::Session session,
                                                                           ConversationTarget target) {
  const Uuid own = own_account(session);
  Call call{.method = HttpMethod::Post, .path = std::string(k_conversations_path), .json_body = target.body(),
            .limit = k_open_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return decode_checked<Conversation>(body, k_bad_history_answer, [&](const Conversation& conversation) {
    return opened_conversation_ok(conversation, own, target);
  });
}

runtime::Async<std::expected<ConversationPage, ClientError>> list_conversations(ApiClient api, session::Session session,
                                                                                std::optional<Position> before) {
  const Uuid own = own_account(session);
  Call call{.path = std::string(k_conversations_path), .query = queries::before_pair(before), .limit = k_list_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return decode_checked<ConversationPage>(body, k_bad_history_answer, [&](const ConversationPage& page) {
    return conversation_page_ok(page, own, before);
  });
}

std::expected<PreparedDirectMessage, ClientError> prepare_message(const session::Session& session, DmKey conversation,
                                                                  Uuid client_message_id, std::string text,
                                                                  std::optional<Uuid> reply_to,
                                                                  std::vector<Uuid> attachments) {
  if (!message_input_ok(own_account(session), conversation, text, attachments)) {
    return std::unexpected(ClientError::incompatible(k_bad_dialog_or_text));
  }
  PreparedDirectMessage prepared{.account_key = session.account_key(),
                                 .message = {},
                                 .conversation = conversation,
                                 .client_message_id = client_message_id};
  prepared.message.content = std::move(text);
  prepared.message.reply_to = reply_to;
  prepared.message.attachments = std::move(attachments);
  return prepared;
}

runtime::Async<std::expected<MailboxMessage, ClientError>> send_message(ApiClient api, session::Session session,
                                                                        PreparedDirectMessage prepared) {
  if (session.account_key() != prepared.account_key) co_return std::unexpected(ClientError::different_installation());
  const Uuid own = own_account(session);
  std::string body_json;
  OutgoingMessage::serialize(prepared.message, body_json);
  Call call{.method = HttpMethod::Post,
            .path = messages_path(prepared.conversation),
            .json_body = std::move(body_json),
            .headers = {HttpHeader{"x-idempotency-key", prepared.client_message_id.to_string()}},
            .limit = k_send_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return decode_checked<MailboxMessage>(body, k_bad_history_answer, [&](const MailboxMessage& answer) {
    return sent_message_ok(answer, own, prepared.conversation, prepared.client_message_id, prepared.message.content,
                           prepared.message.attachments);
  });
}

runtime::Async<std::expected<HistoryPage, ClientError>> fetch_history(ApiClient api, session::Session session, DmKey conversation,
                                                                      std::optional<Position> before, Peek peek) {
  const Uuid own = own_account(session);
  if (!key_holds(conversation, own)) co_return std::unexpected(ClientError::incompatible(k_foreign_dialog));
  Call call{.path = messages_path(conversation),
            .query = queries::history_pairs(peek == Peek::Yes, before),
            .limit = k_history_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body, co_await fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return decode_checked<HistoryPage>(body, k_bad_history_answer, [&](const HistoryPage& page) {
    return history_page_ok(page, own, conversation, before);
  });
}

}  // namespace veska::client_core::dm
