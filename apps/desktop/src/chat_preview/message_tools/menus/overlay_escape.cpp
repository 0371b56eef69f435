// Escape in the chat view: whether it belongs to the chat at all, the inputs
// that keep it while they compose, and the fixed order in which one press
// closes the one transient element in front. Also where the chat view's
// overlay layers and its Escape hook are installed on the root view.

#include <utility>

#include <variant>

#include "veska/desktop/chat_preview/media/library/library_view.hpp"
#include "veska/desktop/chat_preview/message_tools/attach_dialog.hpp"
#include "veska/desktop/chat_preview/message_tools/overlays.hpp"
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/desktop/chat_preview/root_state.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/message_selection.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {

namespace {

/// The profile kind of a community's card, the one card under which the
/// chat view still takes Escape while a chat overlay is open.
constexpr std::uint8_t k_community_card_kind = 12;

// Call sites of the transient elements whose features are not here yet;
// each reads as closed (false) until its owner lands.
bool close_gif_report_step(ChatPreview& view, ViewContext& cx) { return view.close_gif_report(cx); }
bool close_forward_dialog_step(ChatPreview& view, ViewContext& cx) { return view.close_forward_dialog(cx); }
bool emoji_popover_closed_marker_step(ChatPreview&) { return false; }
bool close_gif_action_panel_step(ChatPreview& view) {
  if (!view.message_tools || !view.message_tools->gif_popover.actions) return false;
  view.message_tools->gif_popover.actions.reset();
  return true;
}
bool deletion_asked(const ChatPreview& view) {
  return view.message_tools && view.message_tools->delete_confirmation.open();
}
bool attach_modal_open(const ChatPreview& view) { return view.message_tools && view.message_tools->attach_modal; }
bool close_attachment_dialog_step(ChatPreview& view, ViewContext& cx) { return view.close_attach_modal(cx); }
bool media_library_open(const ChatPreview& view) { return media::library::media_library_shown(view); }
bool settings_modal_open(const ChatPreview& view) { return view.settings_open; }
/// The message list's text selection, which the chat's Escape clears on the
/// way without ending the cascade.
void clear_message_text_selection(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools) return;
  const MessageTextSelection& selection = view.message_tools->text_selection;
  if (selection.state == TextSelectionState::None) return;
  view.on_message_selection(selection.chat, selection.message, ui::SelectionEvent{ui::SelectionEventKind::Clear}, cx);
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
  return escape_input_focused(input, window, cx) && cx.read(input).draft().marked().has_value();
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
  tools.history_period_dialog.reset();
  tools.history_period_error.reset();
  tools.history_period_form.reset();
  tools.history_period = HistoryPeriod{};
  view.invalidate_message_lookups();
  tools.pending_history_search.reset();
  view.focus_composer(cx);
}

bool ChatPreview::close_message_action_dialog(ViewContext& cx) {
  // The delete confirmation card: cancelled, the focus back in the composer.
  if (!deletion_asked(*this)) return false;
  cancel_message_delete(cx);
  return true;
}

bool ChatPreview::composer_has_focus(std::size_t chat, ViewContext& cx) const {
  if (!message_tools || chat >= chats.size()) return false;
  const auto found = message_tools->composer_states.find(chat);
  if (found == message_tools->composer_states.end()) return false;
  quirn::Window* window = chat_window(*this, cx);
  if (found->second.override_input && escape_input_focused(*found->second.override_input, window, cx)) return true;
  if (!found->second.reply_target) return false;
  return escape_input_focused(chats[chat].composer, window, cx);
}

bool ChatPreview::no_overlay_open() const {
  if (std::ranges::any_of(profile_stack.cards, [](const ProfileCard& card) { return card.menu_open; })) return false;
  if (profile_stack.cards.empty()) return true;
  return profile_stack.cards.back().kind == k_community_card_kind && chat_overlay_open(*this);
}

bool ChatPreview::media_library_escape(ViewContext& cx) {
  if (!message_tools || !media_library_open(*this)) return false;
  media::library::MediaLibraryState& slot = *message_tools->media_library.main;
  quirn::Window* window = chat_window(*this, cx);
  // A search with text keeps the key (the field clears itself).
  if (slot.search_input && !cx.read(*slot.search_input).text().empty()) return false;
  if (message_tools->viewer.state != MediaViewerSlot::State::Empty) return dismiss_topmost_overlay(cx);
  if (slot.calendar_month) {
    slot.calendar_month.reset();
    cx.notify();
    return true;
  }
  media::library::leave_media_library(*this, false, window, cx);
  return true;
}

bool ChatPreview::chat_escape(ViewContext& cx) {
  if (!message_tools || settings_modal_open(*this) || !no_overlay_open()) return false;
  quirn::Window* window = chat_window(*this, cx);
  MessageTools& tools = *message_tools;
  if (tools.history_period_dialog) {
    // A date input composing keeps the key; else a shown calendar hides, or the dialog closes.
    if (tools.history_period_form) {
      for (const auto* input : {&tools.history_period_form->from_input, &tools.history_period_form->through_input}) {
        if (input_composing_in_focus(*input, window, cx)) return false;
      }
    }
    return escape_history_period_dialog(cx);
  }
  for (const auto* input : {&tools.emoji_search_input, &tools.docked_emoji_search_input, &tools.find_in_chat_input}) {
    if (input_composing_in_focus(*input, window, cx)) return false;
  }
  if (chat_search_input && input_composing_in_focus(*chat_search_input, window, cx)) return false;
  if (const auto composer = active_composer_input(cx); composer && input_composing_in_focus(*composer, window, cx)) {
    return false;
  }
  if (tools.peer_panel && !tools.chat_popup && tools.viewer.state == MediaViewerSlot::State::Empty &&
      !deletion_asked(*this) && !attach_modal_open(*this) && !tools.history_period_dialog && online &&
      online->session && tools.peer_panel->chat < chats.size()) {
    const ChatEntry& entry = chats[tools.peer_panel->chat];
    const protocol::Uuid own = online->session->account_id();
    if (entry.direct && (entry.direct->first_member == own || entry.direct->second_member == own)) {
      const protocol::Uuid& peer = entry.direct->first_member == own ? entry.direct->second_member
                                                                      : entry.direct->first_member;
      if (!is_peer_blocked(peer)) {
        if (media_library_open(*this)) return media_library_escape(cx);
        if (close_peer_panel_popup(cx)) return true;
      }
    }
  }
  return dismiss_topmost_overlay(cx);
}

bool ChatPreview::dismiss_topmost_overlay(ViewContext& cx) {
  if (close_anchored_popup(cx)) return true;
  if (close_gif_report_step(*this, cx)) return true;
  if (close_forward_dialog_step(*this, cx)) return true;
  if (close_delivery_menu(cx)) return true;
  if (message_tools && message_tools->send_mode_page != SendModePage::Closed) {
    message_tools->send_mode_page = SendModePage::Closed;
    cx.notify();
    return true;
  }
  if (!message_tools) return false;
  MessageTools& tools = *message_tools;
  // The media viewer ends the cascade whether or not it closed.
  if (tools.viewer.state != MediaViewerSlot::State::Empty) {
    close_media_lightbox(cx);
    return true;
  }
  // Silent clean-ups that end nothing.
  clear_message_text_selection(*this, cx);
  if (tools.chat_popup && tools.chat_popup->kind == ChatPopupKind::EmojiPanel && (tools.chat_popup->key_a & 1) == 0) {
    tools.chat_popup.reset();
    tools.popup_return_focus.reset();
    tools.popup_return_element.reset();
    popup_focus_pending = false;
    focus_composer(cx);
    return true;
  }
  if (emoji_popover_closed_marker_step(*this)) return true;
  if (close_gif_action_panel_step(*this)) return true;
  if (close_message_action_dialog(cx)) return true;
  if (close_attachment_dialog_step(*this, cx)) return true;
  // The popup's remembered focus is taken either way.
  std::optional<quirn::FocusHandle> return_focus = std::exchange(tools.popup_return_focus, std::nullopt);
  const std::optional<quirn::GlobalElementId> return_element =
      std::exchange(tools.popup_return_element, std::nullopt);
  if (tools.chat_popup) {
    // The message menu, the pin popup and the other popups close alike.
    tools.chat_popup.reset();
    popup_focus_pending = false;
    reaction_people.reset();
    if (quirn::Window* window = chat_window(*this, cx); return_element && window != nullptr) {
      window->element_context().focus(*return_element);
      cx.notify();
    } else if (return_focus) {
      pending_focus_handle = std::move(return_focus);
      cx.notify();
    } else {
      focus_composer(cx);
    }
    return true;
  }
  const bool override_focused = selected_chat && composer_has_focus(*selected_chat, cx);
  if (!override_focused && tools.history_search_chat) {
    close_history_search(*this, cx);
    return true;
  }
  // The side panel (the peer's profile or the favourites' materials).
  if (tools.side_panel) {
    tools.side_panel = false;
    focus_composer(cx);
    return true;
  }
  if (!selected_chat) return false;
  const std::size_t chat = *selected_chat;
  if (tools.scheduled_queue_open_for(chat)) {
    // A saving edit keeps Escape: it ends neither the edit nor the page.
    if (const ScheduledEdit* edit = scheduled_edit_for(chat)) {
      if (!edit->saving) cancel_scheduled_edit(chat, cx);
    } else {
      close_scheduled_queue(cx);
    }
    return true;
  }
  const auto found = tools.composer_states.find(chat);
  if (found == tools.composer_states.end()) return false;
  if (found->second.override_input) {
    drop_composer_override(found->second);
    focus_composer(cx);
    return true;
  }
  if (found->second.reply_target) {
    found->second.reply_target.reset();
    found->second.quote.reset();
    focus_composer(cx);
    return true;
  }
  return false;
}

void install_chat_overlays(ChatPreview& view) {
  const auto slot = [&](OverlayLayer layer) -> OverlaySlot& {
    return view.overlay_slots[static_cast<std::size_t>(layer) - 1];
  };
  slot(OverlayLayer::SidePanel) = [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx,
                                     ViewContext& cx) { return self.render_side_panel_content(frame.viewport, ecx, cx); };
  slot(OverlayLayer::MessageMenu) = [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx,
                                       ViewContext& cx) { return self.render_chat_overlay(frame.viewport, ecx, cx); };
  slot(OverlayLayer::ComposerMenu) = [](ChatPreview& self, const OverlayFrame& frame, quirn::ElementContext& ecx,
                                        ViewContext& cx) { return self.render_composer_menu(frame.viewport, ecx, cx); };
  view.hooks.message_tools_escape = [](ChatPreview& self, ViewContext& cx) { return self.chat_escape(cx); };
  install_attach_dialog_layer(view);
  media::library::install_media_library(view);
}

}  // namespace veska::desktop::chat_preview
