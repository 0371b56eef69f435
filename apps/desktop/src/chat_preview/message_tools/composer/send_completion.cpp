// The end of a composer send in the local example, the link-preview decision
// and the composer's focus.

#include <utility>

#include "veska/desktop/chat_preview/message_tools/composer.hpp"
#include "veska/base/verify.hpp"
#include "veska/protocol/materials.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {

client_core::dm::MessageExtras ChatPreview::composer_message_extras(std::size_t chat,
                                                                    const ui::TextInput& input) const {
  client_core::dm::MessageExtras extras;
  // A server without reading state takes no extras at all.
  if (online && online->session && !chat_server_supports_reading_state(chat)) return extras;
  const auto& draft = input.draft();
  extras.formats = draft.spans();
  extras.preview_url = preview_url_in_text(chat, draft.text());
  if (!message_tools) return extras;
  const auto found = message_tools->composer_states.find(chat);
  if (found == message_tools->composer_states.end() || !found->second.reply_target) return extras;
  const auto& quote = found->second.quote;
  if (!quote) return extras;
  extras.quote_excerpt = quote->text;
  // The offset goes out only to a server that announced quote offsets.
  const bool offsets = online && online->session && chat < chats.size() &&
                       message_tools->capability_sets.quote_offsets.contains(online->session->account_key());
  if (offsets && quote->start && *quote->start < (std::uint64_t{1} << 32)) {
    extras.quote_excerpt_start = static_cast<std::uint32_t>(*quote->start);
  }
  return extras;
}

bool ChatPreview::link_preview_stale(std::size_t chat, std::string_view text) const {
  std::optional<std::string> link = preview_url_in_text(chat, text);
  if (!link) {
    if (const auto first = protocol::first_link(text)) link = std::string(first->text);
  }
  if (!link || !message_tools) return true;
  const auto found = message_tools->composer_states.find(chat);
  if (found == message_tools->composer_states.end() || !found->second.preview_link) return true;
  return *found->second.preview_link != *link;
}

void ChatPreview::finish_composer_send(std::size_t chat, std::uint64_t position, ViewContext& cx) {
  VESKA_VERIFY(chat < chats.size());
  const ChatEntry& entry = chats[chat];
  client_core::dm::MessageExtras extras = composer_message_extras(chat, cx.read(chat_composer_input(chat)));
  bool link_preview = false;
  for (const ChatMessage& row : entry.messages) {
    if (row.id == position) link_preview = !link_preview_stale(chat, row.text);
  }
  if (!message_tools) return;
  ConversationTools tools;
  if (auto found = message_tools->composer_states.find(chat); found != message_tools->composer_states.end()) {
    tools = std::move(found->second);
    message_tools->composer_states.erase(found);
  }
  // Nothing the composer held for the message: nothing is kept of it.
  if (tools.pending_attachments.empty() && !tools.reply_target && !link_preview && extras.empty()) return;
  LoadedMessage loaded;
  loaded.reply_target = std::move(tools.reply_target);
  loaded.extras = std::move(extras);
  if (!tools.pending_attachments.empty()) {
    loaded.first_attachment = std::move(tools.pending_attachments.front());
    loaded.more_attachments.assign(std::make_move_iterator(tools.pending_attachments.begin() + 1),
                                   std::make_move_iterator(tools.pending_attachments.end()));
  }
  loaded.link_preview = link_preview;
  message_tools->loaded_messages.insert_or_assign(std::pair{chat, position}, std::move(loaded));
}

void ChatPreview::focus_composer(ViewContext& cx) {
  if (const auto input = active_composer_input(cx)) {
    pending_focus = *input;
  } else {
    refocus_view = true;
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
