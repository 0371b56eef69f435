#pragma once

/// The input rules of the chat screen's root element "chat-root": the key
/// context chosen by each render, the sidebar resize drag, the thresholds
/// that start the drags of lists, the user-activity mark that keeps the own
/// presence current, the formatting shortcuts and the start-up key record.

#include <optional>
#include <string_view>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/input.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview {

/// The key context of "chat-root": the community panel's while it is open
/// and the settings are not shown in this window, the settings' while they
/// are, else the application's.
[[nodiscard]] std::string_view root_key_context(bool community_panel_open, bool settings_shown_here);

/// The chat-list width a resize drag at window x gives: x less the 8 px outer
/// padding, kept within 352..560.
[[nodiscard]] float sidebar_width_for_pointer(float x);

/// Whether a pending drag starts: the pointer moved `distance` px from the
/// press or more, or at least 6 px once 120 ms have passed since it.
[[nodiscard]] bool drag_threshold_met(quirn::Point press, quirn::Point pointer, quirn::Duration since_press,
                                      float distance);
/// The chat-list item drag's distance and the community room drag's.
inline constexpr float k_item_drag_distance = 14;
inline constexpr float k_room_drag_distance = 18;

/// Whether a user input at `now` republishes the own presence: always, unless
/// the presence is already active and the previous input lies less than 120
/// whole seconds back.
[[nodiscard]] bool presence_publish_due(bool presence_active, std::optional<quirn::Instant> last_input,
                                        quirn::Instant now);

/// The formats the composer's shortcuts apply.
enum class FormatShortcut {
  Bold,
  Italic,
  Underline,
  Monospace,
  Link,
  Strikethrough,
  CodeBlock,
  Quote,
  Spoiler,
  /// Applies no style: the selection loses its formatting.
  ClearFormatting,
};

/// The format a key down applies, or none: Ctrl held, Alt not, not repeated.
/// Each Latin key also works as the Cyrillic letter on the same key of the
/// Russian layout; shifted punctuation arrives as its own character with
/// Shift cleared (">" or "ю" for Ctrl+Shift+.).
[[nodiscard]] std::optional<FormatShortcut> format_shortcut(const quirn::Modifiers& modifiers, std::string_view key,
                                                            bool repeat);

/// Whether the start-up diagnostics record a key down: A without modifiers,
/// or Ф (the same key on the Russian layout), not repeated.
[[nodiscard]] bool startup_key_recorded(const quirn::Modifiers& modifiers, std::string_view key, bool repeat);

/// Whether a key down asks for the call surface's participant menu:
/// Shift+F10 with Control, Alt and the platform key released, not repeated.
[[nodiscard]] bool call_menu_key(const quirn::Modifiers& modifiers, std::string_view key, bool repeat);
/// The keyboard's stand-ins for pointer actions, each forwarding to the
/// surface that owns the action and answering whether it took the key.
///
/// A voice message's position control at `position` (a fraction of the
/// length): Home, End, Left and Right, whatever else is held, seek the
/// playing message to 0, 1, 5 % back or 5 % on (the player decides about a
/// position outside 0..1); taken even when nothing plays.
bool voice_seek_key(ChatPreview& view, float position, const quirn::KeyPress& key, ViewContext& cx);
/// A message row: Shift+F10, whatever else is held, or the menu key opens
/// the row's menu at the pointer `pointer`.
bool chat_row_menu_key(ChatPreview& view, std::size_t chat, std::uint64_t message, quirn::Point pointer,
                       const quirn::KeyDownEvent& event, ViewContext& cx);
/// Shift+F10 (`call_menu_key`) over the call surface: the selected
/// participant's menu at the centre of `window`, when `call_menu_allowed`.
bool participant_menu_key(ChatPreview& view, quirn::Window& window, const quirn::KeyDownEvent& event,
                          ViewContext& cx);
/// A chat's voice-message button: Enter or Space presses it as a pointer
/// press at the top would, from the keyboard (the recording locks at once).
bool voice_button_key(ChatPreview& view, std::size_t chat, const quirn::KeyDownEvent& event, ViewContext& cx);
/// The media viewer: Left or Right without modifiers opens the viewable
/// item before or after the shown one, when there is one; the key is taken
/// either way.
bool lightbox_arrow_key(ChatPreview& view, const quirn::KeyDownEvent& event, ViewContext& cx);
/// The composer's popover: Left or Right without modifiers marks it as
/// worked from the keyboard (`MessageTools::composer_popover_keys`) while
/// signed in; the key is taken either way, so nothing behind the popover
/// moves.
bool mark_arrow_key(ChatPreview& view, const quirn::KeyDownEvent& event, ViewContext& cx);
/// The start-up measurement's typed-key record (`startup_key_recorded`):
/// logged when the selected chat's composer holds the focus of `window`
/// and the measurement logs keys; the key always goes on to the composer.
void mark_chat_input_key(ChatPreview& view, quirn::Window& window, const quirn::KeyDownEvent& event, ViewContext& cx);
/// A press, the wheel or a key anywhere in the chat screen: republishes the
/// own presence while it is tracked and `presence_publish_due`.
void note_presence_activity(ChatPreview& view, ViewContext& cx);
/// The sound switch of the screen-share dialog: flips the dialog's sound
/// choice and keeps it as the account's own, only while that dialog is the
/// call surface's open menu.
void toggle_audio_choice(ChatPreview& view, ViewContext& cx);
/// The call dialogs' close button and the switch dialog's "Отмена": closes
/// the open call menu.
void close_call_menu_click(ChatPreview& view, ViewContext& cx);

