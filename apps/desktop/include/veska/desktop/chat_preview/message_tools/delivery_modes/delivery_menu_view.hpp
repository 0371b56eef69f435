#pragma once

/// The drawing of the send-mode menu: its mode list and its scheduling
/// dialog with the month calendar, in the root's send-mode layer.

#include <optional>

#include "veska/desktop/chat_preview/chat_preview.hpp"

namespace veska::desktop::chat_preview {

/// The full-window menu layer (presses on it close the menu and go no
/// further) with the mode list or the scheduling dialog; none while the
/// menu is closed or the message tools are absent.
[[nodiscard]] std::optional<quirn::AnyElement> render_delivery_menu(ChatPreview& view, quirn::Size viewport,
                                                                    quirn::ElementContext& ecx, ViewContext& cx);

/// Fills the root's send-mode layer with `render_delivery_menu`.
void install_delivery_menu_layer(ChatPreview& view);

}  // namespace veska::desktop::chat_preview
