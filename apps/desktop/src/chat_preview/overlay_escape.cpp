// Escape in the chat view: whether it belongs to the chat at all, the inputs
// that keep it while they compose, and the fixed order in which one press
// closes the one transient element in front. Also where the chat view's
// overlay layers and its Escape hook are installed on the root view.

#include <utility>

#include <variant>

#include "veska/desktop/chat_preview/records/profiles.hpp"
#include "veska/desktop/chat_preview/media/library/library_view.hpp"
#include "veska/desktop/chat_preview/message_tools/attach_dialog.hpp"
#include "veska/desktop/chat_preview/message_tools/overlays.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/desktop/chat_preview/root_state.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/gifs/gifs.hpp"
#include "veska/desktop/chat_preview/media/viewer/viewer.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/attachments/attachments.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/media/library/library_state.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/message_selection.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/desktop/chat_preview/emoji/emoji.hpp"
#include "veska/desktop/chat_preview/records/emoji.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/history_search.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"
#include "veska/desktop/chat_preview/records/community_management.hpp"

namespace veska::desktop::chat_preview {

namespace {

// The steps that close one transient element each, or say it was not open.
bool close_gif_report_step(ChatPreview& view, ViewContext& cx) { return gifs::close_gif_report(view, cx); }
bool close_forward_dialog_step(ChatPreview& view, ViewContext& cx) {
  return message_tools::forwarding::close_forward_dialog(view, cx);
}
/// The composer popover just closed leaves its marker: one Escape clears
/// it, the focus staying where it is.
bool emoji_popover_closed_marker_step(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools || !view.message_tools->emoji_picker->closed_marker) return false;
  view.message_tools->emoji_picker->closed_marker.reset();
  cx.notify();
  return true;
}
/// The composer's emoji or GIF popover opened by hovering its button, open
/// or about to close: it goes before anything beneath it, its marker with it.
bool close_hovered_composer_popover(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools) return false;
  emoji::EmojiPickerState& picker = *view.message_tools->emoji_picker;
  if (picker.emoji_slot.state == emoji::PopoverSlot::k_closed && picker.gif_slot.state == emoji::PopoverSlot::k_closed)
    return false;
  emoji::close_composer_popovers(view, cx);
  picker.closed_marker.reset();
  message_tools::composer::focus_composer(view, cx);
  return true;
}
bool close_gif_action_panel_step(ChatPreview& view) {
  if (!view.message_tools || !view.message_tools->gif_popover->actions) return false;
  view.message_tools->gif_popover->actions.reset();
  return true;
}
bool deletion_asked(const ChatPreview& view) {
  return view.message_tools && view.message_tools->menus->delete_confirmation.open();
}
bool attach_modal_open(const ChatPreview& view) { return view.message_tools && view.message_tools->attach_modal; }
bool close_attachment_dialog_step(ChatPreview& view, ViewContext& cx) {
  return message_tools::attachments::close_attach_modal(view, cx);
}
bool media_library_open(const ChatPreview& view) { return media::library::media_library_shown(view); }
bool settings_modal_open(const ChatPreview& view) {
  return ask_operation(view.settings_operations->settings_shown, false, view);
}
/// The message list's text selection, which the chat's Escape clears on the
/// way without ending the cascade.
void clear_message_text_selection(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools) return;
  const MessageTextSelection& selection = view.message_tools->text_selection;
  if (selection.state == TextSelectionState::None) return;
  message_list::on_message_selection(view, selection.chat, selection.message,
                                     ui::SelectionEvent{ui::SelectionEventKind::Clear}, cx);
}

/// The chat view's window (the main window), when it is open.
quirn::Window* chat_window(const ChatPreview& view, ViewContext& cx) {
  return view.main_window ? cx.app().window(*view.main_window) : nullptr;
}

