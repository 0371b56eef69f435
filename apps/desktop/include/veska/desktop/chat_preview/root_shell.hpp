#pragma once

/// The root shell's operations: dialogs, overlays and slots, the settings'
/// window, the composer's formatting and error line, the item and room drags'
/// ends and the user's activity mark. Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/quirn/elements.hpp"

namespace veska::desktop::chat_preview {

// --- Root shell ---
/// Closes the open dialog when it belongs to `window` and gives the focus
/// back; whether it closed one.
bool close_dialog_in(ChatPreview& view, quirn::Window& window, ViewContext& cx);
/// Closes the voice-invite picker and gives the focus back (in `window`);
/// whether it was open.
bool close_popover(ChatPreview& view, quirn::Window& window, ViewContext& cx);
/// Opens a direct conversation with `person` in the main window: at once
/// from the main window, else after the current update, dropped when the
/// main window or its view is gone by then.
void open_direct_conversation_with(ChatPreview& view, std::string person, quirn::Window& window, ViewContext& cx);
/// Whether one of the root's own overlays is open in any window: a dialog,
/// the voice-invite picker, the network panel, the incoming-call dialog or
/// the history period dialog.
[[nodiscard]] bool root_overlay_open(const ChatPreview& view);
/// Ends a chat-list drag (or the press that may start one) without
/// dropping it; whether a drag had started.
bool cancel_item_drag(ChatPreview& view, ViewContext& cx);
/// Ends a community room drag that had started; whether one had.
bool cancel_room_drag(ChatPreview& view, ViewContext& cx);
/// Whether formatting may be applied in chat `chat`'s composer.
[[nodiscard]] bool formatting_available(const ChatPreview& view, std::size_t chat);
/// Applies `style` (none: removes formatting) to the selection of chat
/// `chat`'s composer; errors show under the composer.
void apply_text_format(ChatPreview& view, std::size_t chat, std::optional<protocol::FormatStyle> style,
                       ViewContext& cx);
/// Appends the overlay layers to the chat screen's root, bottom to top;
/// `library_inline` is layer 2, asked for earlier by the render (while it
/// yields, the side panel layer is left out).
void render_overlay_stack(ChatPreview& view, quirn::Div& root, quirn::Size viewport, quirn::ElementContext& ecx,
                          ViewContext& cx, std::optional<quirn::AnyElement> library_inline);
/// A surface of `slots`, when filled and yielding.
[[nodiscard]] std::optional<quirn::AnyElement> render_slot(ChatPreview& view, const RootSurface& slot,
                                                           quirn::Size viewport, quirn::ElementContext& ecx,
                                                           ViewContext& cx);

}  // namespace veska::desktop::chat_preview
