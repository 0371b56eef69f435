// The press handlers of the composer's bars and buttons: cancelling the
// pending files, an edit or a reply, retrying a failed attachment send,
// dismissing or stepping the link card, picking files and the record press.
// Each acts on the chat's composer state; the "focus" ones hand the keyboard
// back to the composer input and redraw.

#include <algorithm>
#include <utility>

#include "veska/desktop/chat_preview/message_tools/composer_surface.hpp"
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// The ordinary send mode.
constexpr std::uint8_t k_normal_send = 2;

ConversationTools* existing_tools(ChatPreview& view, std::size_t chat) {
  if (!view.message_tools) return nullptr;
  const auto found = view.message_tools->composer_states.find(chat);
  return found == view.message_tools->composer_states.end() ? nullptr : &found->second;
}

void refocus(ChatPreview& view, ViewContext& cx) {
  view.focus_composer(cx);
  cx.notify();
}

}  // namespace

void ChatPreview::remove_pending_files(std::size_t chat, ViewContext& cx) {
  ConversationTools* tools = existing_tools(*this, chat);
  if (tools == nullptr) return;
  auto& pending = tools->pending_attachments;
  pending.erase(std::remove_if(pending.begin(), pending.end(),
                               [](const AttachmentItem& item) { return !is_voice_attachment(item); }),
                pending.end());
  // Only the first remaining local item keeps its upload state.
  std::optional<UploadMarkKey> kept;
  if (!pending.empty() && pending.front().server == nullptr && pending.front().client_id) {
    kept = UploadMarkKey{*pending.front().client_id, pending.front().inline_media};
  }
  std::erase_if(tools->upload_marks, [&](const auto& entry) { return entry.first != kept; });
  if (pending.empty()) {
    tools->upload_delivery_mode.reset();
    tools->upload_schedule_value = 0;
  }
  refocus(*this, cx);
}

void ChatPreview::retry_attachment_send(std::size_t chat, ViewContext& cx) {
  const ConversationTools* tools = existing_tools(*this, chat);
  std::uint8_t mode = k_normal_send;
  if (tools != nullptr && !tools->pending_attachments.empty() && !tools->edit_state && tools->upload_delivery_mode) {
    mode = *tools->upload_delivery_mode;
  }
  submit_composer(chat, mode, cx);
}

void ChatPreview::pick_composer_files(std::size_t chat, ViewContext& cx) { pick_attachment_files(chat, 0, 0, cx); }

void ChatPreview::cancel_message_edit(std::size_t chat, ViewContext& cx) {
  ConversationTools* tools = existing_tools(*this, chat);
  if (tools == nullptr) return;
  tools->edit_state.reset();
  tools->edit_target.reset();
  tools->override_input.reset();
  refocus(*this, cx);
}

void ChatPreview::cancel_message_reply(std::size_t chat, ViewContext& cx) {
  ConversationTools* tools = existing_tools(*this, chat);
  if (tools == nullptr) return;
  tools->reply_target.reset();
  tools->quote.reset();
  refocus(*this, cx);
}

void ChatPreview::dismiss_composer_link_preview(std::size_t chat, LinkComposer composer, ViewContext& cx) {
  ConversationTools* tools = existing_tools(*this, chat);
  if (tools == nullptr || chat >= chats.size()) return;
  // The edit composer's dismissal needs an edit in progress.
  if (composer == LinkComposer::Edit && !tools->edit_state) return;
  const std::string text = cx.read(chat_composer_input(chat)).text();
  const std::vector<std::string> links = composer_links(text);
  if (links.empty()) return;
  const std::optional<std::string>& chosen =
      composer == LinkComposer::Edit ? tools->edit_state->chosen_link : tools->preview_link;
  std::string shown = links.front();
  if (chosen && std::find(links.begin(), links.end(), *chosen) != links.end()) shown = *chosen;
  if (composer == LinkComposer::Edit) {
    tools->edit_state->dismissed_link = std::move(shown);
  } else {
    tools->dismissed_link = std::move(shown);
  }
  refocus(*this, cx);
}

void ChatPreview::choose_next_composer_link(std::size_t chat, ViewContext& cx) {
  ConversationTools* tools = existing_tools(*this, chat);
  if (tools == nullptr || chat >= chats.size()) return;
  const std::vector<std::string> links = composer_links(cx.read(chat_composer_input(chat)).text());
  std::optional<std::string>& chosen = tools->edit_state ? tools->edit_state->chosen_link : tools->preview_link;
  std::optional<std::string> next = next_composer_link(links, chosen);
  if (!next) return;
  chosen = std::move(next);
  cx.notify();
}

void ChatPreview::press_record_voice(std::size_t chat, float y, bool from_keyboard, ViewContext& cx) {
  start_voice_recording(chat, y, from_keyboard, cx);
}

}  // namespace veska::desktop::chat_preview