/// Whether `input` has the window's focus.
bool escape_input_focused(const quirn::Entity<ui::TextInput>& input, quirn::Window* window, ViewContext& cx) {
  if (window == nullptr) return false;
  const auto& handle = cx.read(input).focus_handle();
  return handle && window->element_context().is_focused(*handle);
}

/// Whether `input` has the focus and an input-method composition runs in it.
bool input_composing_in_focus(const quirn::Entity<ui::TextInput>& input, quirn::Window* window, ViewContext& cx) {
  return window != nullptr && input_focus_flag(cx.app(), *window, input);
}

/// Whether the selected conversation has an edit input or a reply target.
bool selected_conversation_overrides(const ChatPreview& view) {
  if (!view.selected_chat) return false;
  const auto found = view.message_tools->composer_states.find(*view.selected_chat);
  return found != view.message_tools->composer_states.end() &&
         (found->second.override_input || found->second.reply_target);
}

bool chat_overlay_open(const ChatPreview& view) {
  if (!view.message_tools) return false;
  const MessageTools& tools = *view.message_tools;
  return tools.chat_popup || view.composer_menu || tools.viewer.state != MediaViewerSlot::State::Empty ||
         deletion_asked(view) || attach_modal_open(view) || tools.history_search_chat ||
         selected_conversation_overrides(view) || tools.send_mode_page != SendModePage::Closed ||
         tools.scheduled_queue || !std::holds_alternative<std::monostate>(tools.delivery_menu);
}

/// Drops chat `chat`'s edit input (the edit of a sent message ends with it).
void drop_composer_override(ConversationTools& tools) {
  tools.override_input.reset();
  tools.edit_state.reset();
  tools.edit_target.reset();
}

}  // namespace

void close_history_search(ChatPreview& view, ViewContext& cx) {
  MessageTools& tools = *view.message_tools;
  tools.history_search_chat.reset();
  cx.update_entity(tools.find_in_chat_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
    input.set_text("", ui::InputWindow{}, icx);
  });
  tools.clear_panel_focus();
  tools.history_period = HistoryPeriod{};
  message_tools::state::invalidate_message_lookups(view, cx);
  tools.pending_history_search.reset();
  message_tools::composer::focus_composer(view, cx);
}

bool message_tools::menus::close_message_action_dialog(ChatPreview& view, ViewContext& cx) {
  // The delete confirmation card: cancelled, the focus back in the composer.
  if (!deletion_asked(view)) return false;
  cancel_message_delete(view, cx);
  return true;
}

bool message_tools::menus::composer_has_focus(const ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (!view.message_tools || chat >= view.chats.size()) return false;
  const auto found = view.message_tools->composer_states.find(chat);
  if (found == view.message_tools->composer_states.end()) return false;
  quirn::Window* window = chat_window(view, cx);
  if (found->second.override_input && escape_input_focused(*found->second.override_input, window, cx)) return true;
  if (!found->second.reply_target) return false;
  return escape_input_focused(view.chats[chat].composer, window, cx);
}

bool message_tools::menus::no_overlay_open(const ChatPreview& view) {
  if (std::ranges::any_of(view.profile_stack.cards, [](const ProfileCard& card) { return card.menu_open; }))
    return false;
  if (view.profile_stack.cards.empty()) return true;
  // A community's information card is the one card under which the chat
  // view still takes Escape while a chat overlay is open.
  return ask_operation(view.community_management_operations->community_info_in_front, false, view) &&
         chat_overlay_open(view);
}

bool message_tools::menus::media_library_escape(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools || !media_library_open(view)) return false;
  // A popup over the library (a file of it shown in the attachment popup)
  // closes before the library.
  if (view.message_tools->chat_popup) return dismiss_topmost_overlay(view, cx);
  media::library::MediaLibraryState& slot = *view.message_tools->media_library->main;
  quirn::Window* window = chat_window(view, cx);
  // A search with text keeps the key (the field clears itself).
  if (slot.search_input && !cx.read(*slot.search_input).text().empty()) return false;
  if (view.message_tools->viewer.state != MediaViewerSlot::State::Empty) return dismiss_topmost_overlay(view, cx);
  if (slot.calendar_month) {
    slot.calendar_month.reset();
    cx.notify();
    return true;
  }
  media::library::leave_media_library(view, false, window, cx);
  return true;
}

