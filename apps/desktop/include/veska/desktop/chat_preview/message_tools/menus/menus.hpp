#pragma once

/// The menus on the root view: the message menu, the delete confirmation, the
/// pin dialog, the chat popup host, the editor menu and Escape. Interface
/// thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/overlay_escape.hpp"
#include "veska/desktop/chat_preview/message_tools/tool_records.hpp"

namespace veska::desktop::chat_preview {

/// Closes the history search: its query emptied, its period reset, late
/// answers made stale, the focus back in the composer (overlay_escape.cpp, with the root's composition).
void close_history_search(ChatPreview& view, ViewContext& cx);

}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::message_tools::menus {

/// The message menu's state for one session: the delete confirmation and the
/// room messages the user deleted for himself.
struct MenuTools {
  DeleteConfirmation delete_confirmation;
  /// The card's "Удалить": the focus lands on it when the card opens, so
  /// Enter confirms.
  std::optional<quirn::FocusHandle> delete_confirm_focus;
  /// Room messages the user deleted for himself alone.
  std::set<MessageRef> hidden_room_messages;
  /// Where the open conversation's message area lay in the last frame: the
  /// delete card is placed over it; none until one was drawn.
  std::shared_ptr<std::optional<quirn::Bounds>> message_area = std::make_shared<std::optional<quirn::Bounds>>();
};

// --- Delete confirmation ---
/// Whether the user may delete message `position` of chat `chat` for everyone.
[[nodiscard]] bool delete_for_everyone_permitted(const ChatPreview& view, std::size_t chat, const ChatMessage& message);
/// "Удалить": opens the delete confirmation of the selected chat's loaded message.
void open_delete_confirmation(ChatPreview& view, std::size_t chat, std::uint64_t position, ViewContext& cx);
/// The card's checkbox: flips the for-everyone choice while it is offered.
void toggle_delete_for_everyone(ChatPreview& view, ViewContext& cx);
/// The card's "Удалить": closes it, then deletes the same message once.
void confirm_delete_message(ChatPreview& view, ViewContext& cx);
/// Closes the card without deleting ("Отмена", the backdrop, Escape); focus
/// goes back to the composer.
void cancel_message_delete(ChatPreview& view, ViewContext& cx);
/// An element filling the conversation's message area that notes where it
/// lies, for the delete card; none before sign-in.
[[nodiscard]] std::optional<quirn::AnyElement> message_area_probe(const ChatPreview& view);
/// The delete card over an area `height` high; none while closed.
[[nodiscard]] std::optional<quirn::AnyElement> render_delete_confirmation(ChatPreview& view, float height,
                                                                          quirn::ElementContext& ecx, ViewContext& cx);

// --- Editor menu ---
/// Layer 16: the composer's editing menu and its formatting submenu.
[[nodiscard]] std::optional<quirn::AnyElement> render_composer_menu(ChatPreview& view, quirn::Size viewport,
                                                                    quirn::ElementContext& ecx, ViewContext& cx);
/// Closes the composer menu, giving the focus back to its input; whether one was open.
bool close_anchored_popup(ChatPreview& view, ViewContext& cx);

// --- Message menu ---
/// The message context menu of popup `popup` (kind `MessageMenu`) placed
/// in a viewport of `viewport`; nothing when it has nothing to show.
[[nodiscard]] std::optional<quirn::AnyElement> render_message_menu(ChatPreview& view, const ChatPopup& popup,
                                                                   quirn::Size viewport, quirn::ElementContext& ecx,
                                                                   ViewContext& cx);
/// Where the message menu of popup `popup` puts its top left in a window of
/// `viewport`: its actions start at the pointer and its reaction strip, when
/// it shows, sits above the message's row; when the actions have no room
/// below the pointer, the whole menu opens above the message's row instead,
/// so it never covers it where the window leaves room; kept inside the window.
[[nodiscard]] quirn::Point message_menu_origin(const ChatPreview& view, const ChatPopup& popup,
                                               quirn::Size viewport);
/// The pin choices of message `message` of chat `chat`: for me, then for
/// everyone where the chat allows it; none before its pins are known.
[[nodiscard]] std::vector<PinOption> pin_options(const ChatPreview& view, std::size_t chat,
                                                 const protocol::Uuid& message);
/// The rows the message menu shows for message `position` of chat `chat`
/// (`attachment`: the attachment the menu was opened on); none for a
/// message not loaded.
[[nodiscard]] std::optional<std::vector<MessageMenuRow>> message_menu_rows(const ChatPreview& view, std::size_t chat,
                                                                           std::uint64_t position,
                                                                           std::optional<std::size_t> attachment);
/// "Ответить фрагментом": the reply quoting the selected fragment (nothing without one).
void reply_with_quote(ChatPreview& view, std::size_t chat, std::uint64_t position, ViewContext& cx);
/// The unread row: dismisses the menu, then sets or clears the manual unread mark.
void toggle_unread_mark(ChatPreview& view, std::size_t chat, bool set, std::uint64_t position, ViewContext& cx);
/// "Назначить быстрой реакцией": the quick reaction becomes `emoji`.
void set_quick_reaction(ChatPreview& view, std::size_t chat, std::string emoji, ViewContext& cx);

// --- Pin dialog ---
/// The pin dialog of popup `popup` (kind `PinConfirm`) over an area
/// `height` high; none when it has nothing to offer.
[[nodiscard]] std::optional<quirn::AnyElement> render_pin_dialog(ChatPreview& view, const ChatPopup& popup,
                                                                 float height, quirn::ElementContext& ecx,
                                                                 ViewContext& cx);
/// A scope row's click: the pin dialog marks scope `scope`.
void select_pin_scope(ChatPreview& view, std::uint8_t scope, ViewContext& cx);
/// The pin dialog's confirmation: closes it, then sends `choice` when it is still offered.
void confirm_pin_choice(ChatPreview& view, std::size_t chat, PinOption choice, bool pin, ViewContext& cx);

// --- Popup host ---
/// Opens `popup` as the chat view's one popup: checks that chat
/// `popup.chat` may have it (the selected chat, or any conversation for
/// the delete confirmation), prepares what the kind needs, stores it,
/// remembers the element to refocus when none was open, and redraws. The
/// chat actions of a conversation open the header's item menu instead.
void open_chat_popover(ChatPreview& view, ChatPopup popup, ViewContext& cx);
/// The focus a transient element of the chat view gives back when it
/// closes: the selected chat's composer while it has the focus in the main
/// window (`composer` set then), else the view's own handle.
[[nodiscard]] std::optional<quirn::FocusHandle> focus_to_give_back(ChatPreview& view, bool& composer, ViewContext& cx);
/// Whether `popup` passes the opening checks of `open_chat_popover`.
[[nodiscard]] bool chat_popover_allowed(const ChatPreview& view, const ChatPopup& popup);
/// Layer 6: the one chat popup of `message_tools->chat_popup`, anchored over a
/// full-window backdrop whose presses close it; nothing while it may not show.
[[nodiscard]] std::optional<quirn::AnyElement> render_chat_overlay(ChatPreview& view, quirn::Size viewport,
                                                                   quirn::ElementContext& ecx, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::message_tools::menus
