// The chat view's own keys (Ctrl+J, a typed Ctrl+V, Up in the empty
// composer) and the states of the message tools that hold them back. The
// root's listeners in root_handlers.cpp and the message row's key listener
// call these.

#include "veska/desktop/chat_preview/message_tools/chat_keys.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"

#include <ranges>
#include <string>

#include "veska/quirn/keymap.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

namespace {

/// Whether the delete confirmation card is open.
bool delete_confirmation_open(const ChatPreview& view) {
  return view.message_tools && view.message_tools->menus->delete_confirmation.open();
}

/// The forwarding dialog (or its ban confirmation).
bool forwarding_dialog_open(const ChatPreview& view) {
  return view.online && view.message_tools && view.message_tools->forward_overlay.has_value();
}

/// The GIF report dialog.
bool gif_report_open(const ChatPreview& view) {
  return view.message_tools && view.message_tools->gif_popover->report.has_value();
}

/// The attachment dialog, whichever chat it belongs to.
bool attachment_dialog_open(const ChatPreview& view) {
  return view.message_tools && view.message_tools->attach_modal.has_value();
}

bool input_focused(const quirn::Entity<ui::TextInput>& input, quirn::Window& window, ViewContext& cx) {
  const quirn::FocusHandle handle =
      cx.update_entity(input, [](ui::TextInput& field, ui::TextInput::Cx& icx) { return field.focus_handle(icx.app()); });
  return window.element_context().is_focused(handle);
}

/// Whether one of the view's search fields holds the focus of `window`.
bool search_field_focused(const ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  if (view.chat_search_input && input_focused(*view.chat_search_input, window, cx)) return true;
  if (!view.message_tools) return false;
  const MessageTools& tools = *view.message_tools;
  for (const auto* input : {&tools.find_in_chat_input, &tools.history_author_input, &tools.emoji_search_input,
                            &tools.docked_emoji_search_input}) {
    if (input_focused(*input, window, cx)) return true;
  }
  return false;
}

}  // namespace

bool unread_jump_key(const quirn::Modifiers& modifiers, std::string_view key, bool repeat) {
  if (repeat || !modifiers.control || modifiers.alt || modifiers.shift || modifiers.platform || modifiers.function) {
    return false;
  }
  const std::string name = quirn::normalize_key_name(key);
  return name == "j" || name == "о";
}

bool paste_key(const quirn::Modifiers& modifiers, std::string_view key, bool repeat) {
  if (repeat || !modifiers.control || modifiers.alt || modifiers.shift) return false;
  const std::string name = quirn::normalize_key_name(key);
  return name == "v" || name == "м";
}

bool chat_shortcuts_allowed(const ChatPreview& view) {
  if (!view.selected_chat || *view.selected_chat >= view.chats.size()) return false;
  if (ask_operation(view.settings_operations->settings_shown, false, view) || !view.profile_stack.cards.empty())
    return false;
  if (!view.message_tools) return true;
  const MessageTools& tools = *view.message_tools;
  if (tools.side_panel || forwarding_dialog_open(view) || gif_report_open(view)) return false;
  if (attachment_dialog_open(view) || delete_confirmation_open(view)) return false;
  return tools.scheduled_edit_of(*view.selected_chat) == nullptr;
}

bool message_tools_allow_search_switch(const ChatPreview& view) {
  if (!view.message_tools) return true;
  const MessageTools& tools = *view.message_tools;
  if (tools.chat_popup || tools.side_panel || tools.history_period_dialog) return false;
  // The modal dialogs keep the focus inside them.
  return !delete_confirmation_open(view) && !attachment_dialog_open(view) && !gif_report_open(view);
}

std::optional<std::uint64_t> last_own_message(const ChatPreview& view, std::size_t chat) {
  if (chat >= view.chats.size()) return std::nullopt;
  const bool server_mode = view.online.has_value();
  for (const ChatMessage& message : view.chats[chat].messages | std::views::reverse) {
    if (!message.outgoing) continue;
    // Online, a message the server has not numbered yet cannot be edited.
    if (server_mode && message.server_id.is_nil()) continue;
    return message.id;
  }
  return std::nullopt;
}

bool edit_last_own_message(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (!chat_shortcuts_allowed(view) || view.selected_chat != chat) return false;
  if (view.message_tools) {
    const auto tools = view.message_tools->composer_states.find(chat);
    if (tools != view.message_tools->composer_states.end() && tools->second.edit_target) return false;
  }
  const ui::TextInput& input = cx.read(message_tools::composer::chat_composer_input(view, chat));
  if (input.is_read_only() || !input.text().empty()) return false;
  const std::optional<std::uint64_t> position = last_own_message(view, chat);
  if (!position) return false;
  // A GIF or a video cannot be edited: the older own messages are not tried.
  if (chat_rules::first_video_attachment(view, chat, *position)) return false;
  message_tools::composer::begin_message_edit(view, chat, *position, cx);
  return true;
}

bool jump_to_unread_marker(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (!chat_shortcuts_allowed(view) || view.selected_chat != chat) return false;
  if (!message_tools::server::chat_server_supports_reading_state(view, chat)) return false;
  // Reading target 1: the unread marker.
  reading::jump_in_history(view, chat, 1, cx);
  return true;
}

bool paste_key_into_composer(ChatPreview& view, quirn::Window& window, ViewContext& cx) {
  if (!view.selected_chat || !view.hooks.paste_into_composer) return false;
  if (search_field_focused(view, window, cx)) return false;
  return view.hooks.paste_into_composer(view, *view.selected_chat, PasteSource::KeyPress, window, cx);
}

void install_chat_key_hooks(RootHooks& hooks) { hooks.start_edit = &edit_last_own_message; }

}  // namespace veska::desktop::chat_preview
