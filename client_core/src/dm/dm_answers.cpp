#include "veska/client_core/dm/dm_answers.hpp"

#include <algorithm>
#include <vector>

#include "veska/client_core/connection/page_checks.hpp"
#include "veska/protocol/content_rules.hpp"

namespace veska::client_core::dm {

namespace json = protocol::json;

std::string ConversationTarget::body() const {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  if (const auto* name = std::get_if<std::string>(&value)) {
    writer.key("username");
    writer.string(*name);
  } else {
    writer.key("id");
    writer.string(std::get<Uuid>(value).to_string());
  }
  writer.end_object();
  return out;
}

const json::RecordDesc& ConversationPage::json_record() {
  static const json::RecordDesc desc("ConversationPage", {
      json::required("conversations", &ConversationPage::conversations),
      json::optional("next_before", &ConversationPage::next_before),
  });
  return desc;
}

bool conversation_ok(const Conversation& conversation, const Uuid& own) {
  const DmKey& key = conversation.id;
  const bool key_pairs = key.low() == own ? key.high() == conversation.peer_id
                                          : key.high() == own && key.low() == conversation.peer_id;
  return key_pairs && !conversation.peer_username.empty();
}

namespace {

/// Unicode scalar values of a UTF-8 text the JSON reader has accepted.
std::size_t count_scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string normalized_username(std::string_view text) {
  std::string out(protocol::trim_white_space(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool message_text_or_attachments_ok(std::string_view text, std::span<const Uuid> attachments) {
  return protocol::is_valid_message_text(text) || (text.empty() && !attachments.empty());
}

constexpr page_checks::PositionPageRule k_falling_full_pages{
    page_checks::Order::Falling, k_page_rows, page_checks::CursorRule::FullPageOnly};

}  // namespace

bool opened_conversation_ok(const Conversation& conversation, const Uuid& own, const ConversationTarget& target) {
  if (!conversation_ok(conversation, own)) return false;
  if (const auto* id = std::get_if<Uuid>(&target.value)) return conversation.peer_id == *id;
  return conversation.peer_username == normalized_username(std::get<std::string>(target.value));
}

bool conversation_page_ok(const ConversationPage& page, const Uuid& own, std::optional<Position> before) {
  if (page.conversations.size() > k_page_rows) return false;
  std::vector<Position> positions;
  positions.reserve(page.conversations.size());
  for (const auto& row : page.conversations) positions.push_back(row.last_position);
  if (!page_checks::position_page_ok(positions, before, page.next_before, k_falling_full_pages)) return false;
  return std::all_of(page.conversations.begin(), page.conversations.end(), [&](const ConversationSummary& row) {
    return conversation_ok(row.conversation, own) && count_scalar_values(row.preview) <= k_max_preview_chars;
  });
}

bool message_input_ok(const Uuid& own, const DmKey& key, std::string_view text, std::span<const Uuid> attachments) {
  if (!key_holds(key, own)) return false;
  if (!message_text_or_attachments_ok(text, attachments)) return false;
  if (attachments.size() > k_max_attachments) return false;
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      if (attachments[k] == attachments[i]) return false;
    }
  }
  return true;
}

bool sent_message_ok(const MailboxMessage& answer, const Uuid& own, const DmKey& key, const Uuid& client_message_id,
                     std::string_view text, std::span<const Uuid> attachments) {
  const DirectMessage& message = answer.message;
  if (answer.position.value() <= 0) return false;
  const bool attachments_only = message.content.empty() && !message.attachments.empty();
  if (!attachments_only) {
    if (!key_holds(message.conversation_id, own) || !key_holds(message.conversation_id, message.author_id)) return false;
    if (!protocol::is_valid_message_text(message.content)) return false;
  }
  return message.conversation_id == key && message.author_id == own && message.client_message_id == client_message_id &&
         message.content == text && std::equal(message.attachments.begin(), message.attachments.end(),
                                               attachments.begin(), attachments.end());
}

bool history_page_ok(const HistoryPage& page, const Uuid& own, const DmKey& key, std::optional<Position> before) {
  if (page.messages.size() > k_page_rows) return false;
  std::vector<Position> positions;
  positions.reserve(page.messages.size());
  for (const auto& row : page.messages) positions.push_back(row.position);
  if (!page_checks::position_page_ok(positions, before, page.next_before, k_falling_full_pages)) return false;
  return std::all_of(page.messages.begin(), page.messages.end(), [&](const MailboxMessage& row) {
    const DirectMessage& message = row.message;
    // A message of attachments alone (a voice message, a picture without a
    // caption) has no text, as its send was accepted without one.
    return row.position.value() > 0 && key_holds(message.conversation_id, own) &&
           key_holds(message.conversation_id, message.author_id) &&
           message_text_or_attachments_ok(message.content, message.attachments) && message.conversation_id == key;
  });
}

}  // namespace veska::client_core::dm
