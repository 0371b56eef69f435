// The press handlers of the composer's bars and buttons: cancelling the
// pending files, an edit or a reply, retrying a failed attachment send,
// dismissing or stepping the link card, picking files and the record press.
// Each acts on the chat's composer state; the "focus" ones hand the keyboard
// back to the composer input and redraw.

#include <algorithm>
#include <utility>

#include "veska/desktop/chat_preview/message_tools/composer_surface.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/message_tools/attachments/attachments.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/records/voice_messages.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// The ordinary send mode.
constexpr std::uint8_t k_normal_send = 2;

// Looks the chat's state up without creating it, so pressing a button never adds an entry. A null
// result covers both a view with no message tools and a chat that has no state yet.
ConversationTools* existing_tools(ChatPreview& view, std::size_t chat) {
  if (!view.message_tools) return nullptr;
  const auto found = view.message_tools->composer_states.find(chat);
  return found == view.message_tools->composer_states.end() ? nullptr : &found->second;
}

void refocus(ChatPreview& view, ViewContext& cx) {
  message_tools::composer::focus_composer(view, cx);
  cx.notify();
}

}  // namespace

// Drops the files but keeps a voice draft waiting among the same attachments, so the list may be
// non-empty afterwards. The upload marks and the delivery choice are then cut down to what is
// left.
void message_tools::composer::remove_pending_files(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  ConversationTools* tools = existing_tools(view, chat);
  if (tools == nullptr) return;
  auto& pending = tools->pending_attachments;
  pending.erase(std::remove_if(pending.begin(), pending.end(),
                               [](const AttachmentItem& item) { return !message_list::is_voice_attachment(item); }),
                pending.end());
  // Only the first remaining local item keeps its upload state.
  std::optional<UploadMarkKey> kept;
  if (!pending.empty() && pending.front().server == nullptr && pending.front().client_id) {
    kept = UploadMarkKey{*pending.front().client_id, pending.front().inline_media};
  }
  // The marks are keyed by client id and the inline flag together. With `kept` empty no key equals
  // it, so every mark goes; otherwise the one matching mark survives and its phase can still be
  // shown.
  std::erase_if(tools->upload_marks, [&](const auto& entry) { return entry.first != kept; });
  // The delivery mode and schedule belong to the pending batch. They stay while a voice draft
  // remains, since `retry_attachment_send` reads the mode again, and are cleared with the last
  // item so the next batch starts plain.
  if (pending.empty()) {
    tools->upload_delivery_mode.reset();
    tools->upload_schedule_value = 0;
  }
  refocus(view, cx);
}

// Sends again with the mode stored for the pending batch, so a retry does not turn a chosen mode
// into an ordinary send. With no state, nothing pending, an edit in progress or no stored mode, it
// falls back to the ordinary mode.
void message_tools::composer::retry_attachment_send(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  const ConversationTools* tools = existing_tools(view, chat);
  std::uint8_t mode = k_normal_send;
  if (tools != nullptr && !tools->pending_attachments.empty() && !tools->edit_state && tools->upload_delivery_mode) {
    mode = *tools->upload_delivery_mode;
  }
  submit_composer(view, chat, mode, cx);
}

void message_tools::composer::pick_composer_files(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  message_tools::attachments::pick_attachment_files(view, chat, 0, 0, cx);
}

// The three fields go together. `chat_composer_input` prefers `override_input` to the chat's own
// input, so leaving it set would keep the edit's text in the composer; once it is reset, the
// chat's own draft shows again.
void message_tools::composer::cancel_message_edit(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  ConversationTools* tools = existing_tools(view, chat);
  if (tools == nullptr) return;
  tools->edit_state.reset();
  tools->edit_target.reset();
  tools->override_input.reset();
  refocus(view, cx);
}

// The quoted fragment goes with its target: `reply_bar` shows it in place of the reply's excerpt
// and has no use for it alone.
void message_tools::composer::cancel_message_reply(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  ConversationTools* tools = existing_tools(view, chat);
  if (tools == nullptr) return;
  tools->reply_target.reset();
  tools->quote.reset();
  refocus(view, cx);
}

void message_tools::composer::dismiss_composer_link_preview(ChatPreview& view, std::size_t chat, LinkComposer composer,
                                                            ViewContext& cx) {
  ConversationTools* tools = existing_tools(view, chat);
  // The index is checked here because `chat_composer_input` verifies it and does not tolerate one
  // out of range.
  if (tools == nullptr || chat >= view.chats.size()) return;
  // The edit composer's dismissal needs an edit in progress.
  if (composer == LinkComposer::Edit && !tools->edit_state) return;
  const std::string text = cx.read(chat_composer_input(view, chat)).text();
  const std::vector<std::string> links = composer_links(text);
  if (links.empty()) return;
  const std::optional<std::string>& chosen =
      composer == LinkComposer::Edit ? tools->edit_state->chosen_link : tools->preview_link;
  // Must pick the link the way `link_card` does: the chosen one while the text still holds it,
  // otherwise the first. With links A and B and a chosen C already deleted from the text, A is on
  // the card and A is dismissed.
  std::string shown = links.front();
  if (chosen && std::find(links.begin(), links.end(), *chosen) != links.end()) shown = *chosen;
  // An edit keeps its own dismissal, so hiding a card there leaves the chat's draft alone. Only
  // one link is remembered, and the card returns as soon as it would show a different one.
  if (composer == LinkComposer::Edit) {
    tools->edit_state->dismissed_link = std::move(shown);
  } else {
    tools->dismissed_link = std::move(shown);
  }
  refocus(view, cx);
}

void message_tools::composer::choose_next_composer_link(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  ConversationTools* tools = existing_tools(view, chat);
  if (tools == nullptr || chat >= view.chats.size()) return;
  const std::vector<std::string> links = composer_links(cx.read(chat_composer_input(view, chat)).text());
  // A reference, so the assignment below writes into whichever owner the card is drawn for. For
  // links A, B and C with nothing chosen the presses give B, C, then A; fewer than two links
  // change nothing.
  std::optional<std::string>& chosen = tools->edit_state ? tools->edit_state->chosen_link : tools->preview_link;
  std::optional<std::string> next = next_composer_link(links, chosen);
  if (!next) return;
  chosen = std::move(next);
  cx.notify();
}

// `y` is the pointer's height at the press, as `render_record_button` hands it over together with
// a false `from_keyboard`.
void message_tools::composer::press_record_voice(ChatPreview& view, std::size_t chat, float y, bool from_keyboard,
                                                 ViewContext& cx) {
  run_operation(view.voice_messages_operations->start_voice_recording, view, chat, y, from_keyboard, cx);
}

}  // namespace veska::desktop::chat_preview