bool message_tools::menus::chat_escape(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools || settings_modal_open(view) || !no_overlay_open(view)) return false;
  quirn::Window* window = chat_window(view, cx);
  MessageTools& tools = *view.message_tools;
  if (tools.history_period_dialog) {
    // A date input composing keeps the key; else a shown calendar hides, or the dialog closes.
    if (tools.history_period_form) {
      for (const auto* input : {&tools.history_period_form->from_input, &tools.history_period_form->through_input}) {
        if (input_composing_in_focus(*input, window, cx)) return false;
      }
    }
    return message_tools::search::escape_history_period_dialog(view, cx);
  }
  for (const auto* input : {&tools.emoji_search_input, &tools.docked_emoji_search_input, &tools.find_in_chat_input}) {
    if (input_composing_in_focus(*input, window, cx)) return false;
  }
  if (view.chat_search_input && input_composing_in_focus(*view.chat_search_input, window, cx)) return false;
  if (const auto composer = active_composer_input(view, cx);
      composer && input_composing_in_focus(*composer, window, cx)) {
    return false;
  }
  if (tools.peer_panel && !tools.chat_popup && tools.viewer.state == MediaViewerSlot::State::Empty &&
      !deletion_asked(view) && !attach_modal_open(view) && !tools.history_period_dialog && view.online &&
      view.online->session && tools.peer_panel->chat < view.chats.size()) {
    const ChatEntry& entry = view.chats[tools.peer_panel->chat];
    const protocol::Uuid own = view.online->session->account_id();
    if (entry.direct && (entry.direct->first_member == own || entry.direct->second_member == own)) {
      const protocol::Uuid& peer = entry.direct->first_member == own ? entry.direct->second_member
                                                                      : entry.direct->first_member;
      if (!direct_chats::is_peer_blocked(view, peer)) {
        if (media_library_open(view)) return media_library_escape(view, cx);
        if (message_tools::composer::close_peer_panel_popup(view, cx)) return true;
      }
    }
  }
  return dismiss_topmost_overlay(view, cx);
}

