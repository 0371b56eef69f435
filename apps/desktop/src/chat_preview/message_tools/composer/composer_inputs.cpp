// The chats' composer inputs: how one is made, which input acts as a chat's
// composer now, and the start of a reply.

#include <algorithm>
#include <string>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/message_tools/composer.hpp"
#include "veska/desktop/chat_preview/view_rules.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// The element id of a chat's composer.
std::string composer_id(std::size_t chat) { return "composer-" + std::to_string(chat); }

/// The one-line text of a message the reply bar quotes, summarised as the
/// message list summarises it: a voice message by its kind, a message with
/// one attachment and no text by that attachment's name.
std::string reply_excerpt(const ChatPreview& view, std::size_t chat, const ChatMessage& message) {
  message_list::SummaryFacts facts;
  facts.voice = message.has_voice;
  if (view.message_tools) {
    const auto loaded = view.message_tools->loaded_messages.find({chat, message.id});
    if (loaded != view.message_tools->loaded_messages.end()) {
      const LoadedMessage& details = loaded->second;
      if (std::ranges::any_of(details.more_attachments,
                              [](const AttachmentItem& item) { return message_list::is_voice_attachment(item); }) ||
          (details.first_attachment && message_list::is_voice_attachment(*details.first_attachment))) {
        facts.voice = true;
      }
      if (details.first_attachment && details.more_attachments.empty()) {
        facts.single_attachment_name = details.first_attachment->name;
      }
    }
  }
  return one_line(message_list::message_summary(message.text, facts));
}

}  // namespace

ui::Composer chat_composer(quirn::Entity<ui::TextInput> input, ComposerMode mode) {
  ui::Composer composer(std::move(input));
  if (mode == ComposerMode::Online) {
    composer.attach_unavailable_text = k_composer_not_yet_text;
    composer.emoji_unavailable_text = k_composer_not_yet_text;
    composer.send_unavailable_text = k_composer_nothing_to_send_text;
  }
  return composer;
}

quirn::Entity<ui::TextInput> message_tools::composer::new_composer_input(ChatPreview& view, std::size_t chat,
                                                                         bool favourites, bool may_write,
                                                                         ViewContext& cx) {
  const std::string_view placeholder = favourites ? k_notes_composer_placeholder : k_message_composer_placeholder;
  auto input = cx.new_entity<ui::TextInput>([&](quirn::Context<ui::TextInput>&) {
    return ui::TextInput::new_message_input(composer_id(chat), std::string(placeholder)).read_only(!may_write);
  });
  // The notes chat has no peer to show typing to, nor a draft to sync.
  if (!favourites) subscribe_text_input(input, cx);
  view.subscriptions.push_back(cx.subscribe<ui::TextInputEvent>(
      input, [chat](ChatPreview& self, const quirn::Entity<ui::TextInput>&, const ui::TextInputEvent& event,
                    ViewContext& vcx) { on_composer_event(self, chat, event, vcx); }));
  return input;
}

quirn::Entity<ui::TextInput> message_tools::composer::chat_composer_input(const ChatPreview& view, std::size_t chat) {
  VESKA_VERIFY(chat < view.chats.size());
  if (view.message_tools) {
    const auto found = view.message_tools->composer_states.find(chat);
    const ConversationTools* tools = found == view.message_tools->composer_states.end() ? nullptr : &found->second;
    if (tools != nullptr) {
      // The queue page showing this chat lends it its inputs first.
      if (view.message_tools->scheduled_queue_open_for(chat)) {
        if (tools->scheduled_edit) return tools->scheduled_edit->input;
        if (tools->queue_input) return *tools->queue_input;
      }
      if (tools->override_input) return *tools->override_input;
    }
  }
  return view.chats[chat].composer;
}

void message_tools::composer::start_reply(ChatPreview& view, std::size_t chat, std::uint64_t position,
                                          ViewContext& cx) {
  if (chat >= view.chats.size() || !view.chats[chat].may_write) return;
  const ChatEntry& entry = view.chats[chat];
  if (view.message_tools && view.message_tools->scheduled_queue_open_for(chat)) {
    if (const ScheduledEdit* scheduled = view.message_tools->scheduled_edit_of(chat); scheduled && scheduled->saving)
      return;
  }
  const ChatMessage* message = nullptr;
  for (const ChatMessage& row : entry.messages) {
    if (row.id == position) message = &row;
  }
  if (message == nullptr) return;

  std::string author;
  if (message->outgoing) {
    author = message->author == "Вы" ? chat_rules::own_display_name(view) : message->author;
  } else {
    author = entry.room ? message->author : entry.title;
  }
  if (!view.message_tools) return;
  ConversationTools& tools = view.message_tools->composer_states[chat];
  // Messages of the local example carry no server id: their reply goes by
  // position alone.
  std::optional<protocol::Uuid> message_id;
  if (message->server_id != protocol::Uuid{}) message_id = message->server_id;
  tools.reply_target = ReplyTarget{message_id, position, std::move(author), reply_excerpt(view, chat, *message)};
  // A reply ends an edit of the same chat: its input goes with it.
  tools.edit_target.reset();
  tools.override_input.reset();
  tools.edit_state.reset();
  tools.quote.reset();
  // The selected text, the message menu and the reaction picker (both open
  // for the menu's target) go: the reply took what it quotes already.
  view.message_tools->text_selection = {};
  view.message_tools->chat_popup.reset();
  view.pending_focus = entry.composer;
  cx.notify();
}

bool message_tools::composer::close_peer_panel_popup(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools || !view.message_tools->peer_panel) return false;
  PeerPanel& panel = *view.message_tools->peer_panel;
  if (panel.popup) {
    panel.popup.reset();
    cx.notify();
    return true;
  }
  if (panel.sub_view != 0) {
    panel.sub_view = 0;
    panel.scroll.set_offset(quirn::Point{0, 0});
    panel.focus_pending = true;
    cx.notify();
    return true;
  }
  return false;
}

}  // namespace veska::desktop::chat_preview
