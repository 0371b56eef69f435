#pragma once

/// The main window title bar's own content: the network indicator, then
/// either a label naming what the main pane shows or, while a call runs and
/// the user is not watching it in full, the active-call dock (return,
/// microphone, sound and hang-up). Interface thread only; rebuilt from the
/// view on every render.

#include <cstddef>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/quirn/element.hpp"

namespace veska::quirn {
class Window;
}

namespace veska::desktop::chat_preview::calls {

/// The title bar's content: the `titlebar-context` row or the
/// `active-call-dock` row. Its handlers hold the view weakly.
[[nodiscard]] quirn::AnyElement render_titlebar_content(ChatPreview& view, ViewContext& cx);

/// Takes the call out of the main pane (the dock then offers the way back):
/// screen full screen ends, the call's menu closes, a full screen the call
/// mode entered ends, and the focus goes to the open composer or the view.
void hide_call(ChatPreview& view, quirn::Window& window, ViewContext& cx);

/// Escape on the call shown in `window`'s main pane: hides it as the hide
/// button does; false when no call is shown there.
bool escape_shown_call(ChatPreview& view, quirn::Window& window, ViewContext& cx);

/// Whether the main window keeps its title bar (its window buttons and the
/// dock) above the call surface: a voice room's, unless in call full screen.
[[nodiscard]] bool titlebar_over_call(const ChatPreview& view);

/// Shows the call of chat `chat` in the main pane again, that chat open.
void return_to_call(ChatPreview& view, std::size_t chat, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::calls
