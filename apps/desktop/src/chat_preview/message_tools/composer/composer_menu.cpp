// Opening the composer's right-click editing menu, and the same menu over the
// attachment dialog's caption: whether it may open, what it offers
// (formatting, paste from what the clipboard holds) and the composer's
// floating parts it closes first.

#include <algorithm>
#include <variant>

#include "veska/desktop/chat_preview/message_tools/overlays.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/quirn/platform.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/attach_modal.hpp"

namespace veska::desktop::chat_preview {

namespace {

/// Call site of the attach button's hover menu, which closes with its
/// pending hover task when the editing menu opens (nothing until it lands).
void close_attach_hover_menu(ChatPreview&) {}

/// Whether a message-tools operation (an edit among them) is open for `chat`.
bool operation_pending(const ChatPreview& view, std::size_t chat) {
  const MessageTools& tools = *view.message_tools;
  if (tools.operation_target == chat) return true;
  const auto found = tools.composer_states.find(chat);
  return found != tools.composer_states.end() && (found->second.override_input || found->second.edit_state);
}

}  // namespace

bool composer_paste_allowed(const std::optional<quirn::ClipboardContent>& clipboard, bool operation_pending) {
  if (!clipboard || clipboard->entries.empty()) return false;
  const auto holds = [&]<class T>(std::type_identity<T>) {
    return std::ranges::any_of(clipboard->entries,
                               [](const quirn::ClipboardEntry& entry) { return std::holds_alternative<T>(entry); });
  };
  if (holds(std::type_identity<quirn::ClipboardText>{})) return true;
  return holds(std::type_identity<quirn::ClipboardImage>{}) && !operation_pending;
}

namespace {

/// Opens the editing menu over `input`, which belongs to chat `chat`.
void open_editing_menu(ChatPreview& view, std::size_t chat, quirn::Entity<ui::TextInput> input, quirn::Point pointer,
                       bool formatting, ViewContext& cx) {
  const bool paste = composer_paste_allowed(cx.app().platform().read_from_clipboard(), operation_pending(view, chat));
  close_attach_hover_menu(view);
  // The menu takes the composer's popover's place and ends the popover's
  // keyboard use: the popover opens without its focus ring again.
  if (const auto& popup = view.message_tools->chat_popup; popup && popup->composer_popover()) {
    view.message_tools->chat_popup.reset();
  }
  view.message_tools->composer_popover_keys = false;
  ChatPreview::ComposerMenu menu{cx.app().focus_handle(), std::move(input), chat, pointer, formatting, false, paste};
  view.pending_focus_handle = menu.focus;
  view.composer_menu = std::move(menu);
  cx.notify();
}

/// Whether the editing menu may open for chat `chat`: its conversation is on
/// screen, and the message menu does not hold the chat view's menu slot.
bool editing_menu_may_open(const ChatPreview& view, std::size_t chat) {
  if (!view.message_tools || view.selected_chat != chat || chat >= view.chats.size()) return false;
  return !(view.message_tools->chat_popup && view.message_tools->chat_popup->kind == ChatPopupKind::MessageMenu);
}

}  // namespace

void message_tools::composer::open_composer_context_menu(ChatPreview& view, std::size_t chat, quirn::Point pointer,
                                                         std::uint8_t flags, ViewContext& cx) {
  if (!editing_menu_may_open(view, chat)) return;
  const bool formatting = (flags & ChatPreview::k_menu_offers_formatting) != 0 && formatting_available(view, chat);
  open_editing_menu(view, chat, chat_composer_input(view, chat), pointer, formatting, cx);
}

void message_tools::composer::open_caption_context_menu(ChatPreview& view, quirn::Point pointer, ViewContext& cx) {
  if (!view.message_tools || !view.message_tools->attach_modal) return;
  const std::size_t chat = view.message_tools->attach_modal->chat;
  if (!editing_menu_may_open(view, chat)) return;
  // The styles apply to the composer's text, so the caption's menu offers none.
  open_editing_menu(view, chat, view.message_tools->attach_modal->caption_input, pointer, false, cx);
}

}  // namespace veska::desktop::chat_preview
