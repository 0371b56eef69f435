// The end of a composer send in the local example, the link-preview decision
// and the composer's focus.

#include <utility>

#include "veska/desktop/chat_preview/message_tools/composer.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/base/verify.hpp"
#include "veska/protocol/materials.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {

// Collects what goes out beside the text: formats, preview address and quote. Each early return
// hands back what has been gathered so far, so a missing reply or quote does not cost the formats.
client_core::dm::MessageExtras message_tools::composer::composer_message_extras(const ChatPreview& view,
                                                                                std::size_t chat,
                                                                                const ui::TextInput& input) {
  client_core::dm::MessageExtras extras;
  // A server without reading state takes no extras at all.
  if (view.online && view.online->session && !message_tools::server::chat_server_supports_reading_state(view, chat))
    return extras;
  // Reached also without an online session, so the local example gets formats and a preview
  // address too.
  const auto& draft = input.draft();
  extras.formats = draft.spans();
  extras.preview_url = ask_operation(view.message_list_operations->preview_url_in_text, std::optional<std::string>{},
                                     view, chat, draft.text());
  if (!view.message_tools) return extras;
  const auto found = view.message_tools->composer_states.find(chat);
  // A stored quote counts only together with a reply target; without one it is ignored.
  if (found == view.message_tools->composer_states.end() || !found->second.reply_target) return extras;
  const auto& quote = found->second.quote;
  if (!quote) return extras;
  extras.quote_excerpt = quote->text;
  // The offset goes out only to a server that announced quote offsets.
  const bool offsets = view.online && view.online->session && chat < view.chats.size() &&
                       view.message_tools->capability_sets.quote_offsets.contains(view.online->session->account_key());
  // The field is 32 bits wide, so 4294967295 is the largest start that fits. A larger one is left
  // out instead of being cut to a wrong offset, and the excerpt still goes out without it.
  if (offsets && quote->start && *quote->start < (std::uint64_t{1} << 32)) {
    extras.quote_excerpt_start = static_cast<std::uint32_t>(*quote->start);
  }
  return extras;
}

// True means that no stored preview fits this text. That includes a text without links and a chat
// without a stored preview, not only a preview of another link.
bool message_tools::composer::link_preview_stale(const ChatPreview& view, std::size_t chat, std::string_view text) {
  std::optional<std::string> link =
      ask_operation(view.message_list_operations->preview_url_in_text, std::optional<std::string>{}, view, chat, text);
  if (!link) {
    // Falls back to the first link in the text when the operation names none.
    if (const auto first = protocol::first_link(text)) link = std::string(first->text);
  }
  if (!link || !view.message_tools) return true;
  const auto found = view.message_tools->composer_states.find(chat);
  if (found == view.message_tools->composer_states.end() || !found->second.preview_link) return true;
  return *found->second.preview_link != *link;
}

// Moves what the composer held into the record of the message just sent, so the message can show
// its reply, files and preview.
void message_tools::composer::finish_composer_send(ChatPreview& view, std::size_t chat, std::uint64_t position,
                                                   ViewContext& cx) {
  VESKA_VERIFY(chat < view.chats.size());
  const ChatEntry& entry = view.chats[chat];
  // The extras and the preview check below both read the chat's composer state, so they must run
  // before that state is moved out and erased.
  client_core::dm::MessageExtras extras = composer_message_extras(view, chat, cx.read(chat_composer_input(view, chat)));
  bool link_preview = false;
  // The preview is judged against the text of the sent message, not the input. If no message has
  // this id, the flag stays false.
  for (const ChatMessage& row : entry.messages) {
    if (row.id == position) link_preview = !link_preview_stale(view, chat, row.text);
  }
  if (!view.message_tools) return;
  ConversationTools tools;
  if (auto found = view.message_tools->composer_states.find(chat); found != view.message_tools->composer_states.end()) {
    // The state is taken out before the test for an empty result, so the composer is cleared even
    // when no record is kept.
    tools = std::move(found->second);
    view.message_tools->composer_states.erase(found);
  }
  // Nothing the composer held for the message: nothing is kept of it.
  if (tools.pending_attachments.empty() && !tools.reply_target && !link_preview && extras.empty()) return;
  LoadedMessage loaded;
  loaded.reply_target = std::move(tools.reply_target);
  loaded.extras = std::move(extras);
  if (!tools.pending_attachments.empty()) {
    // The list is known not to be empty here, which makes begin() + 1 valid. Three files become
    // one first and two more, in their order.
    loaded.first_attachment = std::move(tools.pending_attachments.front());
    loaded.more_attachments.assign(std::make_move_iterator(tools.pending_attachments.begin() + 1),
                                   std::make_move_iterator(tools.pending_attachments.end()));
  }
  loaded.link_preview = link_preview;
  // A record already stored for this chat and message is replaced as a whole, not merged.
  view.message_tools->loaded_messages.insert_or_assign(std::pair{chat, position}, std::move(loaded));
}

// Without an active composer input the focus goes back to the view itself. Both cases only leave a
// request in the view, and the notify makes it redraw.
void message_tools::composer::focus_composer(ChatPreview& view, ViewContext& cx) {
  if (const auto input = active_composer_input(view, cx)) {
    view.pending_focus = *input;
  } else {
    view.refocus_view = true;
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
