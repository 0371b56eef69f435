#pragma once

/// The press handlers the community panels attach to their controls: the
/// overlay's dismiss area, the community menu button and the area around a
/// community profile's "more" menu; and what an opening dialog asks of the
/// shown conversation.

#include <cstdint>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/quirn/elements.hpp"

namespace veska::desktop::chat_preview {

/// `dismiss-guild-overlay`: the focus goes back to the community form; the
/// press goes no further.
[[nodiscard]] quirn::Handler<quirn::MouseDownEvent> dismiss_community_overlay(RootViewHandle handle);
/// `guild-menu`: the focus goes back to the community form; the press goes
/// no further only for panel mode 2.
[[nodiscard]] quirn::Handler<quirn::MouseDownEvent> community_menu_press(RootViewHandle handle, std::uint8_t mode);
/// Around `guild-profile-more-menu`: closes the topmost profile card's menu
/// (`close_top_profile_menu`); the press always goes no further.
[[nodiscard]] quirn::Handler<quirn::MouseDownEvent> close_community_more_menu(RootViewHandle handle);

/// Closes the menu of the topmost open profile card; redraws only when it
/// was open. Whether it was.
bool close_top_profile_menu(ChatPreview& view, ViewContext& cx);

/// Drops the shown conversation's focus-holding panel (the history period
/// dialog with its inputs) as a community dialog opens over it; nothing
/// when no conversation is shown.
void clear_panel_focus(ChatPreview& view);

}  // namespace veska::desktop::chat_preview