bool message_tools::menus::dismiss_topmost_overlay(ChatPreview& view, ViewContext& cx) {
  if (close_anchored_popup(view, cx)) return true;
  if (close_gif_report_step(view, cx)) return true;
  if (close_forward_dialog_step(view, cx)) return true;
  if (message_tools::delivery_modes::close_delivery_menu(view, cx)) return true;
  if (view.message_tools && view.message_tools->send_mode_page != SendModePage::Closed) {
    view.message_tools->send_mode_page = SendModePage::Closed;
    cx.notify();
    return true;
  }
  if (!view.message_tools) return false;
  MessageTools& tools = *view.message_tools;
  // The media viewer ends the cascade whether or not it closed.
  if (tools.viewer.state != MediaViewerSlot::State::Empty) {
    media::viewer::close_media_lightbox(view, cx);
    return true;
  }
  // Silent clean-ups that end nothing.
  clear_message_text_selection(view, cx);
  if (tools.chat_popup && tools.chat_popup->kind == ChatPopupKind::EmojiPanel && (tools.chat_popup->key_a & 1) == 0) {
    tools.chat_popup.reset();
    tools.popup_return_focus.reset();
    tools.popup_return_element.reset();
    view.popup_focus_pending = false;
    message_tools::composer::focus_composer(view, cx);
    return true;
  }
  if (close_hovered_composer_popover(view, cx)) return true;
  if (emoji_popover_closed_marker_step(view, cx)) return true;
  if (close_gif_action_panel_step(view)) return true;
  if (close_message_action_dialog(view, cx)) return true;
  if (close_attachment_dialog_step(view, cx)) return true;
  // The popup's remembered focus is taken either way.
  std::optional<quirn::FocusHandle> return_focus = std::exchange(tools.popup_return_focus, std::nullopt);
  const std::optional<quirn::GlobalElementId> return_element =
      std::exchange(tools.popup_return_element, std::nullopt);
  if (tools.chat_popup) {
    // The message menu, the pin popup and the other popups close alike.
    tools.chat_popup.reset();
    tools.attachment_return_focus.reset();
    view.popup_focus_pending = false;
    view.reaction_people.reset();
    if (quirn::Window* window = chat_window(view, cx); return_element && window != nullptr) {
      window->element_context().focus(*return_element);
      cx.notify();
    } else if (return_focus) {
      view.pending_focus_handle = std::move(return_focus);
      cx.notify();
    } else {
      message_tools::composer::focus_composer(view, cx);
    }
    return true;
  }
  const bool override_focused = view.selected_chat && composer_has_focus(view, *view.selected_chat, cx);
  if (!override_focused && tools.history_search_chat) {
    close_history_search(view, cx);
    return true;
  }
  // The side panel (the peer's profile or the favourites' materials). The
  // profile it shows closes as a whole, so its late loads are dropped; a
  // profile of another chat is not what the user sees and stays.
  if (tools.side_panel && tools.side_panel_chat &&
      ask_operation(view.profiles_operations->peer_profile_open_for, false, view, *tools.side_panel_chat) &&
      ask_operation(view.profiles_operations->close_peer_profile, false, view, cx)) {
    return true;
  }
  if (tools.side_panel) {
    tools.side_panel = false;
    message_tools::composer::focus_composer(view, cx);
    return true;
  }
  if (!view.selected_chat) return false;
  const std::size_t chat = *view.selected_chat;
  if (tools.scheduled_queue_open_for(chat)) {
    // A saving edit keeps Escape: it ends neither the edit nor the page.
    if (const ScheduledEdit* edit = message_tools::delivery_modes::scheduled_edit_for(view, chat)) {
      if (!edit->saving) message_tools::delivery_modes::cancel_scheduled_edit(view, chat, cx);
    } else {
      message_tools::delivery_modes::close_scheduled_queue(view, cx);
    }
    return true;
  }
  const auto found = tools.composer_states.find(chat);
  if (found == tools.composer_states.end()) return false;
  if (found->second.override_input) {
    drop_composer_override(found->second);
    message_tools::composer::focus_composer(view, cx);
    return true;
  }
  if (found->second.reply_target) {
    found->second.reply_target.reset();
    found->second.quote.reset();
    message_tools::composer::focus_composer(view, cx);
    return true;
  }
  return false;
}

void install_chat_overlays(ChatPreview& view) {
  const auto slot = [&](OverlayLayer layer) -> OverlaySlot& {
    return view.overlay_slots[static_cast<std::size_t>(layer) - 1];
  };
  slot(OverlayLayer::SidePanel) = [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx,
                                     ViewContext& cx) {
    return message_tools::composer::render_side_panel_content(self, frame.viewport, ecx, cx);
  };
  slot(OverlayLayer::MessageMenu) = [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx,
                                       ViewContext& cx) {
    return message_tools::menus::render_chat_overlay(self, frame.viewport, ecx, cx);
  };
  slot(OverlayLayer::ComposerMenu) = [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx,
                                        ViewContext& cx) {
    return message_tools::menus::render_composer_menu(self, frame.viewport, ecx, cx);
  };
  view.hooks.message_tools_escape = [](ChatPreview& self, ViewContext& cx) {
    return message_tools::menus::chat_escape(self, cx);
  };
  install_attach_dialog_layer(view);
  media::library::install_media_library(view);
}

}  // namespace veska::desktop::chat_preview