/// Whether the participant menu may open from the keyboard: the settings
/// closed, no profile card (nor one waiting for the focus), none of the
/// root's overlays open, the call surface shown for the selected chat with a
/// tile selected and neither a pop-up nor a menu of its own open.
[[nodiscard]] bool call_menu_allowed(const ChatPreview& view);

/// Whether F6 may move between the search field and the composer: online,
/// the keyboard navigation switch on, the settings, the community management
/// and any message dialog closed, no profile card (nor one waiting for the
/// focus), no message side panel, no call surface shown for the selected
/// chat, and a chat search to move to.
[[nodiscard]] bool search_composer_switch_allowed(const ChatPreview& view);

/// One pointer move over the chat screen at window point `pointer` with the
/// left button `held`, `list_width` being the chat-list width of the render
/// the handlers belong to, at `now`: locks a voice press slid 32 px up,
/// resizes the chat list while that drag runs (and does nothing else), else
/// moves the list drags (starting pending ones past their thresholds) and
/// cuts the call surface's transient chrome short over the sidebar.
void root_pointer_move(ChatPreview& view, quirn::Point pointer, bool held, float list_width, quirn::Instant now,
                       ViewContext& cx);
/// A left release over the chat screen (`inside`) or outside it: ends the
/// resize, completes a community room drag, drops a started chat-list drag
/// (cancels it outside) and completes an unlocked voice press.
void root_pointer_release(ChatPreview& view, quirn::Window& window, quirn::Point pointer, bool inside,
                          ViewContext& cx);

/// Ctrl+F: leaves a selected community, opens the search palette and focuses
/// the chat search field; consumed without effect while the settings are open.
void focus_search(ChatPreview& view, ViewContext& cx);

/// A left press on the resize handle starts resizing the chat list.
void on_sidebar_resize_press(quirn::Div& handle, ViewContext& cx);
/// The root's pointer handlers: moves (`root_pointer_move`) with the chat-list
/// width `list_width` of this render, and a left release anywhere, over the
/// window or outside it (`root_pointer_release`).
void on_root_pointer(quirn::Div& root, float list_width, ViewContext& cx);
/// The root's handlers of the key table's actions.
void on_root_actions(quirn::Div& root, ViewContext& cx);
/// The root's key, press, wheel and editing-action handlers, in their
/// registration order: the user-activity mark, the Escape cascade, Paste,
/// Up, Cancel, the formatting shortcuts, the start-up key record, Tab and
/// Shift+Tab, F6, the diagnostics actions and the pointer handlers.
void on_root_input(quirn::Div& root, float list_width, ViewContext& cx);

/// Escape in the chat screen: closes the most recent transient element of
/// `window` (the open dialog, the network panel, the voice-invite picker);
/// whether it closed one.
bool root_escape_cascade(ChatPreview& view, quirn::Window& window, ViewContext& cx);
/// The community panel's Escape: the picker, else one step back in the panel.
void dismiss_community(ChatPreview& view, quirn::Window& window, ViewContext& cx);
/// Tab (forward) or Shift+Tab in the main window: kept inside the open
/// dialog of this window, else moving through the window. Inside the
/// composer's popover it marks the popover as worked from the keyboard, as
/// `mark_arrow_key` does.
void move_root_focus(ChatPreview& view, quirn::Window& window, bool forward, ViewContext& cx);
/// One Tab step kept inside a dialog: focus that leaves `dialog` lands on its
/// target for that direction.
void trap_dialog_focus(quirn::ElementContext& ecx, const DialogFocus& dialog, bool forward);
/// The incoming-call dialog's and the history period dialog's Tab handlers:
/// consumed whenever their dialog is shown; the incoming-call dialog keeps
/// the focus where it is while its answer is being sent.
void on_incoming_call_focus(quirn::Div& dialog, ViewContext& cx);
void on_history_period_focus(quirn::Div& dialog, ViewContext& cx);
/// The media library's panel keeps Tab inside itself: past its last element
/// the focus goes to "library-back", before its first to "library-close".
void on_media_library_focus(quirn::Div& panel, ViewContext& cx);

}  // namespace veska::desktop::chat_preview
